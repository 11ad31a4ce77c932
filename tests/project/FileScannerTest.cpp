#include "project/FileScanner.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "project/ProjectFiles.h"

namespace {

// A scanner over a file of the given bytes; the file lives as long as the scanner.
struct Scan {
  explicit Scan(const std::string& bytes) : file(bytes) { scanner.OpenFile(file.Path()); }
  TempFile file;
  FileScanner scanner;
};

TEST(FileScanner, OpenErrors) {
  FileScanner s;
  EXPECT_EQ(thrown_text([&] { s.OpenFile("/nonexistent/file.tpj"); }), "open: could not open file");
  TempFile f("x");
  s.OpenFile(f.Path());
  EXPECT_EQ(thrown_text([&] { s.OpenFile(f.Path()); }), "open: file already open");
  s.CloseFile();
  s.OpenFile(f.Path());  // open again after closing
  EXPECT_EQ(s.GetByte(), 'x');
}

TEST(FileScanner, TokenLengthLimit) {
  Scan fits("  " + std::string(15, 'a') + " ");
  char buf[16];
  EXPECT_EQ(fits.scanner.GetAToken(buf, 16), 15);
  EXPECT_EQ(fits.scanner.NextByte(), ' ');  // the byte after the token stays
  Scan over(std::string(16, 'a') + " ");
  EXPECT_EQ(thrown_text([&] { over.scanner.GetAToken(buf, 16); }),
            "FileScanner::GetAToken: buffer overflow");
}

TEST(FileScanner, TokenCharacters) {
  Scan s("{a:b}-.\"q\",x+y!z\x80\x01 ");
  char buf[32];
  s.scanner.GetAToken(buf, 32);
  EXPECT_STREQ(buf, "{a:b}-.");
  EXPECT_EQ(s.scanner.GetAToken(buf, 32), 0);  // the quote ends a token at once
  EXPECT_EQ(s.scanner.GetByte(), '"');
  s.scanner.GetAToken(buf, 32);
  EXPECT_STREQ(buf, "q");
  s.scanner.GetByte();
  s.scanner.GetByte();  // the comma
  s.scanner.GetAToken(buf, 32);
  EXPECT_STREQ(buf, "x+y");
  s.scanner.GetByte();  // "!"
  s.scanner.GetAToken(buf, 32);
  EXPECT_STREQ(buf, "z\x80");
}

TEST(FileScanner, Integers) {
  Scan s(" -12 +7 0042 -0 999999999999999\n");
  for (long v : {-12L, 7L, 42L, 0L, 999999999999999L}) EXPECT_EQ(s.scanner.GetAInt(), v);
  // A sign alone, and no token at all, are numbers cut short (before, both read as 0).
  for (const char* bad : {"1.5 ", "12a ", "--1 ", "1+ ", "- ", "+ ", "\"x\""}) {
    Scan b(bad);
    EXPECT_EQ(thrown_text([&] { b.scanner.GetAInt(); }), "FileScanner::GetAInt: invalid format")
        << bad;
  }
  Scan glued("1} ");  // a brace glued to the value belongs to its token
  EXPECT_EQ(thrown_text([&] { glued.scanner.GetAInt(); }), "FileScanner::GetAInt: invalid format");
}

TEST(FileScanner, Floats) {
  // A number too small for a double is not 0: it reads as the smallest one, which no field keeps.
  const double tiny = std::numeric_limits<double>::denorm_min();
  Scan s("1.5e3 -0.25 +7 .5 1e999 -1e999 1e-999 -1e-999 0e-999\t2\n3");
  for (double v : {1500.0, -0.25, 7.0, 0.5, HUGE_VAL, -HUGE_VAL, tiny, -tiny, 0.0, 2.0, 3.0})
    EXPECT_EQ(s.scanner.GetAFloat(), v);
  // Anything after the number up to the next white space is damage, not the end of the value.
  for (const char* bad : {"x1 ", "\"1\"", "+-1 ", "- ", "1.5e3x ", "1e ", "1} ", "62x1.86820 ",
                          "0.0217,89388 ", "2\"x\" "}) {
    Scan b(bad);
    EXPECT_EQ(thrown_text([&] { b.scanner.GetAFloat(); }), "FileScanner::GetAFloat: invalid format")
        << bad;
  }
}

TEST(FileScanner, Varints) {
  Scan s(std::string("\x01\x02\x02\x00\xA1\x1E", 6));
  for (long v : {64L, -1L, 0L, 1000L}) EXPECT_EQ(s.scanner.GetBInt(), v);
  // Continuation bits without end: at most ten bytes.
  Scan endless(std::string(11, '\xFF'));
  EXPECT_EQ(thrown_text([&] { endless.scanner.GetBInt(); }),
            "FileScanner::GetBInt: invalid format");
  Scan ten(std::string(9, '\x01') + '\x02');
  EXPECT_NO_THROW(ten.scanner.GetBInt());
}

TEST(FileScanner, EndOfFileInsideEveryReader) {
  const struct {
    const char* bytes;
    std::function<void(FileScanner&)> read;
  } cases[] = {
      {" \n\x01", [](FileScanner& s) { s.SkipWS(); }},
      {" \n", [](FileScanner& s) { s.GetAInt(); }},
      {" \n", [](FileScanner& s) { s.GetAFloat(); }},
      {"\x01\x03", [](FileScanner& s) { s.GetBInt(); }},
      {"abc", [](FileScanner& s) { s.GetBFloat(); }},
      {"abc",
       [](FileScanner& s) {
         char b[8];
         s.GetBString(b, 8, 0, 0);
       }},
  };
  for (const auto& c : cases) {
    Scan s(c.bytes);
    EXPECT_EQ(thrown_text([&] { c.read(s.scanner); }), "unexpected end of file") << c.bytes;
  }
  Scan tail("7");  // the end of the file also ends a token
  EXPECT_EQ(tail.scanner.GetAInt(), 7);
}

TEST(FileScanner, LinesCountLineFeedsOfWhiteSpaceAndStringTerminators) {
  Scan s("a\r\n\nb \"x\ny\"\nc\n");
  char buf[16];
  EXPECT_EQ(s.scanner.GetLineNum(), 1);
  s.scanner.GetAToken(buf, 16);
  s.scanner.GetAToken(buf, 16);
  EXPECT_EQ(s.scanner.GetLineNum(), 3);
  s.scanner.SkipWS();
  s.scanner.GetByte();
  s.scanner.GetBString(buf, 16, '"', '"');  // a LF inside the string is not counted
  EXPECT_STREQ(buf, "x\ny");
  s.scanner.GetBString(buf, 16, 0, 32);
  EXPECT_EQ(s.scanner.GetLineNum(), 4);
  s.scanner.GetBString(buf, 16, 0, 32);
  EXPECT_STREQ(buf, "c");
  EXPECT_EQ(s.scanner.GetLineNum(), 5);
}

TEST(FileScanner, StringLimits) {
  const std::string s255(255, 's'), s256(256, 's');
  char buf[256];
  Scan fits(s255 + '\0');
  EXPECT_EQ(fits.scanner.GetBString(buf, 256, 0, 0), 255);
  Scan over(s256 + '\0');
  EXPECT_EQ(thrown_text([&] { over.scanner.GetBString(buf, 256, 0, 0); }),
            "FileScanner::GetBString: buffer overflow");
  std::string out;
  Scan longer(std::string(65535, 'l') + '\0' + std::string(65536, 'm') + '\0');
  EXPECT_EQ(longer.scanner.GetBString(out, 65536, 0, 0), 65535);
  EXPECT_EQ(out, std::string(65535, 'l'));
  EXPECT_EQ(thrown_text([&] { longer.scanner.GetBString(out, 65536, 0, 0); }),
            "FileScanner::GetBString: buffer overflow");
}

// A token, a string, a float block and a text float that start a few bytes before a refill
// boundary of the window read whole; the line feeds before them are all counted.
TEST(FileScanner, ValuesAcrossRefillsReadWhole) {
  const std::string token = "Straddling.Token";  // 16 characters
  const std::string text = "a string that straddles the window";
  const unsigned char floats[12] = {0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0xCD, 0xCC, 0xCC, 0x3D};
  for (long before : {65536L - 5, 65536L - 1, 65536L - 15, 49152L - 2, 32769L, 131072L - 7}) {
    std::string bytes(before, '\n');
    bytes += token + " \"" + text + "\"";
    bytes.append(reinterpret_cast<const char*>(floats), 12);
    bytes += "   12345678.5 ";
    Scan s(bytes);
    char buf[32];
    ASSERT_EQ(s.scanner.GetAToken(buf, 32), 16) << before;
    EXPECT_EQ(buf, token);
    EXPECT_EQ(s.scanner.GetLineNum(), before + 1);
    s.scanner.SkipWS();
    EXPECT_EQ(s.scanner.GetByte(), '"');
    std::string out;
    s.scanner.GetBString(out, 256, '"', '"');
    EXPECT_EQ(out, text);
    double v[3];
    s.scanner.GetBFloats(v, 3);
    EXPECT_EQ(v[0], 1.0);
    EXPECT_EQ(v[1], -2.0);
    EXPECT_EQ(v[2], 0.1f);
    EXPECT_EQ(s.scanner.GetAFloat(), 12345678.5);
    EXPECT_EQ(s.scanner.GetOffset(), static_cast<long>(bytes.size()) - 1);
  }
}

TEST(FileScanner, LargeFloatBlockCrossesManyRefills) {
  std::string bytes;
  for (int i = 0; i < 50000; ++i) {
    const float f = static_cast<float>(i) * 0.5f;
    bytes.append(reinterpret_cast<const char*>(&f), 4);
  }
  Scan s("z" + bytes);
  EXPECT_EQ(s.scanner.GetByte(), 'z');
  std::vector<double> v(50000);
  s.scanner.GetBFloats(v.data(), 50000);
  for (int i = 0; i < 50000; ++i) ASSERT_EQ(v[i], i * 0.5) << i;
  EXPECT_EQ(thrown_text([&] { s.scanner.GetByte(); }), "unexpected end of file");
}

}  // namespace
