#pragma once

#include <atomic>

#include "core/ArrayMap.h"
#include "core/FastSemaphore.h"
#include "core/SharedPtr.h"
#include "image/LockArray.h"

class ImageList;
class ImageScaler;
class SequenceLoader;

// The decoded frames of the loaded sequence, most recently used first, shared by the tracking
// thread, the preload thread and the viewer. A missing frame is decoded on demand, once however
// many threads ask for it; frames handed out stay valid for their holders after they leave the
// cache. Every frame carries its full- and half-size 32-bit maps and its luminance at full, half
// and quarter size. Owns the de-interlacing setting: a frame of an interlaced source is delivered
// whole, as one field, or as two images, one per field.
class ImageCache {
 public:
  enum DeintMethod : unsigned {
    eProgressive = 0,             // the whole frame, W x H
    eFirstField = 1,              // the first field in time, W x H/2
    eFirstFieldHalfWidth = 2,     // the first field halved horizontally, W/2 x H/2
    eBothFields = 3,              // image 2k / 2k+1: first / second field of entry k, W x H/2
    eFirstFieldInterpolated = 4,  // the first field interpolated to full height, W x H
    eBothFieldsInterpolated = 5,  // as 3, each field interpolated to full height, W x H
  };

  // One decoded frame, handed out read-only. Pixels are (A << 24) | (R << 16) | (G << 8) | B.
  class CachedImage {
   public:
    CachedImage() = default;
    ~CachedImage();
    CachedImage(const CachedImage&) = delete;
    CachedImage& operator=(const CachedImage&) = delete;

    // The cache's UID base at lookup plus the image index.
    unsigned long GetUID() const { return m_uid; }
    // True when the frame could not be decoded, or its file is not of the sequence's frame size:
    // its maps are then empty views (warned once).
    bool HasError() const { return m_error; }
    // Size in pixels of the file the frame was read from (0 x 0 when it could not be read), and
    // the frame size of the sequence it was read for.
    unsigned GetFileWidth() const { return m_file_width; }
    unsigned GetFileHeight() const { return m_file_height; }
    unsigned GetSequenceWidth() const { return m_sequence_width; }
    unsigned GetSequenceHeight() const { return m_sequence_height; }
    // Mean of the full-size luminance; 0 for a failed frame.
    double GetMeanLuminance() const { return m_mean_luminance; }

    ArrayMap<const unsigned int> GetMap_BGRA() const;   // full size
    ArrayMap<const unsigned int> GetMap_BGRA2() const;  // half size
    ArrayMap<const unsigned char> GetMap_Lum() const;   // luminance, full size
    ArrayMap<const unsigned char> GetMap_Lum2() const;  // luminance, half size
    ArrayMap<const unsigned char> GetMap_Lum4() const;  // luminance, quarter size

   private:
    friend class ImageCache;
    // The record and its five planes in one counted block, planes at w x h and halves / quarters
    // of it; loading and not yet linked. Throws std::bad_alloc.
    static SharedPtr<CachedImage> AllocateMap(unsigned long uid, unsigned w, unsigned h);
    template <class T>
    ArrayMap<const T> Checked(const ArrayMap<T>& map, const char* method) const;

    unsigned long m_uid = 0;
    double m_mean_luminance = 0.0;
    SharedPtr<CachedImage> m_next;  // MRU list link, changed only under the cache's list lock
    ArrayMap<unsigned int> m_bgra;
    ArrayMap<unsigned int> m_bgra2;
    ArrayMap<unsigned char> m_lum;
    ArrayMap<unsigned char> m_lum2;
    ArrayMap<unsigned char> m_lum4;
    bool m_error = false;  // written before the state becomes ready, as the sizes below
    unsigned m_file_width = 0;
    unsigned m_file_height = 0;
    unsigned m_sequence_width = 0;
    unsigned m_sequence_height = 0;
    mutable std::atomic<bool> m_warned{false};

    // Decoding, then (only when a preloaded frame is handed to its waiting fetchers) decoded with
    // the reduced planes still to make, being reduced, ready. Set with release after the planes are
    // written; readers test it with acquire.
    enum State : int { kLoading, kDecoded, kReducing, kReady };
    std::atomic<int> m_state{kLoading};
    std::atomic<int> m_waiters{0};  // fetchers waiting for this frame
  };

  ImageCache();
  // Stops and joins the preload thread, then releases frames, loader and scalers.
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // Installs the list (a text list file or a multi-frame file selected in it is expanded, limited
  // to entries first..last, negative = no limit) and empties the cache. Waits for a decode in
  // progress. 0 installed; 1 no list or an empty list; 2 the loader failed with a negative count; 3
  // unknown kind of name; 4 nothing readable.
  long SetImageList(const SharedPtr<ImageList>& list, long first, long last);
  SharedPtr<ImageList> GetImageList() const;

  // 0 without list; 2000 with the dummy loader; else the list size, doubled for methods 3 and 5.
  unsigned long GetNumberOfImages() const;

  // The frame, decoded if needed (waits while another thread decodes it); empty without loader or
  // for an index out of range. Throws nothing.
  SharedPtr<const CachedImage> GetCachedImage(unsigned long index) const;

  // Asks the preload thread (started on the first request) to decode the frame; returns at once.
  void PreloadMap(unsigned long index) const;

  // Size of delivered frames in pixels.
  unsigned GetWidth() const;
  unsigned GetHeight() const;

  // Changing the method empties the cache.
  void SetDeInterlacingMethod(DeintMethod method);
  DeintMethod GetDeInterlacingMethod() const;
  // Field order (the first field in time); a change empties the cache.
  void SetTopFieldFirst();
  void SetBottomFieldFirst();
  bool GetTopFieldFirst() const;

  // Number of frames kept (stored in 32 bits); raising it empties the cache.
  void SetNumberOfCachedImages(unsigned long limit);
  // Bytes the kept frames may take together (default kDefaultMemoryBudget): large frames lower the
  // number of frames kept below the limit, to no fewer than one. Frames that callers hold stay
  // alive beyond it.
  void SetMemoryBudget(unsigned long long bytes);
  static constexpr unsigned long long kDefaultMemoryBudget = 1ull << 30;
  // Bytes of one kept frame of w x h pixels with its reduced planes.
  static unsigned long long FrameBytes(unsigned w, unsigned h);

  bool UseBothFields() const;
  // True for the dummy sequence.
  bool ImageLoaderSequential() const;

  // List entry of an image index: 0 without list or out of range, halved when both fields are used.
  unsigned long GetImageIndex(unsigned long index) const;
  // Name of that entry; null without list. The text lives as long as that list.
  const char* GetImageFileName(unsigned long index) const;
  // File index (frame number) of that entry; 0 without list.
  long GetImageFileIndex(unsigned long index) const;

  // Empties the cache; frames held elsewhere stay valid.
  void Clear();

  // Number of frame decodes since construction (diagnostics and tests).
  unsigned long GetNumberOfDecodes() const { return m_decodes.load(); }

 private:
  // What a decode needs, taken under the list lock when the frame's record is made.
  struct LoadJob {
    SharedPtr<ImageList> list;  // keeps `name` alive
    const char* name = nullptr;
    unsigned long index = 0;
    unsigned long generation = 0;
    unsigned method = 0;
    bool top_field_first = false;
    // The sequence's frame size, which every file must have (checked when size_check is set).
    unsigned width = 0;
    unsigned height = 0;
    bool size_check = false;
  };

  static void* PreloadThread(void* cache);

  // GetCachedImage; with hand_off (the preload thread) a decoded frame that fetchers wait for is
  // left to them to reduce, so that the next decode can start.
  SharedPtr<const CachedImage> Fetch(unsigned long index, bool hand_off) const;
  // Waits until the frame is ready, reducing it when it was handed over.
  void WaitReady(CachedImage& frame) const;
  // Wait keys of a record: decoded (or ready) and, after a hand-over, ready. Records are 16-byte
  // aligned, so the two never meet another record's keys.
  static unsigned long DecodedKey(const CachedImage& r) {
    return reinterpret_cast<unsigned long>(&r);
  }
  static unsigned long ReadyKey(const CachedImage& r) {
    return reinterpret_cast<unsigned long>(&r) + 1;
  }

  // Under the list lock.
  unsigned long NumberOfImages() const;
  bool BothFields() const;
  unsigned long ImageIndex(unsigned long index) const;
  unsigned FrameWidth() const;
  unsigned FrameHeight() const;
  void ClearLocked() const;
  // The number of entries a lookup walks: the limit, lowered to keep the frames in the budget.
  unsigned long KeptLimit() const;

  // Decodes `frame` (and the new partner record of its other field, may be empty) under the decode
  // lock, then derives the reduced planes under the reduce lock (or hands them over) and releases
  // the waiters.
  void LoadImage(const SharedPtr<CachedImage>& frame, const SharedPtr<CachedImage>& partner,
                 const LoadJob& job, bool hand_off) const;
  // Reduces under the reduce lock, marks the frame ready and releases the waiters of `key`.
  void ReduceAndPublish(CachedImage& frame, unsigned long key) const;
  // The loader call of the job's method into the frame `f` and the partner `p` (may be null).
  long Decode(const ArrayMap<unsigned int>* f, const ArrayMap<unsigned int>* p,
              const LoadJob& job) const;
  // Half-size map, luminance and its reductions from the full-size map.
  void Reduce(CachedImage& frame) const;
  static void ReleaseChain(SharedPtr<CachedImage>& head);
  // A record for uid at w x h: one taken out of the dropped chain, or a new one (std::bad_alloc).
  static SharedPtr<CachedImage> Recycle(SharedPtr<CachedImage>& dropped, unsigned long uid,
                                        unsigned w, unsigned h);

  mutable SharedPtr<CachedImage> m_head;  // MRU list
  SequenceLoader* m_loader = nullptr;     // owned
  SharedPtr<ImageScaler> m_input_scaler;  // optional; none in this system
  mutable void* m_preload_thread = nullptr;
  LockArray m_frame_locks;  // keyed by record address
  js::FastSemaphore m_list_lock{1};
  js::FastSemaphore m_decode_lock{1};  // loader calls
  js::FastSemaphore m_reduce_lock{1};  // the three reducing scalers
  js::FastSemaphore m_preload_semaphore{0};
  mutable std::atomic<unsigned long> m_preload_request{0};
  mutable std::atomic<unsigned long> m_decodes{0};
  unsigned long m_uid_base = 0;
  unsigned long m_generation = 0;  // counts installed loaders: a record of an older one is stale
  SharedPtr<ImageList> m_image_list;
  unsigned m_limit = 8;
  unsigned long long m_memory_budget = kDefaultMemoryBudget;
  unsigned m_width = 0;  // frame size after the input scaler, before any field halving
  unsigned m_height = 0;
  unsigned m_method = eProgressive;
  int m_loader_kind = 0;  // 0 images of a list, 1 frames of one multi-frame file, 3 dummy
  unsigned char m_orientation = 0;
  bool m_top_field_first = false;
  bool m_mirror = false;
  SharedPtr<ImageScaler> m_half_scaler;      // 32-bit, 2:1
  SharedPtr<ImageScaler> m_lum_half_scaler;  // 8-bit, 2:1
  SharedPtr<ImageScaler> m_lum_quarter_scaler;
};
