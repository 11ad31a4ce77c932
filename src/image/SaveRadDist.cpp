#include "image/SaveRadDist.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codec/ImgIo.h"
#include "codec/ImgWriter.h"
#include "core/Array.h"
#include "core/Logging.h"
#include "core/TaskServer.h"
#include "image/ImageCache.h"
#include "image/ImageList.h"
#include "image/ImageTransform.h"
#include "image/RadialDistortionMapper.h"

namespace {

using FileId = std::pair<unsigned long, unsigned long>;  // device, inode

bool file_id(const char* name, FileId* id) {
  struct stat st;
  if (!name || stat(name, &st) != 0) return false;
  *id = FileId(static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino));
  return true;
}

// The file behind a list entry: the name itself, or the name without a ":<digits>" or ":@<digits>"
// frame suffix of a multi-frame file.
bool entry_file_id(const char* name, FileId* id) {
  if (file_id(name, id)) return true;
  if (!name) return false;
  const char* colon = std::strrchr(name, ':');
  if (!colon) return false;
  const char* p = colon + 1 + (colon[1] == '@');
  if (*p == '\0' || std::strspn(p, "0123456789") != std::strlen(p)) return false;
  return file_id(std::string(name, colon).c_str(), id);
}

bool record_is_valid(const RadialDistortionParameters& p) {
  const double values[] = {p.centre_x,        p.centre_y,        p.pixel_size_x,
                           p.pixel_size_y,    p.coefficients[0], p.coefficients[1],
                           p.coefficients[2], p.coefficients[3], p.scale};
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return p.factor_function != nullptr;
}

// A frame in flight: resampled by the calling thread, encoded by an encoder, written by the
// calling thread in frame order.
struct Slot {
  explicit Slot(unsigned w, unsigned h) : image(w, h) {}  // throws "memory allocation failed"
  Array<unsigned int, 1u> image;
  std::vector<unsigned char> file;  // the whole output file
  bool encoded = false;             // `file` holds the complete file
  bool done = false;                // the encoder has finished with the slot
};

// Encodes the image as a complete file of `type` into `file`; false when the codec refused or
// failed.
bool encode_frame(long type, const ArrayMap<const unsigned int>& image,
                  std::vector<unsigned char>* file) {
  file->clear();
  std::unique_ptr<Simgfd> s(new (std::nothrow) Simgfd());
  if (!s) return false;
  if (img_open_write_memory(s.get(), file, type, image.GetWidth(), image.GetHeight(), 24) != 0)
    return false;
  unsigned y = 0;
  while (y < image.GetHeight() &&
         img_write_rgb32_line(image.GetLine(static_cast<int>(y)), s.get()) == 0)
    ++y;
  const long closed = img_close(s.get());
  return y == image.GetHeight() && closed >= 0;
}

// Threads that encode frames while the calling thread reads and resamples the next ones. Frames
// are taken in submission order; a frame already being encoded is finished at shut-down, those
// still queued are dropped.
class FrameEncoders {
 public:
  // Starts up to `threads` encoders (those that can be created); with none, Submit encodes on the
  // calling thread.
  FrameEncoders(long type, unsigned threads) : m_type(type) {
    try {
      for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { Run(); });
    } catch (...) {
      // Fewer threads than asked for: the ones running do the work.
    }
  }
  ~FrameEncoders() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_quit = true;
      m_queue.clear();
    }
    m_work.notify_all();
    for (std::thread& t : m_threads) t.join();
  }
  FrameEncoders(const FrameEncoders&) = delete;
  FrameEncoders& operator=(const FrameEncoders&) = delete;

  void Submit(Slot* slot) {
    slot->done = false;
    if (m_threads.empty()) {
      slot->encoded = encode_frame(m_type, slot->image.GetMap(0), &slot->file);
      slot->done = true;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back(slot);
    }
    m_work.notify_one();
  }
  // Blocks until the slot's frame is encoded (or failed to encode).
  void WaitFor(const Slot* slot) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_finished.wait(lock, [slot] { return slot->done; });
  }
  bool IsDone(const Slot* slot) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return slot->done;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_work.wait(lock, [this] { return m_quit || !m_queue.empty(); });
      if (m_quit) return;
      Slot* slot = m_queue.front();
      m_queue.pop_front();
      lock.unlock();
      const bool encoded = encode_frame(m_type, slot->image.GetMap(0), &slot->file);
      lock.lock();
      slot->encoded = encoded;
      slot->done = true;
      m_finished.notify_all();
    }
  }

  const long m_type;
  std::mutex m_mutex;
  std::condition_variable m_work;      // a frame was queued, or the shut-down began
  std::condition_variable m_finished;  // a frame was encoded
  std::deque<Slot*> m_queue;
  bool m_quit = false;
  std::vector<std::thread> m_threads;
};

}  // namespace

long SaveRadDist::RadMapImageSequence(const ImageCache& cache,
                                      const SharedPtr<ImageList>& output_names,
                                      const SharedPtr<ImageList>& input, long first, long last,
                                      std::vector<RadialDistortionParameters> parameters,
                                      long writer_type, bool distort,
                                      const std::atomic<bool>* cancel, ProgressCallback callback,
                                      void* context, std::string* failure,
                                      std::atomic<long>* written) {
  const auto report = [&](long value) {
    if (callback) callback(context, value);
  };
  const auto stopped = [&] { return cancel && cancel->load(std::memory_order_acquire); };
  // The reason is logged (when not logged already), handed to the caller, then 102 reported.
  const auto fail = [&](const std::string& reason) {
    if (!reason.empty())
      logging::Message(logging::Warning, "SaveRadDist::RadMapImageSequence: %s", reason.c_str());
    if (failure != nullptr) *failure = reason;
    report(102);
    return -1L;
  };
  if (failure != nullptr) failure->clear();
  if (written != nullptr) written->store(0, std::memory_order_release);
  if (last < first || stopped()) {
    report(101);
    return 0;
  }
  try {
    // 1. The cache in use.
    const ImageCache* use = &cache;
    std::unique_ptr<ImageCache> own;
    if (input.IsNull()) return fail("no input sequence");
    if (input.GetPtr() != cache.GetImageList().GetPtr()) {
      own = std::make_unique<ImageCache>();
      own->SetDeInterlacingMethod(cache.GetDeInterlacingMethod());
      if (cache.GetTopFieldFirst())
        own->SetTopFieldFirst();
      else
        own->SetBottomFieldFirst();
      own->SetNumberOfCachedImages(3);
      // Any non-zero result is a failure (the codes are 1 to 4).
      if (own->SetImageList(input, -1, -1) != 0) return fail("the input sequence cannot be read");
      use = own.get();
    }

    // 2. Sizes and checks, all before the first file.
    const bool fields = use->UseBothFields();
    // Half-height field images (method 3) are written whole into the fields of a frame twice
    // their height; full-height field images (method 5) give their own lines.
    const bool half_fields = fields && use->GetDeInterlacingMethod() == ImageCache::eBothFields;
    const bool top_first = use->GetTopFieldFirst();
    const unsigned w = use->GetWidth();
    const unsigned h = use->GetHeight();
    const unsigned frame_h = half_fields ? 2 * h : h;
    if (w == 0 || h == 0 || w > 32767 || frame_h > 32767)
      return fail("frames of " + std::to_string(w) + "x" + std::to_string(frame_h) +
                  " pixels cannot be written");
    const long images = static_cast<long>(use->GetNumberOfImages());
    const long frames = fields ? images / 2 : images;
    if (first < 0 || last >= frames)
      return fail("frames " + std::to_string(first) + " to " + std::to_string(last) +
                  " are not all among the " + std::to_string(frames) + " of the sequence");
    const long count = last - first + 1;
    // Past its end an image list repeats its last name: frames would overwrite one file.
    if (output_names.IsNull() || output_names->GetNumberOfImages() < count)
      return fail(std::to_string(output_names.IsNull() ? 0L : output_names->GetNumberOfImages()) +
                  " output names for " + std::to_string(count) + " frames");
    std::set<FileId> inputs;
    FileId id;
    for (long i = 0; i < images; ++i)
      if (entry_file_id(use->GetImageFileName(static_cast<unsigned long>(i)), &id))
        inputs.insert(id);
    for (long i = 0; i < input->GetNumberOfImages(); ++i)
      if (entry_file_id(input->GetName(static_cast<unsigned long>(i)), &id)) inputs.insert(id);
    for (long k = 0; k < count; ++k) {
      const char* name = output_names->GetName(static_cast<unsigned long>(k));
      if (file_id(name, &id) && inputs.count(id))
        return fail("output <" + std::string(name) + "> is an input file");
    }
    const long per_frame = fields ? 2 : 1;
    for (long f = first; f <= last; ++f) {
      for (long d = 0; d < per_frame; ++d) {
        const unsigned long i = static_cast<unsigned long>(per_frame * f + d);
        if (i < parameters.size() && !record_is_valid(parameters[i]))
          return fail("invalid distortion parameters for frame " + std::to_string(f));
      }
    }

    RadialDistortionParameters identity;
    identity.centre_x = 0.5 * w - 0.5;
    identity.centre_y = 0.5 * h - 0.5;
    identity.pixel_size_x = 1.0;
    identity.pixel_size_y = 1.0;
    identity.scale = 1.0;
    identity.factor_function = RD_Factor_Poly3;
    RadialDistortionMapper mapper;
    mapper.SetParameters(identity);
    mapper.SetInverse(!distort);
    const auto record = [&](unsigned long i) {
      return i < parameters.size() ? parameters[i] : identity;
    };
    // Why the run failed, for the caller and the log.
    std::string why;
    // The full-size map of image i of frame f, or an empty view (the reason in `why`) when it is
    // missing, could not be decoded or is not of the sequence's size.
    const auto map_of = [&](const SharedPtr<const ImageCache::CachedImage>& image, unsigned long i,
                            long f) {
      if (!image.IsNull() && !image->HasError()) return image->GetMap_BGRA();
      const std::string file =
          "frame " + std::to_string(f) + ": <" +
          std::string(use->GetImageFileName(i) ? use->GetImageFileName(i) : "") + ">";
      if (!image.IsNull() && image->GetFileWidth() != 0)
        why = file + " is " + std::to_string(image->GetFileWidth()) + "x" +
              std::to_string(image->GetFileHeight()) + " pixels, the sequence " +
              std::to_string(image->GetSequenceWidth()) + "x" +
              std::to_string(image->GetSequenceHeight());
      else
        why = file + " could not be read";
      return ArrayMap<const unsigned int>();
    };
    // Frame f resampled into dst; false when a frame could not be read or resampled.
    const auto resample = [&](long k, const ArrayMap<unsigned int>& dst) {
      const long f = first + k;
      if (!fields) {
        const SharedPtr<const ImageCache::CachedImage> image =
            use->GetCachedImage(static_cast<unsigned long>(f));
        const ArrayMap<const unsigned int> src = map_of(image, static_cast<unsigned long>(f), f);
        if (!src.GetData()) return false;
        if (k + 1 < count) use->PreloadMap(static_cast<unsigned long>(f + 1));
        mapper.SetParameters(record(static_cast<unsigned long>(f)));
        return TransformImage32(dst, 0.0, 0.0, src, &mapper, eFilterBilinear, 0) == 0;
      }
      // 4. Field d of frame f is image 2f + d.
      for (long d = 0; d < 2; ++d) {
        const unsigned long i = static_cast<unsigned long>(2 * f + d);
        const SharedPtr<const ImageCache::CachedImage> image = use->GetCachedImage(i);
        const ArrayMap<const unsigned int> map = map_of(image, i, f);
        if (!map.GetData()) return false;
        if (k + 1 < count || d == 0) use->PreloadMap(i + 1);
        const bool top = (top_first && d == 0) || (!top_first && d == 1);
        RadialDistortionParameters p = record(i);
        if (!half_fields) {
          p.centre_y *= 0.5;
          p.pixel_size_y *= 2.0;
          if (!top) p.centre_y -= 0.5;  // field line j of the bottom field is frame line 2j + 1
        }
        mapper.SetParameters(p);
        const ArrayMap<const unsigned int> src =
            half_fields ? map : (top ? map.GetTopField() : map.GetBottomField());
        const ArrayMap<unsigned int> field = top ? dst.GetTopField() : dst.GetBottomField();
        if (TransformImage32(field, 0.0, 0.0, src, &mapper, eFilterBilinear, 0) != 0) return false;
      }
      return true;
    };

    // 3. Frames, pipelined: the calling thread reads and resamples frame k + 1 while encoders turn
    // earlier frames into files in memory. Everything the caller sees happens on this thread in
    // frame order, as if each frame were read, resampled and written before the next: the stop
    // flag is checked again right before a frame's file is written, and a frame's log line, file
    // and progress follow those of the frame before it. There are as many encoders as the worker
    // pool has threads: encoding takes most of the time, and this thread mostly waits.
    const long pool = js::GlobalTaskServer.GetNumThreads();
    const unsigned encoders = pool > 1 ? static_cast<unsigned>(pool) : 1u;
    // One destination per encoder and one being resampled bound the memory in use.
    size_t max_slots = encoders + 1;
    std::vector<std::unique_ptr<Slot>> slots;
    slots.push_back(std::make_unique<Slot>(w, frame_h));  // throws "memory allocation failed"
    std::vector<Slot*> free_slots{slots.back().get()};
    std::deque<Slot*> in_flight;  // submitted frames committed..committed + size - 1
    FrameEncoders encoder(writer_type, encoders);
    enum class End { kNone, kStopped, kFailed };
    End end = End::kNone;
    long committed = 0;
    // 5. Writing and progress of the oldest frame in flight; false when the run ends here.
    const auto commit = [&] {
      Slot* slot = in_flight.front();
      encoder.WaitFor(slot);
      if (stopped()) {
        end = End::kStopped;
        return false;
      }
      const char* name = output_names->GetName(static_cast<unsigned long>(committed));
      logging::Message(logging::Debug, "RadDist: write image <%s>", name);
      const long result =
          slot->encoded ? img_write_file(name, slot->file.data(), slot->file.size()) : -1;
      if (result != 0) {
        const std::string frame = "frame " + std::to_string(first + committed) + ": ";
        why = slot->encoded ? frame + "writing <" + name + "> failed: " + std::strerror(errno)
                            : frame + "encoding <" + name + "> failed";
        end = End::kFailed;
        return false;
      }
      in_flight.pop_front();
      free_slots.push_back(slot);
      ++committed;
      if (written != nullptr) written->store(committed, std::memory_order_release);
      report((committed * 100) / count);
      return true;
    };
    // How the reading and resampling ended: frames before it are still written.
    End produced_end = End::kNone;
    for (long k = 0; k < count; ++k) {
      // Frames already encoded are written at once, so progress never lags behind.
      while (!in_flight.empty() && encoder.IsDone(in_flight.front()))
        if (!commit()) break;
      while (end == End::kNone && free_slots.empty()) {
        if (slots.size() < max_slots) {
          try {
            slots.push_back(std::make_unique<Slot>(w, frame_h));
            free_slots.push_back(slots.back().get());
            continue;
          } catch (...) {
            max_slots = slots.size();  // no memory for another frame in flight
          }
        }
        if (!commit()) break;
      }
      if (end != End::kNone) break;
      if (stopped()) {
        produced_end = End::kStopped;
        break;
      }
      Slot* slot = free_slots.back();
      bool resampled = false;
      try {
        resampled = resample(k, slot->image.GetMap(0));
      } catch (...) {
        // Reported after the frames before this one are written, like an unreadable frame.
      }
      if (!resampled) {
        if (why.empty()) why = "frame " + std::to_string(first + k) + " could not be resampled";
        produced_end = End::kFailed;
        break;
      }
      if (stopped()) {
        produced_end = End::kStopped;
        break;
      }
      free_slots.pop_back();
      in_flight.push_back(slot);
      encoder.Submit(slot);
    }
    while (end == End::kNone && !in_flight.empty()) commit();
    // The frame that could not be read comes next; a stop since is checked first, as before it.
    if (end == End::kNone)
      end = produced_end == End::kFailed && stopped() ? End::kStopped : produced_end;
    if (end == End::kFailed) return fail(why);
  } catch (...) {
    // A failed allocation (the destination, the private cache) or anything else thrown below.
    return fail("out of memory");
  }
  report(101);
  return 0;
}
