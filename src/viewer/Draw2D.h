#pragma once

#include <cstdint>
#include <vector>

#include "core/ArrayMap.h"
#include "core/RectangleArea.h"
#include "image/RadialDistortion.h"
#include "image/RadialDistortionCoefficients.h"

class ImageCache;

namespace uic {

// Anti-aliased software drawing of the viewer's overlays and of the frame image into a 32-bit
// pixel buffer that the caller owns: (A << 24) | (R << 16) | (G << 8) | B.
//
// Colours are ARGB: alpha 0 draws nothing (except FillPoly, Clear and image fills), 255 is opaque,
// 1 to 254 blend with opacity (A + 1) / 256. Opaque pixels are stored with alpha byte 0.
// Positions are image positions: screen = offset + scale * position (after the optional lens
// distortion); line widths, radii, cross arms and text cells are screen pixels. Nothing is ever
// written outside the clip region, whatever the coordinates; non-finite positions draw nothing.
// Results depend on whole-buffer pixel positions only, so a region redrawn alone matches the same
// region of a full redraw. An object is used by one thread at a time; not copyable, since the
// polygon scratch belongs to the object.
class Draw2D {
 public:
  // One polygon edge in sub-row units: x and y of its upper end, dx/dy, first and end sub-row.
  struct PolyEdge {
    double x;
    double y;
    double slope;
    long first;
    long end;
  };
  // FillPoly's edge table, crossings and coverage row, kept between calls so that repaints do not
  // allocate once the largest polygon has been seen.
  struct PolyScratch {
    std::vector<PolyEdge> edges;
    std::vector<long> active;
    std::vector<double> crossings;
    std::vector<uint32_t> coverage;
    std::vector<uint32_t> runs;  // full-coverage runs as steps, summed when a row is flushed
  };

  // Everything a drawing function needs.
  struct t_d2dpar {
    ArrayMap<unsigned int> view;  // the clip region of the buffer
    // screen position in the view = offset + scale * image position
    double offset_x = 0.0;
    double offset_y = 0.0;
    double scale_x = 1.0;
    double scale_y = 1.0;
    double saved_offset_x = 0.0;
    double saved_offset_y = 0.0;
    double saved_scale_x = 1.0;
    double saved_scale_y = 1.0;
    double centre_x = 0.0;  // distortion centre, image pixels
    double centre_y = 0.0;
    double norm_x = 0.0;  // normalisation of the distortion radius
    double norm_y = 0.0;
    RadialDistortionCoefficients coefficients;
    RDFactorFunction factor = nullptr;
    int font = 0;  // 0 the 8 x 16 font, 1 the 6 x 13 font, anything else no text
    unsigned char filter_order = 1;
    bool distortion = false;
    int clip_x0 = 0;  // where the view lies in the whole buffer
    int clip_y0 = 0;
    PolyScratch* scratch = nullptr;  // FillPoly draws nothing without it
  };

  // The thirteen drawing functions; each takes the parameters first.
  struct t_d2dfuncs {
    void (*Clear)(const t_d2dpar&, unsigned long colour);
    void (*DrawLine)(const t_d2dpar&, double x0, double y0, double x1, double y1, double width,
                     unsigned long colour);
    void (*DrawLines)(const t_d2dpar&, const double* points, long n, bool closed, double width,
                      unsigned long colour, bool round_joins);
    void (*DrawFrame)(const t_d2dpar&, double x0, double y0, double x1, double y1, double width,
                      unsigned long colour, long dash_unit, long dash_pattern);
    void (*FillRectangle)(const t_d2dpar&, double x, double y, double w, double h,
                          unsigned long colour);
    void (*DrawCircle)(const t_d2dpar&, double x, double y, double radius, double width,
                       unsigned long colour);
    void (*FillCircle)(const t_d2dpar&, double x, double y, double radius, unsigned long colour);
    void (*FillEllipsis)(const t_d2dpar&, double x, double y, double radius_x, double radius_y,
                         unsigned long colour);
    void (*FillPoly)(const t_d2dpar&, const double* points, long n, unsigned long colour);
    void (*PrintText)(const t_d2dpar&, double x, double y, const char* text, long length,
                      unsigned long colour);
    void (*DrawImage)(const t_d2dpar&, double x, double y, double w, double h,
                      const unsigned int* pixels, long stride, long width, long height,
                      unsigned long fill);
    void (*DrawCImage)(const t_d2dpar&, ImageCache& cache, long frame, unsigned long fill);
    void (*DrawCross)(const t_d2dpar&, double x, double y, double half_x, double half_y,
                      double width, unsigned long colour);
  };

  // Unit scales, zero offsets, filter order 1, no target (every primitive draws nothing).
  Draw2D();
  ~Draw2D() = default;
  Draw2D(const Draw2D&) = delete;
  Draw2D& operator=(const Draw2D&) = delete;

  // Targets the whole buffer; the transform keeps its whole-buffer meaning.
  void SetSWBuffer(const ArrayMap<unsigned int>& buffer);
  // Targets area & the buffer's region only (empty when they do not meet); the transform keeps its
  // whole-buffer meaning.
  void SetSWBuffer(const ArrayMap<unsigned int>& buffer, const RectangleArea& area);
  // Draws as `other` does (buffer, transform, lens, filter order, font) into the part of other's
  // region that `area` covers: regions of one redraw drawn side by side, each with its own object.
  void SetSWBuffer(const Draw2D& other, const RectangleArea& area);
  // Whole-buffer screen position = offset + scale * image position.
  void SetTransform(double scale_x, double scale_y, double offset_x, double offset_y);
  // As SetTransform, taking image positions as pixel centres: image pixel i spans screen
  // [offset + scale * i, offset + scale * (i + 1)).
  void SetTransformOPC(double scale_x, double scale_y, double offset_x, double offset_y);
  // Interpolation of the frame image: 1 for n <= 1, 2 for 2 and 3, 4 from 4 on.
  void SetFilterOrder(long n);
  // One save slot, no nesting.
  void SaveTransform();
  void RestoreTransform();
  // Saves the transform and draws in whole-buffer pixels until EndOverlay.
  void BeginOverlay();
  void EndOverlay();
  // Stores the lens mapping; SetRadialDistortion switches it on.
  void SetRadialDistortionParameters(double centre_x, double centre_y, double norm_x, double norm_y,
                                     RadialDistortionCoefficients coefficients,
                                     RDFactorFunction factor);
  void SetRadialDistortion(bool on) { m_par.distortion = on; }
  bool GetRadialDistortion() const { return m_par.distortion; }
  // No effect in software drawing.
  void SetDrawInImagePlane(long, long) {}
  void ResetDrawInImagePlane() {}

  const t_d2dpar& GetParameters() const { return m_par; }
  const t_d2dfuncs& GetFunctions() const { return m_functions; }
  const RectangleArea& GetClipRect() const { return m_clip; }

  // Every pixel of the clip region becomes colour & 0x00FFFFFF.
  void Clear(unsigned long colour) const { m_functions.Clear(m_par, colour & 0x00FFFFFF); }
  void DrawLine(double x0, double y0, double x1, double y1, double width,
                unsigned long colour) const {
    m_functions.DrawLine(m_par, x0, y0, x1, y1, width, colour);
  }
  // points: n pairs (x, y).
  void DrawLines(const double* points, long n, bool closed, double width, unsigned long colour,
                 bool round_joins) const {
    m_functions.DrawLines(m_par, points, n, closed, width, colour, round_joins);
  }
  // Outline of the axis-parallel rectangle with corners (x0, y0), (x1, y1), dashed with a 16-step
  // pattern of dash_unit pixels a bit (unit 0: solid).
  void DrawFrame(double x0, double y0, double x1, double y1, double width, unsigned long colour,
                 long dash_unit, long dash_pattern) const {
    m_functions.DrawFrame(m_par, x0, y0, x1, y1, width, colour, dash_unit, dash_pattern);
  }
  // w and h in image units.
  void FillRectangle(double x, double y, double w, double h, unsigned long colour) const {
    m_functions.FillRectangle(m_par, x, y, w, h, colour);
  }
  void DrawCircle(double x, double y, double radius, double width, unsigned long colour) const {
    m_functions.DrawCircle(m_par, x, y, radius, width, colour);
  }
  void FillCircle(double x, double y, double radius, unsigned long colour) const {
    m_functions.FillCircle(m_par, x, y, radius, colour);
  }
  // Even-odd fill; opacity A / 256 for translucent colours, and alpha 0 still blends with weight 0.
  void FillPoly(const double* points, long n, unsigned long colour) const {
    m_functions.FillPoly(m_par, points, n, colour);
  }
  // The top-left cell corner at (x, y); null text draws nothing.
  void PrintText(double x, double y, const char* text, unsigned long colour) const;
  // The cached frame at zoom and offset of the transform (through the lens when the distortion is
  // on); a frame the cache cannot deliver clears the view with a non-zero fill, else leaves it.
  void DrawCImage(ImageCache& cache, long frame, unsigned long fill) {
    m_functions.DrawCImage(m_par, cache, frame, fill);
  }
  void DrawCross(double x, double y, double half_x, double half_y, double width,
                 unsigned long colour) const {
    m_functions.DrawCross(m_par, x, y, half_x, half_y, width, colour);
  }

  // The software entries of the table.
  static void SW_Clear(const t_d2dpar& par, unsigned long colour);
  static void SW_DrawLine(const t_d2dpar& par, double x0, double y0, double x1, double y1,
                          double width, unsigned long colour);
  static void SW_DrawLines(const t_d2dpar& par, const double* points, long n, bool closed,
                           double width, unsigned long colour, bool round_joins);
  static void SW_DrawFrame(const t_d2dpar& par, double x0, double y0, double x1, double y1,
                           double width, unsigned long colour, long dash_unit, long dash_pattern);
  static void SW_FillRectangle(const t_d2dpar& par, double x, double y, double w, double h,
                               unsigned long colour);
  static void SW_DrawCircle(const t_d2dpar& par, double x, double y, double radius, double width,
                            unsigned long colour);
  static void SW_FillCircle(const t_d2dpar& par, double x, double y, double radius,
                            unsigned long colour);
  // The disc at a screen position of the view, without mapping.
  static void SW_FillCircleNT(const t_d2dpar& par, double x, double y, double radius,
                              unsigned long colour);
  static void SW_FillEllipsis(const t_d2dpar& par, double x, double y, double radius_x,
                              double radius_y, unsigned long colour);
  static void SW_FillPoly(const t_d2dpar& par, const double* points, long n, unsigned long colour);
  static void SW_PrintText(const t_d2dpar& par, double x, double y, const char* text, long length,
                           unsigned long colour);
  // The source image scaled into the image rectangle (x, y, w, h), without lens mapping; the rest
  // of the view is cleared with a non-zero fill.
  static void SW_DrawImage(const t_d2dpar& par, double x, double y, double w, double h,
                           const unsigned int* pixels, long stride, long width, long height,
                           unsigned long fill);
  static void SW_DrawCImage(const t_d2dpar& par, ImageCache& cache, long frame, unsigned long fill);
  static void SW_DrawCross(const t_d2dpar& par, double x, double y, double half_x, double half_y,
                           double width, unsigned long colour);

 private:
  void SetClip(const ArrayMap<unsigned int>& buffer, const RectangleArea& clip);

  t_d2dfuncs m_functions;
  t_d2dpar m_par;
  ArrayMap<unsigned int> m_buffer;
  RectangleArea m_clip;
  PolyScratch m_scratch;
};

}  // namespace uic
