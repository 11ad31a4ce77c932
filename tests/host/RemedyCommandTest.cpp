/*
 * Feeds dialog messages and a user's arguments to the remedy builder and compares the lines it
 * returns, word for word, with the command the user should run next. Arguments go through
 * `JobArguments::Parse` first, and the parsed result, the messages, the frame file numbers and the
 * program's path then go to `RemedyCommand::Lines`. The first test walks a table whose rows share
 * message texts, so one message can be tried against different arguments. The second covers shell
 * quoting, both within a whole command and on single words.
 */
#include "job/RemedyCommand.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

// The dialog's words as it says them (the field phrases), each with the command the main job
// tells for it: the user's command as typed, the options kept, the one the word asks for put in.
TEST(RemedyCommand, AWordNamingASettingBecomesTheCommandThatSetsIt) {
  // `what` labels a failing row, `args` is what the user typed, and `messages` keeps the order in
  // which they were said. `lines` is the complete expected output, so an empty list means that no
  // command may be offered.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> messages;
    std::vector<std::string> lines;
  };
  // Holds no character that needs quoting, so the rows can append it bare to the expected command.
  const std::string image = "shots/a/f0001.png";
  const std::string lens_move =
      "The solve is unreliable: a radial lens distortion would fit the tracks far better than "
      "none (without it ...): set the lens distortion (radial-distortion field 10051, normalised "
      "k3; the tracks suggest about 0.052) and track again. Check the cameras before using them.";
  // The value is worded differently from the moving shot's message and is negative: the sign must
  // survive as `--k3 -0.031`, and frames 3 and 30 must not be taken for a setting.
  const std::string lens_turn =
      "The solve is unreliable: the tracks fit a distorting lens: between frames 3 and 30 a "
      "normalised k3 of about -0.031 explains the tracks far better than none, and the solve does "
      "not estimate it; enter it in the radial-distortion field (k3, 10051) and track again.";
  // None of its numbers is a focal length to use: 0.40 is the turn in degrees and 35 belongs to
  // the unit. The expected command therefore carries the placeholder `MM`.
  const std::string focal_turn =
      "The solve is unreliable: the tracks do not determine the focal length: the camera turned "
      "through 0.40 degrees at the most between two frames, too little to measure it; if you know "
      "the lens's focal length, give it (focal-length list 10031: fixed, prior focal length in 35 "
      "mm equivalent 10034) and track again, or track a shot that turns further.";
  // Names two settings. The one named first wins, so `--zoom` is expected and the 0.020 further on
  // is left alone.
  const std::string zoom_then_lens =
      "The solve is unreliable: a focal length per frame would fit the tracks far better ...: if "
      "the lens zoomed, set the focal length to variable (focal-length list 10031) and track "
      "again; a radial lens distortion would fit ... (radial-distortion field 10051, normalised "
      "k3; the tracks suggest about 0.020) and track again.";
  // The same two settings in reverse order, which now gives the lens. The value keeps its last
  // zero: `-0.020`, not `-0.02`.
  const std::string lens_then_zoom =
      "The solve is unreliable: a radial lens distortion would fit ... (radial-distortion field "
      "10051, normalised k3; the tracks suggest about -0.020) and track again; a focal length per "
      "frame would fit ...: if the lens zoomed, set the focal length to variable (focal-length "
      "list 10031) and track again.";
  // 115 of 127 tracks leaves 12 off the homography, so the camera is not taken to have only turned
  // and key frames are asked for. The message counts frames from 0, the command uses file numbers:
  // 0 and 39 become 1 and 40.
  const std::string key_frames =
      "No camera was solved: the key-frame search found no pair of frames that a fundamental "
      "matrix explained better than a homography (for the widest pair, frames 0 and 39, the "
      "homography explains 115 of 127 tracks: ...); for "
      "a camera that only turns choose the rotation motion, for one that moved choose two key "
      "frames far apart yourself, such as the widest pair (key-frame list 10036: manual, first key "
      "frame 10037 to 0, second key frame 10038 to 39).";
  // 139 of 139 leaves no track off the homography, so rotation is the remedy. Where `--rotation`
  // was already given, the same text falls back to the key frames 1 and 40.
  const std::string only_turned =
      "No camera was solved: the key-frame search found no pair of frames that a fundamental "
      "matrix explained better than a homography (for the widest pair, frames 0 and 39, the "
      "homography explains 139 of 139 tracks: ...); for a camera that only turns choose the "
      "rotation motion, for one that moved choose two key frames far apart yourself, such as the "
      "widest pair (key-frame list 10036: manual, first key frame 10037 to 0, second key frame "
      "10038 to 39).";
  const std::string key_frames_by_hand =
      "No camera was solved: ...; for a camera that only turns choose the rotation motion, for one "
      "that moved choose two key frames far apart yourself (key-frame list: manual, first and "
      "second key frame).";
  // The field holds an index: 3 is the fourth frame, whose file number is 4, hence `--frames 4-`.
  const std::string head_field =
      "the first 3 frames, frame0001.png to frame0003.png, hold no features ..., and the tracking "
      "stopped at them; set the start frame (field 10005) to 3, or track a sequence that starts "
      "after them, such as a folder of symbolic links to frame0004.png and the frames after it";
  const std::string head_links =
      "the first 3 frames, frame0001.png to frame0003.png, hold no features ..., and the tracking "
      "stopped at them; track a sequence that starts after them, such as a folder of symbolic "
      "links to frame0004.png and the frames after it";
  // "At least" makes 12 a lower bound, not the place where the scene begins, so no start can be
  // worked out and `FIRST` is left to the user.
  const std::string head_open =
      "at least the first 12 frames, ... and the tracking stopped at them; track a sequence that "
      "starts after them, such as a folder of symbolic links to the first frame after "
      "frame0012.png that shows the scene and the frames after it";
  // No end field is given here. Four plain frames at the end of 40 leave 36 as the last one to
  // track, hence `--frames -36`.
  const std::string end_links =
      "the last 4 frames, frame0037.png to frame0040.png, hold no features ..., and the tracking "
      "stopped at them; track a sequence that ends before them, such as a folder of symbolic "
      "links to the frames up to frame0036.png";
  // Index 35 is file number 36. With `--frames 4-` given, the start stays and the end is added:
  // `4-36`.
  const std::string end_field =
      "...; set the end frame (field 10009) to 35, or track a sequence that ends before them";
  // The remedy is to take an option away: `--rotation` goes and nothing replaces it.
  const std::string moved =
      "The solve is unreliable: a camera that moved explains the tracks far better: ...; if the "
      "camera moved, choose the free-move motion (motion list 10030).";
  const std::string turned =
      "The solve is unreliable: the tracks place the camera of frame 20 only to within 9.0 % of "
      "the path's length ...; if it only turned, choose the rotation motion, otherwise track a "
      "longer stretch.";
  // Names the same field as the messages that set a lens, but asks for clearing: the given `--k3`
  // is dropped rather than written as 0.
  const std::string lens_cleared =
      "The solve is unreliable: a lens without radial distortion would fit the tracks far better "
      "than the one given (...): clear the lens distortion (radial-distortion field 10051, "
      "normalised k3 0) and track again.";
  // Mentions frames and file names but no setting, so alone it gives no lines. Placed before other
  // messages, it must be passed over.
  const std::string lost =
      "No camera was solved: the features were lost between frames 3 and 4 (frame0004.png and "
      "frame0005.png): 2 of 300 points were tracked; the picture moved too far or changed too much";
  const std::string fill_mm =
      "fill in MM first: the lens's focal length in 35 mm equivalent, which the tracks cannot tell";
  // The comparison is exact, so option order matters: options the user gave and that still hold
  // come before the new one, and `--` stands before the paths. With no paths, as in the sample
  // row, `--` is absent too. An option that contradicts the remedy goes: key frames 2 and 30
  // cannot stay once the frames start at 4.
  const Case cases[] = {
      {"a lens in a moving shot",
       {image, "out"},
       {lens_move},
       {"run: scripts/main-job --k3 0.052 -- shots/a/f0001.png out"}},
      {"a lens in a turning shot, the options kept",
       {"--rotation", image},
       {lens_turn},
       {"run: scripts/main-job --rotation --k3 -0.031 -- shots/a/f0001.png"}},
      {"a k3 given is replaced",
       {"--k3", "0.03", image},
       {lens_move},
       {"run: scripts/main-job --k3 0.052 -- shots/a/f0001.png"}},
      {"a focal length the turn cannot tell: a value to fill in, a zoom no longer",
       {"--zoom", "--rotation", image, "out"},
       {focal_turn},
       {"run: scripts/main-job --rotation --focal MM -- shots/a/f0001.png out", fill_mm}},
      {"a zoom named first",
       {image},
       {zoom_then_lens},
       {"run: scripts/main-job --zoom -- " + image}},
      {"a zoom, a focal length given goes",
       {"--focal", "35", image},
       {zoom_then_lens},
       {"run: scripts/main-job --zoom -- " + image}},
      {"a lens named first",
       {image},
       {lens_then_zoom},
       {"run: scripts/main-job --k3 -0.020 -- " + image}},
      {"no key-frame pair: the pair named, by file number",
       {image},
       {key_frames},
       {"run: scripts/main-job --key-frames 1 40 -- " + image}},
      {"no key-frame pair, every track on the homography: the camera only turned",
       {image},
       {only_turned},
       {"run: scripts/main-job --rotation -- " + image}},
      {"no key-frame pair, every track on the homography, the rotation chosen",
       {"--rotation", image},
       {only_turned},
       {"run: scripts/main-job --rotation --key-frames 1 40 -- " + image}},
      {"no key-frame pair named: frames to fill in",
       {image},
       {key_frames_by_hand},
       {"run: scripts/main-job --key-frames A B -- " + image,
        "fill in A B first: two frames far apart, by the numbers in their file names"}},
      {"plain frames at the head, the start field",
       {image},
       {head_field},
       {"run: scripts/main-job --frames 4- -- " + image}},
      {"plain frames at the head, a folder of links",
       {image},
       {head_links},
       {"run: scripts/main-job --frames 4- -- " + image}},
      {"plain frames at the head, the end given kept",
       {"--frames", "-30", image},
       {head_field},
       {"run: scripts/main-job --frames 4-30 -- " + image}},
      {"plain frames at the head, key frames before the start go",
       {"--key-frames", "2", "30", image},
       {head_field},
       {"run: scripts/main-job --frames 4- -- " + image}},
      {"plain frames at the head past the search's end",
       {image},
       {head_open},
       {"run: scripts/main-job --frames FIRST- -- " + image,
        "fill in FIRST first: the number of the first frame that shows the scene"}},
      {"plain frames at the end, a folder of links",
       {image},
       {end_links},
       {"run: scripts/main-job --frames -36 -- " + image}},
      {"plain frames at the end, the end field",
       {"--frames", "4-", image},
       {end_field},
       {"run: scripts/main-job --frames 4-36 -- " + image}},
      {"a turning shot told of a camera that moved",
       {"--rotation", image},
       {moved},
       {"run: scripts/main-job -- " + image}},
      {"a moving shot told of a camera that only turned",
       {image},
       {turned},
       {"run: scripts/main-job --rotation -- " + image}},
      {"the motion already chosen is no remedy", {"--rotation", image}, {turned}, {}},
      {"a lens to clear",
       {"--k3", "0.05", image},
       {lens_cleared},
       {"run: scripts/main-job -- " + image}},
      {"a word naming no setting", {image}, {lost}, {}},
      {"the first message naming a setting",
       {image},
       {lost, end_links, lens_move},
       {"run: scripts/main-job --frames -36 -- " + image}},
      {"the sample", {}, {lens_move}, {"run: scripts/main-job --k3 0.052"}},
      {"a start index past the sequence", {image}, {"set the start frame (field 10005) to 40"}, {}},
  };
  // Exactly 40: an index read past them is a fault the sanitizer sees.
  std::vector<int> numbers(40);
  // Gives index i the file number i + 1, so an index passed through unchanged shows up as a number
  // one too low.
  std::iota(numbers.begin(), numbers.end(), 1);
  for (const Case& c : cases) {
    const job::JobArguments given = job::JobArguments::Parse(c.args);
    // Leaves the whole test at the first row whose arguments do not parse, whereas a mismatch in
    // the lines below lets the remaining rows run.
    ASSERT_EQ(given.error, "") << c.what;
    EXPECT_EQ(job::RemedyCommand::Lines(c.messages, numbers, "scripts/main-job", given), c.lines)
        << c.what;
  }
}

// The command reads back in the shell as the user typed it: the path as typed, names with spaces
// or quotes.
TEST(RemedyCommand, TheCommandIsQuotedForTheShell) {
  const job::JobArguments given =
      job::JobArguments::Parse({"--frames", "-30", "my shot/it's 0001.png", "out put"});
  ASSERT_EQ(given.error, "");
  // Just the fragment with the field and the value is passed, without the usual opening words. The
  // given end of 30 stays as typed although the list holds two frame numbers.
  const std::vector<std::string> lines = job::RemedyCommand::Lines(
      {"(radial-distortion field 10051, normalised k3; the tracks suggest about 0.052)"}, {1, 2},
      "../camsolv/scripts/main-job", given);
  // A single quote cannot stand inside single quotes, so the word is closed, an escaped quote
  // added and the word reopened: `it'\''s`. The doubled backslash is C++ spelling for one.
  EXPECT_EQ(lines, std::vector<std::string>{"run: ../camsolv/scripts/main-job --frames -30 --k3 "
                                            "0.052 -- 'my shot/it'\\''s 0001.png' 'out put'"});
  // Without the quotes an empty argument would vanish from the command line and the ones after it
  // would move up.
  EXPECT_EQ(job::RemedyCommand::Quoted(""), "''");
  // Unquoted, the shell would replace `$b` with a variable's value.
  EXPECT_EQ(job::RemedyCommand::Quoted("a$b"), "'a$b'");
  EXPECT_EQ(job::RemedyCommand::Quoted("/a/b-c_d.png"), "/a/b-c_d.png");
}

}  // namespace
