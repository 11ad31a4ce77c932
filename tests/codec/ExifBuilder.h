#pragma once

// Builds EXIF blocks for the EXIF summary's tests and the fuzz seeds.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace exif_test {

// Builds an APP1 EXIF block (from the length field on) with TIFF directories in either byte order.
class ExifBuilder {
 public:
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> data;  // the value bytes; stored in the entry when at most 4
    int link = -1;              // directory index whose offset becomes the value (sub-directories)
  };
  struct Dir {
    std::vector<Entry> entries;
    int next = -1;          // directory index of the next-directory link
    int64_t next_raw = -1;  // raw next-directory offset, when set
  };

  explicit ExifBuilder(bool little = true) : m_little(little) {}

  int AddDir() {
    m_dirs.emplace_back();
    return int(m_dirs.size()) - 1;
  }
  Dir& dir(int i) { return m_dirs[i]; }

  std::vector<uint8_t> U16(std::initializer_list<unsigned> v) const {
    std::vector<uint8_t> out;
    for (unsigned x : v) Put(out, x, 2);
    return out;
  }
  std::vector<uint8_t> U32(uint32_t x) const {
    std::vector<uint8_t> out;
    Put(out, x, 4);
    return out;
  }
  std::vector<uint8_t> Rational(int32_t n, int32_t d) const {
    std::vector<uint8_t> out;
    Put(out, uint32_t(n), 4);
    Put(out, uint32_t(d), 4);
    return out;
  }
  static std::vector<uint8_t> Ascii(const std::string& s) { return {s.begin(), s.end() + 1}; }

  void Short(int d, uint16_t tag, std::initializer_list<unsigned> v) {
    m_dirs[d].entries.push_back({tag, 3, uint32_t(v.size()), U16(v)});
  }
  void Rat(int d, uint16_t tag, int32_t n, int32_t den, bool sign = false) {
    m_dirs[d].entries.push_back({tag, uint16_t(sign ? 10 : 5), 1, Rational(n, den)});
  }
  void Text(int d, uint16_t tag, const std::string& s) {
    m_dirs[d].entries.push_back({tag, 2, uint32_t(s.size() + 1), Ascii(s)});
  }
  void Link(int d, uint16_t tag, int target) {
    m_dirs[d].entries.push_back({tag, 4, 1, U32(0), target});
  }
  void Raw(int d, uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> data) {
    m_dirs[d].entries.push_back({tag, type, count, std::move(data)});
  }

  // The TIFF block (header at offset 0); `blob_at` receives the offset of each entry's out-of-line
  // data.
  std::vector<uint8_t> Tiff(std::vector<std::vector<size_t>>* value_pos = nullptr) const {
    std::vector<uint32_t> dir_off(m_dirs.size());
    uint32_t pos = 8;
    for (size_t i = 0; i < m_dirs.size(); ++i) {
      dir_off[i] = pos;
      pos += 2 + 12 * uint32_t(m_dirs[i].entries.size()) + 4;
    }
    std::vector<uint8_t> out;
    out.push_back(m_little ? 'I' : 'M');
    out.push_back(m_little ? 'I' : 'M');
    Put(out, 42, 2);
    Put(out, 8, 4);
    std::vector<uint8_t> tail;
    if (value_pos) value_pos->assign(m_dirs.size(), {});
    for (size_t i = 0; i < m_dirs.size(); ++i) {
      const Dir& d = m_dirs[i];
      Put(out, uint32_t(d.entries.size()), 2);
      for (const Entry& e : d.entries) {
        Put(out, e.tag, 2);
        Put(out, e.type, 2);
        Put(out, e.count, 4);
        if (e.link >= 0) {
          Put(out, dir_off[e.link], 4);
          if (value_pos) (*value_pos)[i].push_back(out.size() - 4);
        } else if (e.data.size() <= 4) {
          if (value_pos) (*value_pos)[i].push_back(out.size());
          std::vector<uint8_t> v = e.data;
          v.resize(4, 0);
          out.insert(out.end(), v.begin(), v.end());
        } else {
          const uint32_t off = pos + uint32_t(tail.size());
          if (value_pos) (*value_pos)[i].push_back(off);
          Put(out, off, 4);
          tail.insert(tail.end(), e.data.begin(), e.data.end());
        }
      }
      Put(out, d.next_raw >= 0 ? uint32_t(d.next_raw) : d.next >= 0 ? dir_off[d.next] : 0, 4);
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  }

  // APP1 segment data from the length field on: length, "Exif\0\0", TIFF block.
  std::vector<uint8_t> Segment() const {
    const std::vector<uint8_t> tiff = Tiff();
    const uint8_t head[] = {0, 0, 'E', 'x', 'i', 'f', 0, 0};
    std::vector<uint8_t> seg(sizeof head + tiff.size());
    std::copy(std::begin(head), std::end(head), seg.begin());
    std::copy(tiff.begin(), tiff.end(), seg.begin() + sizeof head);
    seg[0] = uint8_t(seg.size() >> 8);
    seg[1] = uint8_t(seg.size());
    return seg;
  }

 private:
  void Put(std::vector<uint8_t>& out, uint32_t v, int n) const {
    for (int i = 0; i < n; ++i)
      out.push_back(uint8_t(m_little ? v >> (8 * i) : v >> (8 * (n - 1 - i))));
  }

  bool m_little;
  std::vector<Dir> m_dirs;
};

// An EXIF segment of a Canon camera whose maker note holds shot information with ISO code 288
// (ISO 1600) and a camera-settings record too short to hold entry 16.
inline std::vector<uint8_t> CanonShotInfoSegment() {
  ExifBuilder b;
  const int ifd0 = b.AddDir(), note = b.AddDir();
  b.Text(ifd0, 0x010F, "Canon");
  b.Raw(note, 0x0004, 3, 3, b.U16({0, 0, 288}));
  b.Raw(note, 0x0001, 3, 16, std::vector<uint8_t>(32, 0x11));
  b.Link(ifd0, 0x927C, note);
  b.dir(ifd0).entries.back().type = 7;
  b.dir(ifd0).entries.back().count = 2 + 24 + 4;
  return b.Segment();
}

// An EXIF segment of a Nikon camera whose maker note ("Nikon\0", version 2.10, two zero bytes,
// then a TIFF block of its own) holds white balance AUTO1 and ISO 800.
inline std::vector<uint8_t> NikonMakerNoteSegment() {
  ExifBuilder note(false);
  const int nd = note.AddDir();
  note.Raw(nd, 0x0005, 2, 6, ExifBuilder::Ascii("AUTO1"));
  note.Short(nd, 0x0013, {0, 800});
  std::vector<uint8_t> maker = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
  const std::vector<uint8_t> inner = note.Tiff();
  maker.insert(maker.end(), inner.begin(), inner.end());

  ExifBuilder b;
  const int ifd0 = b.AddDir();
  b.Text(ifd0, 0x010F, "NIKON CORPORATION");
  b.Raw(ifd0, 0x927C, 7, uint32_t(maker.size()), maker);
  return b.Segment();
}

}  // namespace exif_test
