/*
 * Feeds argument lists to job::JobArguments::Parse, compares the parsed fields or the exact error
 * text, and follows parsed results through the two later steps. ToIndices turns the frame numbers
 * named by the options into 0-based positions in the list of the sequence's frame numbers.
 * ScriptLines then turns those positions and the other options into "set" lines. Parse sees no
 * sequence, so a frame that does not exist is refused by ToIndices and not before. The messages
 * are compared whole, so a change of wording has to be made here too.
 */
#include "job/JobArguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Options and names may be mixed: the first name is the image, the second the output folder. After
// "--" everything is a name, so in the third row "--zoom" becomes the output and zoom stays false.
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
    // front() on an empty vector is undefined, so the row without arguments gets a label of its
    // own.
    const std::string line = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(parsed.error, c.error) << line;
    // After an error the other fields are not compared; the values in those rows are only fillers.
    if (!c.error.empty()) continue;
    EXPECT_EQ(parsed.rotation, c.rotation) << line;
    EXPECT_EQ(parsed.zoom, c.zoom) << line;
    EXPECT_EQ(parsed.image, c.image) << line;
    EXPECT_EQ(parsed.output, c.output) << line;
  }
}

// The space depends on the text so far being empty, so an empty first argument leaves no trace:
// {"", "a"} gives "a". That is enough for a failure's label.
std::string joined(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) line += (line.empty() ? "" : " ") + arg;
  return line;
}

// Every value the options take, and every bad one: the message names the allowed range. A value
// may start with "-" (a negative k3, a stretch from the first frame).
TEST(JobArguments, ShotOptionsTakeTheirValuesOrNameTheirRange) {
  struct Taken {
    std::vector<std::string> args;
    std::string options;  // ShotOptions()
    // 0 means that the option is not among the arguments.
    double focal_mm, k3;
    // -1 marks a key frame or an end that was not given: "4-" is first 4 and last -1, "-30" is
    // first -1 and last 30.
    long keys[2], first, last;
  };
  // 0.2 and 1000 are the upper limits themselves and are taken, so the ranges include their ends.
  // "--key-frames 30 4" gives keys {4, 30}, lower first, while the options' text keeps the order
  // typed.
  const Taken taken[] = {
      {{"--k3", "-0.05", "a.png"}, "--k3 -0.05", 0, -0.05, {-1, -1}, -1, -1},
      {{"--k3", "0.2", "--focal", "1000"}, "--k3 0.2 --focal 1000", 1000, 0.2, {-1, -1}, -1, -1},
      {{"--focal", "24.5", "--rotation"}, "--focal 24.5 --rotation", 24.5, 0, {-1, -1}, -1, -1},
      {{"--key-frames", "30", "4"}, "--key-frames 30 4", 0, 0, {4, 30}, -1, -1},
      {{"--frames", "4-"}, "--frames 4-", 0, 0, {-1, -1}, 4, -1},
      {{"--frames", "-30", "x.png"}, "--frames -30", 0, 0, {-1, -1}, -1, 30},
      {{"--frames", "0-30"}, "--frames 0-30", 0, 0, {-1, -1}, 0, 30},
  };
  for (const Taken& c : taken) {
    const job::JobArguments parsed = job::JobArguments::Parse(c.args);
    const std::string line = joined(c.args);
    ASSERT_EQ(parsed.error, "") << line;
    // The image name is left out of this text, and the values stay as they were typed.
    EXPECT_EQ(parsed.ShotOptions(), c.options) << line;
    EXPECT_EQ(parsed.focal_mm, c.focal_mm) << line;
    // The doubles are compared exactly, so a k3 that passed through a float on its way would fail
    // here.
    EXPECT_EQ(parsed.k3, c.k3) << line;
    // This works because no row gives "--k3 0"; such a row would expect has_k3 to be false.
    EXPECT_EQ(parsed.has_k3, c.k3 != 0) << line;
    EXPECT_EQ(parsed.key_frames[0], c.keys[0]) << line;
    EXPECT_EQ(parsed.key_frames[1], c.keys[1]) << line;
    EXPECT_EQ(parsed.first, c.first) << line;
    EXPECT_EQ(parsed.last, c.last) << line;
  }
  struct Refused {
    std::vector<std::string> args;
    std::string error;
  };
  // The tails shared by the messages below; each row adds the option and the value in front.
  const std::string focal_range = "the focal length in 35 mm equivalent is 1 to 1000 mm";
  const std::string k3_range = "the normalised k3 is -0.2 to 0.2";
  const std::string stretch = "give A-B with A below B, either end may be left out (4-, -30)";
  const std::string number =
      "a frame number is a whole number, 0 or more, as in the file names (frame0004.png is 4)";
  // strtod would read "0x0.1", "nan" and " 0.1", yet all three must be refused as no number.
  // "1e999" is a number too large for a double, so it counts as out of range. 99999999999 does not
  // fit a 32-bit int and must be refused, not wrapped to some other frame. A stretch with a bad
  // end, such as "a-5", gets the frame number's rule as well as the stretch's.
  const Refused refused[] = {
      {{"--k3", "0.3"}, "--k3 0.3 is out of range: " + k3_range},
      {{"--k3", "-0.21"}, "--k3 -0.21 is out of range: " + k3_range},
      {{"--k3", "abc"}, "--k3 abc is not a number: " + k3_range},
      {{"--k3", "0x0.1"}, "--k3 0x0.1 is not a number: " + k3_range},
      {{"--k3", "nan"}, "--k3 nan is not a number: " + k3_range},
      {{"--k3", "-"}, "--k3 - is not a number: " + k3_range},
      {{"--k3", "1e999"}, "--k3 1e999 is out of range: " + k3_range},
      {{"--k3", " 0.1"}, "--k3  0.1 is not a number: " + k3_range},
      {{"--k3"}, "--k3 needs a value"},
      {{"--focal", "0.5"}, "--focal 0.5 is out of range: " + focal_range},
      {{"--focal", "1001"}, "--focal 1001 is out of range: " + focal_range},
      {{"--focal", "35mm"}, "--focal 35mm is not a number: " + focal_range},
      {{"--focal", "35", "--zoom"},
       "--focal holds the focal length fixed and --zoom lets it change: give one of them"},
      {{"--key-frames", "4", "4"},
       "--key-frames 4 4: the key frames are the same frame; choose two different frames"},
      {{"--key-frames", "4", "x"}, "--key-frames 4 x: x is not a frame number; " + number},
      {{"--key-frames", "-1", "5"}, "--key-frames -1 5: -1 is not a frame number; " + number},
      {{"--key-frames", "4", "99999999999"},
       "--key-frames 4 99999999999: 99999999999 is not a frame number; " + number},
      {{"--key-frames", "4"}, "--key-frames needs two frame numbers"},
      {{"--frames", "30-4"}, "--frames 30-4 is empty: " + stretch},
      {{"--frames", "4-4"}, "--frames 4-4 is one frame: " + stretch},
      {{"--frames", "4"}, "--frames 4 is not a stretch: " + stretch},
      {{"--frames", "-"}, "--frames - is not a stretch: " + stretch},
      {{"--frames", "a-5"}, "--frames a-5 is not a stretch: " + stretch + "; " + number},
      {{"--frames", "4-5-6"}, "--frames 4-5-6 is not a stretch: " + stretch + "; " + number},
      {{"--k3", "0.1", "--k3", "0.1"}, "--k3 is given twice"},
  };
  for (const Refused& c : refused)
    EXPECT_EQ(job::JobArguments::Parse(c.args).error, c.error) << joined(c.args);
}

// The frames named become the sequence's 0-based indices, which the dialog's fields take; a
// stretch outside the sequence, or key frames outside the stretch, name what there is.
TEST(JobArguments, FramesByFileNumberBecomeTheSequencesIndices) {
  std::vector<int> numbers;  // frame0001 to frame0040 without frame0020
  // The gap makes number and index drift apart: frames 1 to 19 are at their number less 1, frames
  // 21 to 40 at their number less 2. Frame 21 is therefore index 19 and frame 40 is index 38, the
  // last of 39.
  for (int i = 1; i <= 40; ++i)
    if (i != 20) numbers.push_back(i);
  struct Case {
    std::vector<std::string> args;
    std::string error;
    // The defaults let the rows with an error leave the indices out.
    long start = 0, end = 0, keys[2] = {-1, -1};
  };
  const std::string all = "the sequence's frames are numbered 1 to 40";
  // Ends outside the sequence are cut to it: "0-100" gives 0 to 38. An end on the missing frame
  // moves inwards: "20-30" starts at frame 21, index 19. "19-20" holds only frame 19 and is
  // refused.
  const Case cases[] = {
      {{}, "", 0, 38, {-1, -1}},
      {{"--frames", "4-"}, "", 3, 38, {-1, -1}},
      {{"--frames", "0-100"}, "", 0, 38, {-1, -1}},
      {{"--frames", "20-30", "--key-frames", "21", "30"}, "", 19, 28, {19, 28}},
      {{"--key-frames", "1", "40"}, "", 0, 38, {0, 38}},
      {{"--frames", "40-"}, "--frames 40- holds fewer than two frames of the sequence: " + all},
      {{"--frames", "50-60"}, "--frames 50-60 holds fewer than two frames of the sequence: " + all},
      {{"--frames", "-1"}, "--frames -1 holds fewer than two frames of the sequence: " + all},
      {{"--frames", "19-20"}, "--frames 19-20 holds fewer than two frames of the sequence: " + all},
      {{"--frames", "4-", "--key-frames", "2", "30"},
       "--key-frames 2 30: 2 is not a frame of the stretch tracked, whose frames are numbered 4 "
       "to 40"},
      {{"--key-frames", "5", "45"},
       "--key-frames 5 45: 45 is not a frame of the stretch tracked, whose frames are numbered 1 "
       "to 40"},
      {{"--key-frames", "5", "20"},
       "--key-frames 5 20: 20 is not a frame of the stretch tracked, whose frames are numbered 1 "
       "to 40"},
  };
  for (const Case& c : cases) {
    const job::JobArguments parsed = job::JobArguments::Parse(c.args);
    // Each of these lists is well formed by itself, so Parse must take it even where ToIndices
    // refuses it.
    ASSERT_EQ(parsed.error, "") << joined(c.args);
    job::JobArguments::Indices indices;
    std::string error;
    // The result must be true just when no error is expected. The error string is new for each
    // case, so it is still empty after a success.
    EXPECT_EQ(parsed.ToIndices(numbers, &indices, &error), c.error.empty()) << joined(c.args);
    EXPECT_EQ(error, c.error) << joined(c.args);
    if (!c.error.empty()) continue;
    EXPECT_EQ(indices.start, c.start) << joined(c.args);
    EXPECT_EQ(indices.end, c.end) << joined(c.args);
    EXPECT_EQ(indices.keys[0], c.keys[0]) << joined(c.args);
    EXPECT_EQ(indices.keys[1], c.keys[1]) << joined(c.args);
  }
  // A single frame is the sequence's own fault, told where the sequence is checked.
  job::JobArguments::Indices indices;
  std::string error;
  // Without frame options a list of one frame is accepted, although a stretch that holds one frame
  // is refused above.
  EXPECT_TRUE(job::JobArguments::Parse({}).ToIndices({7}, &indices, &error)) << error;
}

// The fields are set as a user sets them: the range before the key frames, which must lie in it.
TEST(JobArguments, ScriptLinesSetTheDialogsFields) {
  const job::JobArguments parsed =
      job::JobArguments::Parse({"--rotation", "--focal", "24", "--k3", "0.052", "--frames", "4-30",
                                "--key-frames", "5", "29"});
  ASSERT_EQ(parsed.error, "");
  job::JobArguments::Indices indices;
  std::string error;
  // No frame is missing here, so each index is the number less 1: the stretch 4-30 becomes 3 and
  // 29, the key frames 5 and 29 become 4 and 28.
  std::vector<int> numbers;
  for (int i = 1; i <= 40; ++i) numbers.push_back(i);
  ASSERT_TRUE(parsed.ToIndices(numbers, &indices, &error)) << error;
  // Some options need two fields: --focal sets 10031 to 4 before its value goes into 10034, and
  // the key frames set 10036 to 1 before 10037 and 10038.
  EXPECT_EQ(parsed.ScriptLines(indices),
            "set 10030 1\nset 10031 4\nset 10034 24\nset 10051 0.052\nset 10005 3\nset 10009 29\n"
            "set 10036 1\nset 10037 4\nset 10038 28\n");
  // --zoom sets the same field 10031 as --focal, but to 1, so the two cannot hold together.
  // Without --frames or --key-frames no frame field is set.
  EXPECT_EQ(job::JobArguments::Parse({"--zoom"}).ScriptLines({}), "set 10031 1\n");
  EXPECT_EQ(job::JobArguments::Parse({"a.png"}).ScriptLines({}), "");
}

}  // namespace
