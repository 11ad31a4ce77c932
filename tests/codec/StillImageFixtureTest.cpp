// Files written by the common Debian tools (tests/data/codec, made by make-fixtures.sh): each must
// decode, after its orientation, to exactly the pixels of that tool's own decode of it (for deeper
// samples, our byte is the high byte of the tool's 16-bit sample; for 16-bit pixels, whose 5 or 6
// bits the reader puts at the top of each byte, our byte equals the tool's cut to those bits).

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StillImageSupport.h"

namespace {

struct Fixture {
  std::string file, decode;
  bool alpha = false;
  std::string name;
  std::string bits = "888";  // stored red, green and blue bits
};

std::vector<Fixture> fixtures() {
  std::vector<Fixture> out;
  std::ifstream list(CAMSOLV_TEST_DATA "/codec/fixtures.txt");
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    Fixture f;
    int alpha = 0;
    if (fields >> f.file >> f.decode >> alpha >> f.name) {
      f.alpha = alpha != 0;
      fields >> f.bits;
      out.push_back(f);
    }
  }
  return out;
}

void check(const Fixture& f, const std::string& prefix = "") {
  SCOPED_TRACE(prefix + f.file);
  const std::string dir = CAMSOLV_TEST_DATA "/codec/";
  const still::Decoded d = still::decode_path(prefix + dir + f.file);
  ASSERT_EQ(d.open, 0) << d.err;
  ASSERT_EQ(d.line, 0) << d.err;
  EXPECT_EQ(d.name, f.name);
  const still::Reference ref = still::read_reference(dir + f.decode);
  ASSERT_TRUE(ref.ok) << f.decode;
  ASSERT_EQ(d.width, ref.width);
  ASSERT_EQ(d.height, ref.height);
  const std::vector<uint32_t> ours = still::upright(d);
  ASSERT_EQ(f.bits.size(), 3u);
  uint8_t keep[3];
  for (int c = 0; c < 3; ++c) keep[c] = uint8_t(0xFF << (8 - (f.bits[size_t(c)] - '0')));
  long wrong = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    const uint32_t p = ours[i];
    const uint8_t* t = &ref.rgba[i * 4];
    const bool same = uint8_t(p >> 16) == (t[0] & keep[0]) && uint8_t(p >> 8) == (t[1] & keep[1]) &&
                      uint8_t(p) == (t[2] & keep[2]) && (!f.alpha || uint8_t(p >> 24) == t[3]);
    if (!same && wrong++ < 3) {
      ADD_FAILURE() << "pixel " << i % d.width << "," << i / d.width << ": ours " << std::hex << p
                    << ", tool " << int(t[0]) << " " << int(t[1]) << " " << int(t[2]) << " "
                    << int(t[3]);
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(StillImageFixtures, ListIsComplete) {
  const std::vector<Fixture> all = fixtures();
  EXPECT_GE(all.size(), 50u);
  for (const char* kind : {"tga-", "bmp-", "gif-", "dpx-", "cin-"}) {
    bool found = false;
    for (const Fixture& f : all) found = found || f.file.rfind(kind, 0) == 0;
    EXPECT_TRUE(found) << kind;
  }
}

TEST(StillImageFixtures, EqualTheToolsDecode) {
  for (const Fixture& f : fixtures()) check(f);
}

// Forced by the name prefix, the same files read the same.
TEST(StillImageFixtures, ForcedByPrefixReadTheSame) {
  for (const Fixture& f : fixtures()) {
    const std::string kind = f.file.substr(0, 3);
    const std::string prefix = kind == "cin" ? "cin:" : kind + ":";
    check(f, prefix);
  }
}

}  // namespace
