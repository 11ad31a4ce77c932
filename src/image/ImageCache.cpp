/*
 * Serves decoded frames by index from a most-recently-used linked list. A lookup in Fetch runs
 * under the list lock; on a miss it links a record that is still loading, so that later callers
 * find it and wait for it. LoadImage then decodes into that record under the decode lock, and the
 * smaller maps are derived under a separate reduce lock before the waiters are released. Settings
 * and the list are guarded by the list lock, and changes that make kept frames wrong empty the
 * list. A background thread runs the same lookup for preload requests.
 */
#include "image/ImageCache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>

#include "core/Logging.h"
#include "core/Thread.h"
#include "image/DummySequenceLoader.h"
#include "image/FrameLuminance.h"
#include "image/ImageList.h"
#include "image/ImageScaler.h"
#include "image/SequenceLoader.h"

namespace {

// Holds a count-1 FastSemaphore as a mutex for its own lifetime.
class Locked {
 public:
  // Not recursive: a thread that takes the same lock twice waits for itself forever. That is why
  // the public getters lock and then call unlocked helpers such as NumberOfImages and FrameWidth.
  explicit Locked(const js::FastSemaphore& lock) : m_lock(lock) { m_lock.Decrement(); }
  ~Locked() { m_lock.Increment(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  const js::FastSemaphore& m_lock;
};

constexpr unsigned long kDummyImages = 2000;
// PreloadMap accepts only indexes below the image count, so a real request does not collide with
// this value.
constexpr unsigned long kStopRequest = ~0ul;  // reads as -1
constexpr long kPreloadNice = 7;

// Integer division drops the remainder after multiple - 1 was added: round_up(1922, 4) is 1925 / 4
// * 4 = 1924, and round_up(1920, 4) stays 1920. `multiple` must not be zero.
unsigned long round_up(unsigned long n, unsigned long multiple) {
  return (n + multiple - 1) / multiple * multiple;
}

// Frames are large and written whole right after allocation: with huge pages the first touch of
// their memory costs a few faults instead of thousands. A hint only; nothing depends on it.
void advise_huge_pages(uintptr_t begin, uintptr_t end) {
#ifdef MADV_HUGEPAGE
  // The masks below rely on the page size being a power of two.
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // madvise needs a page-aligned start, and only whole pages inside the range may be advised. With
  // 4096-byte pages, 5000..20000 shrinks to 8192..16384; a range that holds no whole page gives
  // last <= first and is skipped.
  const uintptr_t first = (begin + page - 1) & ~(page - 1);
  const uintptr_t last = end & ~(page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)begin;
  (void)end;
#endif
}

// The name "stdin" stands for the standard input of the codec layer.
const char* codec_name(const char* name) { return std::strcmp(name, "stdin") == 0 ? "-" : name; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// CachedImage

ImageCache::CachedImage::~CachedImage() = default;

// Lays out the five planes one after another behind the record: 32-bit full and half size, then
// luminance at full, half and quarter size. Each row length is rounded so that a row takes a
// multiple of 16 bytes, which keeps every plane start on a 16-byte boundary once the first one is.
SharedPtr<ImageCache::CachedImage> ImageCache::CachedImage::AllocateMap(unsigned long uid,
                                                                        unsigned w, unsigned h) {
  const unsigned long s32 = round_up(w, 4);
  const unsigned long s32h = round_up(w / 2, 4);
  const unsigned long s8 = round_up(w, 16);
  const unsigned long s8h = round_up(w / 2, 16);
  const unsigned long s8q = round_up(w / 4, 16);
  // FrameBytes repeats the stride arithmetic above, so a change of layout must be made in both
  // places or the planes run past the block. For 1920 x 1080 it gives 8294400 + 2073600 + 2073600
  // + 518400 + 129600 = 13089600 bytes.
  const unsigned long bytes = static_cast<unsigned long>(FrameBytes(w, h));
  SharedPtr<CachedImage> p;
  p.AllocNew(bytes + 32);  // 16 to reach a 16-byte boundary behind the record, 16 spare
  const uintptr_t tail = reinterpret_cast<uintptr_t>(p.GetPtr() + 1);
  unsigned char* plane = reinterpret_cast<unsigned char*>(round_up(tail, 16));
  p->m_bgra.Set(reinterpret_cast<unsigned int*>(plane), s32, w, h);
  // The 32-bit strides count pixels, hence the factor 4 when stepping in bytes; the luminance
  // strides below are bytes already.
  plane += 4 * s32 * h;
  p->m_bgra2.Set(reinterpret_cast<unsigned int*>(plane), s32h, w / 2, h / 2);
  plane += 4 * s32h * (h / 2);
  p->m_lum.Set(plane, s8, w, h);
  plane += s8 * h;
  p->m_lum2.Set(plane, s8h, w / 2, h / 2);
  plane += s8h * (h / 2);
  p->m_lum4.Set(plane, s8q, w / 4, h / 4);
  advise_huge_pages(tail, reinterpret_cast<uintptr_t>(plane + s8q * (h / 4)));
  p->m_uid = uid;
  // Relaxed is enough, as no other thread can reach the record before it is linked under the list
  // lock.
  p->m_state.store(kLoading, std::memory_order_relaxed);
  return p;
}

template <class T>
ArrayMap<const T> ImageCache::CachedImage::Checked(const ArrayMap<T>& map,
                                                   const char* method) const {
  if (!m_error) return map;
  // The exchange lets exactly one caller see false, so several threads asking for several maps of
  // one failed frame log a single warning between them.
  if (!m_warned.exchange(true))
    logging::Message(logging::Warning,
                     "ImageCache::CachedImage::%s: image %lu could not be decoded", method, m_uid);
  return ArrayMap<const T>();
}

ArrayMap<const unsigned int> ImageCache::CachedImage::GetMap_BGRA() const {
  return Checked(m_bgra, "GetMap_BGRA");
}
ArrayMap<const unsigned int> ImageCache::CachedImage::GetMap_BGRA2() const {
  return Checked(m_bgra2, "GetMap_BGRA2");
}
ArrayMap<const unsigned char> ImageCache::CachedImage::GetMap_Lum() const {
  return Checked(m_lum, "GetMap_Lum");
}
ArrayMap<const unsigned char> ImageCache::CachedImage::GetMap_Lum2() const {
  return Checked(m_lum2, "GetMap_Lum2");
}
ArrayMap<const unsigned char> ImageCache::CachedImage::GetMap_Lum4() const {
  return Checked(m_lum4, "GetMap_Lum4");
}

// ---------------------------------------------------------------------------------------------
// ImageCache

ImageCache::ImageCache()
    : m_half_scaler(ImageScaler::CreateImageScaler(ImageScaler::eScale2to1, 32, 32, false)),
      m_lum_half_scaler(ImageScaler::CreateImageScaler(ImageScaler::eScale2to1, 8, 8, false)),
      m_lum_quarter_scaler(ImageScaler::CreateImageScaler(ImageScaler::eScale2to1, 8, 8, false)) {}

// The stop value is stored before the wake, so the thread finds it when it wakes; a fetch in
// progress is finished first. The loader may be deleted only after the join, since the thread
// decodes with it. No lock is taken, so no other thread may still be using the cache.
ImageCache::~ImageCache() {
  if (m_preload_thread != nullptr) {
    m_preload_request.store(kStopRequest);
    m_preload_semaphore.Increment();
    js::CleanupThread(m_preload_thread);
  }
  ClearLocked();
  delete m_loader;
}

// Everything that can fail is done on local variables before the locks are taken, so an error
// return leaves the installed list, loader and frames untouched.
long ImageCache::SetImageList(const SharedPtr<ImageList>& given, long first, long last) {
  if (given.IsNull() || given->GetNumberOfImages() < 1) return 1;
  SharedPtr<ImageList> list = given;
  std::string name = codec_name(list->GetName(list->GetSelected()));
  std::unique_ptr<SequenceLoader> loader;
  unsigned width = 0;
  unsigned height = 0;
  long frames = 0;
  int kind = 0;
  if (match_ext(name.c_str(), image_list_ext::kTextList)) {
    list = create_ilist_from_txt(name.c_str(), first, last);
    if (list.IsNull() || list->GetNumberOfImages() < 1) return 4;
    name = codec_name(list->GetName(0));
    loader = std::make_unique<SequenceLoader>(m_orientation, m_mirror);
  } else if (match_ext(name.c_str(), image_list_ext::kStillImages)) {
    loader = std::make_unique<SequenceLoader>(m_orientation, m_mirror);
  } else if (match_ext(name.c_str(), image_list_ext::kVideoContainers)) {
    // The list is still installed with a null loader: its size and names can be queried, while
    // Fetch returns empty for every index.
    frames = list->GetNumberOfImages();  // recognised, but nothing can read it
  } else if (match_ext(name.c_str(), image_list_ext::kDummy)) {
    loader = std::make_unique<DummySequenceLoader>(m_orientation, m_mirror);
    kind = 3;
  } else {
    return 3;
  }
  if (loader != nullptr) {
    frames = loader->Init(width, height, name.c_str());
    // More than one frame behind a name without a number suffix means a single multi-frame file
    // (kind 1), whose list is built further down from the frame count. Otherwise the given entries
    // are used as they are.
    if (kind != 3) kind = frames > 1 && !SequenceLoader::HasNumberSuffix(name.c_str()) ? 1 : 0;
  }
  if (frames < 1) {
    logging::Message(logging::Warning, "ImageCache::SetImageList: can't read image(s) (ret: %li)",
                     frames);
    return frames < 0 ? 2 : 4;
  }
  if (kind == 1) {
    list = compile_image_list(name.c_str(), frames, first, last);
    if (list.IsNull() || list->GetNumberOfImages() < 1)
      return 4;  // limits outside the file's frames
  }
  if (loader != nullptr) {
    loader->SetClearUnwritten(true);
    loader->SetImageScaler(m_input_scaler);
  }

  SequenceLoader* old_loader;
  {
    // No decode may run with the loader that goes; the two locks are taken in this order only here.
    Locked decoding(m_decode_lock);
    // Fetch gives up the list lock before LoadImage takes the decode lock, so this nesting cannot
    // deadlock with it. Since m_loader and m_generation change under both locks, holding either
    // one is enough to read them.
    Locked listing(m_list_lock);
    // Must run while the old list and loader kind are still in place, because NumberOfImages reads
    // them. Rounding to even keeps the base even, so that uid ^ 1 is always the other field of the
    // same entry: after 7 images the base moves from 0 to 8, and the new list's first pair is 8
    // and 9.
    if (!m_image_list.IsNull()) m_uid_base += round_up(NumberOfImages(), 2);
    old_loader = m_loader;
    m_loader = loader.release();
    m_loader_kind = kind;
    m_image_list = list;
    if (!m_input_scaler.IsNull()) {
      // From here on width and height mean the size after scaling, which is what the planes are
      // allocated for.
      m_input_scaler->SetSourceImageSize(width, height);
      width = m_input_scaler->GetDestinationImageWidth();
      height = m_input_scaler->GetDestinationImageHeight();
    }
    m_width = width;
    m_height = height;
    // A record linked before this point but not yet decoded carries the old number in its job;
    // LoadImage sees the difference and fails it instead of using the new loader.
    ++m_generation;
    ClearLocked();
  }
  // No decode can still be using it, as the swap was made under the decode lock. Deleting it here
  // keeps lookups from waiting for the destructor.
  delete old_loader;
  return 0;
}

SharedPtr<ImageList> ImageCache::GetImageList() const {
  Locked listing(m_list_lock);
  return m_image_list;
}

// Call with the list lock held. A list of 100 entries counts as 200 images when both fields are
// delivered; the dummy count is not doubled.
unsigned long ImageCache::NumberOfImages() const {
  if (m_image_list.IsNull()) return 0;
  if (m_loader_kind > 2) return kDummyImages;
  const long n = m_image_list->GetNumberOfImages();
  return static_cast<unsigned long>(n) * (BothFields() ? 2 : 1);
}

unsigned long ImageCache::GetNumberOfImages() const {
  Locked listing(m_list_lock);
  return NumberOfImages();
}

bool ImageCache::BothFields() const {
  return m_method == eBothFields || m_method == eBothFieldsInterpolated;
}

bool ImageCache::UseBothFields() const {
  Locked listing(m_list_lock);
  return BothFields();
}

bool ImageCache::ImageLoaderSequential() const {
  Locked listing(m_list_lock);
  return m_loader_kind > 2;
}

// Call with the list lock held, like FrameHeight. Integer division drops an odd column: 1921
// becomes 960.
unsigned ImageCache::FrameWidth() const {
  return m_method == eFirstFieldHalfWidth ? m_width / 2 : m_width;
}

unsigned ImageCache::FrameHeight() const {
  // The interpolated methods are left out because they fill a field back up to full height.
  const bool field =
      m_method == eFirstField || m_method == eFirstFieldHalfWidth || m_method == eBothFields;
  return field ? m_height / 2 : m_height;
}

unsigned ImageCache::GetWidth() const {
  Locked listing(m_list_lock);
  return FrameWidth();
}

unsigned ImageCache::GetHeight() const {
  Locked listing(m_list_lock);
  return FrameHeight();
}

void ImageCache::SetDeInterlacingMethod(DeintMethod method) {
  Locked listing(m_list_lock);
  if (method == m_method) return;
  // The frame size follows from the method; the reducing scalers are sized from each frame itself.
  m_method = method;
  // Frames still being decoded are unlinked too, but they finish with the method copied into their
  // job, at their own size, for the threads already waiting on them.
  ClearLocked();
}

ImageCache::DeintMethod ImageCache::GetDeInterlacingMethod() const {
  Locked listing(m_list_lock);
  return static_cast<DeintMethod>(m_method);
}

void ImageCache::SetTopFieldFirst() {
  Locked listing(m_list_lock);
  if (m_top_field_first) return;
  m_top_field_first = true;
  ClearLocked();
}

void ImageCache::SetBottomFieldFirst() {
  Locked listing(m_list_lock);
  if (!m_top_field_first) return;
  m_top_field_first = false;
  ClearLocked();
}

bool ImageCache::GetTopFieldFirst() const {
  Locked listing(m_list_lock);
  return m_top_field_first;
}

void ImageCache::SetNumberOfCachedImages(unsigned long limit) {
  Locked listing(m_list_lock);
  const unsigned stored = static_cast<unsigned>(limit);
  // Lowering the limit frees nothing here; the next lookup cuts the list to the new length.
  if (stored > m_limit) ClearLocked();
  m_limit = stored;
}

void ImageCache::SetMemoryBudget(unsigned long long bytes) {
  Locked listing(m_list_lock);
  // Takes effect at the next lookup, which computes the kept number afresh.
  m_memory_budget = bytes;
}

unsigned long long ImageCache::FrameBytes(unsigned w, unsigned h) {
  // The 64-bit type keeps the products below from overflowing in 32 bits for large frames.
  const unsigned long long s32 = round_up(w, 4), s32h = round_up(w / 2, 4);
  const unsigned long long s8 = round_up(w, 16), s8h = round_up(w / 2, 16),
                           s8q = round_up(w / 4, 16);
  return 4 * s32 * h + 4 * s32h * (h / 2) + s8 * h + s8h * (h / 2) + s8q * (h / 4);
}

unsigned long ImageCache::KeptLimit() const {
  const unsigned long long bytes = FrameBytes(FrameWidth(), FrameHeight());
  // A lookup adds the new frame (and its other field) to the entries it keeps.
  const unsigned long long extra = BothFields() ? 2 : 1;
  // A frame size of zero, as before any list is installed, must not reach the division.
  unsigned long long fit = bytes == 0 ? m_limit : m_memory_budget / bytes;
  // Room is set aside for what the lookup will add, without going below one. With one new frame,
  // space for 5 keeps 4 and space for 2 keeps 1; with both fields, space for 4 keeps 2 and space
  // for 3 keeps 1.
  fit = fit > extra + 1 ? fit - extra : 1;
  return static_cast<unsigned long>(fit < m_limit ? fit : m_limit);
}

unsigned long ImageCache::ImageIndex(unsigned long index) const {
  if (m_image_list.IsNull()) return 0;
  const unsigned long i = BothFields() ? index / 2 : index;
  return i < NumberOfImages() ? i : 0;
}

unsigned long ImageCache::GetImageIndex(unsigned long index) const {
  Locked listing(m_list_lock);
  return ImageIndex(index);
}

const char* ImageCache::GetImageFileName(unsigned long index) const {
  Locked listing(m_list_lock);
  if (m_image_list.IsNull()) return nullptr;
  return m_image_list->GetName(ImageIndex(index));
}

long ImageCache::GetImageFileIndex(unsigned long index) const {
  Locked listing(m_list_lock);
  if (m_image_list.IsNull()) return 0;
  return m_image_list->GetFileIndex(ImageIndex(index));
}

void ImageCache::Clear() {
  Locked listing(m_list_lock);
  ClearLocked();
}

// Call with the list lock held. A thread decoding or reading a frame has its own reference, so
// unlinking does not free the record under it.
void ImageCache::ClearLocked() const { ReleaseChain(m_head); }

SharedPtr<ImageCache::CachedImage> ImageCache::Recycle(SharedPtr<CachedImage>& dropped,
                                                       unsigned long uid, unsigned w, unsigned h) {
  // A dropped record that nobody else holds (new references are only made under the list lock)
  // and that has the size wanted saves the allocation and the first touch of its pages.
  for (SharedPtr<CachedImage>* link = &dropped; !link->IsNull(); link = &(*link)->m_next) {
    const CachedImage* r = link->GetPtr();
    // A record still being decoded or waited for is held by those threads, so it fails the
    // uniqueness test and stays in the chain.
    if (!link->IsUnique() || r->m_bgra.GetWidth() != w || r->m_bgra.GetHeight() != h) continue;
    // Moving the successor into the link closes the gap and leaves the taken record with an empty
    // m_next, ready to be linked again.
    SharedPtr<CachedImage> taken = std::move(*link);
    *link = std::move(taken->m_next);
    taken->m_uid = uid;
    taken->m_mean_luminance = 0.0;
    taken->m_error = false;
    taken->m_file_width = taken->m_file_height = 0;
    taken->m_warned.store(false, std::memory_order_relaxed);
    // m_waiters needs no reset: a waiter holds a reference until after it has counted itself out,
    // so a unique record has none. The old pixels remain until the decode overwrites them or
    // LoadImage fills the map with zero.
    taken->m_state.store(CachedImage::kLoading, std::memory_order_relaxed);
    return taken;
  }
  return CachedImage::AllocateMap(uid, w, h);
}

void ImageCache::ReleaseChain(SharedPtr<CachedImage>& head) {
  // Link by link, so that a long chain never recurses through the destructors.
  SharedPtr<CachedImage> p = std::move(head);
  while (!p.IsNull()) {
    // Taking the successor out first leaves the record's destructor nothing to follow. It also
    // means that a frame held by a caller does not keep the rest of the old list alive.
    SharedPtr<CachedImage> next = std::move(p->m_next);
    p = std::move(next);
  }
}

// Ends in one of two ways, told apart by job.list: on a hit it stays empty and the caller waits
// for the record; on a miss it is filled and this thread must decode.
SharedPtr<const ImageCache::CachedImage> ImageCache::Fetch(unsigned long index,
                                                           bool hand_off) const {
  SharedPtr<CachedImage> frame;
  SharedPtr<CachedImage> partner;  // the record of the other field, when made here
  LoadJob job;
  {
    Locked listing(m_list_lock);
    if (m_loader == nullptr) return {};
    // The dummy loader is exempt from the range check.
    if (index >= NumberOfImages() && m_loader_kind <= 2) return {};
    const unsigned long uid = m_uid_base + index;
    const bool both = BothFields();

    // Walk the list: keep at most `limit` entries, move the hit and the other field to the head.
    CachedImage* hit = nullptr;
    bool have_partner = false;
    CachedImage* prev = nullptr;
    unsigned long count = 0;
    const unsigned long limit = KeptLimit();
    SharedPtr<CachedImage> dropped;  // the entries beyond the limit, released when the lock goes
    for (CachedImage* e = m_head.GetPtr(); e != nullptr;) {
      if (++count > limit) {
        // With a limit of 8 the ninth entry and everything behind it are cut off in one move. prev
        // is null only when the limit is 0, and then the whole list goes.
        dropped = std::move(prev != nullptr ? prev->m_next : m_head);
        break;
      }
      CachedImage* next = e->m_next.GetPtr();
      const bool is_hit = e->m_uid == uid;
      const bool is_partner = both && e->m_uid == (uid ^ 1);
      if (is_hit) hit = e;
      if (is_partner) have_partner = true;
      // An entry already at the head has no predecessor and stays put. After a move prev is left
      // unchanged, because its successor is now the next entry to visit.
      if ((is_hit || is_partner) && prev != nullptr) {
        // This extra reference keeps the entry alive while the link that owned it is overwritten.
        SharedPtr<CachedImage> moved = prev->m_next;
        prev->m_next = e->m_next;
        e->m_next = m_head;
        m_head = moved;
      } else {
        prev = e;
      }
      e = next;
    }

    if (hit != nullptr) {
      // The new reference is made before the list lock is released, so no other lookup can recycle
      // the record in between.
      frame = SharedPtr<CachedImage>(hit);
    } else {
      CachedImage* locked[2] = {nullptr, nullptr};
      try {
        const unsigned w = FrameWidth();
        const unsigned h = FrameHeight();
        // Both records and their waits exist before either is linked: a failure leaves nothing.
        if (both && !have_partner) partner = Recycle(dropped, uid ^ 1, w, h);
        frame = Recycle(dropped, uid, w, h);
        for (CachedImage* r : {partner.GetPtr(), frame.GetPtr()}) {
          if (r == nullptr) continue;
          // The key is locked before the record is linked, so a thread that finds it in the list
          // always has something to wait on.
          m_frame_locks.SetLock(DecodedKey(*r));
          // Slot 1 is the wanted frame and slot 0 its partner; the handler below unlocks just the
          // keys that were really set.
          locked[r == frame.GetPtr()] = r;
        }
      } catch (const std::bad_alloc&) {
        for (CachedImage* r : locked)
          if (r != nullptr) m_frame_locks.Unlock(DecodedKey(*r));
        logging::Message(logging::Warning, "ImageCache::GetCachedImage: no memory for image %lu",
                         index);
        return {};
      }
      // The partner goes in first, so the wanted frame ends up at the head with its other field
      // right behind it.
      for (SharedPtr<CachedImage>* r : {&partner, &frame}) {
        if (r->IsNull()) continue;
        (*r)->m_next = m_head;
        m_head = *r;
      }
      // The settings are copied because they may change as soon as the lock is released; the
      // decode must match the size and method this record was made for.
      job.list = m_image_list;
      job.name = codec_name(m_image_list->GetName(ImageIndex(index)));
      job.index = index;
      job.generation = m_generation;
      job.method = m_method;
      job.top_field_first = m_top_field_first;
      job.width = m_width;
      job.height = m_height;
      // The dummy loader reads no file; a scaled source is sized by its scaler.
      job.size_check = m_loader_kind <= 2 && m_input_scaler.IsNull();
    }
    ReleaseChain(dropped);
  }

  if (job.list.IsNull()) {
    WaitReady(*frame);
    return frame;
  }
  LoadImage(frame, partner, job, hand_off);
  return frame;
}

SharedPtr<const ImageCache::CachedImage> ImageCache::GetCachedImage(unsigned long index) const {
  return Fetch(index, false);
}

void ImageCache::WaitReady(CachedImage& frame) const {
  if (frame.m_state.load(std::memory_order_acquire) == CachedImage::kReady) return;
  // Counting in before the state is read lets LoadImage see that someone is there to take a
  // hand-over. If it misses the count, it reduces the frame itself and this thread simply waits
  // on.
  frame.m_waiters.fetch_add(1);
  for (;;) {
    int state = frame.m_state.load(std::memory_order_acquire);
    if (state == CachedImage::kReady) break;
    if (state == CachedImage::kDecoded) {
      // Only one waiter wins this exchange and does the reduction; the others loop, find kReducing
      // and wait on the ready key.
      if (frame.m_state.compare_exchange_strong(state, CachedImage::kReducing)) {
        ReduceAndPublish(frame, ReadyKey(frame));
        break;
      }
      continue;
    }
    // Re-checked after every wake: a wake alone proves nothing.
    m_frame_locks.Wait(state == CachedImage::kLoading ? DecodedKey(frame) : ReadyKey(frame));
  }
  frame.m_waiters.fetch_sub(1);
}

// Every path through here releases the waiters, including stale jobs and failed decodes, which
// leave a zeroed frame marked as an error.
void ImageCache::LoadImage(const SharedPtr<CachedImage>& frame,
                           const SharedPtr<CachedImage>& partner, const LoadJob& job,
                           bool hand_off) const {
  // A record made before another list was installed is not decoded: its loader is gone.
  bool stale = false;
  long result = -1;
  unsigned file_width = 0, file_height = 0;
  {
    Locked decoding(m_decode_lock);
    stale = job.generation != m_generation;
    if (!stale) {
      m_decodes.fetch_add(1);
      try {
        result = Decode(&frame->m_bgra, partner.IsNull() ? nullptr : &partner->m_bgra, job);
      } catch (...) {  // waiters must be released whatever happened
        result = -1;
      }
      // Read before the decode lock is released, as the next decode may change what the loader
      // reports.
      if (result == 0 && job.size_check) {
        file_width = m_loader->GetDecodedWidth();
        file_height = m_loader->GetDecodedHeight();
      }
    }
  }
  // A file of another size would fill part of the frame, or only part of it would be read: it is
  // no frame of this sequence.
  const bool other_size =
      result == 0 && job.size_check && (file_width != job.width || file_height != job.height);
  if (other_size)
    logging::Message(logging::Warning,
                     "ImageCache::LoadBGRAImage: image %lu <%s> is %ux%u, the sequence %ux%u",
                     job.index, job.name, file_width, file_height, job.width, job.height);
  else if (result != 0 && !stale)
    logging::Message(logging::Warning,
                     "ImageCache::LoadBGRAImage: error reading/decoding image %lu", job.index);
  // Done after the messages, so that a wrong size is reported as such and not also as a decoding
  // error.
  if (other_size) result = -1;
  for (CachedImage* r : {frame.GetPtr(), partner.GetPtr()}) {
    if (r == nullptr) continue;
    // A failed frame never hands out what a partial decode or the allocator left in its planes.
    if (result != 0) r->m_bgra.Fill(0);
    r->m_error = result != 0;
    // Three cases: in a 1280 x 960 sequence a good frame reports 1280 x 960, a 640 x 480 file
    // reports 640 x 480 together with the error, and an unreadable one reports 0 x 0.
    r->m_file_width = other_size ? file_width : result == 0 ? job.width : 0;
    r->m_file_height = other_size ? file_height : result == 0 ? job.height : 0;
    r->m_sequence_width = job.width;
    r->m_sequence_height = job.height;
    // The decode lock is free again: while a waiting fetcher derives the planes of a preloaded
    // frame, the preload thread can decode the next one.
    if (hand_off && r->m_waiters.load() > 0) {
      bool handed = true;
      try {
        m_frame_locks.SetLock(ReadyKey(*r));
      } catch (const std::bad_alloc&) {
        // Without memory for the second key the hand-over is dropped and this thread reduces the
        // frame as usual.
        handed = false;
      }
      if (handed) {
        // The order matters: the ready key is already locked, then the state changes, and only
        // then are the waiters woken. A counted waiter leaves only when the frame is ready, so one
        // of them is sure to take over the reduction.
        r->m_state.store(CachedImage::kDecoded, std::memory_order_release);
        m_frame_locks.Unlock(DecodedKey(*r));
        continue;
      }
    }
    ReduceAndPublish(*r, DecodedKey(*r));
  }
}

// `key` is the one the waiters are blocked on: the decoded key after a direct load, the ready key
// after a hand-over.
void ImageCache::ReduceAndPublish(CachedImage& r, unsigned long key) const {
  {
    Locked reducing(m_reduce_lock);
    try {
      Reduce(r);
    } catch (...) {
      // An exception may leave some planes half written, so all five are zeroed and the frame
      // becomes a failed one.
      for (const ArrayMap<unsigned int>& map : {r.m_bgra, r.m_bgra2}) map.Fill(0);
      for (const ArrayMap<unsigned char>& map : {r.m_lum, r.m_lum2, r.m_lum4}) map.Fill(0);
      r.m_mean_luminance = 0.0;
      r.m_error = true;
    }
  }
  // The release store comes after all writes to the record and pairs with the acquire loads in
  // WaitReady. It must precede the unlock, or a woken waiter could still find the old state.
  r.m_state.store(CachedImage::kReady, std::memory_order_release);
  m_frame_locks.Unlock(key);
}

long ImageCache::Decode(const ArrayMap<unsigned int>* f, const ArrayMap<unsigned int>* p,
                        const LoadJob& job) const {
  // The caller holds the decode lock, under which SetImageList swaps the loader, so it stays alive
  // for the whole call.
  SequenceLoader& loader = *m_loader;
  const bool top = job.top_field_first;
  switch (job.method) {
    case eProgressive:
      return loader.LoadImage32p(*f, job.name);
    case eFirstField:
      // The loader takes two targets and a null one is skipped; the field order decides which of
      // them is the first in time.
      return top ? loader.LoadImage32i(f, nullptr, job.name)
                 : loader.LoadImage32i(nullptr, f, job.name);
    case eFirstFieldHalfWidth:
      return top ? loader.LoadImage32h(f, nullptr, job.name)
                 : loader.LoadImage32h(nullptr, f, job.name);
    case eFirstFieldInterpolated:
      return top ? loader.LoadImage32i_itp(f, nullptr, job.name)
                 : loader.LoadImage32i_itp(nullptr, f, job.name);
    case eBothFields:
    case eBothFieldsInterpolated: {
      // Without a new partner record (p null) the other field is not written: its record may be
      // read.
      const bool t = top != ((job.index & 1) != 0);
      // The order of the fields and the parity of the index together choose the slot. With the top
      // field first, index 6 goes into the first slot and its partner 7 into the second; asking
      // for 7 puts the frame in the second. With the bottom field first both are swapped.
      const ArrayMap<unsigned int>* a = t ? f : p;
      const ArrayMap<unsigned int>* b = t ? p : f;
      return job.method == eBothFields ? loader.LoadImage32i(a, b, job.name)
                                       : loader.LoadImage32i_itp(a, b, job.name);
    }
    default:
      // LoadImage treats this like any failed decode.
      return -1;
  }
}

void ImageCache::Reduce(CachedImage& r) const {
  // scale_map sizes each scaler from the record's own planes, so a frame made before a change of
  // method (and of frame width) reduces at its own size.
  scale_map<unsigned int>(r.m_bgra2, r.m_bgra, *m_half_scaler);
  // The steps build on one another: the half-size luminance is made from this plane and the
  // quarter size from the half size, so the order cannot change.
  r.m_mean_luminance = extract_lum(r.m_lum, r.m_bgra, nullptr, nullptr);
  scale_map<unsigned char>(r.m_lum2, r.m_lum, *m_lum_half_scaler);
  scale_map<unsigned char>(r.m_lum4, r.m_lum2, *m_lum_quarter_scaler);
}

void ImageCache::PreloadMap(unsigned long index) const {
  {
    Locked listing(m_list_lock);
    if (index >= NumberOfImages()) return;
    // Tested and set under the list lock, so two first requests cannot start two threads.
    if (m_preload_thread == nullptr)
      m_preload_thread =
          js::CreateThread(&ImageCache::PreloadThread, const_cast<ImageCache*>(this), kPreloadNice);
  }
  // There is one request slot, not a queue: if 5 and then 6 are asked for before the thread wakes,
  // it reads 6 both times, the second normally being a hit, and 5 is not preloaded.
  m_preload_request.store(index);
  m_preload_semaphore.Increment();
}

void* ImageCache::PreloadThread(void* argument) {
  const ImageCache* cache = static_cast<const ImageCache*>(argument);
  for (;;) {
    cache->m_preload_semaphore.Decrement();
    const unsigned long request = cache->m_preload_request.load();
    if (static_cast<long>(request) < 0) break;
    // The result is dropped on purpose: after a hand-over the frame may not be ready yet, and the
    // list keeps it for later lookups.
    cache->Fetch(request, true);
  }
  return nullptr;
}
