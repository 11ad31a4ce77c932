#include "codec/JpegLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "JpegTestSupport.h"
#include "codec/JpegDecoder.h"
#include "codec/JpegTables.h"

namespace {

using jpeg_test::JpegBuilder;

int16_t w16(int v) { return int16_t(uint16_t(unsigned(v))); }

// The doubling filter with zero samples outside [0, n).
std::vector<int16_t> Double(const std::vector<int16_t>& s) {
  const int n = int(s.size());
  auto at = [&](int k) { return k < 0 || k >= n ? int16_t(0) : s[k]; };
  std::vector<int16_t> out(2 * n);
  for (int k = 0; k < n; ++k) {
    out[2 * k] = w16(at(k) + (w16(at(k + 2) - at(k + 1)) >> 5) - (w16(at(k - 2) + at(k)) >> 4) -
                     (at(k + 1) >> 3) + (at(k - 1) >> 2));
    out[2 * k + 1] = w16(at(k) + (w16(at(k - 2) - at(k - 1)) >> 5) - (w16(at(k) + at(k + 2)) >> 4) -
                         (at(k - 1) >> 3) + (at(k + 1) >> 2));
  }
  return out;
}

// The 4:1:1 quadrupling: each chroma sample centred on its four columns, linear between
// neighbours, the outermost repeated.
std::vector<int16_t> Quadruple(const std::vector<int16_t>& s) {
  const int n = int(s.size());
  auto at = [&](int k) { return int(s[size_t(std::min(n - 1, std::max(0, k)))]); };
  std::vector<int16_t> out(4 * size_t(n));
  for (int k = 0; k < n; ++k) {
    out[4 * k] = int16_t((3 * at(k - 1) + 5 * at(k) + 4) >> 3);
    out[4 * k + 1] = int16_t((at(k - 1) + 7 * at(k) + 4) >> 3);
    out[4 * k + 2] = int16_t((7 * at(k) + at(k + 1) + 4) >> 3);
    out[4 * k + 3] = int16_t((5 * at(k) + 3 * at(k + 1) + 4) >> 3);
  }
  return out;
}

struct Layout {
  const char* name;
  unsigned y_sampling;  // component 0's sampling byte
  int hx, vy;           // luma blocks per MCU across and down
};

// A file of DC-only blocks with quantiser 1: every block is flat at 8 x DC (+ 8192 for luma), so
// the planes are known exactly. Returns the per-block sample values of each component plane.
struct DcImage {
  std::string file;
  int w, h, mcus_x, mcus_y;
  std::vector<std::vector<int16_t>> plane;  // per component: block grid values, row-major
  int bw[3], bh[3];                         // block grid size per component
};

DcImage MakeDcImage(const Layout& L, int w, int h, unsigned seed, bool grey = false) {
  DcImage img;
  img.w = w;
  img.h = h;
  img.mcus_x = (w + 8 * L.hx - 1) / (8 * L.hx);
  img.mcus_y = (h + 8 * L.vy - 1) / (8 * L.vy);
  const int nc = grey ? 1 : 3;
  const JpegBuilder::Table dc = JpegBuilder::MakeTable(def_huff0_dc_bits, def_huff0_dc_idx);
  const JpegBuilder::Table ac = JpegBuilder::MakeTable(def_huff0_ac_bits, def_huff0_ac_idx);
  JpegBuilder b;
  b.Dqt(0, 1);
  b.Dqt(1, 1);
  std::vector<JpegBuilder::Comp> comps = {{1, grey ? 0x11u : L.y_sampling, 0}};
  if (!grey) {
    comps.push_back({2, 0x11, 1});
    comps.push_back({3, 0x11, 1});
  }
  b.Sof(0xC0, unsigned(w), unsigned(h), comps);
  b.Dht(0, 0, dc);
  b.Dht(1, 0, ac);
  std::vector<JpegBuilder::ScanComp> sc = {{1, 0, 0}};
  if (!grey) {
    sc.push_back({2, 0, 0});
    sc.push_back({3, 0, 0});
  }
  b.Sos(sc);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dy(-120, 120), dc_c(-100, 100);
  const int hx = grey ? 1 : L.hx, vy = grey ? 1 : L.vy;
  img.plane.resize(nc);
  for (int c = 0; c < nc; ++c) {
    img.bw[c] = img.mcus_x * (c == 0 ? hx : 1);
    img.bh[c] = img.mcus_y * (c == 0 ? vy : 1);
    img.plane[c].assign(size_t(img.bw[c]) * img.bh[c], 0);
  }
  int pred[3] = {0, 0, 0};
  for (int my = 0; my < img.mcus_y; ++my)
    for (int mx = 0; mx < img.mcus_x; ++mx)
      for (int c = 0; c < nc; ++c) {
        const int nby = c == 0 ? vy : 1, nbx = c == 0 ? hx : 1;
        for (int by = 0; by < nby; ++by)
          for (int bx = 0; bx < nbx; ++bx) {
            const int v = c == 0 ? dy(rng) : dc_c(rng);
            b.Dc(dc, v - pred[c]);
            pred[c] = v;
            b.Eob(ac);
            img.plane[c][size_t(my * nby + by) * img.bw[c] + mx * nbx + bx] =
                int16_t(8 * v + (c == 0 ? 8192 : 0));
          }
      }
  b.Eoi();
  img.file = b.Bytes();
  return img;
}

// Sample (x, y) of a component's full-resolution plane by the stated model: flat blocks, the
// chroma plane doubled across (4:2:2, 4:2:0) and down (4:4:0, 4:2:0) with zeros outside it, or
// quadrupled across (4:1:1).
std::vector<std::vector<int16_t>> ModelRows(const DcImage& img, int c, int hx, int vy) {
  const int pw = img.bw[c] * 8, ph = img.bh[c] * 8;
  std::vector<std::vector<int16_t>> rows(ph, std::vector<int16_t>(pw));
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) rows[y][x] = img.plane[c][size_t(y / 8) * img.bw[c] + x / 8];
  if (c == 0) return rows;
  if (hx == 2)
    for (auto& r : rows) r = Double(r);
  if (hx == 4)
    for (auto& r : rows) r = Quadruple(r);
  if (vy == 2) {
    std::vector<std::vector<int16_t>> out(2 * ph, std::vector<int16_t>(rows[0].size()));
    for (size_t x = 0; x < rows[0].size(); ++x) {
      std::vector<int16_t> col(ph);
      for (int y = 0; y < ph; ++y) col[y] = rows[y][x];
      const std::vector<int16_t> d = Double(col);
      for (int y = 0; y < 2 * ph; ++y) out[y][x] = d[y];
    }
    rows = out;
  }
  return rows;
}

TEST(JpegLoader, RowsMatchTheUpsamplingModel) {
  const Layout layouts[] = {{"444", 0x11, 1, 1},
                            {"422", 0x21, 2, 1},
                            {"440", 0x12, 1, 2},
                            {"420", 0x22, 2, 2},
                            {"411", 0x41, 4, 1}};
  const int sizes[][2] = {{17, 13}, {33, 40}, {16, 12}, {8, 8}, {1, 1}, {40, 9}};
  CodecTestFiles files;
  unsigned seed = 1;
  for (const Layout& L : layouts)
    for (const auto& sz : sizes) {
      const DcImage img = MakeDcImage(L, sz[0], sz[1], seed++);
      const std::string path = files.Write("dc.jpg", img.file);
      std::unique_ptr<Simgfd> s = new_stream();
      ASSERT_EQ(img_open_read(s.get(), path.c_str()), 0) << L.name;
      std::vector<std::vector<int16_t>> model[3];
      for (int c = 0; c < 3; ++c) model[c] = ModelRows(img, c, L.hx, L.vy);
      // Samples that every row holds: luma and chroma are computed at least to width rounded to 8.
      const int cols = (img.w + 7) / 8 * 8;
      for (int y = 0; y < img.h; ++y) {
        unsigned char scratch[24];
        ASSERT_NE(s->load_line(scratch, s.get(), 24), nullptr) << L.name << " line " << y;
        const short* rows[3];
        std::memcpy(rows, scratch, sizeof(rows));
        for (int c = 0; c < 3; ++c) {
          // 4:2:2 and 4:1:1 rows are whole (no vertical step): compare them to the MCU-padded
          // width, which shows the neighbour after the last MCU.
          const int n = (c > 0 && L.hx > 1 && L.vy == 1) ? int(model[c][y].size()) : cols;
          for (int x = 0; x < n; ++x)
            ASSERT_EQ(rows[c][x], model[c][y][x]) << L.name << " " << img.w << "x" << img.h
                                                  << " comp " << c << " line " << y << " x " << x;
        }
      }
      img_close(s.get());
    }
}

TEST(JpegLoader, DcOnlyGreyBlockSamples) {
  // DC d with quantiser q: 64 * (d * q / 8) + 8192 in every sample, then (that + 32) >> 6.
  const struct { int d, q; } cases[] = {{5, 16}, {-3, 7}, {0, 99}, {100, 10}};
  CodecTestFiles files;
  for (const auto& c : cases) {
    const JpegBuilder::Table dc = JpegBuilder::MakeTable(def_huff0_dc_bits, def_huff0_dc_idx);
    const JpegBuilder::Table ac = JpegBuilder::MakeTable(def_huff0_ac_bits, def_huff0_ac_idx);
    JpegBuilder b;
    b.Dqt(0, unsigned(c.q));
    b.Sof(0xC0, 8, 8, {{1, 0x11, 0}});
    b.Sos({{1, 0, 0}});
    b.Dc(dc, c.d);
    b.Eob(ac);
    b.Eoi();
    const std::string path = files.Write("g.jpg", b.Bytes());
    std::unique_ptr<Simgfd> s = new_stream();
    ASSERT_EQ(img_open_read(s.get(), path.c_str()), 0);
    EXPECT_STREQ(s->format_name, "JPEG(gray)");
    const int sample = 8 * c.d * c.q + 8192;  // 64 x (d x q / 8), exactly
    const int grey = std::min(255, std::max(0, (sample + 32) >> 6));
    for (int y = 0; y < 8; ++y) {
      unsigned char scratch[8];
      ASSERT_NE(s->load_line(scratch, s.get(), 8), nullptr);
      const short* row;
      std::memcpy(&row, scratch, sizeof(row));
      uint32_t px[8];
      s->to_rgb32(reinterpret_cast<unsigned char*>(px), scratch, 8);
      for (int x = 0; x < 8; ++x) {
        ASSERT_EQ(row[x], sample) << c.d << " " << c.q;
        ASSERT_EQ(px[x], uint32_t(grey * 0x010101)) << c.d << " " << c.q;
      }
    }
    img_close(s.get());
  }
}

TEST(JpegLoader, ShortVerticalImagesNeedOneDecode) {
  // At most 12 lines of 4:2:0 or 4:4:0: the first decode delivers them all (lines 0..11 of the
  // first MCU row), and no row of zeros follows.
  CodecTestFiles files;
  for (const Layout& L : {Layout{"420", 0x22, 2, 2}, Layout{"440", 0x12, 1, 2}})
    for (int h : {1, 12}) {
      const DcImage img = MakeDcImage(L, 24, h, 9);
      const std::string path = files.Write("v.jpg", img.file);
      std::unique_ptr<Simgfd> s = new_stream();
      ASSERT_EQ(img_open_read(s.get(), path.c_str()), 0);
      EXPECT_EQ(s->loader_count, 20);
      for (int y = 0; y < h; ++y) ASSERT_EQ(img_read_rgb32_line(nullptr, s.get()), 0);
      const Tjpar* t = &static_cast<JpegWork*>(s->codec_state)->par;
      EXPECT_EQ(t->mcus_y, 0u) << L.name;
      EXPECT_EQ(t->rows_done, 1u) << L.name;
      EXPECT_EQ(s->loader_count, 4 + h) << L.name;
      img_close(s.get());
    }
}

TEST(JpegLoader, ChromaFactorsOfZeroGiveGrey) {
  CodecTestFiles files;
  const jpeg_test::Rgb src = jpeg_test::Synthetic(37, 29);
  const std::string path = files.Write("c.jpg", jpeg_test::Encode(src, TJSAMP_420, 85));
  std::unique_ptr<Simgfd> s = new_stream();
  ASSERT_EQ(img_open_read(s.get(), path.c_str()), 0);
  set_yuv_factors(s.get(), 1, 0, 0);
  std::vector<uint32_t> line(s->width);
  bool coloured = false;
  for (uint32_t y = 0; y < s->height; ++y) {
    ASSERT_EQ(img_read_rgb32_line(reinterpret_cast<unsigned char*>(line.data()), s.get()), 0);
    for (uint32_t px : line)
      coloured |= ((px >> 16) & 0xFF) != (px & 0xFF) || ((px >> 8) & 0xFF) != (px & 0xFF);
  }
  EXPECT_FALSE(coloured);
  img_close(s.get());
}

}  // namespace
