#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "feature/FeatureCorrelator.h"

class FeatureImage;

// A correlator that looks at no image: it reads the 2-D points of each frame and their links to
// the previous frame from a text file of tracks, one frame's block per pair, so that the
// reconstruction runs on tracks made elsewhere. The file is outside input: every record and index
// is checked before use, and a bad line ends the data.
//
// File: one record per line, "point x y previous-point frame previous-frame base" (integers but
// x, y in pixels). A record with point index 0 begins the block of the next frame, blocks follow
// in frame order from frame 0; previous-point is the position of the predecessor in the previous
// frame's point list (negative: none); base is 1 for a base feature.
class FeatureCorrelatorReadFT2DFile : public FeatureCorrelator {
 public:
  // One record of the track file.
  class IOFeature {
   public:
    IOFeature() { Clear(); }

    // Reads one line into the record; its point index, or -1 (record cleared) at the end of the
    // file and for a line that is not a record: fewer than seven numbers, an integer out of range,
    // a non-finite coordinate, a negative point index or a line longer than the line buffer.
    int ReadFromFile(std::FILE* file);
    // Position (0, 0), point index -2, the other indices and the base flag -1.
    void Clear();

    const vm::Vector2& GetPosition() const { return m_position; }
    int GetPointIndex() const { return m_point_index; }
    int GetPreviousPointIndex() const { return m_previous_point_index; }
    int GetFeatureImageIndex() const { return m_feature_image_index; }
    int GetPreviousFeatureImageIndex() const { return m_previous_feature_image_index; }
    bool GetBaseFeatureFlag() const { return m_base_feature == 1; }

    // Bytes of one line with its newline and terminator; a longer line is not a record.
    static constexpr int kLineBuffer = 2048;

   private:
    vm::Vector2 m_position;  // pixels
    int m_point_index;
    int m_previous_point_index;
    int m_feature_image_index;
    int m_previous_feature_image_index;
    int m_base_feature;
  };

  // No file name, no file, last frame read -1, counters 0.
  FeatureCorrelatorReadFT2DFile();
  ~FeatureCorrelatorReadFT2DFile() override;

  // The track file; takes effect at the next pair (0, 1). Null empties it.
  void SetFileName(const char* name) { m_file_name = name != nullptr ? name : ""; }
  const std::string& GetFileName() const { return m_file_name; }

  // Closes the file when open and forgets the record read ahead.
  void Close();
  bool IsOpen() const { return m_file != nullptr; }

  // Reads the second frame's block; the number of correspondences made.
  unsigned int Compute() override;
  // Refuses (the open file cannot be shared): a warning and an empty pointer.
  SharedPtr<FeatureCorrelator> Clone() const override;

  // Reads second's block from the file, linking its points to first's (null: no links). The pair
  // (0, 1) (re)opens the file; a first frame beyond the last frame read has its own block read
  // first. A pair of one frame is refused.
  void ReadFeatures(FeatureImage* first, FeatureImage* second);

  // Counts of the last pair: correspondences made, first-frame points left without one, points
  // of the second frame.
  unsigned int GetTrackedCount() const { return m_tracked; }
  unsigned int GetLostCount() const { return m_lost; }
  unsigned int GetReadCount() const { return m_read; }
  // Index of the frame whose block was read last; -1 after opening.
  int64_t GetLastFrameRead() const { return m_last_frame_read; }

 private:
  // Opens the file and reads its first record, which must begin a block.
  void Open();
  // Creates the block's points in second, starting with the buffered record, linking them to
  // first's; leaves the next block's first record buffered.
  void ReadBlock(FeatureImage* first, FeatureImage* second);

  std::string m_file_name;
  int64_t m_last_frame_read;
  std::FILE* m_file;
  IOFeature m_record;  // read ahead, not yet used
  unsigned int m_tracked;
  unsigned int m_lost;
  unsigned int m_read;
};
