/*
 * Turns the lines of a track file into feature points and correspondences. Compute hands the image
 * pair to ReadFeatures, which opens the file for the pair (0, 1), catches up on the first frame if
 * its block was not read yet, and lets ReadBlock fill the second. The state that joins these calls
 * is the open file together with one record read ahead: a block is known to have ended only when
 * the next one's first record has been read, so that record waits in m_record for the next call.
 * Pairs therefore have to come in frame order.
 */
#include "feature/FeatureCorrelatorReadFT2DFile.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "core/Logging.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"

namespace {

// Number parsing as "%d %lf %lf %d %d %d %d" would do it (leading white space skipped, fields need
// no separator beyond the end of a number), but an integer beyond int or a non-finite real is
// refused instead of being undefined or passed on.
class FieldReader {
 public:
  explicit FieldReader(const char* text) : m_at(text) {}

  // Moves on only after success. It stops at the first character that is not a digit, so "1.5"
  // yields 1 and leaves ".5" for the next field.
  bool Int(int* out) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not reset it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const long v = std::strtol(m_at, &end, 10);
    if (end == m_at || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *out = static_cast<int>(v);
    m_at = end;
    return true;
  }
  // strtod accepts the words "nan" and "inf" and returns an infinity on overflow; the finiteness
  // test catches all three without errno.
  bool Real(double* out) {
    char* end = nullptr;
    const double v = std::strtod(m_at, &end);
    if (end == m_at || !std::isfinite(v)) return false;
    *out = v;
    m_at = end;
    return true;
  }

 private:
  // Borrowed, not owned: the text must outlive the reader.
  const char* m_at;
};

}  // namespace

// The members are assigned only after all seven fields have parsed, so a failure leaves a cleared
// record and not a half-filled one.
int FeatureCorrelatorReadFT2DFile::IOFeature::ReadFromFile(std::FILE* file) {
  char line[kLineBuffer];
  int n = 0;
  int c = EOF;
  // Room for the newline and the terminator, as a line buffer of this size holds them.
  while ((c = std::getc(file)) != EOF && c != '\n') {
    // Up to 2046 characters fit; one more that is not a newline makes the line fail.
    if (n == kLineBuffer - 2) {
      Clear();
      return -1;
    }
    line[n++] = static_cast<char>(c);
  }
  line[n] = '\0';
  // Only a line with no characters before the end of the file counts as the end: a last line
  // without a newline is still parsed. A blank line passes here and fails at the first field.
  if (n == 0 && c == EOF) {
    Clear();
    return -1;
  }
  FieldReader fields(line);
  int point = 0, previous = 0, image = 0, previous_image = 0, base = 0;
  double x = 0.0, y = 0.0;
  // The fields are read left to right in file order, and text after the seventh is ignored. A
  // negative point index is refused because the return value uses negative numbers for failure.
  if (!fields.Int(&point) || !fields.Real(&x) || !fields.Real(&y) || !fields.Int(&previous) ||
      !fields.Int(&image) || !fields.Int(&previous_image) || !fields.Int(&base) || point < 0) {
    Clear();
    return -1;
  }
  m_position = vm::Vector2(x, y);
  m_point_index = point;
  m_previous_point_index = previous;
  m_feature_image_index = image;
  m_previous_feature_image_index = previous_image;
  m_base_feature = base;
  return point;
}

void FeatureCorrelatorReadFT2DFile::IOFeature::Clear() {
  m_position = vm::Vector2(0.0, 0.0);
  // Neither 0 nor positive, so a cleared record neither begins a block in ReadFeatures nor
  // continues one in ReadBlock.
  m_point_index = -2;
  m_previous_point_index = -1;
  m_feature_image_index = -1;
  m_previous_feature_image_index = -1;
  m_base_feature = -1;
}

FeatureCorrelatorReadFT2DFile::FeatureCorrelatorReadFT2DFile()
    : m_last_frame_read(-1), m_file(nullptr), m_tracked(0), m_lost(0), m_read(0) {}

FeatureCorrelatorReadFT2DFile::~FeatureCorrelatorReadFT2DFile() { Close(); }

void FeatureCorrelatorReadFT2DFile::Close() {
  if (m_file != nullptr) std::fclose(m_file);
  m_file = nullptr;
  // A record without its file must not begin a block.
  m_record.Clear();
}

// Returns the count of this pair and not the size of m_fcorr_list, to which ReadBlock only
// appends.
unsigned int FeatureCorrelatorReadFT2DFile::Compute() {
  ReadFeatures(m_first_image, m_second_image);
  return m_tracked;
}

SharedPtr<FeatureCorrelator> FeatureCorrelatorReadFT2DFile::Clone() const {
  logging::Message(logging::Warning,
                   "FeatureCorrelatorReadFT2DFile::Clone: this method has side effects: dont use");
  std::fputs("simultaneous use of shared and non-shared pointer is not possible\n", stderr);
  return SharedPtr<FeatureCorrelator>();
}

void FeatureCorrelatorReadFT2DFile::Open() {
  logging::Message(logging::Info,
                   "FeatureCorrelatorReadFT2DFile::ReadFeatures: open feature correspondences "
                   "file \"%s\"\n",
                   m_file_name.c_str());
  // Releases the handle of an earlier run and clears its record, so a failed fopen leaves nothing
  // that ReadFeatures could take for a block.
  Close();
  // With -1, frame 0 counts as unread, and ReadFeatures fetches its block before that of frame 1.
  m_last_frame_read = -1;
  m_file = std::fopen(m_file_name.c_str(), "rb");
  if (m_file == nullptr) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorReadFT2DFile::ReadFeatures: could not open correspondences "
                     "file \"%s\" for reading",
                     m_file_name.c_str());
    return;
  }
  // The result is the record's point index, so this refuses a failed read (-1) as well as a first
  // record that is not number 0.
  if (m_record.ReadFromFile(m_file) != 0) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorReadFT2DFile::ReadFeatures: error reading correspondences "
                     "from file \"%s\"",
                     m_file_name.c_str());
    Close();
  }
}

void FeatureCorrelatorReadFT2DFile::ReadFeatures(FeatureImage* first, FeatureImage* second) {
  m_tracked = m_lost = m_read = 0;
  if (second == nullptr) return;
  if (first == second) {
    // Linking a frame to itself could close a track into a loop.
    logging::Message(logging::Warning,
                     "FeatureCorrelatorReadFT2DFile::ReadFeatures: both images of the pair are "
                     "image %ld",
                     second->GetIndex());
    return;
  }
  // Must precede the next test, since Open resets m_last_frame_read.
  if (first != nullptr && first->GetIndex() == 0 && second->GetIndex() == 1) Open();
  // Goes one level deep at most, because the inner call has no first image. For the pair (0, 1) it
  // reads block 0 into frame 0 without links, and block 1 then finds its predecessors there.
  if (first != nullptr && first->GetIndex() > m_last_frame_read) ReadFeatures(nullptr, first);
  m_last_frame_read = second->GetIndex();
  m_tracked = 0;
  if (m_file != nullptr && m_record.GetPointIndex() == 0) ReadBlock(first, second);

  m_read = static_cast<unsigned int>(second->GetActiveFPointList().size());
  if (first != nullptr) {
    const auto points = static_cast<unsigned int>(first->GetActiveFPointList().size());
    // The comparison keeps the unsigned difference from wrapping: 100 points with 80 tracked give
    // 20 lost.
    m_lost = points > m_tracked ? points - m_tracked : 0;
  } else {
    m_lost = 0;
  }
  logging::Message(logging::Info,
                   "FeatureCorrelatorReadFT2DFile::ReadFeatures: image indices %ld to %ld: %u "
                   "features read from file \"%s\", %u tracked, %u lost\n",
                   first != nullptr ? first->GetIndex() : -1L, second->GetIndex(), m_read,
                   m_file_name.c_str(), m_tracked, m_lost);
}

// Needs an open file and a buffered record with point index 0.
void FeatureCorrelatorReadFT2DFile::ReadBlock(FeatureImage* first, FeatureImage* second) {
  const long first_index = first != nullptr ? first->GetIndex() : -1;
  const long second_index = second->GetIndex();
  unsigned int forks = 0;
  // Runs until the record read ahead starts the next block: point indices 0, 1, 2, 0 make three
  // points and leave the second 0 in m_record.
  do {
    SharedPtr<FeaturePoint2D> point;
    point.AllocNew(second, m_record.GetPosition().GetX(), m_record.GetPosition().GetY());
    second->AddFeature(point);
    point->SetBitMaskValue(FeaturePoint2D::eBaseFeature, m_record.GetBaseFeatureFlag());
    point->SetIndex(m_record.GetPointIndex());

    const int previous = m_record.GetPreviousPointIndex();
    // A mismatch is only reported; the point is kept and may still be linked. The previous frame
    // is compared only where a link is wanted and first is known.
    if (m_record.GetFeatureImageIndex() != second_index ||
        (previous >= 0 && first != nullptr &&
         m_record.GetPreviousFeatureImageIndex() != first_index)) {
      logging::Message(logging::Warning,
                       "FeatureCorrelatorReadFT2DFile::ReadFeatures: error reading correspondences "
                       "from file \"%s\": image indices of feature %d are %d %d (expect %d %d)",
                       m_file_name.c_str(), m_record.GetPointIndex(),
                       m_record.GetFeatureImageIndex(), m_record.GetPreviousFeatureImageIndex(),
                       static_cast<int>(second_index), static_cast<int>(first_index));
    }

    SharedPtr<FeaturePoint2D> predecessor;
    if (first != nullptr && previous >= 0) {
      const ListFeaturePoint2D& points = first->GetActiveFPointList();
      // An index past the end of the list leaves the predecessor empty, so the point starts a
      // track.
      if (static_cast<size_t>(previous) < points.size()) predecessor = points[previous];
    }
    // A second successor would overwrite the predecessor's link and leave the first one
    // half-linked: that point starts a track of its own instead.
    if (!predecessor.IsNull() && !predecessor->GetNextCorrespondence().IsNull()) {
      // Counted here and reported once after the loop. If points 0 and 5 both name predecessor 3,
      // point 0 gets the link and point 5 is counted.
      ++forks;
      predecessor = SharedPtr<FeaturePoint2D>();
    }
    if (predecessor.IsNull()) {
      point->SetDetected(true);
    } else {
      SharedPtr<FeatureCorrespondence> c;
      c.AllocNew(predecessor, point);
      // Both ends and the list share one correspondence; this side of the link is also what the
      // fork test above looks at.
      predecessor->SetNextCorrespondence(c);
      point->SetPreviousCorrespondence(c);
      m_fcorr_list.push_back(c);
      ++m_tracked;
    }

    // End of file and a bad line are handled alike: the file is closed, and later pairs get no
    // points until it is opened again.
    if (m_record.ReadFromFile(m_file) < 0) {
      Close();
      break;
    }
  } while (m_record.GetPointIndex() > 0);

  if (forks > 0) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorReadFT2DFile::ReadFeatures: %u features of file \"%s\" "
                     "name a predecessor in image %ld that already has a successor: not linked",
                     forks, m_file_name.c_str(), first_index);
  }
}
