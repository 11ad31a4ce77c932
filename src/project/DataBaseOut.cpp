#include "project/DataBaseOut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/Logging.h"
#include "core/StringUtil.h"
#include "feature/FeatureCorrespondence.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "model/ListFeaturePoint2D.h"
#include "model/PerspectiveCamera.h"
#include "model/Scene.h"
#include "model/Vertex.h"
#include "model/VertexObject.h"
#include "model/VertexObjectPool.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/FeatureMap.h"
#include "pipeline/FeatureMapMove.h"

namespace {

// The four digits of n < 10000 by multiply and shift: n / 100 = (n * 5243) >> 19 and
// t / 10 = (t * 103) >> 10 hold over these ranges.
inline void put4(char* p, unsigned n) {
  const unsigned hi = (n * 5243) >> 19, lo = n - hi * 100;
  const unsigned h1 = (hi * 103) >> 10, l1 = (lo * 103) >> 10;
  p[0] = static_cast<char>('0' + h1);
  p[1] = static_cast<char>('0' + hi - h1 * 10);
  p[2] = static_cast<char>('0' + l1);
  p[3] = static_cast<char>('0' + lo - l1 * 10);
}

// The low `k` digits (k <= 8) of n < 10^8, zero padded.
inline void put_digits(char* p, unsigned n, int k) {
  char d[8];
  put4(d, n / 10000);
  put4(d + 4, n % 10000);
  std::memcpy(p, d + 8 - k, k);
}

constexpr double kPow10[] = {1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11};

void put_le32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

int DataBaseOut::FormatAFloat(char* out, double x) {
  char* p = out;
  double m = std::fabs(x);  // negative zero and a negative NaN lose their sign
  if (x < 0.0) *p++ = '-';
  if (!(m > 0.0001 && m < 10000.0)) {
    // "%.8g" of the C locale; NaN and infinity take this branch too.
    return static_cast<int>(std::to_chars(p, out + 32, m, std::chars_format::general, 8).ptr - out);
  }
  if (m >= 1.0) {
    const unsigned i = static_cast<unsigned>(m);
    const int d = i >= 1000 ? 4 : i >= 100 ? 3 : i >= 10 ? 2 : 1;
    put_digits(p, i, d);
    p += d;
    const int k = 8 - d;
    const unsigned r = static_cast<unsigned>((m - i) * kPow10[k] + 0.5);
    if (r != 0) {
      *p++ = '.';
      if (r >= kPow10[k]) {
        // No carry into the integer part: the fraction stays below one unit.
        std::memset(p, '9', k);
      } else {
        put_digits(p, r, k);
      }
      p += k;
    }
    return static_cast<int>(p - out);
  }
  const int k = m >= 0.1 ? 0 : m >= 0.01 ? 1 : m >= 0.001 ? 2 : 3;
  const unsigned n = static_cast<unsigned>(m * kPow10[8 + k] + 0.5);
  // Just above 0.0001 and rounded to it: written as 0.0001 is, or the text would read back as
  // 0.0001 and be written the other way the next time.
  if (k == 3 && n == 10000000u) return static_cast<int>(p - out) + FormatAFloat(p, 0.0001);
  *p++ = '0';
  *p++ = '.';
  std::memset(p, '0', k);
  p += k;
  if (n >= 100000000u) {
    std::memset(p, '9', 8);
    return static_cast<int>(p + 8 - out);
  }
  put4(p, n / 10000);
  p += 4;
  if (n % 10000 != 0) {
    put4(p, n % 10000);
    p += 4;
  }
  return static_cast<int>(p - out);
}

int DataBaseOut::FormatAInt(char* out, long v) {
  return static_cast<int>(std::to_chars(out, out + 24, v).ptr - out);
}

DataBaseOut::DataBaseOut() : m_buf(new char[kBufferSize]) {}

int DataBaseOut::Open(const char* name, char mode) {
  Close();
  m_failure.clear();
  if (mode != 'a' && mode != 'b') {
    logging::Message(logging::Warning,
                     "DataBaseOut::Open: unknown output-mode should be 'a' or 'b'");
    return 0;
  }
  if (name == nullptr || *name == '\0') return 0;
  // A link is replaced by the file it names, not by a regular file.
  m_target = name;
  struct stat st;
  if (::lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = ::realpath(name, nullptr);
    if (real != nullptr) {
      m_target = real;
      std::free(real);
    }
  }
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
    m_temp = m_target + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd < 0 && errno != EEXIST) break;
  }
  if (m_fd < 0) {
    m_failure = "\"" + m_target + "\" cannot be written: " + std::strerror(errno);
    return 0;
  }
  // The new file keeps the access rights of the one it replaces.
  if (::stat(m_target.c_str(), &st) == 0) ::fchmod(m_fd, st.st_mode & 07777);
  m_len = 0;
  m_binary = mode == 'b';
  m_tab_level = 0;
  PutHeader();
  return 1;
}

bool DataBaseOut::Close() {
  if (m_fd < 0) return false;
  flush();
  const char* step = HasFailed() ? "write" : nullptr;
  if (step == nullptr && ::fsync(m_fd) != 0) step = "fsync";
  const int fd = m_fd;
  m_fd = -1;
  if (::close(fd) != 0 && step == nullptr) step = "close";
  if (step == nullptr && std::rename(m_temp.c_str(), m_target.c_str()) != 0) step = "rename";
  if (step != nullptr) {
    const char* reason = HasFailed() ? "file not complete" : std::strerror(errno);
    logging::Message(logging::Warning, "DataBaseOut::Close: %s of \"%s\" failed: %s", step,
                     m_temp.c_str(), reason);
    if (!HasFailed()) Fail("writing \"" + m_target + "\" failed: " + reason);
    ::unlink(m_temp.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  std::string folder, file;
  util::SplitPath(m_target, folder, file);
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void DataBaseOut::Discard() {
  if (m_fd < 0) return;
  ::close(m_fd);
  m_fd = -1;
  ::unlink(m_temp.c_str());
}

void DataBaseOut::write_long(const char* p, size_t n) {
  while (n > 0) {
    if (m_len == kBufferSize) flush();
    const size_t k = n < kBufferSize - m_len ? n : kBufferSize - m_len;
    std::memcpy(m_buf.get() + m_len, p, k);
    m_len += k;
    p += k;
    n -= k;
  }
}

void DataBaseOut::flush() {
  const char* p = m_buf.get();
  size_t n = m_fd >= 0 && !HasFailed() ? m_len : 0;
  m_len = 0;
  while (n > 0) {
    const ssize_t w = ::write(m_fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      Fail("writing \"" + m_target +
           "\" failed: " + (w < 0 ? std::strerror(errno) : "no byte could be written"));
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void DataBaseOut::Fail(const std::string& reason) {
  if (m_failure.empty()) m_failure = reason;
}

void DataBaseOut::PutHeader() {
  char version[32];
  *std::to_chars(version, version + sizeof(version) - 1, m_file_version, std::chars_format::fixed,
                 1)
       .ptr = '\0';
  PutAToken("MKRP\nVersion ");
  PutAToken(version);
  PutAToken(m_binary ? "\nMode binary\nEndian big\n" : "\nMode ascii\n");
}

void DataBaseOut::PutTabs() {
  if (m_binary) return;
  for (int i = 0; i < m_tab_level; ++i) PutByte('\t');
}

void DataBaseOut::PutAToken(const char* token) { write(token, std::strlen(token)); }

std::string DataBaseOut::NotKeptFloat(const char* field, double v) {
  char value[40];
  value[FormatAFloat(value, v)] = '\0';
  return std::string(field) + " holds " + value + ", which a 4-byte float cannot keep";
}

void DataBaseOut::PutID(long id, const char* token) {
  m_token = token;
  if (m_binary) {
    PutByte(id);
  } else {
    PutTabs();
    PutAToken(token);
  }
}

void DataBaseOut::PutStartSeparator() {
  if (m_binary)
    PutByte(0x10);
  else
    write(" {\n", 3);
}

void DataBaseOut::PutEndSeparator() {
  if (m_binary)
    PutByte(0x11);
  else
    write("}\n", 2);
}

void DataBaseOut::PutVectorSeparator() {
  if (m_binary)
    PutByte(0x13);
  else
    write(" [\n", 3);
}

void DataBaseOut::PutVectorEndSeparator() {
  if (m_binary)
    PutByte(0x14);
  else
    write("]\n", 2);
}

void DataBaseOut::PutInt(long v) {
  if (m_binary)
    PutBInt(v);
  else
    PutAInt(v);
}

void DataBaseOut::PutAInt(long v) {
  char buf[32];
  buf[0] = ' ';
  write(buf, 1 + FormatAInt(buf + 1, v));
}

void DataBaseOut::PutBInt(long v) {
  // Zigzag in unsigned arithmetic, so LONG_MIN and LONG_MAX do not overflow.
  uint64_t u = (static_cast<uint64_t>(v) << 1) ^ (v < 0 ? ~uint64_t(0) : 0);
  unsigned char buf[10];
  int n = 0;
  do {
    const unsigned group = u & 0x7F;
    u >>= 7;
    buf[n++] = static_cast<unsigned char>(group << 1 | (u != 0 ? 1 : 0));
  } while (u != 0);
  write(reinterpret_cast<const char*>(buf), n);
}

void DataBaseOut::PutFloat(double v) {
  if (m_binary)
    PutBFloat(v);
  else
    PutAFloat(v);
}

void DataBaseOut::PutAFloat(double v) {
  CheckFloat(v);
  char buf[40];
  buf[0] = ' ';
  write(buf, 1 + FormatAFloat(buf + 1, v));
}

void DataBaseOut::PutBFloat(double v) { PutBFloats(&v, 1); }

void DataBaseOut::PutFloats(const double* v, long n) {
  if (m_binary) {
    PutBFloats(v, n);
    return;
  }
  for (long i = 0; i < n; ++i) PutAFloat(v[i]);
}

void DataBaseOut::PutBFloats(const double* v, long n) {
  unsigned char block[256];
  while (n > 0) {
    const long k = n < 64 ? n : 64;
    for (long i = 0; i < k; ++i) {
      CheckFloat(v[i]);
      // What a single cannot hold fails the file; its bytes are never read.
      const float f = IsKeptFloat(v[i]) || !std::isfinite(v[i]) ? float(v[i]) : 0.0f;
      put_le32(block + 4 * i, std::bit_cast<uint32_t>(f));
    }
    write(reinterpret_cast<const char*>(block), 4 * k);
    v += k;
    n -= k;
  }
}

void DataBaseOut::PutString(const char* s) {
  if (s == nullptr) s = "";
  const size_t n = std::strlen(s);
  if (n > kMaxStringBytes) {
    logging::Message(logging::Warning,
                     "DataBaseOut::PutString: a string of %zu bytes can't be read back (at most "
                     "%zu)",
                     n, kMaxStringBytes);
    Fail("a text of " + std::to_string(n) + " bytes is longer than a project file holds (" +
         std::to_string(kMaxStringBytes) + ")");
    return;
  }
  if (!m_binary && std::memchr(s, '"', n) != nullptr) {
    logging::Message(logging::Warning,
                     "DataBaseOut::PutString: a string with a double quote can't be read back in "
                     "text mode: \"%s\"",
                     s);
    Fail("the text \"" + std::string(s) +
         "\" holds a double quote, which a project file in text form cannot hold");
    return;
  }
  if (m_binary) {
    write(s, n + 1);
  } else {
    write(" \"", 2);
    write(s, n);
    PutByte('"');
  }
}

// Objects.

void DataBaseOut::PutIntField(long id, const char* token, long v) {
  PutID(id, token);
  PutInt(v);
  PutEndOfLine();
}

void DataBaseOut::PutStringField(long id, const char* token, const char* s) {
  PutID(id, token);
  PutString(s);
  PutEndOfLine();
}

namespace {

unsigned long identity_of(const void* p) { return reinterpret_cast<unsigned long>(p); }

}  // namespace

template <class T>
int DataBaseOut::SaveFrame(long id, const char* token, const T& object) {
  PutID(id, token);
  PutStartSeparator();
  IncTabs();
  StoreObject(object);
  DecTabs();
  PutTabs();
  PutEndSeparator();
  return 1;
}

int DataBaseOut::Save(const CameraTrackingManager& manager) {
  m_manager = &manager;
  m_solved_frames = nullptr;
  for (IndexRow& r : m_rows) r.row = -1;
  SaveFrame(0x60, "CTrackMgr", manager);
  m_manager = nullptr;
  for (IndexRow& r : m_rows) r = IndexRow();
  return 1;
}

int DataBaseOut::Save(const FeatureMap& map) {
  if (dynamic_cast<const FeatureMapMove*>(&map) != nullptr)
    return SaveFrame(0x61, "FMapFreeMove", map);
  return SaveFrame(0x62, "FMapSphere", map);
}

int DataBaseOut::Save(const FeatureImage& frame) { return SaveFrame(0x63, "FImage", frame); }
int DataBaseOut::Save(const FeaturePoint2D& point) { return SaveFrame(0x70, "FP2D", point); }
int DataBaseOut::Save(const FeaturePoint3D& point) { return SaveFrame(0x71, "FP3D", point); }
int DataBaseOut::Save(const PolygonMask& mask) { return SaveFrame(0x90, "PMask", mask); }
int DataBaseOut::Save(const LineStrip& strip) { return SaveFrame(0xB0, "LineStrip", strip); }
int DataBaseOut::Save(const FocalGizmo& gizmo) { return SaveFrame(0xB1, "FocalGizmo", gizmo); }
int DataBaseOut::Save(const Vertex& vertex) { return SaveFrame(0x91, "Vert", vertex); }

namespace {

// Slot of an address in a table of 2^bits slots; the low bits of heap addresses carry little.
inline size_t slot_of(unsigned long identity, int bits) {
  return static_cast<size_t>(((identity >> 4) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

}  // namespace

const DataBaseOut::IndexRow* DataBaseOut::FindRow(long row) const {
  if (m_manager == nullptr || row < 0) return nullptr;
  IndexRow& r = m_rows[row == 0 ? 0 : 2 - row % 2];
  if (r.row == row) return &r;
  const std::vector<SharedPtr<FeatureImage>>& frames = m_manager->GetFeatureImageList();
  const long frame = (row - 1) / 2;
  if (row > 0 && frame >= static_cast<long>(frames.size())) return nullptr;
  r.row = row;
  // A missing frame or map gives an empty row.
  auto fill = [&r](const auto& list) {
    r.bits = 1;
    while ((size_t{1} << r.bits) < 2 * list.size()) ++r.bits;
    r.slots.assign(size_t{1} << r.bits, IndexPair{0, 0});
    const size_t mask = r.slots.size() - 1;
    unsigned long position = 0;
    for (const auto& p : list) {
      const unsigned long identity = identity_of(p.GetPtr());
      size_t k = slot_of(identity, r.bits);
      // Open addressing; a point listed twice keeps its first position.
      while (r.slots[k].identity != 0 && r.slots[k].identity != identity) k = (k + 1) & mask;
      if (identity != 0 && r.slots[k].identity == 0) r.slots[k] = {identity, position};
      ++position;
    }
  };
  r.slots.clear();
  if (row == 0) {
    const SharedPtr<FeatureMap> map = m_manager->GetFeatureMap();
    if (!map.IsNull()) fill(map->GetFPoint3DList());
  } else if (!frames[frame].IsNull()) {
    fill(row % 2 == 1 ? frames[frame]->GetFPointList() : frames[frame]->GetAnchor2DList());
  }
  return &r;
}

long DataBaseOut::GetIndex(long row, unsigned long identity) const {
  const IndexRow* r = FindRow(row);
  if (r == nullptr || r->slots.empty() || identity == 0) return -1;
  const size_t mask = r->slots.size() - 1;
  for (size_t k = slot_of(identity, r->bits);; k = (k + 1) & mask) {
    if (r->slots[k].identity == identity) return static_cast<long>(r->slots[k].position);
    if (r->slots[k].identity == 0) return -1;
  }
}

void DataBaseOut::StoreObject(const CameraTrackingManager& manager) {
  const std::vector<SharedPtr<FeatureImage>>& frames = manager.GetFeatureImageList();
  // Path only when it gives every frame its folder back: all named frames in the first frame's
  // folder, and that folder not the root. Otherwise the frames keep their full names.
  std::string path, file, folder;
  if (!frames.empty() && !frames.front().IsNull())
    util::SplitPath(frames.front()->GetFileName(), path, file);
  m_bare_file_names = !path.empty();
  for (const auto& frame : frames) {
    if (!m_bare_file_names) break;
    if (frame.IsNull() || frame->GetFileName().empty()) continue;
    util::SplitPath(frame->GetFileName(), folder, file);
    m_bare_file_names = folder == path;
  }
  if (m_bare_file_names) {
    PutStringField(0x33, "Path", path.c_str());
  }
  const ImageCache& cache = manager.GetImageCache();
  PutIntField(0x30, "TopFieldFirst", cache.GetTopFieldFirst() ? 1 : 0);
  PutIntField(0x31, "DeintMethod", cache.GetDeInterlacingMethod());
  PutID(0x32, "Frms");
  PutInt(manager.GetStartFrame());
  PutInt(manager.GetEndFrame());
  PutInt(manager.GetFrameStep());
  PutEndOfLine();
  // Without 3-D points nothing was solved and a reader has no reconstruction to leave frames out
  // of: no frame is marked.
  const SharedPtr<FeatureMap> solver = manager.GetFeatureMap();
  std::unordered_set<const FeatureImage*> solved;
  if (!solver.IsNull() && !solver->GetFPoint3DList().empty()) {
    for (const auto& f : solver->GetSolvedFImageList()) solved.insert(f.GetPtr());
    m_solved_frames = &solved;
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].IsNull()) continue;
    m_frame_pos = static_cast<long>(i);
    m_previous_frame = i > 0 ? frames[i - 1].GetPtr() : nullptr;
    m_links_outside = 0;
    Save(*frames[i]);
    if (m_links_outside > 0)
      logging::Message(logging::Warning,
                       "DataBaseOut::StoreObject: %ld links of frame %ld lead outside the next "
                       "frame of the list and are left out",
                       m_links_outside, static_cast<long>(i));
  }
  m_frame_pos = -1;
  m_previous_frame = nullptr;
  m_solved_frames = nullptr;
  const SharedPtr<FeatureMap> map = manager.GetFeatureMap();
  if (!map.IsNull()) Save(*map);
  const VertexObjectPool& pool = manager.GetVertexObjectPool();
  for (const PolygonMask& m : pool.GetPolygonMaskList()) Save(m);
  for (const LineStrip& l : pool.GetLineStripList()) Save(l);
  for (const FocalGizmo& g : pool.GetFocalGizmoList()) Save(g);
}

void DataBaseOut::StoreObject(const FeatureMap& map) {
  for (const auto& p : map.GetFPoint3DList())
    if (!p.IsNull()) Save(*p);
}

void DataBaseOut::StoreObject(const FeatureImage& frame) {
  const std::string& name = frame.GetFileName();
  if (!name.empty()) {
    std::string folder, file;
    if (m_bare_file_names) util::SplitPath(name, folder, file);
    PutStringField(0x23, "Filename", m_bare_file_names ? file.c_str() : name.c_str());
  }
  PutIntField(0x25, "FileIndex", frame.GetFileIndex());
  PutIntField(0x26, "Index", frame.GetIndex());
  // The frames of the reconstruction are not kept as a list: a frame it did not solve is marked,
  // so that a reopened partial solve is refined over its solved frames only.
  unsigned int flags = frame.GetBitMask() & ~FeatureImage::eUnsolved;
  if (m_solved_frames != nullptr && m_solved_frames->count(&frame) == 0)
    flags |= FeatureImage::eUnsolved;
  PutIntField(0x27, "Flgs", flags);
  StoreObject(frame.GetCamera());
  SavePoints(frame.GetFPointList());
  SavePoints(frame.GetAnchor2DList());
}

void DataBaseOut::StoreObject(const PerspectiveCamera& camera) {
  const long type = GetRDistFactorFunctionType(camera.RadialDistortionFactorFunction());
  // The fields by their text names, which also name a value the binary block cannot keep.
  const struct {
    const char* token;
    const vm::Vector3& v;
  } vectors[] = {
      {"CVec", camera.C()}, {"AVec", camera.A()}, {"HVec", camera.H()}, {"VVec", camera.V()}};
  const struct {
    const char* token;
    double v;
  } values[] = {{"PixelSizeX", camera.PixelSizeX()},
                {"PixelSizeY", camera.PixelSizeY()},
                {"RadDistK3", camera.RadialDistortionK3()},
                {"RadDistK5", camera.RadialDistortionK5()}};
  if (m_binary) {
    PutByte(0x50);
    for (const auto& f : vectors) {
      m_token = f.token;
      PutVector3(f.v);
    }
    PutBInt(static_cast<uint32_t>(camera.Width()));
    PutBInt(static_cast<uint32_t>(camera.Height()));
    for (const auto& f : values) {
      m_token = f.token;
      PutFloat(f.v);
    }
    PutBInt(type);
    return;
  }
  // Text mode: a field a line; the sizes get one blank more.
  for (const auto& f : vectors) {
    PutID(0, f.token);
    PutVector3(f.v);
    PutEndOfLine();
  }
  PutIntField(0, "Width ", camera.Width());
  PutIntField(0, "Height ", camera.Height());
  for (const auto& f : values) {
    PutID(0, f.token);
    PutAFloat(f.v);
    PutEndOfLine();
  }
  PutIntField(0, "RadDistType", type);
}

DataBaseOut::PointRecord DataBaseOut::ReadPoint(const FeaturePoint2D& point) {
  PointRecord r;
  r.x = point[0];
  r.y = point[1];
  r.flags = point.GetBitMask();
  r.cov[0] = point.GetCxx();
  r.cov[1] = point.GetCxy();
  r.cov[2] = point.GetCyy();
  r.anchor = point.GetBitMaskValue(FeaturePoint2D::eAnchor);
  // The point before it when that point's link, as the file stores it, leads here.
  const FeatureCorrespondence* before = point.GetPreviousCorrespondence().GetPtr();
  r.previous = before != nullptr ? before->GetFirstFPoint().GetPtr() : nullptr;
  if (r.previous != nullptr) {
    const FeatureCorrespondence* link = r.previous->GetNextCorrespondence().GetPtr();
    if (link == nullptr || link->GetSecondFPoint().GetPtr() != &point) r.previous = nullptr;
  }
  r.point3d = point.GetFeaturePoint3D().GetPtr();
  r.next = nullptr;
  r.support = 0;
  const FeatureCorrespondence* c = point.GetNextCorrespondence().GetPtr();
  const FeaturePoint2D* second = c != nullptr ? c->GetSecondFPoint().GetPtr() : nullptr;
  // Only a link its second point holds as its own: a reader refuses two links to one point.
  if (second != nullptr && second->GetFeatureImage() != nullptr &&
      second->GetPreviousCorrespondence().GetPtr() == c) {
    r.next = second;
    r.support = c->GetSupportMask();
  }
  return r;
}

void DataBaseOut::ResolveRefs(PointRecord& r) const {
  // A tracked point has the covariance of the point it was tracked from: it is written where the
  // track starts or changes it, and a reader passes it on along the links it reads (those into the
  // next frame of the file, between points of one kind).
  if (r.flags & FeaturePoint2D::eCoVarianceSet && r.previous != nullptr &&
      r.previous->GetFeatureImage() == m_previous_frame && m_previous_frame != nullptr &&
      r.previous->HasCoVariance() &&
      r.previous->GetBitMaskValue(FeaturePoint2D::eAnchor) == r.anchor)
    r.cov_stated = r.previous->GetCxx() != r.cov[0] || r.previous->GetCxy() != r.cov[1] ||
                   r.previous->GetCyy() != r.cov[2];
  r.index3d = r.point3d == nullptr ? -1 : GetIndex(0, identity_of(r.point3d));
  // Positions count in the frame that follows in the file: a link into any other frame would
  // come back as a link to a wrong point.
  r.next_index =
      r.next == nullptr || m_frame_pos < 0
          ? -1
          : GetIndex(2 * (m_frame_pos + 1) + 1 + (r.anchor ? 1 : 0), identity_of(r.next));
}

void DataBaseOut::SavePoints(const ListFeaturePoint2D& list) {
  // Points, their links and the linked points lie scattered over the heap. Reading a block of
  // points in a loop that does nothing else lets those memory reads overlap; writing each point
  // as it is read would wait for them one after another. The lookups overlap the same way.
  constexpr size_t kBlock = 64;
  PointRecord records[kBlock];
  for (size_t at = 0; at < list.size();) {
    size_t n = 0;
    for (; n < kBlock && at < list.size(); ++at)
      if (!list[at].IsNull()) records[n++] = ReadPoint(*list[at]);
    for (size_t k = 0; k < n; ++k) ResolveRefs(records[k]);
    for (size_t k = 0; k < n; ++k) SaveFrame(0x70, "FP2D", records[k]);
  }
}

void DataBaseOut::StoreObject(const FeaturePoint2D& point) {
  PointRecord r = ReadPoint(point);
  ResolveRefs(r);
  StoreObject(r);
}

void DataBaseOut::StoreObject(const PointRecord& r) {
  if (r.next != nullptr && r.next_index < 0) ++m_links_outside;
  const double xy[2] = {r.x, r.y};
  PutID(0x41, "Vec2");
  PutFloats(xy, 2);
  PutEndOfLine();
  if (r.index3d >= 0) {
    PutIntField(0x72, "FP3Di", r.index3d);
  }
  if (r.next_index >= 0) {
    PutIntField(0x74, "nFP2Di", r.next_index);
    PutIntField(0x75, "nFCSup", r.support);
  }
  if (r.flags != 0) {
    PutIntField(0x27, "Flgs", r.flags);
  }
  // The position's covariance weighs the point in the outlier tests and adjustments of a later
  // solve; it comes from the detector's image gradients and cannot be rebuilt from the file.
  if (r.flags & FeaturePoint2D::eCoVarianceSet && r.cov_stated) {
    const double cov[3] = {r.cov[0], r.cov[1], r.cov[2]};
    PutID(0x76, "Cov");
    PutFloats(cov, 3);
    PutEndOfLine();
  }
}

void DataBaseOut::StoreObject(const FeaturePoint3D& point) {
  if (point.GetName() != nullptr) {
    PutStringField(0x22, "Name", point.GetName());
  }
  PutID(0x42, "Vec3");
  PutVector3(point);
  PutEndOfLine();
  PutIntField(0x20, "Id", point.GetIdent());
  PutIntField(0x21, "CS", point.GetCoordSystemType());
  // Whether the frame the view shows observes the point is the view's state, set whenever it
  // draws: written, it would make a project's bytes depend on the last redraw.
  const unsigned int flags = point.GetBitMask() & ~Scene::kFP3DObserved;
  if (flags != 0) {
    PutIntField(0x27, "Flgs", flags);
  }
}

void DataBaseOut::PutVertexObject(const VertexObject& object, const vm::Vector4* colour) {
  if (colour != nullptr) {
    PutID(0x28, "Col");
    PutVector4(*colour);
    PutEndOfLine();
  }
  PutID(0x32, "Frms");
  PutInt(object.GetStartIndex());
  PutInt(object.GetEndIndex());
  PutEndOfLine();
  for (const Vertex& v : object.GetVertexList()) Save(v);
}

void DataBaseOut::PutName(const std::string& name) {
  if (name.empty()) return;
  PutStringField(0x22, "Name", name.c_str());
}

void DataBaseOut::StoreObject(const PolygonMask& mask) {
  if (mask.GetVertexList().size() <= 2) return;
  PutName(mask.GetName());
  PutIntField(0x92, "MProp", mask.GetFaceProperty());
  PutIntField(0x93, "MHTProp", mask.GetHeadTailBehaviour());
  PutVertexObject(mask, &mask.GetFaceColor());
}

void DataBaseOut::StoreObject(const LineStrip& strip) {
  if (strip.GetVertexList().size() <= 1) return;
  PutName(strip.GetName());
  PutVertexObject(strip, &strip.GetLineColor());
}

void DataBaseOut::StoreObject(const FocalGizmo& gizmo) {
  if (gizmo.GetVertexList().size() <= 11) return;
  PutName(gizmo.GetName());
  PutVertexObject(gizmo, nullptr);
}

void DataBaseOut::StoreObject(const Vertex& vertex) {
  const unsigned long n = vertex.GetNumTimeDataValues();
  if (n == 0) return;
  PutID(0x94, "Data");
  PutVectorSeparator();
  IncTabs();
  for (unsigned long i = 0; i < n; ++i) {
    long frame = 0;
    vm::Vector3 position;
    vertex.GetTimeDataValue(&frame, &position, i);
    if (m_binary) {
      PutByte(0x41);
      PutFloats(position.Data(), 2);
      PutBInt(frame);
      continue;
    }
    PutTabs();
    PutFloats(position.Data(), 2);
    PutByte(' ');
    PutAInt(frame);
    if (i + 1 < n) PutBytes(' ', ',');
    PutByte('\n');
  }
  DecTabs();
  PutTabs();
  PutVectorEndSeparator();
}
