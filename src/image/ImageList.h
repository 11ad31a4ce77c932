#pragma once

#include "core/SharedPtr.h"
#include "image/DataList.h"

// An ordered list of image file names, each with the frame number it stands for (its file index),
// and one selected entry. Filled once by a list maker, then only read, sorted or re-selected.
class ImageList {
 public:
  // One record: the file index, followed in the same record by the zero-terminated name.
  struct ImageDescriptor {
    int file_index;
    const char* GetName() const { return reinterpret_cast<const char*>(this + 1); }
  };

  ImageList() = default;
  ImageList(const ImageList&) = delete;
  ImageList& operator=(const ImageList&) = delete;

  long GetNumberOfImages() const { return static_cast<long>(m_records.GetNumberOfItems()); }
  // Name of entry i; past the end the last entry's name, on an empty list "no image". The text
  // lives as long as the list.
  const char* GetName(unsigned long i) const;
  // File index of entry i; 0 past the end.
  int GetFileIndex(unsigned long i) const;
  long GetSelected() const { return static_cast<long>(m_selected); }
  // Stores the index unchecked; selection is view state, so it may change on a const list.
  void SetSelected(unsigned long i) const { m_selected = i; }

  // Appends one entry named prefix followed by the name part. A negative name_length takes the
  // name's own length; the prefix may be null when prefix_length is 0.
  void AddImage(const char* name, int file_index, long name_length = -1,
                const char* prefix = nullptr, unsigned long prefix_length = 0);

  // Ascending file index; entries with equal indices keep their insertion order.
  void SortByFileIndex();

 private:
  DataList<ImageDescriptor> m_records;
  mutable unsigned long m_selected = 0;
};

// The numbered files of path's folder whose names differ from path's file name only in their last
// run of digits, sorted by that number, with path selected (index 0 when it is not among them).
// first/last bound the numbers (negative: no bound). Empty pointer when the folder cannot be
// opened; an empty list when nothing matches. Files whose number does not fit a file index are
// left out with a warning. One file per number: of files with one number (f5.png, f05.png) the
// picked one is kept, else the one with as many digits as the picked one, else the first by name;
// the others are left out with a warning naming the one kept.
SharedPtr<ImageList> GetImageListFromFile(const char* path, long first, long last);

// The images named one per line in a list file; relative names are taken relative to the list
// file's folder. Blank lines and lines starting with '#' (after blanks) are not counted; the k-th
// counted line gets file index k and is kept when first <= k <= last (negative: no bound). Empty
// pointer when the file cannot be opened or names no image.
SharedPtr<ImageList> create_ilist_from_txt(const char* path, long first, long last);

// One entry "path:NNNNNN" (frame number, at least six digits) per frame first..last of a
// multi-frame file of frame_count frames (first < 0: 0; last < 0: frame_count - 1). Empty pointer
// when last is below first.
SharedPtr<ImageList> compile_image_list(const char* path, long frame_count, long first, long last);

// The number in the candidate's last digit run when both names agree byte for byte outside their
// last digit runs (0 for two equal names without digits). Negative codes: -2 only one name has a
// digit, -3 the parts around the runs differ in length, -4 the parts before differ, -5 the parts
// after differ, -6 the number exceeds the largest file index.
long StrNumMatch(const char* reference, long reference_length, const char* candidate,
                 long candidate_length);

// True when the name's extension (ignoring a trailing ":<digits>" or ":@<digits>" frame or offset
// suffix) is one of the '/'-separated extensions, letters compared without case.
bool match_ext(const char* name, const char* extensions);

// The kinds of list entries the image cache tells apart, in the order it tests them.
namespace image_list_ext {
inline constexpr const char* kTextList = "txt";
inline constexpr const char* kStillImages =
    "gif/tif/tiff/png/pbm/pgm/ppm/pnm/tga/bmp/jpg/jpeg/dpx/cin/cyuv";
inline constexpr const char* kVideoContainers = "avi/mov/mkv/mpg/mpeg/wmv/m1v/m2v/mp4/ts/mts/m2ts";
inline constexpr const char* kDummy = "dummy";
}  // namespace image_list_ext
