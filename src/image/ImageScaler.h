#pragma once

#include "core/SharedPtr.h"

// Streaming reduction of an image by a fixed ratio (1:1 smoothing, 4:3, 3:2, 2:1): source lines go
// in one at a time, destination lines come out as soon as they can be formed. A horizontal stage
// turns each source line into an intermediate line of 16-bit samples (256 x the 8-bit value) of the
// destination width; a vertical filter combines the newest lines of a small ring into one
// destination line. The members of the family are in image/ScaleImageFixedRatio.h.
//
// Per image: Reset(); then, while destination lines are missing, put the next source line (null
// once the source lines are used up, which repeats the last line) and take
// min(GetAvailableLines(), lines still missing) lines. One scaler serves one thread at a time.
class ImageScaler {
 public:
  // Source : destination ratio.
  enum ImageScaleFactor : unsigned {
    eScale1to1 = 0,
    eScale4to3 = 1,
    eScale3to2 = 2,
    eScale2to1 = 3
  };

  // A new scaler for the factor and sample sizes: input/output bits 8/8, 8/16 or 32/32; factor 0
  // only exists smooth. Empty pointer for any other combination.
  static SharedPtr<ImageScaler> CreateImageScaler(ImageScaleFactor factor, unsigned input_bits,
                                                  unsigned output_bits, bool smooth);

  virtual ~ImageScaler();

  // Stores the source size and sets the destination size to it x denominator / numerator
  // (truncated).
  void SetSourceImageSize(unsigned width, unsigned height);
  // A changed size releases the ring memory; an equal one changes nothing.
  void SetDestinationImageSize(unsigned width, unsigned height);
  unsigned GetSourceImageWidth() const { return m_srcWidth; }
  unsigned GetSourceImageHeight() const { return m_srcHeight; }
  unsigned GetDestinationImageWidth() const { return m_dstWidth; }
  unsigned GetDestinationImageHeight() const { return m_dstHeight; }
  // Bytes per destination element: 4 (32-bit pixels), 1 (8-bit samples) or 2 (16-bit samples).
  unsigned GetDestinationElementBytes() const { return m_dstElementBytes; }

  // Starts a new image; the ring memory stays.
  void Reset();
  // One source line of source-width elements (32-bit pixels or bytes), or null for a line below the
  // last one. Allocates the ring memory on first use (throws "memory allocation failed" when it
  // cannot).
  void PutSourceImageLine(const void* line);
  // Number of destination lines that can be taken now.
  unsigned GetAvailableLines() const;
  // Forms the next destination line: destination-width pixels (32-bit), bytes (8-bit) or 16-bit
  // samples; a 16-bit destination must be 16-byte aligned with room for the width rounded up to 8
  // samples. Writes nothing while no ring memory exists, but counts the line all the same.
  void GetDestinationImageLine(void* line);
  // P = put x denominator - ((ring lines + 1) x denominator + 1) / 2 - taken x numerator: the next
  // line can be formed when P >= 0, and P is the phase of the 3:2 and 4:3 vertical filters.
  int GetDestinationLinePosition() const;
  // The ring's result line (16-bit samples), where the vertical filters of the 8-bit and 32-bit
  // members may stage a line before converting it: after a take its contents are unspecified. Null
  // without ring memory.
  unsigned short* GetResultsLine() const;
  void FreeBuffer();

  // The four bytes of a pixel, each zero-extended into its own 16-bit lane (B lowest).
  static unsigned long ExpandPixel(unsigned pixel) {
    const unsigned long p = pixel;
    return (p & 0xFFu) | ((p & 0xFF00u) << 8) | ((p & 0xFF0000u) << 16) | ((p & 0xFF000000u) << 24);
  }

 protected:
  ImageScaler(unsigned ring_lines, unsigned numerator, unsigned denominator, unsigned sample_bytes);

  // Fills one intermediate line (destination width x sample bytes) from one source line.
  virtual void ScaleHorizontal(unsigned short* intermediate, const void* source) = 0;
  // Forms one destination line from ring positions 0 (oldest) .. ring lines - 1.
  virtual void ScaleVertical(void* destination) = 0;

  // Ring position i (0 oldest); i == ring lines is the result line.
  unsigned short* GetRingLine(unsigned i) const { return m_lineTable[i]; }
  unsigned GetRingLines() const { return m_ringLines; }
  unsigned GetSampleBytes() const { return m_sampleBytes; }
  void SetDestinationElementBytes(unsigned bytes) { m_dstElementBytes = bytes; }

 private:
  void AllocBuffer();

  unsigned short** m_lineTable = nullptr;
  unsigned m_linesPut = 0;
  unsigned m_linesTaken = 0;
  unsigned m_srcWidth = 0;
  unsigned m_srcHeight = 0;
  unsigned m_dstWidth = 0;
  unsigned m_dstHeight = 0;
  unsigned m_ringLines;
  unsigned m_numerator;
  unsigned m_denominator;
  unsigned m_sampleBytes;
  unsigned m_dstElementBytes = 0;
};
