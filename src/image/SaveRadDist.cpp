#include "image/SaveRadDist.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>

#include "codec/ImgIo.h"
#include "codec/ImgWriter.h"
#include "core/Array.h"
#include "core/Logging.h"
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

// True when the file was written completely.
bool write_frame(const char* name, long type, const ArrayMap<const unsigned int>& image) {
  std::unique_ptr<Simgfd> s(new (std::nothrow) Simgfd());
  if (!s) return false;
  if (img_open_write(s.get(), name, type, image.GetWidth(), image.GetHeight(), 24) != 0)
    return false;
  unsigned y = 0;
  while (y < image.GetHeight() &&
         img_write_rgb32_line(image.GetLine(static_cast<int>(y)), s.get()) == 0)
    ++y;
  // A failed close is a failed final flush: the file is not complete either.
  const long closed = img_close(s.get());
  return y == image.GetHeight() && closed >= 0;
}

}  // namespace

long SaveRadDist::RadMapImageSequence(const ImageCache& cache,
                                      const SharedPtr<ImageList>& output_names,
                                      const SharedPtr<ImageList>& input, long first, long last,
                                      std::vector<RadialDistortionParameters> parameters,
                                      long writer_type, bool distort,
                                      const std::atomic<bool>* cancel, ProgressCallback callback,
                                      void* context) {
  const auto report = [&](long value) {
    if (callback) callback(context, value);
  };
  const auto stopped = [&] { return cancel && cancel->load(std::memory_order_acquire); };
  const auto fail = [&] {
    report(102);
    return -1L;
  };
  if (last < first || stopped()) {
    report(101);
    return 0;
  }
  try {
    // 1. The cache in use.
    const ImageCache* use = &cache;
    std::unique_ptr<ImageCache> own;
    if (input.IsNull()) return fail();
    if (input.GetPtr() != cache.GetImageList().GetPtr()) {
      own = std::make_unique<ImageCache>();
      own->SetDeInterlacingMethod(cache.GetDeInterlacingMethod());
      if (cache.GetTopFieldFirst())
        own->SetTopFieldFirst();
      else
        own->SetBottomFieldFirst();
      own->SetNumberOfCachedImages(3);
      // Any non-zero result is a failure (the codes are 1 to 4).
      if (own->SetImageList(input, -1, -1) != 0) return fail();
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
    if (w == 0 || h == 0 || w > 32767 || frame_h > 32767) return fail();
    const long images = static_cast<long>(use->GetNumberOfImages());
    const long frames = fields ? images / 2 : images;
    if (first < 0 || last >= frames) return fail();
    const long count = last - first + 1;
    // Past its end an image list repeats its last name: frames would overwrite one file.
    if (output_names.IsNull() || output_names->GetNumberOfImages() < count) {
      logging::Message(logging::Warning,
                       "SaveRadDist::RadMapImageSequence: %ld output names for %ld frames",
                       output_names.IsNull() ? 0L : output_names->GetNumberOfImages(), count);
      return fail();
    }
    std::set<FileId> inputs;
    FileId id;
    for (long i = 0; i < images; ++i)
      if (entry_file_id(use->GetImageFileName(static_cast<unsigned long>(i)), &id))
        inputs.insert(id);
    for (long i = 0; i < input->GetNumberOfImages(); ++i)
      if (entry_file_id(input->GetName(static_cast<unsigned long>(i)), &id)) inputs.insert(id);
    for (long k = 0; k < count; ++k) {
      const char* name = output_names->GetName(static_cast<unsigned long>(k));
      if (file_id(name, &id) && inputs.count(id)) {
        logging::Message(logging::Warning,
                         "SaveRadDist::RadMapImageSequence: output <%s> is an input file", name);
        return fail();
      }
    }
    const long per_frame = fields ? 2 : 1;
    for (long f = first; f <= last; ++f) {
      for (long d = 0; d < per_frame; ++d) {
        const unsigned long i = static_cast<unsigned long>(per_frame * f + d);
        if (i < parameters.size() && !record_is_valid(parameters[i])) {
          logging::Message(logging::Warning,
                           "SaveRadDist::RadMapImageSequence: invalid distortion parameters for "
                           "frame %ld",
                           f);
          return fail();
        }
      }
    }

    Array<unsigned int, 1u> destination(w, frame_h);  // throws "memory allocation failed"
    const ArrayMap<unsigned int>& dst = destination.GetMap(0);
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
    // The image's full-size map, or an empty view when it is missing or could not be decoded.
    const auto map_of = [](const SharedPtr<const ImageCache::CachedImage>& image) {
      if (image.IsNull() || image->HasError()) return ArrayMap<const unsigned int>();
      return image->GetMap_BGRA();
    };

    // 3. Frames.
    for (long k = 0; k < count; ++k) {
      const long f = first + k;
      if (stopped()) break;
      if (!fields) {
        const SharedPtr<const ImageCache::CachedImage> image =
            use->GetCachedImage(static_cast<unsigned long>(f));
        const ArrayMap<const unsigned int> src = map_of(image);
        if (!src.GetData()) return fail();
        if (k + 1 < count) use->PreloadMap(static_cast<unsigned long>(f + 1));
        mapper.SetParameters(record(static_cast<unsigned long>(f)));
        if (TransformImage32(dst, 0.0, 0.0, src, &mapper, eFilterBilinear, 0) != 0) return fail();
      } else {
        // 4. Field d of frame f is image 2f + d.
        for (long d = 0; d < 2; ++d) {
          const unsigned long i = static_cast<unsigned long>(2 * f + d);
          const SharedPtr<const ImageCache::CachedImage> image = use->GetCachedImage(i);
          const ArrayMap<const unsigned int> map = map_of(image);
          if (!map.GetData()) return fail();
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
          if (TransformImage32(field, 0.0, 0.0, src, &mapper, eFilterBilinear, 0) != 0)
            return fail();
        }
      }
      if (stopped()) break;

      // 5. Writing and progress.
      const char* name = output_names->GetName(static_cast<unsigned long>(k));
      logging::Message(logging::Debug, "RadDist: write image <%s>", name);
      if (!write_frame(name, writer_type, dst)) return fail();
      report((k * 100 + 100) / count);
    }
  } catch (...) {
    // A failed allocation (the destination, the private cache) or anything else thrown below.
    return fail();
  }
  report(101);
  return 0;
}
