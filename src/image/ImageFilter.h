#pragma once

#include <vector>

#include "core/Job.h"
#include "core/JobServer.h"
#include "core/SharedPtr.h"
#include "feature/ImageROI.h"
#include "image/CPicture.h"
#include "image/FilterKernel.h"

template <class T>
class ImageFilter;

// Separable convolution of band 0 of a float picture: every line into an intermediate picture, then
// every column of the intermediate into the output. The horizontal pass is cut into bands of lines,
// the vertical pass into strips of columns; each band or strip is a job, run on the job server when
// one is set, else on the caller's thread. Only the interior where a kernel fits is computed:
// border lines keep the output's previous contents, border columns of interior lines become 0.
template <>
class ImageFilter<float> {
 public:
  // One band or strip: input, kernel, output and the inclusive region x1..x2, y1..y2.
  class RegionFilter {
   public:
    RegionFilter() = default;
    virtual ~RegionFilter();
    RegionFilter(const RegionFilter&) = delete;
    RegionFilter& operator=(const RegionFilter&) = delete;

    void SetData(const CPicture<const float>* in, const FilterKernel* kernel,
                 CPicture<float>* out) {
      m_in = in;
      m_kernel = kernel;
      m_out = out;
    }
    void SetRegion(unsigned x1, unsigned x2, unsigned y1, unsigned y2) {
      m_x1 = x1;
      m_x2 = x2;
      m_y1 = y1;
      m_y2 = y2;
    }
    // Pointers set, input and output different pictures of the same size, region inside them;
    // otherwise a warning and false.
    bool Check() const;

    unsigned GetX1() const { return m_x1; }
    unsigned GetX2() const { return m_x2; }
    unsigned GetY1() const { return m_y1; }
    unsigned GetY2() const { return m_y2; }
    bool IsEmpty() const { return m_x2 < m_x1 || m_y2 < m_y1; }

   protected:
    const CPicture<const float>* m_in = nullptr;
    const FilterKernel* m_kernel = nullptr;
    CPicture<float>* m_out = nullptr;
    unsigned m_x1 = 0;
    unsigned m_x2 = 0;
    unsigned m_y1 = 0;
    unsigned m_y2 = 0;
  };

  // A band of lines of the horizontal pass. Output column x of line y is
  // sum_t k[K - 1 - t] * in(x - K/2 + t, y) for the columns where the kernel fits.
  class HorizFilter : public RegionFilter, public js::Job {
   public:
    ~HorizFilter() override;
    // Checks, then filters the region with the routine for the kernel size.
    void Work() override;

    void Copy(const CPicture<const float>& in, CPicture<float>& out) const;
    void ConvolveHorizontal3(const CPicture<const float>& in, const FilterKernel& k,
                             CPicture<float>& out) const;
    void ConvolveHorizontal5(const CPicture<const float>& in, const FilterKernel& k,
                             CPicture<float>& out) const;
    void ConvolveHorizontal7(const CPicture<const float>& in, const FilterKernel& k,
                             CPicture<float>& out) const;
    void ConvolveHorizontal(const CPicture<const float>& in, const FilterKernel& k,
                            CPicture<float>& out) const;

   private:
    template <int K>
    void ConvolveFixed(const CPicture<const float>& in, const FilterKernel& k,
                       CPicture<float>& out) const;
    // Sets the region's columns where the kernel does not fit to 0.
    void ZeroBorderColumns(unsigned half, CPicture<float>& out) const;
  };

  // A strip of columns of the vertical pass. Output line y of column x is
  // sum_t k[K - 1 - t] * in(x, y - K/2 + t) for the lines where the kernel fits.
  class VertiFilter : public RegionFilter, public js::Job {
   public:
    ~VertiFilter() override;
    void Work() override;

    void Copy(const CPicture<const float>& in, CPicture<float>& out) const;
    // One, two (_2) or four (_4) columns per step; the strip width must be a multiple of that.
    void ConvolveVertical3(const CPicture<const float>& in, const FilterKernel& k,
                           CPicture<float>& out) const;
    void ConvolveVertical3_2(const CPicture<const float>& in, const FilterKernel& k,
                             CPicture<float>& out) const;
    void ConvolveVertical3_4(const CPicture<const float>& in, const FilterKernel& k,
                             CPicture<float>& out) const;
    void ConvolveVertical5(const CPicture<const float>& in, const FilterKernel& k,
                           CPicture<float>& out) const;
    void ConvolveVertical5_2(const CPicture<const float>& in, const FilterKernel& k,
                             CPicture<float>& out) const;
    void ConvolveVertical5_4(const CPicture<const float>& in, const FilterKernel& k,
                             CPicture<float>& out) const;
    void ConvolveVertical7(const CPicture<const float>& in, const FilterKernel& k,
                           CPicture<float>& out) const;
    void ConvolveVertical7_2(const CPicture<const float>& in, const FilterKernel& k,
                             CPicture<float>& out) const;
    void ConvolveVertical7_4(const CPicture<const float>& in, const FilterKernel& k,
                             CPicture<float>& out) const;
    void ConvolveVertical(const CPicture<const float>& in, const FilterKernel& k,
                          CPicture<float>& out) const;

   private:
    template <int K, int C>
    void ConvolveFixed(const CPicture<const float>& in, const FilterKernel& k,
                       CPicture<float>& out) const;
  };

  // One band and one strip, no job server, region of interest off.
  ImageFilter();
  ~ImageFilter();
  ImageFilter(const ImageFilter&) = delete;
  ImageFilter& operator=(const ImageFilter&) = delete;

  // Replaces the region filters by n bands and n strips (at least one each); the next Convolve
  // splits the area anew.
  void Setup(unsigned n);
  void DeleteAllRegionFilters();

  // Filters band 0 of `in` with kx along the lines and ky down the columns into *out (resized to
  // in's size); in and out may be the same picture. A kernel longer than the picture (or empty)
  // is reported and the picture copied to out (or left as it is when filtering in place).
  void Convolve(const CPicture<const float>& in, const FilterKernel& kx, const FilterKernel& ky,
                CPicture<float>* out) const;
  // Splits the intermediate's area among the region filters when its size or the region of
  // interest changed since the last split.
  void SetupRegions() const;

  // Runs the regions of each pass as jobs of `server` (empty: on the caller's thread).
  void SetJobServer(const SharedPtr<js::JobServer>& server) { m_job_server = server; }
  ImageROI& GetROI() { return m_roi; }
  const ImageROI& GetROI() const { return m_roi; }
  unsigned GetNumRegionFilters() const { return static_cast<unsigned>(m_horiz.size()); }
  const HorizFilter& GetHorizFilter(unsigned i) const { return *m_horiz[i]; }
  const VertiFilter& GetVertiFilter(unsigned i) const { return *m_verti[i]; }

 private:
  template <class F>
  void RunPass(const std::vector<F*>& filters) const;

  mutable CPicture<float> m_intermediate;
  mutable std::vector<HorizFilter*> m_horiz;  // owned
  mutable std::vector<VertiFilter*> m_verti;  // owned
  SharedPtr<js::JobServer> m_job_server;
  ImageROI m_roi;
  mutable ImageROI m_last_roi;
  mutable unsigned m_last_width = 0;
  mutable unsigned m_last_height = 0;
  // Lines of the last split's area; the first and last band reach beyond it by the vertical
  // kernel's half size, so that the vertical pass never reads lines the horizontal one skipped.
  mutable unsigned m_area_y1 = 0;
  mutable unsigned m_area_y2 = 0;
};
