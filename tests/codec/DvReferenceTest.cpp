// DV streams written by ffmpeg, decoded by us and compared with ffmpeg's own decode (planes and
// 32-bit pixels). The transforms differ from ffmpeg's, so the comparison is by PSNR.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/CodecTestFiles.h"
#include "codec/DvReader.h"
#include "codec/ImgFormats.h"
#include "codec/ImgIo.h"
#include "codec/YuvImage.h"

namespace {

const std::string kDir = CAMSOLV_TEST_DATA "/codec/";

struct Psnr {
  double sq = 0;
  uint64_t n = 0;
  int worst = 0;
  void Add(int a, int b) {
    const int d = std::abs(a - b);
    sq += double(d) * d;
    ++n;
    if (d > worst) worst = d;
  }
  // Identical input leaves sq at 0, which would divide by zero, so a fixed 99 dB stands for "no
  // difference". An accumulator that was never fed reports 99 as well.
  double Db() const { return sq == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / sq); }
};

struct Fixture {
  const char* name;
  bool pal;
  int frames;
};

// Each name is the stem of the .dv file and of its reference files. The frame counts must match
// the files, since the plane test checks file sizes against them.
const Fixture kFixtures[] = {
    {"dv-pal", true, 3},
    {"dv-pal-ildct", true, 2},
    {"dv-ntsc", false, 2},
    {"dv-ntsc-ildct", false, 2},
};

TEST(DvReference, PlanesMatchFfmpegDecode) {
  for (const Fixture& f : kFixtures) {
    const std::string dv = CodecTestFiles::Read(kDir + f.name + ".dv");
    const std::string ref = CodecTestFiles::Read(kDir + f.name + (f.pal ? ".yuv420p" : ".yuv411p"));
    const long sequences = f.pal ? 12 : 10, height = f.pal ? 576 : 480;
    // The decoder's chroma lines are padded: 360 samples in a stride of 368, or 180 in 192. The
    // reference planes are packed without padding.
    const long cw = f.pal ? 360 : 180, ch = f.pal ? 288 : 480, cstride = f.pal ? 368 : 192;
    // For PAL this is 720 * 576 + 2 * 360 * 288 = 622080 bytes, for NTSC 518400.
    const uint64_t frame_ref = 720 * height + 2 * cw * ch;
    // These two size checks must come first, because the loops below index both files through raw
    // pointers.
    ASSERT_EQ(dv.size(), uint64_t(f.frames) * sequences * kDvSequenceBytes) << f.name;
    ASSERT_EQ(ref.size(), uint64_t(f.frames) * frame_ref) << f.name;
    Psnr plane[3];
    for (int fr = 0; fr < f.frames; ++fr) {
      std::vector<unsigned char> y(720 * height), u(cstride * ch), v(cstride * ch);
      for (long q = 0; q < sequences; ++q) {
        const auto* dif = reinterpret_cast<const unsigned char*>(dv.data()) +
                          (fr * sequences + q) * kDvSequenceBytes;
        const long r = f.pal ? dv::decode_dvs_420(y.data(), u.data(), v.data(), dif, q)
                             : dv::decode_dvs_411(y.data(), u.data(), v.data(), dif, q);
        EXPECT_EQ(r, 0) << f.name << " frame " << fr << " sequence " << q;
      }
      const auto* r = reinterpret_cast<const unsigned char*>(ref.data()) + fr * frame_ref;
      for (long i = 0; i < 720 * height; ++i) plane[0].Add(y[i], r[i]);
      for (int c = 0; c < 2; ++c) {
        const unsigned char* ours = c == 0 ? u.data() : v.data();
        const unsigned char* theirs = r + 720 * height + c * cw * ch;
        // The strides differ, so chroma is compared line by line over cw samples, and the padding
        // columns stay out of the figure.
        for (long line = 0; line < ch; ++line)
          for (long x = 0; x < cw; ++x)
            plane[1 + c].Add(ours[line * cstride + x], theirs[line * cw + x]);
      }
    }
    const char* names[3] = {"Y", "Cb", "Cr"};
    for (int p = 0; p < 3; ++p) {
      std::printf("%-14s %-2s PSNR %.2f dB, largest difference %d\n", f.name, names[p],
                  plane[p].Db(), plane[p].worst);
      // 40 dB allows a mean squared error of about 6.5, or roughly 2.5 levels RMS.
      EXPECT_GE(plane[p].Db(), 40.0) << f.name << " " << names[p];
    }
  }
}

// The fixtures exercise what the PSNR figures are about: 2-4-8 blocks, and codes continued in
// spare bits of the same macroblock (pass 2) and of another one (pass 3).
TEST(DvReference, FixturesUseBothModesAndAllPasses) {
  long blocks_248 = 0, pass2 = 0, pass3 = 0;
  for (const Fixture& f : kFixtures) {
    const std::string dv = CodecTestFiles::Read(kDir + f.name + ".dv");
    const long sequences = f.pal ? 12 : 10;
    for (size_t q = 0; q < dv.size() / kDvSequenceBytes; ++q) {
      for (int k = 0; k < 27; ++k) {
        // Segment k = 26 starts at 560 + 1280 * 8 + 400 * 2 = 11600 and so ends exactly at the
        // sequence's 12000 bytes.
        const size_t at = q * kDvSequenceBytes + 560 + 1280 * (k / 3) + 400 * (k % 3);
        std::vector<unsigned char> seg(dv.begin() + long(at), dv.begin() + long(at) + 400);
        dv::Tmb mb[5] = {};
        // q runs on through all frames of the file, so the remainder gives the sequence's number
        // within its frame.
        ASSERT_EQ(dv::decode_5mcb(mb, seg.data(), long(q) % sequences), 0) << f.name;
        for (int j = 0; j < 5; ++j) {
          for (int b = 0; b < 6; ++b) {
            const dv::Tblk& blk = mb[j].blk[b];
            blocks_248 += blk.mode;
            // End of the block's own area in segment bytes: for macroblock 0 these are 18, 32, 46
            // and 60 for luma, then 70 and 80 for chroma.
            const int own_end = 80 * j + (b < 4 ? 18 + 14 * b : 70 + 10 * (b - 4));
            // An unchanged bit_end means the block was never continued in lent bits. Otherwise
            // bit_end lies in the donor, and the 1 is subtracted because an end can fall on a
            // macroblock boundary: 640 still belongs to macroblock 0, as 639 / 640 is 0.
            if (blk.bit_end == 8 * own_end) continue;
            ((blk.bit_end - 1) / 640 == j ? pass2 : pass3) += 1;  // the donor's macroblock
          }
        }
      }
    }
  }
  std::printf("2-4-8 blocks %ld, blocks continued in pass 2 %ld, in pass 3 %ld\n", blocks_248,
              pass2, pass3);
  // Without these checks, fixtures lacking such blocks would let the PSNR tests pass with those
  // decoder paths unused.
  EXPECT_GT(blocks_248, 0);
  EXPECT_GT(pass2, 0);
  EXPECT_GT(pass3, 0);
}

// Frame 0 through the stream as 32-bit pixels against ffmpeg's own conversion to BGR.
TEST(DvReference, PixelsMatchFfmpegDecode) {
  for (const Fixture& f : kFixtures) {
    if (std::string(f.name).find("ildct") != std::string::npos) continue;  // no pixel reference
    const std::string ref = CodecTestFiles::Read(kDir + f.name + ".bgr0");
    const uint32_t height = f.pal ? 576 : 480;
    ASSERT_EQ(ref.size(), 720u * height * 4) << f.name;
    Simgfd* s = new Simgfd();
    // The path carries no "paldv:" or "ntscdv:" prefix, so the format checked next is the one the
    // reader chose by itself.
    ASSERT_EQ(img_open_read(s, (kDir + f.name + ".dv").c_str()), 0) << f.name;
    EXPECT_EQ(s->format, uint32_t(f.pal ? kImgDvPal : kImgDvNtsc)) << f.name;
    std::vector<unsigned char> line(720 * 4);
    Psnr rgb[3];
    for (uint32_t y = 0; y < height; ++y) {
      // The call takes no line number: successive calls deliver successive lines, so y must
      // advance in step with the reads.
      ASSERT_EQ(img_read_rgb32_line(line.data(), s), 0) << f.name << " line " << y;
      for (int x = 0; x < 720; ++x)
        for (int c = 0; c < 3; ++c)
          rgb[c].Add(line[4 * x + c], static_cast<unsigned char>(ref[(y * 720 + x) * 4 + c]));
    }
    img_close(s);
    delete s;
    const char* names[3] = {"B", "G", "R"};
    for (int c = 0; c < 3; ++c) {
      std::printf("%-14s %s PSNR %.2f dB, largest difference %d\n", f.name, names[c], rgb[c].Db(),
                  rgb[c].worst);
      EXPECT_GE(rgb[c].Db(), 40.0) << f.name << " " << names[c];
    }
  }
}

}  // namespace
