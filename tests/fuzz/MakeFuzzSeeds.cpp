// Writes the seed corpora of the fuzz targets: small files in the variants the codec tests make,
// through the project's writers and the tests' own encoders and builders.
// Usage: MakeFuzzSeeds <directory> [reproducers]   (one sub-directory per target)
// Files <Target>-<what> of the reproducers directory (inputs the targets once reported) join the
// seeds of their target as they are.

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "codec/CyuvEncoder.h"
#include "codec/DvWriter.h"
#include "codec/ExifBuilder.h"
#include "codec/GifTestWriter.h"
#include "codec/ImgWriter.h"
#include "codec/JpegTables.h"
#include "codec/JpegTestSupport.h"
#include "codec/PngTiffFixtures.h"

namespace {

using Bytes = std::string;

class Corpus {
 public:
  explicit Corpus(std::string dir) : m_dir(std::move(dir)) { mkdir(m_dir.c_str(), 0755); }

  // Adds `bytes` as seed `name` of `target`.
  void Add(const std::string& target, const std::string& name, const Bytes& bytes) {
    const std::string dir = m_dir + "/" + target;
    mkdir(dir.c_str(), 0755);
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    ++m_count;
  }
  // Adds a seed for a format target and, without a name prefix, for ReadImage.
  void AddFile(const std::string& target, const std::string& name, const Bytes& bytes) {
    Add(target, name, bytes);
    Add("ReadImageFuzz", name, std::string(1, '\0') + bytes);
  }
  int Count() const { return m_count; }
  const std::string& Dir() const { return m_dir; }

 private:
  std::string m_dir;
  int m_count = 0;
};

// The EXIF segments of the summary's tests: camera settings in IFD0 and its EXIF directory, and
// the Canon and Nikon maker notes, in both byte orders.
std::vector<Bytes> ExifSegments() {
  using exif_test::ExifBuilder;
  std::vector<Bytes> out;
  auto add = [&out](const std::vector<uint8_t>& seg) { out.emplace_back(seg.begin(), seg.end()); };
  for (bool little : {true, false}) {
    ExifBuilder b(little);
    const int ifd0 = b.AddDir(), exif = b.AddDir();
    b.Text(ifd0, 0x010F, "Canon");
    b.Text(ifd0, 0x0110, "Camera Model");
    b.Short(ifd0, 0x0112, {6});
    b.Link(ifd0, 0x8769, exif);
    b.Rat(exif, 0x829A, 1, 250);
    b.Rat(exif, 0x829D, 28, 10);
    b.Short(exif, 0x8822, {2});
    b.Short(exif, 0x8827, {400});
    b.Rat(exif, 0x9201, 8, 1, true);
    b.Rat(exif, 0x9204, -1, 3, true);
    b.Short(exif, 0x9209, {1});
    b.Rat(exif, 0x920A, 50, 1);
    b.Short(exif, 0xA405, {75});
    add(b.Segment());
  }
  {
    ExifBuilder b;
    const int ifd0 = b.AddDir(), note = b.AddDir();
    b.Text(ifd0, 0x010F, "Canon");
    b.Raw(note, 0x0004, 3, 3, b.U16({0, 0, 288}));
    b.Raw(note, 0x0001, 3, 16, std::vector<uint8_t>(32, 0x11));
    b.Link(ifd0, 0x927C, note);
    b.dir(ifd0).entries.back().type = 7;
    b.dir(ifd0).entries.back().count = 2 + 24 + 4;
    add(b.Segment());
  }
  add(exif_test::NikonMakerNoteSegment());
  return out;
}

void JpegSeeds(Corpus& c, const std::vector<Bytes>& exif) {
  using namespace jpeg_test;
  const Rgb small = Synthetic(21, 13), wide = Synthetic(40, 17, 3);
  int n = 0;
  const struct {
    int samp;
    const char* name;
  } samplings[] = {{TJSAMP_444, "444"},
                   {TJSAMP_422, "422"},
                   {TJSAMP_420, "420"},
                   {TJSAMP_440, "440"},
                   {TJSAMP_GRAY, "gray"}};
  for (const auto& s : samplings)
    for (int flags : {0, TJFLAG_PROGRESSIVE})
      for (int variant = 0; variant < 3; ++variant) {
        // Plain; restart markers every MCU and optimised tables; a wider image at low quality.
        const Bytes j = variant == 0 ? Encode(small, s.samp, 85, flags)
                        : variant == 1
                            ? Encode(small, s.samp, 95, flags, flags ? nullptr : "1B", true)
                            : Encode(wide, s.samp, 30, flags);
        if (j.empty()) continue;
        const std::string name = std::string("jpeg-") + s.name + (flags ? "-prog-" : "-base-") +
                                 std::to_string(variant) + ".jpg";
        c.AddFile("JpegFuzz", name, j);
        ++n;
        // Cut right after the first scan header: every block of the first MCU comes from past the
        // end of the data.
        const size_t sos = j.find("\xFF\xDA");
        if (sos != std::string::npos && sos + 4 <= j.size()) {
          const size_t header = sos + 2 + (size_t(uint8_t(j[sos + 2])) << 8 | uint8_t(j[sos + 3]));
          c.Add("JpegFuzz", "cut-after-sos-" + name, j.substr(0, header));
        }
      }
  // An EXIF block and two images in one stream (read on after the first).
  const Bytes base = Encode(small, TJSAMP_420, 80);
  for (size_t i = 0; i < exif.size(); ++i) {
    Bytes app1 = "\xFF\xE1" + exif[i];
    c.AddFile("JpegFuzz", "jpeg-exif-" + std::to_string(i) + ".jpg",
              base.substr(0, 2) + app1 + base.substr(2));
  }
  c.Add("JpegFuzz", "jpeg-two-images.jpg", base + Encode(wide, TJSAMP_GRAY, 60));
  // A hand-made progressive stream with refinement scans (the entropy tests' builder).
  JpegBuilder b;
  static const unsigned char bits[16] = {0, 0, 0, 16};
  static const unsigned char values[16] = {0x00, 0x10, 0x20, 0x01, 0x02, 0x03, 0x11, 0x12,
                                           0x13, 0x21, 0x22, 0x31, 0x41, 0xF0, 0xF1, 0x04};
  const JpegBuilder::Table dc = JpegBuilder::MakeTable(def_huff0_dc_bits, def_huff0_dc_idx);
  const JpegBuilder::Table ac = JpegBuilder::MakeTable(bits, values);
  b.Dqt(0, 2);
  b.Sof(0xC2, 24, 8, {{1, 0x11, 0}});
  b.Dht(0, 0, dc);
  b.Dht(1, 0, ac);
  b.Sos({{1, 0, 0}}, 0, 0, 0, 0);
  for (int d : {10, -30, 25}) b.Dc(dc, d);
  b.Sos({{1, 0, 0}}, 1, 5, 0, 1);
  b.Ac(ac, 0, 3);
  b.Eob(ac);
  b.Ac(ac, 1, -2);
  b.Eob(ac);
  b.Eob(ac);
  b.Sos({{1, 0, 0}}, 1, 5, 1, 0);
  b.Symbol(ac, 0x10);
  b.Bits(7, 3);
  b.Eoi();
  c.AddFile("JpegFuzz", "jpeg-refine.jpg", b.Bytes());
  // ffmpeg's and ImageMagick's files (tests/data/codec, jpeg-fixtures.txt): sampling factors with
  // a common divisor, 4:1:1, progressive files of every layout.
  const std::string dir = CAMSOLV_TEST_DATA "/codec/";
  std::ifstream list(dir + "jpeg-fixtures.txt");
  std::string file, format;
  while (list >> file >> format) {
    c.AddFile("JpegFuzz", file, CodecTestFiles::Read(dir + file));
    ++n;
  }
  std::printf("JpegFuzz: %d encoded and tool files and %zu with EXIF\n", n, exif.size());
}

void PngSeeds(Corpus& c, const std::string& tmp) {
  struct Variant {
    int color, depth;
    bool interlaced;
  };
  const Variant variants[] = {
      {PNG_COLOR_TYPE_GRAY, 1, false},       {PNG_COLOR_TYPE_GRAY, 4, true},
      {PNG_COLOR_TYPE_GRAY, 8, false},       {PNG_COLOR_TYPE_GRAY, 16, false},
      {PNG_COLOR_TYPE_RGB, 8, true},         {PNG_COLOR_TYPE_RGB, 16, false},
      {PNG_COLOR_TYPE_PALETTE, 2, false},    {PNG_COLOR_TYPE_PALETTE, 8, true},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false}, {PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
      {PNG_COLOR_TYPE_RGB_ALPHA, 16, true},
  };
  int i = 0;
  for (const Variant& v : variants) {
    fixtures::PngLayout layout;
    layout.width = 7;
    layout.height = 5;
    layout.color = v.color;
    layout.depth = v.depth;
    layout.interlaced = v.interlaced;
    if (v.color == PNG_COLOR_TYPE_PALETTE) {
      for (int k = 0; k < (1 << v.depth); ++k)
        layout.palette.push_back({png_byte(k * 37), png_byte(255 - k * 11), png_byte(k * 5)});
      layout.trns = {0, 128};
    }
    layout.idat_size = 24;  // several IDAT chunks
    std::vector<uint16_t> samples(size_t(layout.width) * layout.height *
                                  size_t(fixtures::png_channels(v.color)));
    for (size_t k = 0; k < samples.size(); ++k)
      samples[k] = uint16_t((k * 2654435761u >> 7) & ((1u << v.depth) - 1));
    const std::vector<unsigned char> png = fixtures::encode_png(layout, samples);
    const Bytes bytes(png.begin(), png.end());
    c.Add("PngReaderFuzz", "png-" + std::to_string(i), bytes.substr(8));
    c.Add("ReadImageFuzz", "png-" + std::to_string(i), std::string(1, '\0') + bytes);
    ++i;
  }
  // The project's own PNG writer.
  Simgfd s{};
  const std::string path = tmp + "/written.png";
  if (img_open_write(&s, path.c_str(), kImgWritePng, 9, 4, 8) == 0) {
    std::vector<unsigned> line(9);
    for (unsigned y = 0; y < 4; ++y) {
      for (unsigned x = 0; x < 9; ++x) line[x] = 0x10203u * (x + 7 * y);
      img_write_rgb32_line(line.data(), &s);
    }
    img_close(&s);
    const Bytes bytes = CodecTestFiles::Read(path);
    c.Add("PngReaderFuzz", "png-written", bytes.substr(8));
  }
  std::remove(path.c_str());
}

void TiffSeeds(Corpus& c, const std::string& tmp) {
  struct Variant {
    uint16_t spp, bps, photometric, orientation;
    bool alpha, palette;
  };
  const Variant variants[] = {
      {1, 8, PHOTOMETRIC_MINISBLACK, ORIENTATION_TOPLEFT, false, false},
      {1, 16, PHOTOMETRIC_MINISWHITE, ORIENTATION_BOTLEFT, false, false},
      {1, 1, PHOTOMETRIC_MINISBLACK, ORIENTATION_TOPLEFT, false, false},
      {3, 8, PHOTOMETRIC_RGB, ORIENTATION_TOPLEFT, false, false},
      {3, 16, PHOTOMETRIC_RGB, ORIENTATION_BOTLEFT, false, false},
      {4, 8, PHOTOMETRIC_RGB, ORIENTATION_TOPLEFT, true, false},
      {1, 4, PHOTOMETRIC_PALETTE, ORIENTATION_TOPLEFT, false, true},
      {1, 8, PHOTOMETRIC_PALETTE, ORIENTATION_TOPLEFT, false, true},
  };
  int i = 0;
  for (const Variant& v : variants) {
    fixtures::TiffLayout layout;
    layout.width = 6;
    layout.height = 4;
    layout.samples_per_pixel = v.spp;
    layout.bits_per_sample = v.bps;
    layout.photometric = v.photometric;
    layout.orientation = v.orientation;
    layout.associated_alpha = v.alpha;
    if (v.palette)
      for (int k = 0; k < 3 << v.bps; ++k) layout.colormap.push_back(uint16_t(k * 4099));
    std::vector<uint16_t> samples(size_t(layout.width) * layout.height * v.spp);
    for (size_t k = 0; k < samples.size(); ++k)
      samples[k] = uint16_t((k * 40503u) & ((1u << v.bps) - 1));
    const std::string path = tmp + "/seed.tif";
    fixtures::write_tiff(path, layout, samples);
    const Bytes bytes = CodecTestFiles::Read(path);
    std::remove(path.c_str());
    c.AddFile("TiffReaderFuzz", "tiff-" + std::to_string(i++), bytes);
  }
}

void PnmSeeds(Corpus& c, const std::string& tmp) {
  // The reader tests' variants, plain and raw.
  const Bytes hand[] = {
      "P5 2 2 255\n\x01\x02\x03\xff",
      Bytes("P5 2 1 256\n\x12\x34\x01\x00", 15),
      "P6 1 2 255\n\x11\x22\x33\x44\x55\x66",
      "P6 1 1 65535\n\xAB\x01\xCD\x02\xEF\x03",
      Bytes("P4\n10 2\n\xA5\xC0\x00\x40", 12),
      "P1\n4 1\n0101",
      "P1 3 1\n0 x 1#0",
      "P2 4 1 15\n0 5 10 15\n",
      "P2 2 1 255\n256 257\n",
      "P2 3 1 255\n1#2 3\n",
      "P3 2 1 255\n1 2 3\n4 5 6\n",
      "P2 2 1 65535\n65535 256\n",
      "P3 1 1 65535\n43777 52482 61187\n",
      "P5\n# by hand\n2 1 255\n\x01\x02",
      "P5 2#a\r#b\n1 # c\n255\n\x01\x02",
  };
  int i = 0;
  for (const Bytes& b : hand) c.Add("PnmReaderFuzz", "pnm-" + std::to_string(i++), b);
  // The project's PNM writer, grey and colour; two images in one file (read on).
  Bytes both;
  for (long bits : {8, 24}) {
    Simgfd s{};
    const std::string path = tmp + "/written.pnm";
    if (img_open_write(&s, path.c_str(), kImgWritePnm, 11, 3, bits) != 0) continue;
    std::vector<unsigned> line(11);
    for (unsigned y = 0; y < 3; ++y) {
      for (unsigned x = 0; x < 11; ++x) line[x] = 0x030507u * (x + 11 * y);
      img_write_rgb32_line(line.data(), &s);
    }
    img_close(&s);
    const Bytes bytes = CodecTestFiles::Read(path);
    std::remove(path.c_str());
    c.AddFile("PnmReaderFuzz", "pnm-written-" + std::to_string(bits), bytes);
    both += bytes;
  }
  c.Add("PnmReaderFuzz", "pnm-two-images", both);
}

void Yuv4mpegSeeds(Corpus& c) {
  const struct {
    const char* tags;
    unsigned cw_div, ch_div, planes;  // chroma sub-sampling; planes 1, 3 or 4
  } modes[] = {{"", 2, 2, 3},           {" C420jpeg It", 2, 2, 3}, {" C420paldv", 2, 2, 3},
               {" C411", 4, 1, 3},      {" C422 Ib", 2, 1, 3},     {" C444 F25:1 A1:1", 1, 1, 3},
               {" C444alpha", 1, 1, 4}, {" Cmono", 1, 1, 1}};
  int i = 0;
  for (const auto& m : modes)
    for (unsigned w : {16u, 17u}) {
      const unsigned h = w == 16 ? 8 : 9;
      Bytes bytes = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + m.tags + "\n";
      const unsigned cw = (w + m.cw_div - 1) / m.cw_div, ch = (h + m.ch_div - 1) / m.ch_div;
      for (int f = 0; f < 3; ++f) {
        bytes += f == 1 ? "FRAME Ixyz\n" : "FRAME\n";
        for (unsigned k = 0; k < w * h; ++k) bytes += char(17 + 23 * f + 3 * k);
        for (unsigned p = 1; p < m.planes; ++p)
          for (unsigned k = 0; k < (p == 3 ? w * h : cw * ch); ++k)
            bytes += char(40 * p + 29 * f + 5 * k);
      }
      const std::string name = "y4m-" + std::to_string(i++);
      c.Add("Yuv4mpegReaderFuzz", name, std::string(1, char(i % 4)) + bytes);
      c.Add("ReadImageFuzz", name, std::string(1, char(0x40 | 5)) + bytes);  // "yuv:" and ":1"
    }
}

// The reader tests' encoder: every chroma type in both byte orders and with both block choices, at
// sizes that reach odd line ends and a second 4:2:0 group; three images in one stream.
void CyuvSeeds(Corpus& c) {
  using namespace cyuv_test;
  const auto sample = [](int p, uint32_t x, uint32_t y) {
    const uint32_t noise = ((x * 73856093u) ^ (y * 19349663u) ^ uint32_t(p) * 83492791u) >> 27;
    return uint8_t(60 * p + 5 * x + 3 * y + ((x / 4 + y / 2) % 3 == 0 ? noise : 0));
  };
  int n = 0;
  Bytes stream;
  for (int type : {k420, k422, k444})
    for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{1, 1}, {17, 13}, {9, 6}})
      for (auto policy : {CyuvEncoder::kCheapest, CyuvEncoder::kRotate}) {
        const std::vector<uint32_t> words =
            CyuvEncoder(policy).Encode(CyuvPlanes::Make(type, w, h, sample));
        for (bool big : {false, true}) {
          const Bytes bytes = FileBytes(words, big);
          c.AddFile("CyuvReaderFuzz", "cyuv-" + std::to_string(n++), bytes);
          if (w == 9 && policy == CyuvEncoder::kRotate && !big) stream += bytes;
        }
      }
  c.Add("CyuvReaderFuzz", "cyuv-three-images", stream);
}

// DV: segments and frames of the ffmpeg fixtures (every ninth segment, so that 2-4-8 blocks and
// both spare-bit passes are among them) and the reader tests' hand-built segments.
void DvSeeds(Corpus& c) {
  const std::string dir = CAMSOLV_TEST_DATA "/codec/";
  const struct {
    const char* name;
    bool ntsc;
  } files[] = {
      {"dv-pal", false}, {"dv-pal-ildct", false}, {"dv-ntsc", true}, {"dv-ntsc-ildct", true}};
  for (const auto& f : files) {
    const Bytes dv = CodecTestFiles::Read(dir + f.name + ".dv");
    const size_t frame = f.ntsc ? 120000 : 144000;
    if (dv.size() < frame) continue;
    const Bytes first(dv, 0, frame);
    c.Add("DvFrameFuzz", std::string(f.name) + "-frame", char(f.ntsc ? 1 : 0) + first);
    c.Add("DvFrameFuzz", std::string(f.name) + "-short",
          char(f.ntsc ? 1 : 0) + first.substr(0, 30000));
    c.Add("ReadImageFuzz", std::string(f.name) + "-frame", char(f.ntsc ? 14 : 13) + first);
    for (size_t at = 0, n = 0; at + kDvSequenceBytes <= dv.size(); at += kDvSequenceBytes) {
      for (int k = n % 9; k < 27; k += 9, ++n) {
        const size_t seg = at + 560 + 1280 * size_t(k / 3) + 400 * size_t(k % 3);
        c.Add("DvSegmentFuzz", std::string(f.name) + "-" + std::to_string(n), dv.substr(seg, 400));
      }
    }
  }
  using namespace dv_test;
  Segment lend;
  lend.Block(0, 0, 0, Repeat(kOnePlus, 33) + "0");
  lend.Block(0, 1, 0, Repeat(kOnePlus, 32) + kEob);
  lend.Block(0, 2, 0, kEob + "100" + kEob + "100" + kEob);
  lend.Block(1, 0, 0, Repeat(kOnePlus, 33) + "0");
  for (int k = 1; k < 4; ++k) lend.Block(1, k, 0, Repeat(kOnePlus, 32) + kEob);
  for (int k = 4; k < 6; ++k) lend.Block(1, k, 0, kTwoPlus + Repeat(kOnePlus, 20) + kEob);
  Segment damaged;
  damaged.Block(2, 3, 0, kRunPast);
  c.Add("DvSegmentFuzz", "built-lend", Bytes(lend.bytes.begin(), lend.bytes.end()));
  c.Add("DvSegmentFuzz", "built-damaged", Bytes(damaged.bytes.begin(), damaged.bytes.end()));
}

void MultiFormatImageSeeds(Corpus& c) {
  for (unsigned type = 0; type <= 16; ++type) {
    Bytes b;
    for (unsigned round = 0; round < 2; ++round) {
      const unsigned w = round ? 9 : 16, h = round ? 5 : 4;
      b += {char(w),
            0,
            char(h),
            0,
            char(type),
            char((type + round) % 5),
            char(3 + round * 5),
            char(0x0F * (type % 8))};
    }
    for (int k = 0; k < 96; ++k) b += char(k * 37 + type);
    c.Add("MultiFormatImageFuzz", "mfi-" + std::to_string(type), b);
  }
}

// Small projects in both modes: two frames of the dummy loader (no image files needed) with a
// track (its first point with a covariance), an anchor, a 3-D point, a mask and an Obj3D chunk of
// one mesh root; the text one also holds textured meshes, and a third text one every user shape
// instead.
void ProjectSeeds(Corpus& corpus) {
  // The loader's seeds are the round trip's too.
  struct {
    Corpus& corpus;
    void Add(const std::string&, const std::string& name, const Bytes& bytes) {
      corpus.Add("ProjectFuzz", name, bytes);
      corpus.Add("ProjectRoundTripFuzz", name, bytes);
    }
  } c{corpus};
  const Bytes camera =
      "CVec 0 0 0\nAVec 0 0 1\nHVec 720 0 0\nVVec 0 576 0\nWidth  720\nHeight  576\n"
      "PixelSizeX 0.1000\nPixelSizeY 0.1000\nRadDistK3 1e-05\nRadDistK5 0\nRadDistType 1\n";
  const Bytes text_head =
      "MKRP\nVersion 1.0\nMode ascii\nMKR {\nCTrackMgr {\n\tPath \"/seq\"\n\tTopFieldFirst 1\n"
      "\tDeintMethod 0\n\tFrms 0 1 1\n\tFImage {\n\t\tFilename \"a0.dummy\"\n\t\tFileIndex 0\n"
      "\t\tIndex 0\n\t\tFlgs 0\n" +
      camera +
      "\t\tFP2D {\n\t\t\tVec2 1.5000000 2\n\t\t\tFP3Di 0\n\t\t\tnFP2Di 0\n\t\t\tnFCSup 65\n"
      "\t\t\tFlgs 6\n\t\t\tCov 0.0100 -0.002500 0.0200\n\t\t}\n\t\tFP2D {\n\t\t\tVec2 3 4\n"
      "\t\t\tnFP2Di 0\n\t\t\tnFCSup 1\n"
      "\t\t\tFlgs 64\n\t\t}\n\t}\n\tFImage {\n\t\tFilename \"a1.dummy\"\n\t\tFileIndex 1\n"
      "\t\tIndex 1\n\t\tFlgs 0\n" +
      camera +
      "\t\tFP2D {\n\t\t\tVec2 2 3\n\t\t\tFP3Di 0\n\t\t}\n\t\tFP2D {\n\t\t\tVec2 4 5\n"
      "\t\t\tFlgs 64\n\t\t}\n\t}\n\tFMapSphere {\n\t\tFP3D {\n\t\t\tName \"p\"\n"
      "\t\t\tVec3 1 2 3\n\t\t\tId 0\n\t\t\tCS 1\n\t\t}\n\t}\n\tPMask {\n\t\tName \"m\"\n"
      "\t\tMProp 3\n\t\tMHTProp 1\n\t\tCol 0.2500 0.5000 0.7500 0.5000\n\t\tFrms 0 1\n"
      "\t\tVert {\n\t\t\tData [\n\t\t\t\t 1 2  0 ,\n\t\t\t\t 3 4  1\n\t\t\t]\n\t\t}\n"
      "\t\tVert {\n\t\t}\n\t\tVert {\n\t\t}\n\t}\n\tLineStrip {\n\t}\n}\n";
  const Bytes text_objects =
      "Obj3D {\n 54\n"
      "00100001000000130000000100000000000000013F8000000000000000000000\n"
      "00000000000000003F800000000000000000000000000000000000003F800000\n"
      "00000000000300036873654D6F6F72200000007400010007000000020003000A\n"
      "3F80000040000000404000000003000AC080000040B000003DCCCCCD00100001\n"
      "000000130000000000000000000000003F800000000000000000000000000000\n"
      "000000003F800000000000000000000000000000000000003F80000000000000\n"
      "00010007000000010003000A40E000004100000041100000"
      // A mesh root with a textured polygon mesh below it, then a textured triangle mesh.
      "Obj3D {\n 101\n"
      "00100001000000130000000000000000000000013F8000000000000000000000\n"
      "00000000000000003F800000000000000000000000000000000000003F800000\n"
      "0000000000010007000000040003000ABF800000BF800000000000000003000A\n"
      "3F800000BF800000000000000003000A3F8000003F800000000000000003000A\n"
      "BF8000003F800000000000000010000100000015000000000000000000000000\n"
      "3F800000000000000000000000000000000000003F8000000000000000000000\n"
      "00000000000000003F8000000000000000020002FF80C0400000000200010007\n"
      "0000000000030005000000040000000200000002000200090000000000000000\n"
      "000200093F80000000000000000200093F8000003F8000000002000900000000\n"
      "3F8000000000000400000004FFFF0000FF00FF00FF0000FFFFFFFFFF000B000D\n"
      "0000000000000004000000000000000000000001000000020000000300000000\n"
      "0000000100000002000000030009000D80FF0000000000030000000100000000\n"
      "0000000200000003000000000000000200000003"
      "Obj3D {\n 72\n"
      "00100001000000140000000000000000000000003F8000000000000000000000\n"
      "00000000000000003F800000000000000000000000000000000000003F800000\n"
      "000000000002000200FFFFFF0000000200010007000000040003000ABF800000\n"
      "BF8000003F8000000003000A3F800000BF8000003F8000000003000A3F800000\n"
      "3F8000003F8000000003000ABF8000003F8000003F8000000003000500000004\n"
      "0000000200000001000200090000000000000000000200093F80000000000000\n"
      "000200093F8000003F80000000020009000000003F8000000000000400000002\n"
      "FF102030FFC0B0A00006000B0000000000000001000000020000000000000001\n"
      "000000020006000B000000020000000300000000000000020000000300000000}\n}\n";
  c.Add("ProjectFuzz", "project-text", text_head + text_objects);
  // The round trip's find: a field this version does not know (passed over with a note) and a
  // polygon face of one corner in a chunk of four corners' length. A save wrote that face
  // shorter than a reader takes one, and the saved project did not open.
  Bytes short_face = text_head + text_objects;
  short_face.replace(short_face.find("\tDeintMethod 0\n"), 0, "\tFutureField 7\n");
  const Bytes four = "0000000000000004000000000000000000000001";
  short_face.replace(short_face.find(four), four.size(),
                     "0000000000000001000000000000000000000001");
  c.Add("ProjectFuzz", "project-short-face", short_face);
  // One of each user shape, a named sphere below the torus.
  c.Add("ProjectFuzz", "project-shapes",
        text_head +
            "Obj3D {\n 24\n"
            "001000010000000C0000000000000000000000003F8000000000000000000000\n"
            "C0000000000000003F800000000000003F80000000000000000000003F800000\n"
            "0000000000060002FF80C0FF00000003BF000000BECCCCCD3F0000003ECCCCCD"
            "Obj3D {\n 25\n"
            "001000010000000E0000000000000000000000003F8000000000000000000000\n"
            "00000000000000003F800000000000003F80000000000000000000003F800000\n"
            "0000000000070002FFFFA040BECCCCCDBECCCCCDBECCCCCD3ECCCCCD3ECCCCCD\n"
            "3ECCCCCD"
            "Obj3D {\n 23\n"
            "001000010000000F0000000000000000000000003F8000000000000000000000\n"
            "40000000000000003F800000000000003F80000000000000000000003F800000\n"
            "0000000000050002FF40FF80000000020000000C3ECCCCCD3F4CCCCD"
            "Obj3D {\n 22\n"
            "00100001000000100000000000000000000000003F8000000000000000000000\n"
            "C0000000000000003F80000000000000BF80000000000000000000003F800000\n"
            "000000000004000280FF404000000004000000143E99999A"
            "Obj3D {\n 21\n"
            "00100001000000110000000000000000000000003F8000000000000000000000\n"
            "00000000000000003F80000000000000BF80000000000000000000003F800000\n"
            "0000000000030002FFC0C0C0000000023F000000"
            "Obj3D {\n 48\n"
            "00100001000000120000000000000000000000013F8000000000000000000000\n"
            "40000000000000003F80000000000000BF80000000000000000000003F800000\n"
            "0000000000040002FFC080FF00000010000000083E4CCCCD0010000100000011\n"
            "0000000100000000000000003F80000000000000000000000000000000000000\n"
            "3F800000000000000000000000000000000000003F8000000000000000040003\n"
            "656E6E6970732072657265680000000000030002FFC0C0C0000000013E99999A"
            "}\n}\n");
  // Refused at their line: a damaged real number (a digit become a letter) and a frame of width 0.
  const auto damaged = [&text_head](const Bytes& from, const Bytes& to) {
    Bytes b = text_head;
    b.replace(b.find(from), from.size(), to);
    return b + "}\n";
  };
  c.Add("ProjectFuzz", "project-damaged-real", damaged("HVec 720 0 0", "HVec 62x1.86820 0 0"));
  c.Add("ProjectFuzz", "project-zero-width", damaged("Width  720", "Width  0"));
  // Binary: ids and varints as byte values, names as text with their NUL.
  Bytes bin = "MKRP\nVersion 1.0\nMode binary\nEndian big\n";
  auto bytes = [&bin](std::initializer_list<int> values) {
    for (int v : values) bin += static_cast<char>(v);
  };
  auto text = [&bin](const char* s) { bin.append(s, std::strlen(s) + 1); };
  const std::initializer_list<int> point = {0x41, 0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0x40};
  // A 720 x 576 camera: C, A, H, V, width, height, pixel sizes 0.1, k3 and k5 0, type 1.
  const std::initializer_list<int> bin_camera = {
      0x50, 0,    0,    0,    0,    0, 0, 0,    0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0,    0, 0, 0,    0,    0x80, 0x3F, 0,    0,    0x34,
      0x44, 0,    0,    0,    0,    0, 0, 0,    0,    0,    0,    0,    0,    0,
      0,    0x10, 0x44, 0,    0,    0, 0, 0x41, 0x16, 0x01, 0x12, 0xCD, 0xCC, 0xCC,
      0x3D, 0xCD, 0xCC, 0xCC, 0x3D, 0, 0, 0,    0,    0,    0,    0,    0,    0x04};
  bytes({0x08, 0x10, 0x60, 0x10, 0x33});
  text("/seq");
  bytes({0x30, 0x04, 0x31, 0x00, 0x32, 0x00, 0x04, 0x04, 0x63, 0x10, 0x23});
  text("a0.dummy");
  bytes({0x25, 0x00, 0x26, 0x00, 0x27, 0x00});
  bytes(bin_camera);
  bytes({0x70, 0x10});
  bytes(point);
  // FP3Di 0, nFP2Di 0, nFCSup 65, Flgs 6, Cov (0.01, 0, 0.02).
  bytes({0x72, 0x00, 0x74, 0x00, 0x75, 0x05, 0x02, 0x27, 0x18, 0x76, 0x0A, 0xD7, 0x23, 0x3C, 0,
         0,    0,    0,    0x0A, 0xD7, 0xA3, 0x3C, 0x11, 0x11, 0x63, 0x10, 0x23});
  text("a1.dummy");
  bytes({0x25, 0x04, 0x26, 0x04, 0x27, 0x00});
  bytes(bin_camera);
  bytes({0x70, 0x10});
  bytes(point);
  bytes({0x72, 0x00, 0x11, 0x11, 0x62, 0x10, 0x71, 0x10, 0x22});
  text("p");
  bytes({0x42, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40, 0x20, 0x00, 0x21, 0x04, 0x11,
         0x11});
  bytes({0x90, 0x10, 0x22});
  text("m");
  // MProp 3, MHTProp 1, Col (0.25, 0.5, 0.75, 0.5).
  bytes({0x92, 0x0C, 0x93, 0x04, 0x28, 0,    0, 0x80, 0x3E, 0,   0,
         0,    0x3F, 0,    0,    0x40, 0x3F, 0, 0,    0,    0x3F});
  bytes({0x32, 0x00, 0x04, 0x91, 0x10, 0x94, 0x13});
  bytes(point);
  // The vertex's frame 0, then two vertices without keys (a mask has three at least).
  bytes({0x00, 0x14, 0x11, 0x91, 0x10, 0x11, 0x91, 0x10, 0x11, 0x11, 0x11, 0x11, 0x11});
  c.Add("ProjectFuzz", "project-binary", bin);
}

// Track files: two frames linked both ways round, four frames with a gap in the links, and a first
// block followed by a line of six numbers.
void TrackFileSeeds(Corpus& c) {
  c.Add("TrackFileFuzz", "tracks-two-frames",
        "0 10.5 20 -1 0 -1 1\n1 30 40 -1 0 -1 0\n0 11 21 1 1 0 1\n1 31 41 0 1 0 0\n");
  c.Add("TrackFileFuzz", "tracks-four-frames",
        "0 1 1 -1 0 -1 1\n1 2 2 -1 0 -1 1\n0 1 1 1 1 0 1\n1 2 2 0 1 0 1\n2 3 3 -1 1 0 1\n"
        "0 1 1 2 2 1 1\n0 1 1 0 3 2 1\n1 5 5 -1 3 2 0\n0 2 2 1 4 3 1\n");
  c.Add("TrackFileFuzz", "tracks-cut", "0 1 1 -1 0 -1 1\n0 2 2 0 1\n0 3 3 0 2 1 1\n");
}

// The still-image readers: the files the common tools wrote (tests/data/codec, fixtures.txt) and
// hand-made corner cases the tools do not write.
void StillImageSeeds(Corpus& c) {
  const std::string dir = CAMSOLV_TEST_DATA "/codec/";
  std::ifstream list(dir + "fixtures.txt");
  std::string line;
  int n = 0;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string file;
    if (!(fields >> file)) continue;
    const Bytes bytes = CodecTestFiles::Read(dir + file);
    const std::string kind = file.substr(0, 3);
    if (kind == "tga") c.AddFile("TgaReaderFuzz", file, bytes);
    if (kind == "bmp") c.AddFile("BmpReaderFuzz", file, bytes);
    if (kind == "gif") c.AddFile("GifReaderFuzz", file, bytes);
    if (kind == "dpx" || kind == "cin") {
      c.Add("DpxReaderFuzz", file, std::string(1, kind == "cin" ? '\1' : '\0') + bytes);
      c.Add("ReadImageFuzz", file, std::string(1, '\0') + bytes);
    }
    ++n;
  }
  auto le = [](Bytes& b, uint64_t v, int k) {
    for (int i = 0; i < k; ++i) b += char(v >> (8 * i));
  };
  auto be = [](Bytes& b, uint64_t v, int k) {
    for (int i = k - 1; i >= 0; --i) b += char(v >> (8 * i));
  };
  // TGA: run-length packets across line ends, a colour map from entry 2, 16-bit pixels.
  {
    Bytes t = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 3, 0, 24, 0x20};
    t += Bytes{char(0x86), 1, 2, 3, 4, 10, 20, 30, 40, 50, 60, 70, 80, 90, char(0x81), 9, 9, 9};
    c.Add("TgaReaderFuzz", "tga-rle-across-lines", t);
    Bytes m = {1, 1, 9, 2, 0, 4, 0, 24, 0, 0, 0, 0, 4, 0, 2, 0, 8, 0, 'x'};
    for (int i = 0; i < 12; ++i) m += char(i * 20);
    m += Bytes{char(0x83), 2, 1, 3};
    c.Add("TgaReaderFuzz", "tga-cmap-rle-first-2", m);
    Bytes s = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 1, 0, 16, 0x10};
    s += Bytes{char(0xFF), char(0xFF), 0x1F, 0, 0, char(0x7C)};
    c.Add("TgaReaderFuzz", "tga-16-right-to-left", s);
  }
  // BMP: run-length 8 and 4-bit lines with deltas, absolute runs and an early end of bitmap.
  for (int bits : {8, 4}) {
    Bytes b = "BM";
    le(b, 0, 8);
    le(b, 54 + 64, 4);
    le(b, 40, 4);
    le(b, 8, 4);
    le(b, 4, 4);
    le(b, 1, 2);
    le(b, uint64_t(bits), 2);
    le(b, bits == 8 ? 1 : 2, 4);
    b.resize(54, '\0');
    for (int i = 0; i < 16; ++i) le(b, 0x00110A05u * uint32_t(i), 4);
    b += Bytes{3, 0x12, 0, 2, 2, 1, 3, 0x21, 0, 0, 0, 3, 0x12, 0x30, 0, 0, 0, 0, 8, 5, 0, 1};
    c.AddFile("BmpReaderFuzz", "bmp-rle" + std::to_string(bits) + "-escapes", b);
  }
  {
    Bytes b = "BM";
    le(b, 0, 8);
    le(b, 14 + 124, 4);
    le(b, 124, 4);
    le(b, 3, 4);
    le(b, uint64_t(-2) & 0xFFFFFFFFu, 4);
    le(b, 1, 2);
    le(b, 16, 2);
    le(b, 3, 4);
    b.resize(54, '\0');
    for (uint32_t m : {0x7C00u, 0x03E0u, 0x001Fu, 0x8000u}) le(b, m, 4);
    b.resize(14 + 124, '\0');
    b += Bytes{1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    c.AddFile("BmpReaderFuzz", "bmp-v5-555-top-down", b);
  }
  // GIF: the next-code case, a mid-stream clear, interlacing, small sub-blocks, a local table,
  // an early end code.
  {
    using namespace gif_test;
    const std::vector<uint32_t> t4 = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};
    CodeWriter w(2);
    for (int code : {4, 1, 6, 7, 2, 9, 4, 3, 3, 6, 5}) w.Code(code);
    Image im;
    im.width = 5;
    im.height = 3;
    im.min_size = 2;
    im.data = w.Data();
    im.block = 3;
    c.AddFile("GifReaderFuzz", "gif-lzw-corners", File({im}, t4));
    std::vector<int> idx;
    for (int i = 0; i < 60; ++i) idx.push_back(i * 7 % 256);
    Image il;
    il.width = 6;
    il.height = 10;
    il.interlaced = true;
    il.data = RootCodes(idx, 8);
    il.local = t4;
    c.AddFile("GifReaderFuzz", "gif-interlaced-local",
              File({il, im}, t4, Bytes("\x21\xF9\x04\x01\x00\x00\x02\x00", 8)));
  }
  // DPX 4:2:2 in both byte orders, 8 and 10 bits, odd widths; a frame suffix.
  for (int big = 0; big < 2; ++big)
    for (int bits : {8, 10}) {
      Bytes d(2048, '\0');
      auto put = [&](size_t at, uint64_t v, int k) {
        Bytes x;
        big ? be(x, v, k) : le(x, v, k);
        d.replace(at, size_t(k), x);
      };
      d.replace(0, 4, big ? "SDPX" : "XPDS");
      put(4, 2048, 4);
      put(768, 1, 2);
      put(772, 7, 4);
      put(776, 2, 4);
      d[800] = 100;
      d[803] = char(bits);
      put(804, 1, 2);
      for (int i = 0; i < 48; ++i) d += char(60 + i * 3);
      const std::string name = "dpx-422-" + std::to_string(bits) + (big ? "-be" : "-le");
      c.Add("DpxReaderFuzz", name, std::string(1, '\0') + d);
      c.Add("DpxReaderFuzz", name + "-frame-1", std::string(1, '\2') + d + d);
    }
  // PM: grey bytes and words, colour integers, both byte orders.
  for (int little = 0; little < 2; ++little)
    for (uint32_t format : {0x8001u, 0x8002u, 0x8004u}) {
      Bytes p;
      const uint32_t planes = format == 0x8004u ? 3 : 1;
      for (uint32_t v : {planes, 3u, 5u, 1u, format, 4u}) little ? le(p, v, 4) : be(p, v, 4);
      for (uint32_t i = 0; i < 3 * 5 * planes * (format & 15); ++i) p += char(i * 13);
      const std::string name = "pm-" + std::to_string(format & 15) + (little ? "-le" : "-be");
      c.Add("PmReaderFuzz", name, std::string(1, char(little)) + p);
      c.Add("ReadImageFuzz", name, std::string(1, '\0') + (little ? "WEIV" : "VIEW") + p);
    }
  std::printf("still images: %d tool fixtures and hand-made files\n", n);
}

void ReproducerSeeds(Corpus& c, const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    const size_t dash = name.find('-');
    if (name[0] == '.' || dash == std::string::npos) continue;
    c.Add(name.substr(0, dash), name, CodecTestFiles::Read(dir + "/" + name));
  }
  closedir(d);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <directory> [reproducers]\n", argv[0]);
    return 2;
  }
  Corpus c(argv[1]);
  const std::vector<Bytes> exif = ExifSegments();
  for (size_t i = 0; i < exif.size(); ++i) c.Add("ExifFuzz", "exif-" + std::to_string(i), exif[i]);
  JpegSeeds(c, exif);
  PngSeeds(c, c.Dir());
  TiffSeeds(c, c.Dir());
  PnmSeeds(c, c.Dir());
  Yuv4mpegSeeds(c);
  CyuvSeeds(c);
  StillImageSeeds(c);
  DvSeeds(c);
  MultiFormatImageSeeds(c);
  ProjectSeeds(c);
  TrackFileSeeds(c);
  if (argc == 3) ReproducerSeeds(c, argv[2]);
  std::printf("%d seeds in %s\n", c.Count(), c.Dir().c_str());
  return 0;
}
