#pragma once

#include "codec/MultiFormatImage.h"
#include "core/ArrayMap.h"
#include "core/SharedPtr.h"

class ImageScaler;

// Reads one entry of an image list (a file, or a frame of a multi-frame file) into 32-bit pixel
// maps, applying the orientation, an optional mirror and one of four ways of reading the frame:
// whole, as two half-height fields, as two fields interpolated to full height, or as two fields at
// half width and height. Pixels are (A << 24) | (R << 16) | (G << 8) | B with alpha 0. One thread
// at a time (the image cache's decode lock).
class SequenceLoader {
 public:
  // orientation_override 0 uses each file's own orientation; 1..8 forces one (see GetOrientation).
  // mirror swaps left and right on top of the orientation.
  SequenceLoader(unsigned char orientation_override, bool mirror);
  virtual ~SequenceLoader();
  SequenceLoader(const SequenceLoader&) = delete;
  SequenceLoader& operator=(const SequenceLoader&) = delete;

  // Opens `name` and reports the size in pixels of its frames as delivered (turned as the
  // orientation says); returns its number of frames, 0 when it cannot be read.
  virtual long Init(unsigned& width, unsigned& height, const char* name);
  virtual void Cleanup();
  // Decodes the whole frame `name` and notes its orientation: 0, or -1 when it cannot be read.
  // A frame of orientation 5 to 8 is held with its lines made columns, at the delivered size.
  virtual int ReadFrame(const char* name);

  // Scaler every progressive frame passes through (empty pointer: none). The caller sizes it.
  void SetImageScaler(const SharedPtr<ImageScaler>& scaler);

  // When set, every load clears the parts of its targets it did not write (a frame smaller than its
  // targets, the last line of an odd-height interpolated field), so no target keeps stale pixels.
  void SetClearUnwritten(bool on) { m_clear_unwritten = on; }

  // Effective orientation, in the codes of the EXIF orientation tag: 1 as stored, 2 mirrored
  // left-right, 3 turned by 180 degrees, 4 mirrored top-bottom; 5 to 8 first make the stored lines
  // the frame's columns and then do what 1 to 4 do (6 turns the stored frame a quarter clockwise,
  // 8 counter-clockwise), so that the frame has the stored width and height swapped.
  unsigned GetOrientation() const;

  // Size of the last decoded frame as delivered, turned as its orientation says (0 before the
  // first).
  unsigned GetDecodedWidth() const { return m_direct ? m_direct_width : m_image.GetWidth(); }
  unsigned GetDecodedHeight() const { return m_direct ? m_direct_height : m_image.GetHeight(); }

  // Load results: 0 success; -1 the frame could not be read; -3 a line of the first field (or of
  // the progressive frame) could not be converted; -4 a line of the second field; -5 a field mode
  // was asked for while an input scaler is set. Lines written before a failure stay in the target
  // (a progressive frame without input scaler is decoded straight into it, so a frame that breaks
  // off also leaves its first lines there).

  // Progressive frame into `target`, at most its size; without input scaler the parts of the target
  // beyond the frame are left alone.
  int LoadImage32p(const ArrayMap<unsigned int>& target, const char* name);
  // The field modes count lines on the picture as its orientation shows it (line 0 at the top),
  // so that a file stored bottom-up gives the fields of the same picture stored top-down.
  // Even lines into `a`, odd ones into `b`, each at half height; either target may be null.
  int LoadImage32i(const ArrayMap<unsigned int>* a, const ArrayMap<unsigned int>* b,
                   const char* name);
  // Even field into `a`, odd field into `b`, each interpolated back to full height.
  int LoadImage32i_itp(const ArrayMap<unsigned int>* a, const ArrayMap<unsigned int>* b,
                       const char* name);
  // Even and odd fields at half width and half height.
  int LoadImage32h(const ArrayMap<unsigned int>* a, const ArrayMap<unsigned int>* b,
                   const char* name);

  // True for a name ending in ":<digits>" or ":@<digits>" with at least one byte before the colon.
  static bool HasNumberSuffix(const char* name);

  // Line `line` of the decoded frame as at most `width` pixels, reversed when `mirror`: 0, or the
  // codec's negative code.
  long GetLine(unsigned int* destination, unsigned line, unsigned width, bool mirror) const;

  // destination[i] = rounded-up per-byte mean of source[2i] and source[2i + 1] (written at
  // count - 1 - i when mirror), for count destination pixels.
  static void Downsample2Line(unsigned int* destination, const unsigned int* source, unsigned count,
                              bool mirror);
  // Rounded-up per-byte mean of two lines of count pixels.
  static void Mean32As4x8(unsigned int* destination, const unsigned int* a, const unsigned int* b,
                          unsigned count);

 protected:
  // LoadImage32p without input scaler, the frame's lines decoded straight into the target (no
  // whole-frame copy): its result, or 1 when this loader cannot, LoadImage32p then going through
  // ReadFrame.
  virtual int LoadDirect(const ArrayMap<unsigned int>& target, const char* name);

  MultiFormatImage m_image;  // the last frame read by ReadFrame

 private:
  // The effective orientation for a file of orientation `file_orientation`.
  unsigned Effective(unsigned file_orientation) const;
  int LoadScaled(const ArrayMap<unsigned int>& target, bool flip, bool mirror);

  // A frame read for a field mode: the targets of the picture's even and odd lines (counted on the
  // picture as shown, so that a turned file of odd height keeps its fields), the size to write
  // (the frame's divided by the divisors, reduced to the present targets) and the orientation's
  // flip and mirror.
  struct Fields {
    const ArrayMap<unsigned int>* even = nullptr;
    const ArrayMap<unsigned int>* odd = nullptr;
    unsigned width = 0;
    unsigned height = 0;
    bool flip = false;
    bool mirror = false;
    unsigned last_line = 0;     // of the decoded frame
    unsigned first_column = 0;  // halved lines: where in the stored line the pairs start
    // Stored line of the picture's line `line`.
    unsigned Source(unsigned line) const { return flip ? last_line - line : line; }
  };
  // -5 with an input scaler, -1 when the frame cannot be read, else 0.
  int ReadFields(const ArrayMap<unsigned int>* a, const ArrayMap<unsigned int>* b, const char* name,
                 unsigned width_divisor, unsigned height_divisor, Fields& fields);

  SharedPtr<ImageScaler> m_input_scaler;
  unsigned char m_orientation_override;
  unsigned char m_file_orientation = 1;
  bool m_mirror;
  bool m_clear_unwritten = false;
  bool m_direct = false;  // the last frame went straight into a target, not into m_image
  unsigned m_direct_width = 0;
  unsigned m_direct_height = 0;
};
