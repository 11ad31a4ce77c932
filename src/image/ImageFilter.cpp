/*
 * Runs a separable convolution over a float picture in two passes joined by one intermediate
 * picture. Convolve sizes the intermediate, has SetupRegions divide the area, widens the outer
 * bands for the vertical kernel, then runs the horizontal filters from input to intermediate and
 * the vertical filters from intermediate to output. Each filter writes only its own lines or
 * columns, so the filters of one pass can run in parallel, but the first pass must finish before
 * the second starts. Intermediate, regions and data pointers are members changed inside const
 * methods, so one object can serve only one Convolve at a time.
 */
#include "image/ImageFilter.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/Logging.h"

using Filter = ImageFilter<float>;

namespace {

int address_value(const void* p) { return static_cast<int>(reinterpret_cast<std::uintptr_t>(p)); }

// Columns or lines lo..hi (inclusive) of a region where a kernel of half size `half` fits into
// `size` elements; empty when hi < lo.
struct Range {
  // Signed, because hi can fall below zero: size 2 with half 3 gives 2 - 1 - 3 = -2, which must
  // compare as less than lo.
  long lo;
  long hi;
};
// Clips first..last so that `half` elements remain on both sides. With first 0, last 9, half 2 and
// size 10 the result is 2..7.
Range fitting_range(unsigned first, unsigned last, unsigned half, unsigned size) {
  return {std::max<long>(first, half), std::min<long>(last, static_cast<long>(size) - 1 - half)};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Region filters

Filter::RegionFilter::~RegionFilter() = default;

bool Filter::RegionFilter::Check() const {
  if (m_in == nullptr || m_kernel == nullptr || m_out == nullptr) {
    logging::Message(logging::Warning, "RegionFilter::Check: images and/or kernel null pointer");
    return false;
  }
  // The two pointers have different picture types, so they are compared as plain addresses. Equal
  // pictures are refused because a filter would read pixels it has already overwritten.
  if (static_cast<const void*>(m_in) == static_cast<const void*>(m_out)) {
    logging::Message(logging::Warning,
                     "RegionFilter::Check: input and output image are the same (%d,%d)",
                     address_value(m_in), address_value(m_out));
    return false;
  }
  if (!m_in->HasSameSize(*m_out)) {
    logging::Message(logging::Warning,
                     "RegionFilter::Check: input and output images have different sizes "
                     "(%dx%dx%d),(%dx%dx%d)",
                     m_in->GetNx(), m_in->GetNy(), m_in->GetNz(), m_out->GetNx(), m_out->GetNy(),
                     m_out->GetNz());
    return false;
  }
  // An empty region passes, as its bounds (such as 1..0) mean nothing and Work returns on it
  // anyway. A picture without bands fails because the filters read and write band 0.
  if (!IsEmpty() && (m_x2 >= m_in->GetNx() || m_y2 >= m_in->GetNy() || m_in->GetNz() == 0)) {
    logging::Message(logging::Warning,
                     "RegionFilter::Check: region x %u..%u, y %u..%u outside the image (%ux%u)",
                     m_x1, m_x2, m_y1, m_y2, m_in->GetNx(), m_in->GetNy());
    return false;
  }
  return true;
}

Filter::HorizFilter::~HorizFilter() = default;
Filter::VertiFilter::~VertiFilter() = default;

// Picks the routine by kernel size, then clears the columns that routine left out. Sizes 0 and 1
// return early, since they have no border to clear. A failed check skips this band only; the other
// bands still run.
void Filter::HorizFilter::Work() {
  if (!Check()) {
    logging::Message(logging::Warning, "HorizFilter::Work: Check failed");
    return;
  }
  if (IsEmpty()) return;
  const CPicture<const float>& in = *m_in;
  CPicture<float>& out = *m_out;
  const FilterKernel& k = *m_kernel;
  switch (k.GetKernelSize()) {
    case 0:
      return;  // an empty kernel (unknown type) leaves the region alone
    case 1:
      Copy(in, out);
      return;
    case 3:
      ConvolveHorizontal3(in, k, out);
      break;
    case 5:
      ConvolveHorizontal5(in, k, out);
      break;
    case 7:
      ConvolveHorizontal7(in, k, out);
      break;
    default:
      ConvolveHorizontal(in, k, out);
      break;
  }
  ZeroBorderColumns(k.GetKernelSize() / 2, out);
}

// Clears columns 0..half-1 and width-half..width-1 as far as they lie in the region; for width 10
// and half 2 these are 0, 1, 8 and 9. The convolution does not write them, and the vertical pass
// would otherwise carry whatever the intermediate held there into the output.
void Filter::HorizFilter::ZeroBorderColumns(unsigned half, CPicture<float>& out) const {
  const long width = out.GetNx();
  const long left_end = std::min<long>(m_x2, static_cast<long>(half) - 1);
  const long right_begin = std::max<long>(m_x1, width - half);
  for (unsigned y = m_y1; y <= m_y2; ++y) {
    float* line = out.DataLine(y);
    for (long x = m_x1; x <= left_end; ++x) line[x] = 0.0f;
    for (long x = right_begin; x <= m_x2; ++x) line[x] = 0.0f;
  }
}

void Filter::HorizFilter::Copy(const CPicture<const float>& in, CPicture<float>& out) const {
  for (unsigned y = m_y1; y <= m_y2; ++y)
    std::copy(in.DataLine(y) + m_x1, in.DataLine(y) + m_x2 + 1, out.DataLine(y) + m_x1);
}

// Handles kernels whose size is known at compile time, so the inner loop has a fixed length. For K
// = 3 the reversed taps give out(x) = k[2] in(x-1) + k[1] in(x) + k[0] in(x+1).
template <int K>
void Filter::HorizFilter::ConvolveFixed(const CPicture<const float>& in, const FilterKernel& k,
                                        CPicture<float>& out) const {
  float w[K];  // reversed taps: w[t] multiplies in(x - h + t)
  for (int t = 0; t < K; ++t) w[t] = k.GetKernel()[K - 1 - t];
  const Range columns = fitting_range(m_x1, m_x2, K / 2, in.GetNx());
  for (unsigned y = m_y1; y <= m_y2; ++y) {
    // Starts half a kernel left of the first output column and moves along with x, so src[t] is
    // in(x - K/2 + t). Because lo is at least K/2, the start does not lie before the line.
    const float* src = in.DataLine(y) + columns.lo - K / 2;
    float* dst = out.DataLine(y);
    for (long x = columns.lo; x <= columns.hi; ++x, ++src) {
      float sum = 0.0f;
      for (int t = 0; t < K; ++t) sum += w[t] * src[t];
      dst[x] = sum;
    }
  }
}

void Filter::HorizFilter::ConvolveHorizontal3(const CPicture<const float>& in,
                                              const FilterKernel& k, CPicture<float>& out) const {
  ConvolveFixed<3>(in, k, out);
}
void Filter::HorizFilter::ConvolveHorizontal5(const CPicture<const float>& in,
                                              const FilterKernel& k, CPicture<float>& out) const {
  ConvolveFixed<5>(in, k, out);
}
void Filter::HorizFilter::ConvolveHorizontal7(const CPicture<const float>& in,
                                              const FilterKernel& k, CPicture<float>& out) const {
  ConvolveFixed<7>(in, k, out);
}

// Same sum as ConvolveFixed for sizes known only at run time. An even size reaches one element
// further left than right: 4 taps read x-2..x+1, while the range still keeps two columns free on
// both sides.
void Filter::HorizFilter::ConvolveHorizontal(const CPicture<const float>& in, const FilterKernel& k,
                                             CPicture<float>& out) const {
  const long count = k.GetKernelSize();
  if (count == 0) return;
  const float* taps = k.GetKernel().data();
  const long half = count / 2;
  const Range columns = fitting_range(m_x1, m_x2, static_cast<unsigned>(half), in.GetNx());
  for (unsigned y = m_y1; y <= m_y2; ++y) {
    const float* src = in.DataLine(y);
    float* dst = out.DataLine(y);
    for (long x = columns.lo; x <= columns.hi; ++x) {
      float sum = 0.0f;
      for (long t = 0; t < count; ++t) sum += taps[count - 1 - t] * src[x - half + t];
      dst[x] = sum;
    }
  }
}

// Chooses a routine by kernel size and strip width. Unlike the horizontal pass it clears nothing
// afterwards, so lines where the kernel does not fit are not written.
void Filter::VertiFilter::Work() {
  if (!Check()) {
    logging::Message(logging::Warning, "VertiFilter::Work: Check failed");
    return;
  }
  if (IsEmpty()) return;
  const CPicture<const float>& in = *m_in;
  CPicture<float>& out = *m_out;
  const FilterKernel& k = *m_kernel;
  const unsigned size = k.GetKernelSize();
  if (size == 0) return;
  if (size == 1) {
    Copy(in, out);
    return;
  }
  if (size != 3 && size != 5 && size != 7) {
    ConvolveVertical(in, k, out);
    return;
  }
  // By the strip width modulo 4: four columns per step, two, or one (widths 1 and 3).
  using Routine = void (VertiFilter::*)(const CPicture<const float>&, const FilterKernel&,
                                        CPicture<float>&) const;
  // Sizes 3, 5 and 7 select rows 0, 1 and 2 through size / 2 - 1. A strip 6 columns wide gives 6 %
  // 4 = 2 and so takes the two-column routine, in three steps.
  static const Routine routines[3][4] = {
      {&VertiFilter::ConvolveVertical3_4, &VertiFilter::ConvolveVertical3,
       &VertiFilter::ConvolveVertical3_2, &VertiFilter::ConvolveVertical3},
      {&VertiFilter::ConvolveVertical5_4, &VertiFilter::ConvolveVertical5,
       &VertiFilter::ConvolveVertical5_2, &VertiFilter::ConvolveVertical5},
      {&VertiFilter::ConvolveVertical7_4, &VertiFilter::ConvolveVertical7,
       &VertiFilter::ConvolveVertical7_2, &VertiFilter::ConvolveVertical7}};
  (this->*routines[size / 2 - 1][(m_x2 - m_x1 + 1) % 4])(in, k, out);
}

void Filter::VertiFilter::Copy(const CPicture<const float>& in, CPicture<float>& out) const {
  for (unsigned y = m_y1; y <= m_y2; ++y)
    std::copy(in.DataLine(y) + m_x1, in.DataLine(y) + m_x2 + 1, out.DataLine(y) + m_x1);
}

// Convolves C neighbouring columns at a time by first copying them into a compact buffer. The
// strip width must be a multiple of C, because leftover columns would not be written.
template <int K, int C>
void Filter::VertiFilter::ConvolveFixed(const CPicture<const float>& in, const FilterKernel& k,
                                        CPicture<float>& out) const {
  constexpr int h = K / 2;
  float w[K];
  for (int t = 0; t < K; ++t) w[t] = k.GetKernel()[K - 1 - t];
  const Range lines = fitting_range(m_y1, m_y2, h, in.GetNy());
  // Must come before the buffer is sized, since an empty range would make count zero or negative.
  if (lines.hi < lines.lo) return;
  const long count = lines.hi - lines.lo + 1;
  // The strip's C columns of the input lines lo - h .. hi + h, C floats per line, so that the
  // inner loop reads consecutive memory.
  std::vector<float> buffer(static_cast<size_t>(count + 2 * h) * C);
  for (long c = m_x1; c + C - 1 <= static_cast<long>(m_x2); c += C) {
    float* b = buffer.data();
    for (long y = lines.lo - h; y <= lines.hi + h; ++y, b += C) {
      const float* src = in.DataLine(static_cast<unsigned>(y)) + c;
      for (int j = 0; j < C; ++j) b[j] = src[j];
    }
    b = buffer.data();
    // Here b points at buffered line y - h, so b[t * C + j] is in(c + j, y - h + t). Advancing by
    // C moves the window down one line.
    for (long y = lines.lo; y <= lines.hi; ++y, b += C) {
      float* dst = out.DataLine(static_cast<unsigned>(y)) + c;
      for (int j = 0; j < C; ++j) {
        float sum = 0.0f;
        for (int t = 0; t < K; ++t) sum += w[t] * b[t * C + j];
        dst[j] = sum;
      }
    }
  }
}

#define CAMSOLV_VERTICAL(name, K, C)                                                     \
  void Filter::VertiFilter::name(const CPicture<const float>& in, const FilterKernel& k, \
                                 CPicture<float>& out) const {                           \
    ConvolveFixed<K, C>(in, k, out);                                                     \
  }
CAMSOLV_VERTICAL(ConvolveVertical3, 3, 1)
CAMSOLV_VERTICAL(ConvolveVertical3_2, 3, 2)
CAMSOLV_VERTICAL(ConvolveVertical3_4, 3, 4)
CAMSOLV_VERTICAL(ConvolveVertical5, 5, 1)
CAMSOLV_VERTICAL(ConvolveVertical5_2, 5, 2)
CAMSOLV_VERTICAL(ConvolveVertical5_4, 5, 4)
CAMSOLV_VERTICAL(ConvolveVertical7, 7, 1)
CAMSOLV_VERTICAL(ConvolveVertical7_2, 7, 2)
CAMSOLV_VERTICAL(ConvolveVertical7_4, 7, 4)
#undef CAMSOLV_VERTICAL

void Filter::VertiFilter::ConvolveVertical(const CPicture<const float>& in, const FilterKernel& k,
                                           CPicture<float>& out) const {
  // Serves the sizes without a fixed routine, element by element and for any strip width.
  const long count = k.GetKernelSize();
  if (count == 0) return;
  const float* taps = k.GetKernel().data();
  const long half = count / 2;
  const Range lines = fitting_range(m_y1, m_y2, static_cast<unsigned>(half), in.GetNy());
  for (long y = lines.lo; y <= lines.hi; ++y) {
    for (unsigned x = m_x1; x <= m_x2; ++x) {
      float sum = 0.0f;
      for (long t = 0; t < count; ++t)
        sum += taps[count - 1 - t] * in.GetElementQ(x, static_cast<unsigned>(y - half + t));
      out.SetElementQ(sum, x, static_cast<unsigned>(y));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The filter

Filter::ImageFilter() {
  Setup(1);
  m_roi.SetEnabled(false);
}

Filter::~ImageFilter() { DeleteAllRegionFilters(); }

// Keeps at least one band and one strip, because Convolve takes the last band without testing for
// an empty list.
void Filter::Setup(unsigned n) {
  DeleteAllRegionFilters();
  if (n == 0) n = 1;
  for (unsigned i = 0; i < n; ++i) {
    m_horiz.push_back(new HorizFilter);
    m_verti.push_back(new VertiFilter);
  }
  // New filters have no regions yet: force a split at the next Convolve.
  m_last_width = 0;
  // Zero cannot match a real size, as SetupRegions returns on an empty picture before it compares.
  m_last_height = 0;
}

// Clearing the lists after the deletes keeps a second call, such as the one from the destructor,
// from freeing the filters twice. Setup must run again before the next Convolve.
void Filter::DeleteAllRegionFilters() {
  for (HorizFilter* f : m_horiz) delete f;
  for (VertiFilter* f : m_verti) delete f;
  m_horiz.clear();
  m_verti.clear();
}

// Reads the size from the intermediate, so that picture must be resized first. An unchanged size
// and region of interest keep the existing split.
void Filter::SetupRegions() const {
  const unsigned w = m_intermediate.GetNx();
  const unsigned h = m_intermediate.GetNy();
  if (w == 0 || h == 0) {
    logging::Message(logging::Warning, "ImageFilter::SetupRegions: bad image size (%dx%d)",
                     static_cast<int>(w), static_cast<int>(h));
    return;
  }
  // Besides a new size or a changed region, switching the region off also needs a new split.
  if (w == m_last_width && h == m_last_height && !(m_roi != m_last_roi)) return;
  m_last_width = w;
  m_last_height = h;
  m_last_roi = m_roi;

  unsigned x1 = 0, x2 = w - 1, y1 = 0, y2 = h - 1;
  m_roi.CalcClippedRegion(w, h, &x1, &x2, &y1, &y2);
  logging::Message(logging::Debug,
                   "ImageFilter::SetupRegions: ROI enabled %s, x1,y1: %d,%d x2,y2: %d,%d",
                   m_roi.GetEnabled() ? "true" : "false", static_cast<int>(x1),
                   static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2));
  // Saved apart from the bands because Convolve widens those; starting from these lines each time
  // keeps the widening from adding up over calls that reuse the split.
  m_area_y1 = y1;
  m_area_y2 = y2;

  // Filter i of n gets first + i (step + 1) .. first + i (step + 1) + step, the last one up to
  // `last`. With more filters than elements the step is negative: those filters get no region.
  auto split = [](unsigned first, unsigned last, unsigned n, unsigned i, unsigned* a, unsigned* b) {
    // Ten lines from 0 for 3 filters give step 10 / 3 - 1 = 2, hence 0..2, 3..5 and, with the
    // remainder, 6..9. Three lines for 4 filters give step -1: the first three filters are empty
    // and the last takes all lines.
    const long step = static_cast<long>(last - first + 1) / n - 1;
    if (i + 1 == n) {
      *a = step < 0 ? first : static_cast<unsigned>(first + i * (step + 1));
      *b = last;
    } else if (step < 0) {
      *a = 1;  // empty
      *b = 0;
    } else {
      *a = static_cast<unsigned>(first + i * (step + 1));
      *b = static_cast<unsigned>(*a + step);
    }
  };
  const unsigned n_horiz = static_cast<unsigned>(m_horiz.size());
  for (unsigned i = 0; i < n_horiz; ++i) {
    unsigned a = 0, b = 0;
    split(y1, y2, n_horiz, i, &a, &b);
    m_horiz[i]->SetRegion(x1, x2, a, b);
  }
  const unsigned n_verti = static_cast<unsigned>(m_verti.size());
  for (unsigned i = 0; i < n_verti; ++i) {
    unsigned a = 0, b = 0;
    split(x1, x2, n_verti, i, &a, &b);
    m_verti[i]->SetRegion(a, b, y1, y2);
  }
}

// Returns only when every filter of the pass is done, with or without a server; the vertical pass
// depends on a complete intermediate.
template <class F>
void Filter::RunPass(const std::vector<F*>& filters) const {
  if (m_job_server.IsNull()) {
    for (F* f : filters) f->Work();
    return;
  }
  for (F* f : filters) m_job_server->AddJob(f);
  m_job_server->StartComputation();
  m_job_server->WaitForFinish();
  m_job_server->DeleteAllJobs();
}

void Filter::Convolve(const CPicture<const float>& in, const FilterKernel& kx,
                      const FilterKernel& ky, CPicture<float>* out) const {
  if (out == nullptr) {
    logging::Message(logging::Warning, "ImageFilter::Convolve: no output picture");
    return;
  }
  // In-place filtering works because the first pass writes only the intermediate and the second
  // reads only that. The output is then not resized, as it is also the input.
  const bool in_place = static_cast<const void*>(&in) == static_cast<const void*>(out);
  m_intermediate.Resize(in.GetNx(), in.GetNy(), in.GetNz());
  SetupRegions();
  if (!in_place) out->Resize(in.GetNx(), in.GetNy(), in.GetNz());
  const unsigned kx_size = kx.GetKernelSize();
  const unsigned ky_size = ky.GetKernelSize();
  if (kx_size > in.GetNx() || ky_size > in.GetNy() || kx_size == 0 || ky_size == 0) {
    if (in_place)
      logging::Message(
          logging::Notice,
          "ImageFilter::Convolve: filter kernel > image size (%dx%d > %dx%d), leaving the "
          "images as they are (input and output are the same).",
          static_cast<int>(kx_size), static_cast<int>(ky_size), static_cast<int>(in.GetNx()),
          static_cast<int>(in.GetNy()));
    else {
      logging::Message(
          logging::Notice,
          "ImageFilter::Convolve: filter kernel > image size (%dx%d > %dx%d), copying the "
          "image.",
          static_cast<int>(kx_size), static_cast<int>(ky_size), static_cast<int>(in.GetNx()),
          static_cast<int>(in.GetNy()));
      out->Copy(in);
    }
    return;
  }
  if (m_intermediate.GetNx() != in.GetNx()) return;  // the intermediate could not be had (logged)

  // Bands reach ky's half size beyond a region of interest: the vertical pass reads those lines.
  const unsigned half = ky_size / 2;
  // With few lines the leading bands can be empty, so the topmost one in use has to be searched
  // for. The last band always holds the area's bottom line.
  HorizFilter* first = nullptr;
  for (HorizFilter* f : m_horiz)
    if (first == nullptr && !f->IsEmpty()) first = f;
  HorizFilter* last = m_horiz.back();
  if (first != nullptr) {
    const unsigned top = m_area_y1 > half ? m_area_y1 - half : 0;
    const unsigned bottom =
        std::min<unsigned long>(in.GetNy() - 1UL, static_cast<unsigned long>(m_area_y2) + half);
    first->SetRegion(first->GetX1(), first->GetX2(), top, first == last ? bottom : first->GetY2());
    if (first != last) last->SetRegion(last->GetX1(), last->GetX2(), last->GetY1(), bottom);
  }

  // Set anew on each call, since the filters keep bare pointers to the caller's picture and
  // kernels, which need not outlive this call.
  for (HorizFilter* f : m_horiz) f->SetData(&in, &kx, &m_intermediate);
  RunPass(m_horiz);
  const CPicture<const float>& intermediate = m_intermediate;
  for (VertiFilter* f : m_verti) f->SetData(&intermediate, &ky, out);
  RunPass(m_verti);
}
