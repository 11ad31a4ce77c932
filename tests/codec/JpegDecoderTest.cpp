/*
 * The tests here build JPEG files as byte strings, write them through CodecTestFiles and read them
 * back with img_open_read or OurDecode. They check return codes, error text, the state left in the
 * stream and the decoded pixels. Header faults are made by altering one part of a tiny grey file.
 * The tests of layouts, tables, EXIF data and stream position start from JpegBuilder output or
 * from encoded pictures patched at known byte offsets. A stream that opened is closed with
 * img_close before it is dropped, and one test opens the next image on the same stream instead of
 * closing first.
 */
#include "codec/JpegDecoder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "JpegTestSupport.h"
#include "codec/JpegTables.h"

namespace {

using namespace jpeg_test;

// Opens the bytes with the format forced by the "jpg:" prefix, so a file too damaged to be
// recognised still reaches the JPEG reader. What the open prints to stderr goes to `err` if the
// caller passed one. The stream is closed here after a successful open, so callers get just the
// code.
long OpenResult(CodecTestFiles& files, const std::string& bytes, std::string* err = nullptr) {
  const std::string path = files.Write("h.jpg", bytes);
  std::unique_ptr<Simgfd> s = new_stream();
  testing::internal::CaptureStderr();
  const long r = img_open_read(s.get(), ("jpg:" + path).c_str());
  const std::string text = testing::internal::GetCapturedStderr();
  if (err) *err = text;
  if (r == 0) img_close(s.get());
  return r;
}

// A minimal valid grey file, with hooks to alter each part.
struct Grey8 {
  // Runs between the DQT and the frame header. Cases put an extra or broken segment here and leave
  // the rest of the file valid, so the expected code can be traced to that one segment.
  std::function<void(JpegBuilder&)> before_frame = [](JpegBuilder&) {};
  std::function<void(JpegBuilder&)> frame = [](JpegBuilder& b) {
    b.Sof(0xC0, 8, 8, {{1, 0x11, 0}});
  };
  std::function<void(JpegBuilder&)> scan = [](JpegBuilder& b) { b.Sos({{1, 0, 0}}); };
  // When false, the coded block and the EOI are left out. Cases use this when the file has to end
  // at its headers or when their scan hook writes its own ending.
  bool data = true;

  std::string Bytes() const {
    JpegBuilder b;
    b.Dqt(0, 4);
    before_frame(b);
    frame(b);
    scan(b);
    if (data) {
      // The whole 8x8 picture is one block: a DC difference of 3, then end-of-block. No DHT
      // segment is written by default, so the valid case also depends on the decoder falling back
      // to these same standard tables.
      b.Dc(JpegBuilder::MakeTable(def_huff0_dc_bits, def_huff0_dc_idx), 3);
      b.Eob(JpegBuilder::MakeTable(def_huff0_ac_bits, def_huff0_ac_idx));
      b.Eoi();
    }
    return b.Bytes();
  }
};

// Takes ints so that values such as 0xFF can be listed without a narrowing error where char is
// signed. Zero bytes are kept, which a string literal converted to std::string would cut short.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int c : v) s += char(c);
  return s;
}

TEST(JpegDecoder, HeaderErrors) {
  using B = JpegBuilder&;
  struct Case {
    const char* what;
    std::function<std::string()> file;
    // Zero for a file that must open, otherwise the exact error code. Several faults share a code,
    // so a match alone does not tell which check refused the file.
    long expect;
    // Text that stderr must begin with, or null where no particular wording is required.
    const char* message;
  };
  auto grey = [](auto change) {
    Grey8 g;
    change(g);
    return g.Bytes();
  };
  // Builds the file maker for a 16x16 frame of three components, the third fixed at 1x1 sampling.
  // The captures are by value because the returned lambda runs in the loop below, long after these
  // parameters are gone.
  auto three = [grey](unsigned s0, unsigned s1, unsigned t0, unsigned t1, unsigned t2) {
    return [=] {
      return grey([=](Grey8& g) {
        g.frame = [=](B b) { b.Sof(0xC0, 16, 16, {{1, s0, t0}, {2, s1, t1}, {3, 0x11, t2}}); };
      });
    };
  };
  // Class and id byte, sixteen counts, then the symbols. Three codes of length 1 cannot exist, as
  // one bit gives two codes, so this table is over-full. The next one has two and fits exactly.
  const std::string dht_full =
      Bytes({0x00, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3});
  const std::string dht_ok = Bytes({0x00, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2});
  const Case cases[] = {
      {"valid", [&] { return grey([](Grey8&) {}); }, 0, nullptr},
      {"four components",
       [&] {
         return grey([](Grey8& g) {
           g.frame = [](B b) {
             b.Sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}});
           };
         });
       },
       -52, nullptr},
      {"12-bit",
       [&] {
         std::string f = grey([](Grey8&) {});
         // Segment 0 is the DQT and segment 1 the frame header. Past its two marker bytes and two
         // length bytes, offset 4 holds the sample precision, which changes from 8 to 12.
         f[HeaderSegments(f)[1].pos + 4] = 12;
         return f;
       },
       -52, nullptr},
      {"SOF9 (arithmetic)",
       [&] {
         return grey([](Grey8& g) { g.frame = [](B b) { b.Sof(0xC9, 8, 8, {{1, 0x11, 0}}); }; });
       },
       -34, nullptr},
      {"SOF1",
       [&] {
         return grey([](Grey8& g) { g.frame = [](B b) { b.Sof(0xC1, 8, 8, {{1, 0x11, 0}}); }; });
       },
       -30, "Extended JPEG files not supported\n"},
      {"SOF3",
       [&] {
         return grey([](Grey8& g) { g.frame = [](B b) { b.Sof(0xC3, 8, 8, {{1, 0x11, 0}}); }; });
       },
       -32, "Lossless JPEG files not supported\n"},
      {"sampling 3x1", three(0x31, 0x11, 0, 1, 1), -33, nullptr},
      {"chroma sampled 2x2", three(0x22, 0x22, 0, 1, 1), -33, nullptr},
      {"three components, Tq 3", three(0x11, 0x11, 0, 1, 3), -50, nullptr},
      {"one component, Tq 3",
       [&] {
         return grey([](Grey8& g) { g.frame = [](B b) { b.Sof(0xC0, 8, 8, {{1, 0x11, 3}}); }; });
       },
       -43, nullptr},
      {"DQT of one 16-bit table (129 bytes)",
       [&] {
         return grey([](Grey8& g) {
           // An 8-bit table takes 65 bytes and a 16-bit one 1 + 128 = 129, which is not a multiple
           // of 65. The first byte also asks for precision 1, so the expected -38 shows that the
           // length is judged before the precision.
           g.before_frame = [](B b) { b.Segment(0xDB, std::string(129, '\x10')); };
         });
       },
       -38, nullptr},
      {"DQT with Pq 1",
       [&] {
         return grey([](Grey8& g) {
           // 65 bytes is a valid length for one table, so this gets past the length check and
           // fails on the precision nibble of its first byte, 0x10.
           g.before_frame = [](B b) { b.Segment(0xDB, std::string(65, '\x10')); };
         });
       },
       -39, nullptr},
      {"DRI of 3 bytes",
       [&] { return grey([](Grey8& g) { g.before_frame = [](B b) { b.Segment(0xDD, "abc"); }; }); },
       -40, nullptr},
      {"DHT class 2",
       [&] {
         return grey([&](Grey8& g) {
           g.before_frame = [&](B b) {
             // The table is over-full as well as of a bad class. Expecting -41 and not -47 pins
             // the order: the class is checked before the code lengths.
             std::string d = dht_full;
             d[0] = 0x20;
             b.Segment(0xC4, d);
           };
         });
       },
       -41, nullptr},
      {"DHT longer than its tables",
       [&] {
         return grey(
             [&](Grey8& g) { g.before_frame = [&](B b) { b.Segment(0xC4, dht_ok + "x"); }; });
       },
       -42, nullptr},
      {"DHT counting more symbols than it holds",
       [&] {
         return grey([&](Grey8& g) {
           // The counts announce two symbols, but 18 bytes hold the class byte, the sixteen counts
           // and one symbol.
           g.before_frame = [&](B b) { b.Segment(0xC4, dht_ok.substr(0, 18)); };
         });
       },
       -42, nullptr},
      {"DHT code lengths over-full",
       [&] {
         return grey([&](Grey8& g) { g.before_frame = [&](B b) { b.Segment(0xC4, dht_full); }; });
       },
       -47, nullptr},
      {"SOS before the frame", [&] { return grey([](Grey8& g) { g.frame = [](B) {}; }); }, -36,
       nullptr},
      {"SOS of the wrong length",
       [&] {
         return grey([](Grey8& g) {
           // A scan header for one component needs 1 + 2 + 3 = 6 bytes. Five are written, with the
           // successive approximation byte missing.
           g.scan = [](B b) { b.Segment(0xDA, Bytes({1, 1, 0, 0, 63})); };
         });
       },
       -36, nullptr},
      {"frame of zero height",
       [&] {
         return grey([](Grey8& g) { g.frame = [](B b) { b.Sof(0xC0, 8, 0, {{1, 0x11, 0}}); }; });
       },
       -36, nullptr},
      {"scan component unknown",
       [&] { return grey([](Grey8& g) { g.scan = [](B b) {
                                          b.Sos({{7, 0, 0}});
                                        }; }); }, -37,
       nullptr},
      {"scan DC table 4",
       [&] { return grey([](Grey8& g) { g.scan = [](B b) {
                                          b.Sos({{1, 4, 0}});
                                        }; }); }, -37,
       nullptr},
      {"scan component repeated",
       [&] {
         return grey([](Grey8& g) {
           g.frame = [](B b) { b.Sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 1}, {3, 0x11, 1}}); };
           // The count of three agrees with the frame, so the repeated id is what has to be
           // noticed.
           g.scan = [](B b) { b.Sos({{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}); };
         });
       },
       -37, nullptr},
      {"baseline first scan without every component",
       [&] {
         return grey([](Grey8& g) {
           g.frame = [](B b) { b.Sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 1}, {3, 0x11, 1}}); };
           g.scan = [](B b) { b.Sos({{1, 0, 0}}); };
         });
       },
       -35, "Non-interleaved JPEG files not supported\n"},
      {"EOI before the first scan",
       [&] {
         return grey([](Grey8& g) {
           g.scan = [](B b) { b.Eoi(); };
           g.data = false;
         });
       },
       -48, nullptr},
      {"end of data before the first scan",
       [&] {
         return grey([](Grey8& g) {
           g.scan = [](B) {};
           g.data = false;
         });
       },
       -48, nullptr},
      {"no marker where one is due",
       [&] { return grey([](Grey8& g) { g.before_frame = [](B b) { b.Raw("xyzw"); }; }); }, -45,
       nullptr},
      {"marker 01",
       [&] { return grey([](Grey8& g) { g.before_frame = [](B b) { b.Segment(0x01, "ab"); }; }); },
       -34, nullptr},
      {"segment length 1",
       [&] {
         return grey([](Grey8& g) {
           // A segment length counts its own two bytes, so 2 is the least possible value.
           // Accepting 1 would give a payload of -1 bytes.
           g.before_frame = [](B b) { b.Raw(Bytes({0xFF, 0xFE, 0, 1})); };
         });
       },
       -97, nullptr},
      {"segment past the end",
       [&] {
         return grey([](Grey8& g) {
           // The length 0x7F00 claims 32512 bytes, far more than the few header bytes that follow.
           g.before_frame = [](B b) { b.Raw(Bytes({0xFF, 0xFE, 0x7F, 0})); };
           g.data = false;
         });
       },
       -97, nullptr},
      {"fewer than 4 bytes",
       [&] {
         return Bytes({0xFF, 0xD8, 0xFF});
       },
       -49, nullptr},
      {"size above the limit (progressive)",
       [&] {
         return grey([](Grey8& g) {
           // 40000 fits the 16-bit size fields, so the refusal comes from the library's own size
           // limit and not from the file format.
           g.frame = [](B b) { b.Sof(0xC2, 40000, 40000, {{1, 0x11, 0}}); };
         });
       },
       kImgErrImageSize, nullptr},
      {"progressive scan Se 64",
       [&] {
         return grey([](Grey8& g) {
           // Coefficients are numbered 0 to 63, so a band ending at 64 would run past the block.
           g.frame = [](B b) { b.Sof(0xC2, 8, 8, {{1, 0x11, 0}}); };
           g.scan = [](B b) { b.Sos({{1, 0, 0}}, 1, 64); };
         });
       },
       -54, nullptr},
      {"progressive scan Ss above Se",
       [&] {
         return grey([](Grey8& g) {
           g.frame = [](B b) { b.Sof(0xC2, 8, 8, {{1, 0x11, 0}}); };
           g.scan = [](B b) { b.Sos({{1, 0, 0}}, 9, 5); };
         });
       },
       -54, nullptr},
      {"progressive DC scan with AC",
       [&] {
         return grey([](Grey8& g) {
           g.frame = [](B b) { b.Sof(0xC2, 8, 8, {{1, 0x11, 0}}); };
           // The band 0 to 5 is in range and in order, but a progressive scan starting at the DC
           // coefficient may hold nothing else. It has a code of its own, apart from the -54 of
           // the two cases above.
           g.scan = [](B b) { b.Sos({{1, 0, 0}}, 0, 5); };
         });
       },
       -86, nullptr},
      {"frame after a scan",
       [&] {
         return grey([](Grey8& g) {
           g.frame = [](B b) { b.Sof(0xC2, 8, 8, {{1, 0x11, 0}}); };
           g.scan = [](B b) {
             b.Sos({{1, 0, 0}}, 0, 0);
             // One DC difference completes the scan of this single-block picture, so the second
             // frame header stands where a marker is due. The open itself reports it, since a
             // progressive file is read through its scans at that point.
             b.Dc(JpegBuilder::MakeTable(def_huff0_dc_bits, def_huff0_dc_idx), 1);
             b.Sof(0xC2, 64, 64, {{1, 0x11, 0}});
           };
           g.data = false;
         });
       },
       -51, nullptr},
  };
  CodecTestFiles files;
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(OpenResult(files, c.file(), &err), c.expect) << c.what;
    // Compared as a prefix, because the "Error" line checked below is printed to the same stderr.
    if (c.message) {
      EXPECT_EQ(err.substr(0, std::strlen(c.message)), c.message) << c.what;
    }
    if (c.expect != 0) {
      EXPECT_NE(err.find("Error " + std::to_string(c.expect) + "\n"), std::string::npos)
          << c.what << ": " << err;
    }
  }
}

// Sampling factors name a layout once divided by their common divisor, chroma at the least of
// them; any other set is refused with the factors in words. One component is never sub-sampled.
TEST(JpegDecoder, SamplingFactorsNameTheLayoutOrTheRefusal) {
  const struct {
    // One byte per component, horizontal factor in the high nibble and vertical in the low. For
    // example 0x41, 0x21, 0x21 is 4x1, 2x1, 2x1; divided by 2 across, it becomes 2x1, 1x1, 1x1,
    // which is 4:2:2.
    std::vector<unsigned> sampling;
    // Quantisation selector of the third component; the first two use 0 and 1. With 2 here the
    // selectors read 0, 1, 2 and the file counts as RGB. One-component cases do not use it.
    unsigned tq2;
    const char* format;   // null: refused
    const char* refusal;  // the stream's error text
  } cases[] = {
      {{0x12, 0x12, 0x12}, 1, "JPEG(444)", ""},  // ffmpeg's yuvj444p
      {{0x22, 0x12, 0x12}, 1, "JPEG(422)", ""},  // ffmpeg's yuvj422p
      {{0x22, 0x21, 0x21}, 1, "JPEG(440)", ""},
      {{0x21, 0x21, 0x21}, 2, "JPEG(rgb)", ""},
      {{0x41, 0x11, 0x11}, 1, "JPEG(411)", ""},
      {{0x41, 0x21, 0x21}, 1, "JPEG(422)", ""},
      {{0x22}, 0, "JPEG(gray)", ""},
      {{0x43}, 0, "JPEG(gray)", ""},
      {{0x41, 0x12, 0x11}, 1, nullptr, "sampling factors 4x1, 1x2, 1x1 are not read"},
      {{0x31, 0x11, 0x11}, 1, nullptr, "sampling factors 3x1, 1x1, 1x1 are not read"},
      {{0x14, 0x11, 0x11}, 1, nullptr, "sampling factors 1x4, 1x1, 1x1 are not read"},
      {{0x11, 0x22, 0x22}, 1, nullptr, "sampling factors 1x1, 2x2, 2x2 are not read"},
      {{0x22, 0x21, 0x11}, 1, nullptr, "sampling factors 2x2, 2x1, 1x1 are not read"},
      {{0x22, 0x22, 0x22}, 1, nullptr, "sampling factors 2x2, 2x2, 2x2 are not read"},  // 12 blocks
      {{0x42, 0x21, 0x21}, 1, nullptr, "sampling factors 4x2, 2x1, 2x1 are not read"},
      {{0x51, 0x11, 0x11}, 1, nullptr, "sampling factors 5x1, 1x1, 1x1 are not read"},
      {{0x10, 0x10, 0x10}, 1, nullptr, "sampling factors 1x0, 1x0, 1x0 are not read"},
      {{0x11, 0x11, 0x11}, 1, "JPEG(444)", ""},  // the stream's last refusal is forgotten
  };
  CodecTestFiles files;
  // One stream serves every case in turn, so an error text left over from a refusal would show up
  // in the next successful open.
  std::unique_ptr<Simgfd> s = new_stream();
  for (const auto& c : cases) {
    std::vector<JpegBuilder::Comp> comps;
    std::vector<JpegBuilder::ScanComp> scan;
    for (unsigned i = 0; i < c.sampling.size(); ++i) {
      comps.push_back({i + 1, c.sampling[i], i == 2 ? c.tq2 : i});
      scan.push_back({i + 1, 0, 0});
    }
    JpegBuilder b;
    b.Dqt(0, 4);
    b.Sof(0xC0, 19, 11, comps);
    // The file ends here without coded data. That is enough for a baseline open, which stops at
    // the end of the scan header.
    b.Sos(scan);
    const std::string path = files.Write("s.jpg", b.Bytes());
    testing::internal::CaptureStderr();
    const long r = img_open_read(s.get(), path.c_str());
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(s->error_text, c.refusal);
    if (c.format) {
      ASSERT_EQ(r, 0) << c.format;
      EXPECT_STREQ(s->format_name, c.format);
      img_close(s.get());
    } else {
      EXPECT_EQ(r, kJpgErrSampling) << c.refusal;
    }
  }
}

TEST(JpegDecoder, HeaderStopsAtTheScanDataOrAtEoi) {
  CodecTestFiles files;
  const std::string base = Encode(Synthetic(40, 24), TJSAMP_420, 80);
  const std::string prog = Transform(base, TJXOPT_PROGRESSIVE);
  const Seg sos = FindSeg(base, 0xDA);
  ASSERT_NE(sos.size, 0u);
  struct Case {
    const std::string* file;
    uint64_t offset;
  };
  // A baseline open stops at the first byte of scan data. A progressive one has consumed its scans
  // and stops at the EOI, the last two bytes.
  for (const Case& c : {Case{&base, sos.pos + sos.size}, Case{&prog, prog.size() - 2}}) {
    std::unique_ptr<Simgfd> s = new_stream();
    ASSERT_EQ(img_open_read(s.get(), files.Write("p.jpg", *c.file).c_str()), 0);
    // file_pos is the offset where the buffered bytes end, so taking off the unread ones, rd_end -
    // rd_pos, gives the reader's logical position. With 600 bytes read and 400 of them unread,
    // that is 200.
    EXPECT_EQ(s->file_pos - s->rd_end + s->rd_pos, c.offset);
    img_close(s.get());
  }
}

TEST(JpegDecoder, FillBytesBeforeAMarker) {
  CodecTestFiles files;
  const std::string j = Encode(Synthetic(24, 16), TJSAMP_444, 70);
  const Decoded plain = OurDecode(files.Write("f.jpg", j));
  const size_t at = FindSeg(j, 0xDB).pos;
  for (int fill : {1, 32, 33}) {
    std::string f = j;
    // The bytes go in front of the marker's own 0xFF, so a fill of 32 puts 33 of them in a row.
    // That is the most accepted; one more gives -46.
    f.insert(at, std::string(size_t(fill), '\xFF'));
    testing::internal::CaptureStderr();
    const Decoded d = OurDecode(files.Write("f.jpg", f));
    testing::internal::GetCapturedStderr();
    if (fill <= 32) {
      ASSERT_EQ(d.open, 0) << fill;
      EXPECT_EQ(d.img.px, plain.img.px) << fill;
    } else {
      EXPECT_EQ(d.open, -46);
    }
  }
}

TEST(JpegDecoder, StandardTablesWithoutDht) {
  // libjpeg-turbo writes the standard tables unless asked to optimise: without the DHT segments
  // the file decodes the same, and table ids 2 and 3 are copies of ids 0 and 1.
  CodecTestFiles files;
  const std::string j = Encode(Synthetic(48, 32), TJSAMP_420, 90);
  const Decoded with = OurDecode(files.Write("t.jpg", j));
  ASSERT_EQ(with.open, 0);
  std::string stripped = StripSegments(j, 0xC4);
  EXPECT_EQ(FindSeg(stripped, 0xC4).size, 0u);
  EXPECT_EQ(OurDecode(files.Write("t.jpg", stripped)).img.px, with.img.px);
  const Seg sos = FindSeg(stripped, 0xDA);
  for (int i = 0; i < 3; ++i) {
    // Two marker bytes, two length bytes and the component count come first, then an id and a
    // selector byte for each component, so the first selector is at offset 6.
    char& sel = stripped[sos.pos + 6 + 2 * i];
    sel = char(sel + 0x22);  // Td, Ta 0 -> 2, 1 -> 3
  }
  EXPECT_EQ(OurDecode(files.Write("t.jpg", stripped)).img.px, with.img.px);
  // A quality-50 file carries the standard quantisation tables: without DQT it decodes the same.
  const std::string q50 = Encode(Synthetic(48, 32), TJSAMP_420, 50);
  EXPECT_EQ(OurDecode(files.Write("t.jpg", StripSegments(q50, 0xDB))).img.px,
            OurDecode(files.Write("t.jpg", q50)).img.px);
}

TEST(JpegDecoder, QuantisationSelectorsChooseRgb) {
  CodecTestFiles files;
  std::string j = Encode(Synthetic(16, 8), TJSAMP_444, 75);
  const Seg sof = FindSeg(j, 0xC0);
  ASSERT_NE(sof.size, 0u);
  // The frame header has 10 bytes before its components, counted from the marker. Each component
  // takes 3 and the quantisation selector is the last, so the third one's is at 10 + 6 + 2 = 18.
  const size_t tq2 = sof.pos + 10 + 3 * 2 + 2;
  EXPECT_EQ(OurDecode(files.Write("q.jpg", j)).format, "JPEG(444)");
  j[tq2] = 2;
  EXPECT_EQ(OurDecode(files.Write("q.jpg", j)).format, "JPEG(rgb)");
}

// An EXIF APP1 segment holding orientation `orient` in IFD0 (little-endian).
std::string ExifApp1(int orient) {
  // An 8-byte TIFF header pointing to offset 8, an entry count of 1, one entry (tag 0x0112, type
  // SHORT, count 1, the value) and a zero link to the next IFD. The value lands at offset 8 + 2 +
  // 8 = 18.
  const std::string tiff = Bytes({'I', 'I', 42, 0, 8, 0,      0, 0, 1, 0, 0x12, 0x01, 3,
                                  0,   1,   0,  0, 0, orient, 0, 0, 0, 0, 0,    0,    0});
  return "Exif" + std::string(2, '\0') + tiff;
}

// Inserts the segments in order directly after the two SOI bytes. The length field is big-endian
// and includes itself: the 32 bytes from ExifApp1 are written as 34. A segment must not exceed
// 65533 bytes, or its length would be truncated.
std::string WithApp1(const std::string& j, const std::vector<std::string>& segments) {
  std::string out = j.substr(0, 2);
  for (const std::string& s : segments) {
    out += Bytes({0xFF, 0xE1, int((s.size() + 2) >> 8), int((s.size() + 2) & 0xFF)});
    out += s;
  }
  return out + j.substr(2);
}

TEST(JpegDecoder, ExifOrientationAndOffset) {
  CodecTestFiles files;
  const std::string j = Encode(Synthetic(16, 16), TJSAMP_420, 75);
  const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x:xmpmeta/>";
  // Two EXIF segments disagree, with an XMP one between them under the same marker. The first EXIF
  // segment must win, and the later ones must not disturb it.
  const std::string file = WithApp1(j, {ExifApp1(6), xmp, ExifApp1(3)});
  std::unique_ptr<Simgfd> s = new_stream();
  ASSERT_EQ(img_open_read(s.get(), files.Write("e.jpg", file).c_str()), 0);
  EXPECT_EQ(s->orientation, 6);
  ASSERT_NE(s->exif, nullptr);
  EXPECT_EQ(std::string(s->exif->text).substr(47, 4), "or=6");
  EXPECT_EQ(std::strlen(s->exif->text), 51u);
  ASSERT_GT(s->exif->orient_offset, 0);
  EXPECT_EQ(file[size_t(s->exif->orient_offset)], 6);
  // The offset counts from the start of the file: SOI 2, marker and length 4, "Exif" with its two
  // zeros 6, TIFF header 8, entry count 2, then tag, type and count 8, which makes 30.
  EXPECT_EQ(size_t(s->exif->orient_offset), 2 + 4 + 6 + 8 + 2 + 8);
  img_close(s.get());

  // Without EXIF data: no summary, orientation left 0.
  const Decoded plain = OurDecode(files.Write("e.jpg", WithApp1(j, {xmp})));
  EXPECT_EQ(plain.open, 0);
  EXPECT_EQ(plain.orientation, 0);
}

TEST(JpegDecoder, ExifSummaryBelongsToItsStream) {
  CodecTestFiles files;
  const std::string j = Encode(Synthetic(16, 16), TJSAMP_422, 75);
  const std::string paths[2] = {files.Write("a.jpg", WithApp1(j, {ExifApp1(3)})),
                                files.Write("b.jpg", WithApp1(j, {ExifApp1(8)}))};
  std::unique_ptr<Simgfd> a = new_stream(), b = new_stream();
  ASSERT_EQ(img_open_read(a.get(), paths[0].c_str()), 0);
  ASSERT_EQ(img_open_read(b.get(), paths[1].c_str()), 0);
  // Checked after both opens: with one summary buffer shared between streams, the second open
  // would have overwritten this 3 with an 8.
  EXPECT_EQ(a->exif->text[50], '3');
  EXPECT_EQ(b->exif->text[50], '8');
  img_close(a.get());
  img_close(b.get());

  std::atomic<int> wrong{0};
  auto worker = [&](int which) {
    for (int i = 0; i < 20; ++i) {
      std::unique_ptr<Simgfd> s = new_stream();
      // The order of the tests matters: the summary is read after the open has succeeded and the
      // orientation has matched.
      if (img_open_read(s.get(), paths[which].c_str()) != 0 || s->orientation != (which ? 8 : 3) ||
          s->exif->text[50] != (which ? '8' : '3'))
        ++wrong;
      img_close(s.get());
    }
  };
  std::thread t0(worker, 0), t1(worker, 1);
  t0.join();
  t1.join();
  EXPECT_EQ(wrong, 0);
}

class JpegReadOn : public ::testing::TestWithParam<bool> {};

TEST_P(JpegReadOn, StartsTheNextImageOfAStream) {
  // Standard input holding two images: the reader's cleanup (run by img_close, or by reading on
  // directly) hands back the bit buffer and consumes the EOI, so the next image starts at its SOI.
  const bool close_first = GetParam();
  CodecTestFiles files;
  const std::string first = Encode(Synthetic(24, 20, 1), TJSAMP_420, 80);
  const std::string second = Encode(Synthetic(9, 7, 2), TJSAMP_GRAY, 60);
  const Decoded expect = OurDecode(files.Write("2.jpg", second));
  // Keeps the real standard input so that it can be put back. The test replaces descriptor 0 for
  // the whole process.
  const int saved = dup(0);
  const int fd = open(files.Write("1.jpg", first + second).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  dup2(fd, 0);
  close(fd);
  std::unique_ptr<Simgfd> s = new_stream();
  const long opened = img_open_read(s.get(), "jpg:-");
  // The null destination discards the pixels, but all 20 lines are still consumed, which brings
  // the stream to the end of the first image.
  for (int y = 0; opened == 0 && y < 20; ++y) EXPECT_EQ(img_read_rgb32_line(nullptr, s.get()), 0);
  if (close_first) img_close(s.get());
  // A null name carries on with the stream's current input instead of opening another.
  const long next = img_open_read(s.get(), nullptr);
  uint32_t line[9] = {};
  bool same = next == 0;
  for (int y = 0; next == 0 && y < 7; ++y) {
    same &= img_read_rgb32_line(reinterpret_cast<unsigned char*>(line), s.get()) == 0;
    // The second image is grey, so its three channels are equal and comparing the low byte with
    // the first expected channel is enough.
    for (int x = 0; x < 9; ++x) same &= (line[x] & 0xFF) == expect.img.px[size_t(y * 9 + x) * 3];
  }
  img_close(s.get());
  // Standard input is restored before the assertions below, because a failing ASSERT returns at
  // once and would leave later tests reading from this file.
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(opened, 0);
  ASSERT_EQ(next, 0);
  EXPECT_EQ(s->width, 9u);
  EXPECT_STREQ(s->format_name, "JPEG(gray)");
  EXPECT_TRUE(same);
}

INSTANTIATE_TEST_SUITE_P(CloseFirstOrNot, JpegReadOn, ::testing::Bool());

}  // namespace
