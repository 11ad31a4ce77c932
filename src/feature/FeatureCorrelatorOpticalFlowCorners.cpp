// Corner detection jobs and corner selection of the optical-flow correlator.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Logging.h"
#include "feature/FeatureCorrelatorOpticalFlow.h"
#include "model/FeatureImage.h"
#include "model/VertexObjectPool.h"
#include "pipeline/CameraTrackingManager.h"

using OpticalFlow = FeatureCorrelatorOpticalFlow;

// ---- candidate heap

OpticalFlow::FPointHeap::FPointHeap() {
  // Clear empties the points and refs without giving their memory back, so a detector that is run
  // frame after frame reuses this room instead of growing the vectors again.
  m_points.reserve(65536);
  m_refs.reserve(65536);
  m_scratch.reserve(65536);
}

// Stores the full record in m_points and a small strength and index pair in m_refs, so that
// sorting moves the pairs while a returned index stays valid. The position is narrowed to 16 bits
// without a check here; Work limits its range to 32767 for that reason. After Sort the list ends
// in a sentinel, so call Clear before adding again.
unsigned long OpticalFlow::FPointHeap::Add(long x, long y, float strength, float sxx, float sxy,
                                           float syy) {
  const unsigned long index = m_points.size();
  m_refs.push_back(FPointRef{strength, static_cast<uint32_t>(index)});
  m_points.push_back(FPoint{static_cast<int16_t>(x), static_cast<int16_t>(y), sxx, sxy, syy, 0.0f,
                            0.0f, 0.0f, 0.0f});
  return index;
}

// Fills in the four position-weighted gradient sums that Add leaves at zero. An index past the end
// is ignored.
void OpticalFlow::FPointHeap::SetSumsForSubpel(unsigned long index, float su1, float su2, float sv1,
                                               float sv2) {
  if (index >= m_points.size()) return;
  FPoint& p = m_points[index];
  p.su1 = su1;
  p.su2 = su2;
  p.sv1 = sv1;
  p.sv2 = sv2;
}

namespace {

// A key whose ascending order is the descending order of the float (any sign, NaN last).
inline uint32_t descending_key(float f) {
  // The bits of a positive float grow with its value, so setting the top bit lifts it above the
  // negatives, whose bits run the other way and are inverted. The final inversion turns the order
  // round. For example 1.0 (0x3F800000) gives 0x407FFFFF and 2.0 (0x40000000) gives 0x3FFFFFFF, so
  // 2.0 sorts first.
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  const uint32_t ascending = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
  return ~ascending;
}

}  // namespace

// Orders the refs by falling strength and closes the list with a sentinel. The points themselves
// do not move, so ref.index still finds them.
void OpticalFlow::FPointHeap::Sort() {
  // A frame yields hundreds of thousands of candidates: three stable counting passes of 11 bits
  // cost a fraction of a comparison sort, and keep equal strengths in index order.
  const size_t n = m_refs.size();
  if (n > 1) {
    m_scratch.resize(n);
    FPointRef* from = m_refs.data();
    FPointRef* to = m_scratch.data();
    for (int shift = 0; shift < 32; shift += 11) {
      // One slot more than the 2048 digit values: counting digit d in slot d + 1 makes the running
      // sum below yield the start of bucket d instead of its end.
      size_t count[2049] = {};
      for (size_t i = 0; i < n; ++i)
        ++count[((descending_key(from[i].strength) >> shift) & 2047u) + 1];
      // With digits 5, 5 and 7 the counts are 2 in slot 6 and 1 in slot 8. After summing, slot 5
      // holds 0 and slot 7 holds 2, which are the first output places of those digits.
      for (size_t b = 1; b < 2049; ++b) count[b] += count[b - 1];
      // Going forward keeps refs with the same digit in their previous order. The later passes
      // depend on this, or they would undo the order made by the lower bits.
      for (size_t i = 0; i < n; ++i)
        to[count[(descending_key(from[i].strength) >> shift) & 2047u]++] = from[i];
      std::swap(from, to);
    }
    // Three passes leave the result in the scratch vector.
    m_refs.swap(m_scratch);
  }
  // The sentinel is added even to an empty list. Its strength lies below that of any candidate
  // Work adds, so the merge in SelectGoodFeatures can look at the head of a used-up band without a
  // length test.
  m_refs.push_back(FPointRef{-1.0f, 0});
}

void OpticalFlow::FPointHeap::Clear() {
  m_points.clear();
  m_refs.clear();
}

// ---- detection job

OpticalFlow::CornerDetector::CornerDetector()
    : m_settings(nullptr),
      m_border_x(nullptr),
      m_border_y(nullptr),
      m_x1(0),
      m_x2(0),
      m_y1(0),
      m_y2(0) {}

OpticalFlow::CornerDetector::~CornerDetector() { m_heap.Clear(); }

// Binds the job to one pyramid slot. Settings and borders are held as pointers into the
// correlator, which must therefore outlive the job, while the flag and gradient maps are fetched
// now. Call it again after the flags are resized or the pyramids are swapped.
void OpticalFlow::CornerDetector::SetData(const FeatureCorrelatorOpticalFlow& correlator,
                                          unsigned int slot) {
  if (slot >= 2) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorOpticalFlow::CornerDetector::SetData: bad pyramid index %d",
                     static_cast<int>(slot));
    return;
  }
  m_settings = &correlator.m_settings;
  m_border_x = &correlator.m_border_x;
  m_border_y = &correlator.m_border_y;
  m_flag_map = correlator.m_feature_flags.GetMap(0);
  // Work limits its range by the smallest of the flag and gradient maps, so a missing gradient
  // level is passed on as a default map rather than dereferenced.
  const Array<float, 1u>* gx = correlator.m_grad_x_pyramid[slot]->GetNumberOfLevels() > 0
                                   ? correlator.m_grad_x_pyramid[slot]->GetCPicture(0)
                                   : nullptr;
  const Array<float, 1u>* gy = correlator.m_grad_y_pyramid[slot]->GetNumberOfLevels() > 0
                                   ? correlator.m_grad_y_pyramid[slot]->GetCPicture(0)
                                   : nullptr;
  m_grad_x = gx != nullptr ? ArrayMap<const float>(gx->GetMap(0)) : ArrayMap<const float>();
  m_grad_y = gy != nullptr ? ArrayMap<const float>(gy->GetMap(0)) : ArrayMap<const float>();
}

// Both ends are inclusive. They may reach past the image, since Work clamps them to the pixels
// whose whole window can be read.
void OpticalFlow::CornerDetector::SetRegion(unsigned int x1, unsigned int x2, unsigned int y1,
                                            unsigned int y2) {
  m_x1 = x1;
  m_x2 = x2;
  m_y1 = y1;
  m_y2 = y2;
}

// Sums the gradient products over a window around each pixel of the region and records the pixels
// that pass the corner test. Column sums are updated row by row and a running sum slides over
// them, so the cost per pixel does not grow with the window. Shared maps are only read and results
// go to the job's own heap, which lets several bands run at the same time.
void OpticalFlow::CornerDetector::Work() {
  if (m_settings == nullptr || m_border_x == nullptr || m_border_y == nullptr) return;
  const Settings& s = *m_settings;
  const long hw = s.m_window_width / 2;
  const long hh = s.m_window_height / 2;
  m_heap.Clear();

  // The window reads hw columns and hh rows beyond the evaluated pixel, so the range stops that far
  // inside the image whatever the border is.
  const long width =
      std::min({static_cast<long>(m_flag_map.GetWidth()), static_cast<long>(m_grad_x.GetWidth()),
                static_cast<long>(m_grad_y.GetWidth())});
  const long height =
      std::min({static_cast<long>(m_flag_map.GetHeight()), static_cast<long>(m_grad_x.GetHeight()),
                static_cast<long>(m_grad_y.GetHeight())});
  // The border is at least half a window. With a window width of 7, an image width of 100 and no
  // border, hw is 3 and x runs from 3 to 96, so the last column read is 99.
  const long bx = std::max(static_cast<long>(*m_border_x), hw);
  const long by = std::max(static_cast<long>(*m_border_y), hh);
  const long x1 = std::max(static_cast<long>(m_x1), bx);
  // Candidates hold 16-bit positions: pixels beyond 32767 cannot be recorded, so are not evaluated.
  const long x2 = std::min({static_cast<long>(m_x2), width - bx, width - 1 - hw, 32767L});
  const long y1 = std::max(static_cast<long>(m_y1), by);
  const long y2 = std::min({static_cast<long>(m_y2), height - by, height - 1 - hh, 32767L});

  if (x1 <= x2 && y1 <= y2) {
    // The eigenvalue test below works on twice the smaller eigenvalue, so the threshold is doubled
    // to match.
    const double T = 2.0 * static_cast<double>(s.m_corner_threshold);
    const bool subpel = s.m_subpel_detection;
    const int function = s.m_corner_function;
    const int nc = subpel ? 7 : 3;  // products per window pixel
    const long x0 = x1 - hw;        // first column read
    // Counts the evaluated columns plus hw extra on either side: x1 = 10, x2 = 20 and hw = 3 give
    // columns 7 to 23, which is 17.
    const long ncols = x2 - x1 + 2 * hw + 1;
    const long wy = 2 * hh + 1;
    // Column sums (nc planes of ncols), then a ring of wy product rows of the same shape.
    const long plane = ncols;
    const long row_size = nc * plane;
    // The zeros matter: while the first wy rows come in, the update subtracts an empty ring row,
    // so filling the window needs no special case. They also remove what an earlier run left in
    // the buffer.
    m_buffer.assign(static_cast<size_t>(row_size * (wy + 1)), 0.0f);
    float* colsum = m_buffer.data();

    for (long r = y1 - hh; r <= y2 + hh; ++r) {
      // Picks the ring row that holds the products of row r - wy, the one now leaving the window.
      // With y1 = 10 and hh = 3, row 14 maps to slot 0, which still holds row 7; the window around
      // y = 11 is rows 8 to 14.
      float* ring = colsum + row_size * (1 + (r - (y1 - hh)) % wy);
      const float* gxl = m_grad_x.GetLine(static_cast<int>(r)) + x0;
      const float* gyl = m_grad_y.GetLine(static_cast<int>(r)) + x0;
      // Distinct planes of one buffer: telling the compiler lets it vectorise the update.
      float* __restrict c0 = colsum;
      float* __restrict c1 = colsum + plane;
      float* __restrict c2 = colsum + 2 * plane;
      float* __restrict r0 = ring;
      float* __restrict r1 = ring + plane;
      float* __restrict r2 = ring + 2 * plane;
      for (long i = 0; i < ncols; ++i) {
        const float gx = gxl[i], gy = gyl[i];
        const float pxx = gx * gx, pxy = gx * gy, pyy = gy * gy;
        // Adds the new row and takes out the old one in a single step. The old products must be
        // read from the ring before they are overwritten below.
        c0[i] += pxx - r0[i];
        c1[i] += pxy - r1[i];
        c2[i] += pyy - r2[i];
        r0[i] = pxx;
        r1[i] = pxy;
        r2[i] = pyy;
      }
      if (subpel) {
        const float v = static_cast<float>(r);
        // Planes 3 to 6 hold the same products weighted by the absolute column u or row v. They
        // become su1, su2, sv1 and sv2 of the candidate, and their order must match the
        // SetSumsForSubpel call below.
        for (int c = 3; c < 7; ++c) {
          float* cs = colsum + c * plane;
          float* rg = ring + c * plane;
          for (long i = 0; i < ncols; ++i) {
            const float gx = gxl[i], gy = gyl[i];
            const float u = static_cast<float>(x0 + i);
            float p;
            switch (c) {
              case 3:
                p = gx * gx * u;
                break;
              case 4:
                p = gx * gy * u;
                break;
              case 5:
                p = gx * gy * v;
                break;
              default:
                p = gy * gy * v;
                break;
            }
            cs[i] += p - rg[i];
            rg[i] = p;
          }
        }
      }
      if (r < y1 + hh) continue;  // the window is not yet complete down the columns

      const long y = r - hh;
      const unsigned char* flags = m_flag_map.GetLine(static_cast<int>(y));
      // Restarted for every row and kept in double, so the rounding error of adding and removing
      // columns stays small and does not carry over to the next row.
      double sum[7] = {0, 0, 0, 0, 0, 0, 0};
      for (long i = 0; i < ncols; ++i) {
        for (int c = 0; c < nc; ++c) sum[c] += colsum[c * plane + i];
        // Until 2 * hw + 1 columns are in, the window is incomplete and no column has to leave
        // yet. At i = 2 * hw the centre x equals x1.
        if (i < 2 * hw) continue;
        const long x = x0 + i - hw;
        // Any flag bit set before detection excludes the pixel. SelectGoodFeatures changes the map
        // again only after the jobs have finished.
        if (flags[x] == 0) {
          const double sxx = sum[0], sxy = sum[1], syy = sum[2];
          const double tr = sxx + syy;
          float strength = -1.0f;
          // This measure ignores the corner threshold and asks for two eigenvalues of similar
          // size. Eigenvalues 3 and 1 give 4 * 3 / 16 = 0.75 and pass with strength 3 / 4; 10 and
          // 1 give 40 / 121, about 0.33, and are dropped as an edge.
          if (function == 2) {
            const double det = sxx * syy - sxy * sxy;
            if (tr != 0.0 && 4.0 * det / (tr * tr) > 0.5) strength = static_cast<float>(det / tr);
          } else if (function == 1 ? (sxx > T && syy > T) : tr > T) {
            // Twice the smaller eigenvalue: sxx = syy = 5 and sxy = 3 give 10 - 6 = 4, so the
            // stored strength is 2. The check before it avoids the square root for weak pixels.
            // Function 1 is stricter, as both sums must exceed the doubled threshold: with a
            // threshold of 10, sums of 15 and 15 fail there but pass under the trace test.
            const double lambda = tr - std::sqrt((sxx - syy) * (sxx - syy) + 4.0 * sxy * sxy);
            if (lambda > T) strength = static_cast<float>(lambda / 2.0);
          }
          // Strengths must be positive to rank ahead of the -1 sentinel that Sort appends.
          if (strength > 0.0f) {
            const unsigned long index =
                m_heap.Add(x, y, strength, static_cast<float>(sxx), static_cast<float>(sxy),
                           static_cast<float>(syy));
            if (subpel)
              m_heap.SetSumsForSubpel(index, static_cast<float>(sum[3]), static_cast<float>(sum[4]),
                                      static_cast<float>(sum[5]), static_cast<float>(sum[6]));
          }
        }
        // Runs for flagged pixels as well, because the sum has to slide on whether or not the
        // pixel was tested.
        const long leaving = i - 2 * hw;
        for (int c = 0; c < nc; ++c) sum[c] -= colsum[c * plane + leaving];
      }
    }
  }
  // Sorting also happens for an empty region, since the merge needs the sentinel from every band.
  m_heap.Sort();
  logging::Message(logging::Debug,
                   "FeatureCorrelatorOpticalFlow::CornerDetector::Work: pid: %d, region: x1,x2: "
                   "%d,%d, y1,y2: %d,%d, found %d features",
                   static_cast<int>(getpid()), static_cast<int>(x1), static_cast<int>(x2),
                   static_cast<int>(y1), static_cast<int>(y2), static_cast<int>(m_heap.Size()));
}

// ---- detector list

void OpticalFlow::InitCornerDetectors(unsigned int n) {
  if (n < 1) n = 1;
  if (m_corner_detector_list.size() == n) return;
  if (m_corner_detector_list.size() > n) DeleteCornerDetectorList();
  while (m_corner_detector_list.size() < n) m_corner_detector_list.push_back(new CornerDetector);
  logging::Message(logging::Debug,
                   "FeatureCorrelatorOpticalFlow::InitCornerDetectors:  %d detectors",
                   static_cast<int>(n));
}

// The list owns its detectors through raw pointers, so none of them may still be queued in the job
// server here.
void OpticalFlow::DeleteCornerDetectorList() {
  for (CornerDetector* d : m_corner_detector_list) delete d;
  m_corner_detector_list.clear();
}

// Splits the image into horizontal bands, one per detector. Must run after m_feature_flags has its
// final size, because SetData fetches the flag map.
void OpticalFlow::SetupCornerDetectors(unsigned int slot) {
  const FeatureImage* frame = SlotImage(slot);
  if (frame == nullptr) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorOpticalFlow::SetupCornerDetectors: feature image of pyramid "
                     "%d not set.",
                     static_cast<int>(slot));
    return;
  }
  const unsigned long w = frame->GetNx(), h = frame->GetNy();
  if (w == 0 || h == 0) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorOpticalFlow::SetupCornerDetectors: bad image size (%dx%d)",
                     static_cast<int>(w), static_cast<int>(h));
    return;
  }
  const unsigned long n = m_corner_detector_list.size();
  for (unsigned long k = 0; k < n; ++k) {
    CornerDetector* d = m_corner_detector_list[k];
    d->SetData(*this, slot);
    // Integer division makes neighbouring bands meet without gap or overlap: 10 rows over 3
    // detectors give rows 0 to 2, 3 to 5 and 6 to 9.
    const unsigned long first = h * k / n, end = h * (k + 1) / n;
    if (end > first)
      d->SetRegion(0, static_cast<unsigned int>(w), static_cast<unsigned int>(first),
                   static_cast<unsigned int>(end - 1));
    else  // more jobs than rows: a band without columns finds nothing
      d->SetRegion(1, 0, 0, 0);
  }
}

// ---- selection

void OpticalFlow::FillFeatureFlags(long x, long y, unsigned int d, unsigned char bit) {
  const long w = m_feature_flags.GetNx(), h = m_feature_flags.GetNy();
  const long x0 = std::max(x - static_cast<long>(d), 0L);
  const long x1 = std::min(x + static_cast<long>(d), w - 1);
  const long y0 = std::max(y - static_cast<long>(d), 0L);
  const long y1 = std::min(y + static_cast<long>(d), h - 1);
  if (x0 > x1 || y0 > y1) return;
  const ArrayMap<unsigned char>& map = m_feature_flags.GetMap(0);
  for (long j = y0; j <= y1; ++j) {
    unsigned char* line = map.GetLine(static_cast<int>(j));
    for (long i = x0; i <= x1; ++i) line[i] |= bit;
  }
}

// Writes twice the inverse of the symmetric matrix (sxx, sxy; sxy, syy) as xx, xy, yy. Sums of 4,
// 0 and 2 give 0.5, 0 and 1: a stronger gradient along an axis means a smaller variance there. For
// a zero determinant it returns false and leaves c alone.
bool calc_covariance_matrix(vm::Vector3& c, double sxx, double sxy, double syy) {
  const double d = sxx * syy - sxy * sxy;
  if (d == 0.0) return false;
  c.Set(2.0 * syy / d, -2.0 * sxy / d, 2.0 * sxx / d);
  return true;
}

// Fills a polygon row by row with the even-odd rule: the crossings of a row with the edges are
// sorted and filled between pairs. The last point is joined to the first. Fewer than three points
// fill nothing, and parts outside the map are clipped. Without or_mode the value replaces all bits
// already there.
void FillPolygon(const ArrayMap<unsigned char>& map, const std::vector<vm::Vector2>& points, long n,
                 unsigned char value, bool or_mode) {
  n = std::min(n, static_cast<long>(points.size()));
  if (n < 3) return;
  const long height = map.GetHeight(), width = map.GetWidth();
  // An edge covers the rows from row_of of its upper end up to, but not including, row_of of its
  // lower end. From y = 2.5 to 5.0 these are rows 3, 4 and 5, so a vertex shared by two edges is
  // not counted twice.
  auto row_of = [height](double y) {
    const double r = std::trunc(y) + 1.0;  // cut toward zero
    return static_cast<long>(std::clamp(r, 0.0, static_cast<double>(height)));
  };
  struct Edge {
    long r0, r1;  // rows covered: r0 <= j < r1
    double x0, y0, slope;
  };
  std::vector<Edge> edges;
  long rmin = height, rmax = 0;
  for (long i = 0; i < n; ++i) {
    const vm::Vector2& a = points[i];
    const vm::Vector2& b = points[i == 0 ? n - 1 : i - 1];
    const long ra = row_of(a.GetY()), rb = row_of(b.GetY());
    rmin = std::min({rmin, ra, rb});
    rmax = std::max({rmax, ra, rb});
    // An edge that passes no row adds no crossing. Skipping it also keeps horizontal edges away
    // from the division by the height below.
    if (ra == rb) continue;
    const vm::Vector2& lo = ra < rb ? a : b;
    const vm::Vector2& hi = ra < rb ? b : a;
    edges.push_back(Edge{std::min(ra, rb), std::max(ra, rb), lo.GetX(), lo.GetY(),
                         (hi.GetX() - lo.GetX()) / (hi.GetY() - lo.GetY())});
  }
  std::vector<double> xs;
  for (long j = rmin; j < rmax; ++j) {
    xs.clear();
    for (const Edge& e : edges)
      if (e.r0 <= j && j < e.r1) xs.push_back(e.x0 + (static_cast<double>(j) - e.y0) * e.slope);
    std::sort(xs.begin(), xs.end());
    unsigned char* line = map.GetLine(static_cast<int>(j));
    // Crossings at 2.3 and 6.7 give the limits 3 and 6, so columns 3 to 5 are written.
    for (size_t k = 0; k + 1 < xs.size(); k += 2) {
      // Clamped as doubles first: a crossing far outside the map must not overflow a long.
      const double xl = std::clamp(std::trunc(xs[k] + 1.0), 0.0, static_cast<double>(width));
      const double xr = std::clamp(std::trunc(xs[k + 1]), 0.0, static_cast<double>(width));
      for (long x = static_cast<long>(xl); x < static_cast<long>(xr); ++x)
        line[x] = or_mode ? static_cast<unsigned char>(line[x] | value) : value;
    }
  }
}

namespace {

// The frame's pool, or null when the frame has no manager or the pool no polygon masks.
const VertexObjectPool* mask_pool(const FeatureImage& frame) {
  const CameraTrackingManager* manager = frame.GetCTrackMgr();
  if (manager == nullptr) return nullptr;
  const VertexObjectPool& pool = manager->GetVertexObjectPool();
  return pool.GetNumPolygonMasks() > 0 ? &pool : nullptr;
}

}  // namespace

// Tells whether a point falls under a mask of property 0 without being covered by one of property
// 2. Property 2 wins whatever the list order, hence the early return, while a match on 0 has to
// wait for the rest of the list.
bool feature_to_remove(const FeatureImage& frame, double x, double y) {
  const VertexObjectPool* pool = mask_pool(frame);
  if (pool == nullptr) return false;
  const unsigned long index = static_cast<unsigned long>(frame.GetIndex());
  bool remove = false;
  for (const PolygonMask& mask : pool->GetPolygonMaskList()) {
    const int p = mask.GetFaceProperty();
    if ((p == 0 || p == 2) && mask.InsidePolygon(x, y, index)) {
      if (p == 2) return false;
      remove = true;
    }
  }
  return remove;
}

namespace {

// Combines the flags of all masks containing the point. Properties 3 to 7 set the general bit plus
// one of their own; property 5, for instance, shifts eInMovingObjectMask3 by 2.
unsigned int moving_object_flags(const VertexObjectPool* pool, unsigned long index, double x,
                                 double y) {
  if (pool == nullptr) return 0;
  unsigned int flags = 0;
  for (const PolygonMask& mask : pool->GetPolygonMaskList()) {
    const int p = mask.GetFaceProperty();
    if (p >= 3 && p <= 7 && mask.InsidePolygon(x, y, index))
      flags |=
          FeaturePoint2D::eInMovingObjectMask | (FeaturePoint2D::eInMovingObjectMask3 << (p - 3));
  }
  return flags;
}

}  // namespace

unsigned int get_moving_object_flags_from_feature_masks(const FeatureImage& frame, double x,
                                                        double y) {
  return moving_object_flags(mask_pool(frame), static_cast<unsigned long>(frame.GetIndex()), x, y);
}

// Adds corners to the frame in the given slot, strongest first, keeping a minimum distance between
// them. The flag map carries the state: masks and existing points are drawn into it, the detectors
// skip what is marked, and each accepted corner marks its own surroundings. Returns the number of
// points then in the frame, including earlier ones, or 0 if a precondition fails, in which case
// m_corner_count keeps its old value.
unsigned int OpticalFlow::SelectGoodFeatures(unsigned int slot, bool replace_auto) {
  if (slot >= 2) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorOpticalFlow::SelectGoodFeatures: bad pyramid index %d",
                     static_cast<int>(slot));
    return 0;
  }
  const ImagePyramid& pyramid = *m_image_pyramid[slot];
  const Array<float, 1u>* level0 =
      pyramid.GetNumberOfLevels() > 0 ? pyramid.GetCPicture(0) : nullptr;
  if (level0 == nullptr || level0->GetMap(0).GetData() == nullptr) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorOpticalFlow::SelectGoodFeatures: image 0 of pyramid %d not "
                     "set",
                     static_cast<int>(slot));
    return 0;
  }
  const unsigned width = level0->GetNx(), height = level0->GetNy();
  if (width == 0 || height == 0) {
    logging::Message(
        logging::Warning,
        "FeatureCorrelatorOpticalFlow::SelectGoodFeatures: image with zero size (%dx%d)",
        static_cast<int>(width), static_cast<int>(height));
    return 0;
  }
  FeatureImage* frame = SlotImage(slot);
  if (frame == nullptr) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorOpticalFlow::SetupCornerDetectors: feature image of pyramid "
                     "%d not set.",
                     static_cast<int>(slot));
    return 0;
  }
  if (m_corner_detector_list.empty()) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorOpticalFlow::SelectGoodFeatures: list of detectors empty");
    return 0;
  }

  m_feature_flags.Resize(width, height);
  m_feature_flags.Fill(0);
  const ArrayMap<unsigned char>& flag_map = m_feature_flags.GetMap(0);
  const unsigned long index = static_cast<unsigned long>(frame->GetIndex());

  // Masks: no corners under properties 0 and 1 (bit 2), then the protected areas (bit 1) on top.
  // The pool is looked up once: a frame without manager warns on every query.
  const VertexObjectPool* masks = mask_pool(*frame);
  if (masks != nullptr) {
    std::vector<vm::Vector2> polygon;
    // The fill replaces the value instead of combining bits, so the two passes make the result
    // independent of the list order: where areas overlap, the pixel ends up with 1.
    for (int pass = 0; pass < 2; ++pass) {
      for (const PolygonMask& mask : masks->GetPolygonMaskList()) {
        const int p = mask.GetFaceProperty();
        if (pass == 0 ? (p != 0 && p != 1) : p != 2) continue;
        if (mask.GetNumVertices(index) == 0) continue;
        polygon.clear();
        vm::Vector3 position;
        // Vertices without a position at this frame are left out; if fewer than three remain,
        // FillPolygon does nothing.
        for (const Vertex& v : mask.GetVertexList())
          if (mask.GetVertexPosition(&position, v, index))
            polygon.emplace_back(position.GetX(), position.GetY());
        FillPolygon(flag_map, polygon, static_cast<long>(polygon.size()), pass == 0 ? 2 : 1, false);
      }
    }
  }

  const PerspectiveCamera& camera = (m_first_image != nullptr ? m_first_image : frame)->GetCamera();
  const unsigned int a =
      m_settings.GetAdditionalFeatureMinDistance(camera.Width(), camera.Height());
  const unsigned int b = m_settings.GetBaseFeatureMinDistance(camera.Width(), camera.Height());
  // Kept points claim their surroundings so that new corners stay clear of them. This must come
  // after the masks, whose fill would overwrite these bits. With replace_auto the points reserve
  // nothing.
  if (!replace_auto) {
    for (const SharedPtr<FeaturePoint2D>& p : frame->GetFPointList()) {
      const long x = static_cast<long>(p->GetX() + 0.5), y = static_cast<long>(p->GetY() + 0.5);
      FillFeatureFlags(x, y, a, 2);
      if (p->IsBaseFeature()) FillFeatureFlags(x, y, b, 4);
    }
  }

  // Detection, band by band.
  SetupCornerDetectors(slot);
  // The heaps may be read only once all jobs are done, so the wait is essential. The detectors
  // stay in the list and are used again below.
  if (m_job_server.IsNull()) {
    for (CornerDetector* d : m_corner_detector_list) d->Work();
  } else {
    for (CornerDetector* d : m_corner_detector_list) m_job_server->AddJob(d);
    m_job_server->StartComputation();
    m_job_server->WaitForFinish();
    m_job_server->DeleteAllJobs();
  }

  // Turns a peak signal-to-noise ratio in dB into a noise variance, with 65025 = 255 * 255 as the
  // squared peak. 30 dB gives about 65, 40 dB about 6.5.
  const double variance = 65025.0 / std::pow(10.0, m_settings.m_psnr / 10.0);
  logging::Message(logging::Debug,
                   "FeatureCorrelatorOpticalFlow::SelectGoodFeatures: PSNR %g dB, intensity var %g",
                   m_settings.m_psnr, variance);
  if (replace_auto) frame->ClearAllAutoFeaturePoints();

  // Base features: a share of the wanted points spread over the grid. A grid side of 0 would
  // divide by zero; it counts as 1.
  unsigned int columns = m_settings.m_base_grid_columns, rows = m_settings.m_base_grid_rows;
  if (columns == 0 || rows == 0) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorOpticalFlow::SelectGoodFeatures: base grid %ux%u has no "
                     "cells, using one cell per empty side",
                     columns, rows);
    columns = std::max(columns, 1u);
    rows = std::max(rows, 1u);
  }
  // The base points still wanted, which may be zero or negative if the frame has enough. With 1000
  // features, a fraction of 0.25 and 50 base points present, t is 200, and a grid of 5 by 4 allows
  // q = 10 per cell. If t is smaller than the number of cells, q is 0 and no base point is chosen.
  long t = static_cast<long>(static_cast<float>(m_settings.m_num_features) *
                                 m_settings.m_base_feature_fraction -
                             static_cast<float>(frame->GetNumberOfBaseFeaturePoints()));
  const long q = t / static_cast<long>(columns * rows);
  const unsigned long cw = std::max(camera.Width() / columns, 1u);
  const unsigned long ch = std::max(camera.Height() / rows, 1u);
  std::vector<unsigned int> grid(static_cast<size_t>(columns) * rows, 0);

  // Merge the bands' sorted candidates, strongest first.
  const size_t jobs = m_corner_detector_list.size();
  std::vector<const FPointRef*> next(jobs);
  unsigned long total = 0;
  for (size_t k = 0; k < jobs; ++k) {
    next[k] = m_corner_detector_list[k]->GetHeap().GetList();
    total += m_corner_detector_list[k]->GetHeap().Size();
  }
  const bool subpel = m_settings.m_subpel_detection;
  const long hw = m_settings.m_window_width / 2, hh = m_settings.m_window_height / 2;
  float last_strength = 0.0f;
  for (unsigned long n = 0; n < total; ++n) {
    // The bands are sorted, so the strongest remaining candidate is at the head of one of them. On
    // equal strength the lower band wins.
    size_t best = 0;
    for (size_t k = 1; k < jobs; ++k)
      if (next[k]->strength > next[best]->strength) best = k;
    const FPointRef ref = *next[best]++;
    const FPoint& c = m_corner_detector_list[best]->GetHeap().GetFPoint(ref.index);
    // Read at selection time, so it includes the marks of corners accepted earlier in this loop.
    // Those are at least as strong, which makes bit 2 suppress the weaker neighbours.
    const unsigned char f =
        flag_map.GetElementQ(static_cast<unsigned>(c.x), static_cast<unsigned>(c.y));
    if (f & 2) continue;
    FillFeatureFlags(c.x, c.y, a, 2);

    SharedPtr<FeaturePoint2D> p;
    p.AllocNew(frame, static_cast<double>(c.x), static_cast<double>(c.y));
    p->SetDetected(true);
    bool base = false;
    // A base point needs budget left, distance b from other base points and room in its grid cell.
    // A corner that misses one of these is still added as an ordinary point.
    if (t >= 1 && !(f & 4)) {
      // Cells of the remainder past the last full cell belong to the last cell.
      const unsigned long cx = std::min(static_cast<unsigned long>(c.x) / cw, columns - 1ul);
      const unsigned long cy = std::min(static_cast<unsigned long>(c.y) / ch, rows - 1ul);
      unsigned int& counter = grid[cy * columns + cx];
      if (static_cast<long>(counter) < q) {
        ++counter;
        base = true;
        FillFeatureFlags(c.x, c.y, b, 4);
        --t;
      }
    }
    p->SetBitMaskValue(FeaturePoint2D::eBaseFeature, base);
    p->SetBitMaskValue(moving_object_flags(masks, index, c.x, c.y), true);

    // Either no covariance, a fixed one equal in both axes, or one derived from the gradient sums
    // and the noise variance. In the last case a singular window leaves the covariance unset.
    if (!m_settings.m_compute_covariance) {
      p->SetCoVarianceFlag(false);
    } else if (m_settings.m_position_variance > 0.0f) {
      p->SetCoVariance(m_settings.m_position_variance, 0.0f, m_settings.m_position_variance);
    } else {
      vm::Vector3 cov;
      if (calc_covariance_matrix(cov, c.sxx, c.sxy, c.syy))
        p->SetCoVariance(static_cast<float>(cov[0] * variance),
                         static_cast<float>(cov[1] * variance),
                         static_cast<float>(cov[2] * variance));
    }

    // Solves the 2 by 2 system of gradient sums for the point that best fits the edge lines
    // through all window pixels, by Cramer's rule. The weighted sums use absolute coordinates, so
    // the result is an image position and not an offset.
    if (subpel) {
      const float d = c.sxx * c.syy - c.sxy * c.sxy;
      if (d != 0.0f) {
        const float l = c.su1 + c.sv1, m = c.su2 + c.sv2;
        const double x = (static_cast<double>(l) * c.syy - static_cast<double>(m) * c.sxy) / d;
        const double y = (static_cast<double>(m) * c.sxx - static_cast<double>(l) * c.sxy) / d;
        // A nearly singular window puts the point where its edges meet, which may lie far away:
        // only a position inside the window is taken.
        if (std::fabs(x - c.x) <= hw && std::fabs(y - c.y) <= hh) p->Set(x, y);
      }
    }
    // Candidates come in falling strength, so this ends as the weakest accepted one, or stays 0 if
    // none was accepted.
    last_strength = ref.strength;
    frame->AddFeature(p);
    if (frame->GetFPointList().size() >= m_settings.m_num_features) break;
  }

  m_settings.AdaptCornerThreshold(last_strength);
  // NeedsNewFeatures later compares the number of surviving points with this count.
  m_corner_count = static_cast<unsigned int>(frame->GetFPointList().size());
  return m_corner_count;
}
