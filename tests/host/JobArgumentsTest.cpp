#include "job/JobArguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(JobArguments, OptionsAnywhereUntilTheEndOfOptions) {
  struct Case {
    std::vector<std::string> args;
    bool rotation, zoom;
    std::string image, output, error;
  };
  const Case cases[] = {
      {{}, false, false, "", "", ""},
      {{"a.png", "--zoom", "out", "--rotation"}, true, true, "a.png", "out", ""},
      {{"--", "-a.png", "--zoom"}, false, false, "-a.png", "--zoom", ""},
      {{"--frobnicate"}, false, false, "", "", "unknown option --frobnicate"},
      {{"a.png", ""}, false, false, "", "", "an empty name among the arguments"},
      {{"a", "b", "c"},
       false,
       false,
       "",
       "",
       "3 names, at most two are taken (FIRST-IMAGE, OUTPUT-FOLDER): a b c"},
  };
  for (const Case& c : cases) {
    const job::JobArguments parsed = job::JobArguments::Parse(c.args);
    const std::string line = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(parsed.error, c.error) << line;
    if (!c.error.empty()) continue;
    EXPECT_EQ(parsed.rotation, c.rotation) << line;
    EXPECT_EQ(parsed.zoom, c.zoom) << line;
    EXPECT_EQ(parsed.image, c.image) << line;
    EXPECT_EQ(parsed.output, c.output) << line;
  }
}

}  // namespace
