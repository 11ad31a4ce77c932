/*
 * Checks that a project file's header and values are read back as written, and that damaged input
 * is refused with a known message. Each test puts bytes into a temporary file, opens a reader on
 * it and compares the values or the text of the exception. The round trip feeds one list of writer
 * calls through write_body, puts the header of the same mode in front and reads in the same order,
 * so a change to the Put calls needs the same change among the reads.
 */
#include "project/DataBaseIn.h"

#include <string>

#include <gtest/gtest.h>

#include "project/ProjectFiles.h"

namespace {

struct HeaderCase {
  std::string bytes;
  const char* error;  // "" when the header is accepted
};

TEST(DataBaseIn, HeaderErrors) {
  const std::string ok = "MKRP\nVersion 1.0\n";
  // The magic line and the word Version must follow byte for byte, so a leading blank or a CR is
  // refused there, while white space around the later text tokens is free. After "Endian big"
  // exactly one LF must come, because the next byte already belongs to the binary body. A text
  // header needs some byte after it, but a binary one may end the file.
  const HeaderCase cases[] = {
      {"", "unexpected end of file"},
      {"MKRQ\nVersion 1.0\nMode ascii\n{", "DataBaseIn::Open: wrong magic number"},
      {" MKRP\nVersion 1.0\nMode ascii\n{", "DataBaseIn::Open: wrong magic number"},
      {"MKRP\r\nVersion 1.0\nMode ascii\n{", "DataBaseIn::Open: Version missing"},
      {"MKRP\n Version 1.0\nMode ascii\n{", "DataBaseIn::Open: Version missing"},
      {"MKRP\nVersion 1.1\nMode ascii\n{", "DataBaseIn::Open: wrong version"},
      {"MKRP\nVersion x\nMode ascii\n{", "FileScanner::GetAFloat: invalid format"},
      {ok + "Modus ascii\n{", "DataBaseIn::Open: Mode missing"},
      {ok + "Mode text\n{", "DataBaseIn::Open: unknown Mode"},
      {ok + "Mode ascii\n", "unexpected end of file"},
      {ok + "Mode binary\nEndianness big\n\x08", "DataBaseIn::Open: Endianness missing"},
      {ok + "Mode binary\nEndian middle\n\x08", "DataBaseIn::Open: unknown Endian"},
      {ok + "Mode binary\nEndian big \n\x08", "DataBaseIn::Open: LF missing"},
      {ok + "Mode binary\nEndian big\r\n\x08", "DataBaseIn::Open: LF missing"},
      {ok + "Mode binary\nEndian big\n", ""},
      {ok + "Mode binary\nEndian little\n\x08", ""},
      {"MKRP\nVersion \t1.0\r\n  Mode \t ascii\r\n\n{", ""},
      {"MKRP\nVersion 1.0\nMode " + std::string(16, 'a') + "\n{",
       "FileScanner::GetAToken: buffer overflow"},
  };
  for (const auto& c : cases) {
    TempFile f(c.bytes);
    DataBaseIn in;
    // No exception gives an empty text, so one comparison covers both accepted and refused
    // headers.
    EXPECT_EQ(thrown_text([&] { in.Open(f.Path()); }), c.error) << c.bytes;
  }
}

TEST(DataBaseIn, HeaderGivesModeAndEndian) {
  TempFile big(std::string(header_of('b')) + "\x08");
  DataBaseIn in;
  in.Open(big.Path());
  EXPECT_TRUE(in.IsBinaryMode());
  EXPECT_TRUE(in.IsBigEndian());
  EXPECT_EQ(in.GetIdent(), 0x08);  // the body begins right after the one LF
  EXPECT_EQ(in.GetLastId(), 0x08);
  // A reader in use refuses another Open. After Close the same object can be used again, and its
  // mode follows the new header.
  EXPECT_EQ(thrown_text([&] { in.Open(big.Path()); }), "open: file already open");
  in.Close();
  TempFile text(std::string(header_of('a')) + "\n\nMKR {");
  in.Open(text.Path());
  EXPECT_FALSE(in.IsBinaryMode());
  EXPECT_EQ(in.GetFileVersion(), 1.0);
  EXPECT_EQ(in.GetLineNum(), 6);
}

// What the writer's primitives put down, the getters read back, in both modes.
TEST(DataBaseIn, GettersReadWhatTheWriterWrote) {
  const std::string long_name(300, 'n');
  for (char mode : {'a', 'b'}) {
    const std::string body = write_body(mode, [&](DataBaseOut& o) {
      o.PutID(0x42, "Vec3");
      o.PutVector3(vm::Vector3(1.5, -0.25, 640));
      o.PutInt(-77);
      o.PutString("with blanks and\nline feeds");
      o.PutString(long_name.c_str());
      o.PutFloat(0.1);
      if (!o.IsBinaryMode()) o.PutByte('\n');  // a glued "}" would belong to the float's token
      o.PutEndSeparator();
    });
    TempFile f(header_of(mode) + body);
    DataBaseIn in;
    in.Open(f.Path());
    // The writer puts the id byte in binary mode but the name in text mode, so the first read
    // differs.
    if (mode == 'b') {
      EXPECT_EQ(in.GetIdent(), 0x42);
    } else {
      char token[16];
      in.GetScanner().GetAToken(token, 16);
      EXPECT_STREQ(token, "Vec3");
    }
    vm::Vector3 v;
    in.GetVector3(v);
    EXPECT_EQ(v[0], 1.5);
    EXPECT_EQ(v[1], -0.25);
    EXPECT_EQ(v[2], 640);
    EXPECT_EQ(in.GetInt(), -77);
    char buf[256];
    in.GetAString(buf, sizeof(buf));
    EXPECT_STREQ(buf, "with blanks and\nline feeds");
    std::string s;
    in.GetAString(s);  // longer than the 255 bytes of a field buffer
    EXPECT_EQ(s, long_name) << mode;
    // A binary float is a single, which holds 0.1 with an error of about 1.5e-9. The text form
    // must give back the double itself.
    EXPECT_NEAR(in.GetFloat(), 0.1, mode == 'b' ? 1e-8 : 1e-17);
    EXPECT_EQ(in.GetChar(), mode == 'b' ? 0x11 : '}');
  }
}

TEST(DataBaseIn, StringErrors) {
  TempFile f(std::string(header_of('a')) + " x\"abc\" \"" + std::string(65536, 's') + "\"");
  DataBaseIn in;
  in.Open(f.Path());
  std::string s;
  // The failed read has used up the x, which is why the next one starts at the quote.
  EXPECT_EQ(thrown_text([&] { in.GetAString(s); }), "DataBaseIn::GetString: missing \"");
  in.GetAString(s);  // the text after the x
  EXPECT_EQ(s, "abc");
  // A std::string target grows, yet the length is still limited.
  EXPECT_EQ(thrown_text([&] { in.GetAString(s); }), "FileScanner::GetBString: buffer overflow");
}

}  // namespace
