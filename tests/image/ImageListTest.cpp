/*
 * Tests how lists of image names with file indices are built from a numbered file in a folder,
 * from a text file or from a frame count, and how ImageList stores and sorts them. The folder
 * tests create real files in a temporary directory, build the list and compare it as a whole with
 * the expected name and index pairs. Two failure results are kept apart throughout: a null list
 * when there is no usable source, and an empty list when the source was read but nothing in it
 * matched. Files that are left out must be reported, which is checked by registering a log
 * receiver before the list is built.
 */
#include "image/ImageList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/Logging.h"
#include "core/LoggingOutputFunction.h"

namespace {

namespace fs = std::filesystem;

using Entries = std::vector<std::pair<std::string, int>>;

// Copies the list into plain pairs, so that one comparison covers count, order, names and indices,
// and a failure prints both sides.
Entries entries_of(const ImageList& list) {
  Entries out;
  for (long i = 0; i < list.GetNumberOfImages(); ++i)
    out.emplace_back(list.GetName(static_cast<unsigned long>(i)),
                     list.GetFileIndex(static_cast<unsigned long>(i)));
  return out;
}

// Collects warnings while it lives.
class WarningLines : public LoggingOutputFunction {
 public:
  // The order matters. The marker is sent once this object receives messages, so a later line is
  // not folded into an equal one logged earlier; clearing afterwards removes the marker, and
  // Lines() starts empty.
  WarningLines() {
    logging::SetOutputFunction(this);
    logging::Message(logging::Always, "capture start");
    m_lines.clear();
  }
  // The logging code was given a plain pointer to this object, so it has to be taken back before
  // m_lines is destroyed.
  ~WarningLines() override { logging::RemoveOutputFunction(this); }
  // Stores whatever message arrives, of any level; the tests pick out the lines they want by their
  // text.
  void PrintMessage(SharedPtr<LoggingMessage>& message) override {
    m_lines.push_back(message->GetMessage());
  }
  const std::vector<std::string>& Lines() const { return m_lines; }

 private:
  std::vector<std::string> m_lines;
};

// A fresh folder per test, removed afterwards.
class ImageListFiles : public ::testing::Test {
 protected:
  // Process id and test name keep test programs running at the same time out of each other's
  // folders. Removing the folder first clears what an aborted run with the same id may have left.
  void SetUp() override {
    m_dir = fs::temp_directory_path() /
            ("camsolv_ilist_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string Touch(const std::string& name, const std::string& content = "") const {
    const std::string path = (m_dir / name).string();
    // Binary mode keeps "\r\n" and "\n" as given. The temporary stream is closed at the end of
    // this statement, so the content is on file before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Ends in a slash because the lists join folder and file name directly, and expected names are
  // built the same way.
  std::string Folder() const { return m_dir.string() + "/"; }

  fs::path m_dir;
};

TEST_F(ImageListFiles, NumberedFilesOfTheFolderSortedWithThePickedOneSelected) {
  for (const char* name : {"a001.png", "a002.png", "a010.png", "a2.png", "b001.png", "a001.tif"})
    Touch(name);
  // The picked file serves as the pattern: same text before the number and same extension, which
  // rules out b001.png and a001.tif. Limits of -1 mean no limit.
  SharedPtr<ImageList> list = GetImageListFromFile((Folder() + "a010.png").c_str(), -1, -1);
  ASSERT_FALSE(list.IsNull());
  // a2.png has the number of a002.png, which is numbered like the picked file: a2 is left out.
  EXPECT_EQ(entries_of(*list), (Entries{{Folder() + "a001.png", 1},
                                        {Folder() + "a002.png", 2},
                                        {Folder() + "a010.png", 10}}));
  // The selection is a position in the sorted list, not a file number: a010.png has number 10 but
  // stands at position 2.
  EXPECT_EQ(list->GetSelected(), 2);
}

TEST_F(ImageListFiles, OneFilePerNumberTheOthersLeftOutWithAWarning) {
  // Two files of one number would be two frames with one file index, whose outputs overwrite each
  // other. Kept: the picked file, else the one whose number has as many digits as the picked one's,
  // else the first by name, whatever order the folder lists them in.
  struct Case {
    std::vector<const char*> files;
    const char* picked;
    Entries kept;
    const char* left_out;
    const char* kept_twin;  // the kept file of the left-out one's number
  };
  // In the first case f0005.png wins because it has four digits like f0004.png; in the second the
  // picked f005.png wins although it is the shorter one. In the third neither twin has one digit
  // like g2.png, and g001.png comes before g01.png because '0' sorts before '1' at the third
  // character.
  const Case cases[] = {
      {{"f0004.png", "f0005.png", "f005.png", "f0006.png"},
       "f0004.png",
       {{"f0004.png", 4}, {"f0005.png", 5}, {"f0006.png", 6}},
       "f005.png",
       "f0005.png"},
      {{"f0004.png", "f0005.png", "f005.png", "f0006.png"},
       "f005.png",
       {{"f0004.png", 4}, {"f005.png", 5}, {"f0006.png", 6}},
       "f0005.png",
       "f005.png"},
      {{"g2.png", "g01.png", "g001.png"},
       "g2.png",
       {{"g001.png", 1}, {"g2.png", 2}},
       "g01.png",
       "g001.png"},
  };
  for (const Case& c : cases) {
    // The cases share one test folder, so files of the case before would otherwise appear in the
    // next list.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    for (const char* name : c.files) Touch(name);
    WarningLines log;
    SharedPtr<ImageList> list = GetImageListFromFile((Folder() + c.picked).c_str(), -1, -1);
    ASSERT_FALSE(list.IsNull());
    Entries expected;
    for (const auto& [name, number] : c.kept) expected.emplace_back(Folder() + name, number);
    EXPECT_EQ(entries_of(*list), expected) << c.picked;
    EXPECT_STREQ(list->GetName(static_cast<unsigned long>(list->GetSelected())),
                 (Folder() + c.picked).c_str());
    // One warning, naming the file left out and the one kept.
    std::vector<std::string> warnings;
    // The quote in front ties the match to the start of a quoted name, so a quoted full path that
    // merely ends in this name is not counted.
    for (const std::string& line : log.Lines())
      if (line.find(std::string("\"") + c.left_out) != std::string::npos) warnings.push_back(line);
    // Has to be an ASSERT, since warnings[0] is read next and does not exist when nothing was
    // logged.
    ASSERT_EQ(warnings.size(), 1u) << c.picked;
    EXPECT_NE(warnings[0].find(std::string("\"") + c.kept_twin), std::string::npos) << warnings[0];
  }
}

TEST_F(ImageListFiles, FolderListRespectsLimitsAndNamesWithoutDigits) {
  for (const char* name : {"s1.png", "s2.png", "s3.png", "s4.png", "plate.png", "plate2.png"})
    Touch(name);
  // The limits are file numbers and both are included. When the picked file falls outside them,
  // the selection goes to the first entry.
  SharedPtr<ImageList> bounded = GetImageListFromFile((Folder() + "s1.png").c_str(), 2, 3);
  ASSERT_FALSE(bounded.IsNull());
  EXPECT_EQ(entries_of(*bounded), (Entries{{Folder() + "s2.png", 2}, {Folder() + "s3.png", 3}}));
  EXPECT_EQ(bounded->GetSelected(), 0);  // the picked file is outside the limits

  SharedPtr<ImageList> plate = GetImageListFromFile((Folder() + "plate.png").c_str(), -1, -1);
  // A name without digits matches only itself and gets index 0; plate2.png is not taken for a
  // numbered sibling.
  ASSERT_FALSE(plate.IsNull());
  EXPECT_EQ(entries_of(*plate), (Entries{{Folder() + "plate.png", 0}}));

  EXPECT_TRUE(GetImageListFromFile((Folder() + "missing/x1.png").c_str(), -1, -1).IsNull());
  // A file at the root: the folder is "/" itself, not an empty name that cannot be opened.
  EXPECT_FALSE(GetImageListFromFile("/camsolv-no-such-file-1.png", -1, -1).IsNull());
  // The picked file need not exist. The folder can be read but holds no match, so the list is
  // empty, whereas the missing folder above gives null.
  SharedPtr<ImageList> none = GetImageListFromFile((Folder() + "q7.jpg").c_str(), -1, -1);
  ASSERT_FALSE(none.IsNull());
  EXPECT_EQ(none->GetNumberOfImages(), 0);
}

TEST_F(ImageListFiles, PathWithoutFolderUsesTheCurrentFolderAndBareNames) {
  Touch("f7.png");
  Touch("f8.png");
  const fs::path old = fs::current_path();
  fs::current_path(m_dir);
  SharedPtr<ImageList> list = GetImageListFromFile("f8.png", -1, -1);
  // Goes back before the first ASSERT, because a failing one leaves the test at once and the
  // process would stay in a folder that TearDown removes.
  fs::current_path(old);
  ASSERT_FALSE(list.IsNull());
  EXPECT_EQ(entries_of(*list), (Entries{{"f7.png", 7}, {"f8.png", 8}}));
  EXPECT_EQ(list->GetSelected(), 1);
}

TEST_F(ImageListFiles, NumbersTooLargeForAFileIndexAreLeftOutWithAWarning) {
  Touch("t2147483647.png");
  Touch("t2147483648.png");
  Touch("t99999999999999999999999.png");
  // The value decides, not the number of digits: this long run of zeros is just 5, while
  // 2147483647 is the largest 32-bit int and one more no longer fits.
  Touch("t0000000000000000000005.png");
  WarningLines log;
  SharedPtr<ImageList> list = GetImageListFromFile((Folder() + "t1.png").c_str(), -1, -1);
  ASSERT_FALSE(list.IsNull());
  EXPECT_EQ(entries_of(*list), (Entries{{Folder() + "t0000000000000000000005.png", 5},
                                        {Folder() + "t2147483647.png", 2147483647}}));
  int warnings = 0;
  for (const std::string& line : log.Lines())
    warnings += line.find("too large") != std::string::npos;
  EXPECT_EQ(warnings, 2);
}

TEST_F(ImageListFiles, EntriesThatAreNotFilesAreLeftOutWithAWarningLinksToFilesStay) {
  // Named like frames, but no frame can be read from them; a link to a file is read as the file.
  Touch("s0001.png");
  Touch("s0002.png");
  fs::create_directory(m_dir / "s0003.png");
  // The target does not exist, which makes this a dangling link; creating one is not an error.
  fs::create_symlink("gone.png", m_dir / "s0004.png");
  // A pipe must be recognised without opening it for reading, since that would normally block
  // until someone writes to it.
  ASSERT_EQ(mkfifo((m_dir / "s0005.png").c_str(), 0600), 0);
  fs::create_symlink("s0001.png", m_dir / "s0006.png");
  WarningLines log;
  SharedPtr<ImageList> list = GetImageListFromFile((Folder() + "s0001.png").c_str(), -1, -1);
  ASSERT_FALSE(list.IsNull());
  EXPECT_EQ(entries_of(*list), (Entries{{Folder() + "s0001.png", 1},
                                        {Folder() + "s0002.png", 2},
                                        {Folder() + "s0006.png", 6}}));
  for (const char* name : {"s0003.png", "s0004.png", "s0005.png"}) {
    int warnings = 0;
    // With both quotes the name has to match in full, and the same line has to say that the entry
    // was left out.
    for (const std::string& line : log.Lines())
      warnings += line.find(std::string("\"") + name + "\"") != std::string::npos &&
                  line.find("left out") != std::string::npos;
    EXPECT_EQ(warnings, 1) << name;
  }
}

TEST(StrNumMatch, CodesAndNumbers) {
  struct Case {
    const char* reference;
    const char* candidate;
    long expected;
  };
  // A result of 0 or more is the candidate's number, negative ones tell why it does not match: -2
  // for digits the reference lacks, -3 for a different length before the number or in the
  // extension, -4 and -5 for different text there, -6 for a number too large. The last run of
  // digits is the number, so a1b2 and a7b3 differ in the text "a1b" and "a7b". Letter case counts.
  const Case cases[] = {
      {"img9.png", "img10.png", 10}, {"img9.png", "img007.png", 7},
      {"plate.png", "plate.png", 0}, {"plate.png", "plate1.png", -2},
      {"a1.png", "ab1.png", -3},     {"a1.png", "a1.jpeg", -3},
      {"a1.png", "b1.png", -4},      {"a1.png", "a1.jpg", -5},
      {"A1.png", "a1.png", -4},      {"a1.png", "a1.PNG", -5},
      {"a1b2.png", "a7b3.png", -4},  {"x1.png", "x2147483648.png", -6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrNumMatch(c.reference, static_cast<long>(strlen(c.reference)), c.candidate,
                          static_cast<long>(strlen(c.candidate))),
              c.expected)
        << c.reference << " / " << c.candidate;
  }
}

TEST_F(ImageListFiles, ListFileSkipsCommentsAndBlankLinesAndKeepsNamesWhole) {
  // A '#' starts a comment only as the first character after blanks, so "x.png #1" stays whole.
  // The carriage return is dropped, and skipped lines use up no index, which makes x.png entry 0.
  const std::string path = Touch("list.txt", "# comment\n   \n  # note\nx.png #1\r\ny.png\r\n");
  SharedPtr<ImageList> list = create_ilist_from_txt(path.c_str(), -1, -1);
  ASSERT_FALSE(list.IsNull());
  EXPECT_EQ(entries_of(*list), (Entries{{Folder() + "x.png #1", 0}, {Folder() + "y.png", 1}}));
}

TEST_F(ImageListFiles, ListFileLimitsCountKeptLines) {
  // The limits count kept lines: n2 is the fifth line of the file but the third name, hence index
  // 2. Counted by file lines it would be 4 and fall outside 2..3.
  const std::string path = Touch("l.txt", "n0\nn1\n\n#c\nn2\nn3\nn4");
  SharedPtr<ImageList> list = create_ilist_from_txt(path.c_str(), 2, 3);
  ASSERT_FALSE(list.IsNull());
  EXPECT_EQ(entries_of(*list), (Entries{{Folder() + "n2", 2}, {Folder() + "n3", 3}}));

  // Starting past the last name gives an empty list, while a file without any names, below, gives
  // null just like an absent one.
  SharedPtr<ImageList> outside = create_ilist_from_txt(path.c_str(), 7, -1);
  ASSERT_FALSE(outside.IsNull());
  EXPECT_EQ(outside->GetNumberOfImages(), 0);

  EXPECT_TRUE(create_ilist_from_txt(Touch("empty.txt", "# nothing\n \n").c_str(), -1, -1).IsNull());
  EXPECT_TRUE(create_ilist_from_txt((Folder() + "absent.txt").c_str(), -1, -1).IsNull());
}

TEST_F(ImageListFiles, ListFileReadsLongLinesWholeAndNeverPrefixesAbsolutePaths) {
  // Far longer than a usual line buffer, so reading in fixed pieces would cut the name or make
  // several entries of it.
  const std::string long_name = std::string(10000, 'L') + ".png";
  const std::string path =
      Touch("abs.txt",
            long_name +
                "\n/abs/one.png\n\\\\server\\two.png\nC:\\three.png\nd:/four.png\nrel/five.png\n");
  SharedPtr<ImageList> list = create_ilist_from_txt(path.c_str(), -1, -1);
  ASSERT_FALSE(list.IsNull());
  // A leading slash, two leading backslashes or a drive letter with either slash make a path
  // absolute. The slash inside rel/five.png does not, so it gets the folder of the list file.
  EXPECT_EQ(entries_of(*list), (Entries{{Folder() + long_name, 0},
                                        {"/abs/one.png", 1},
                                        {"\\\\server\\two.png", 2},
                                        {"C:\\three.png", 3},
                                        {"d:/four.png", 4},
                                        {Folder() + "rel/five.png", 5}}));
}

TEST(CompileImageList, OneEntryPerFrameWithTheWholeFrameSuffix) {
  SharedPtr<ImageList> list = compile_image_list("m.dv", 3, -1, -1);
  ASSERT_FALSE(list.IsNull());
  EXPECT_EQ(entries_of(*list),
            (Entries{{"m.dv:000000", 0}, {"m.dv:000001", 1}, {"m.dv:000002", 2}}));
  // A first frame after the last one, or no frames at all, gives null and not an empty list.
  EXPECT_TRUE(compile_image_list("m.dv", 3, 5, 2).IsNull());
  EXPECT_TRUE(compile_image_list("m.dv", 0, -1, -1).IsNull());

  // Frames past 999999 keep all their digits, so each name selects its own frame.
  SharedPtr<ImageList> high = compile_image_list("long.y4m", 2000000, 999999, 1000001);
  ASSERT_FALSE(high.IsNull());
  EXPECT_EQ(entries_of(*high), (Entries{{"long.y4m:999999", 999999},
                                        {"long.y4m:1000000", 1000000},
                                        {"long.y4m:1000001", 1000001}}));
}

TEST(ImageList, AccessPastTheEndAndEmptyList) {
  ImageList list;
  EXPECT_STREQ(list.GetName(0), "no image");
  EXPECT_EQ(list.GetFileIndex(0), 0);
  list.AddImage("one", 1);
  // The third argument takes only the first 3 characters of the name and the fifth is the length
  // of the prefix, giving "dir/two". With -1, as in the next call, the name is taken whole.
  list.AddImage("two-and-more", 2, 3, "dir/", 4);
  list.AddImage("three", 3, -1, nullptr, 0);
  EXPECT_STREQ(list.GetName(1), "dir/two");
  // Past the end, the name falls back to the last entry but the index to 0, not to the 3 of that
  // entry. In an empty list the name is "no image".
  EXPECT_STREQ(list.GetName(5), "three");
  EXPECT_EQ(list.GetFileIndex(5), 0);
  // Selecting works through a const reference too and changes the list itself.
  const ImageList& view = list;
  view.SetSelected(2);
  EXPECT_EQ(list.GetSelected(), 2);
}

TEST(ImageList, ManyEntriesSurviveGrowthAndSortStably) {
  ImageList list;
  const int n = 5000;  // several block doublings
  for (int i = 0; i < n; ++i) {
    const std::string name =
        "frame_" + std::to_string(i) + std::string(static_cast<size_t>(i % 37), 'x');
    // Integer division gives most neighbours the same index, 1 and 2 both 2499 for example, and
    // the indices fall as i grows. Sorting must therefore reverse the groups but keep the order
    // inside each. The varying tail makes the names differ in length.
    list.AddImage(name.c_str(), (n - i) / 2);
  }
  list.SortByFileIndex();
  ASSERT_EQ(list.GetNumberOfImages(), n);
  int previous_index = -1, previous_original = -1;
  for (int i = 0; i < n; ++i) {
    const int index = list.GetFileIndex(static_cast<unsigned long>(i));
    const std::string name = list.GetName(static_cast<unsigned long>(i));
    // Skips the six characters of "frame_"; stoi stops at the first 'x', which leaves the
    // insertion number.
    const int original = std::stoi(name.substr(6));
    ASSERT_LE(previous_index, index);
    if (previous_index == index) {
      ASSERT_LT(previous_original, original);  // equal indices keep insertion order
    }
    previous_index = index;
    previous_original = original;
    // Recomputing index and full name from the insertion number shows that the two stayed together
    // and that no text was cut or overwritten while the list grew.
    ASSERT_EQ((n - original) / 2, index);
    ASSERT_EQ(name, "frame_" + std::to_string(original) +
                        std::string(static_cast<size_t>(original % 37), 'x'));
  }
}

TEST(MatchExt, ExtensionsWithSuffixesAndCase) {
  struct Case {
    const char* name;
    const char* extensions;
    bool expected;
  };
  // The extension must match in full after a dot in the last path part, whatever its case. A
  // trailing colon with digits, with '@' and digits or with nothing after it is ignored, but ":x7"
  // is not such a suffix and spoils the match.
  const Case cases[] = {
      {"a.JPEG", image_list_ext::kStillImages, true},
      {"jpeg", "jpeg", false},
      {".png", "png", true},
      {"a.png:17", "png", true},
      {"a.png:x7", "png", false},
      {"clip.yuv:@4096", "yuv", true},
      {"clip.tif:000012", image_list_ext::kStillImages, true},
      {"clip.TIF", image_list_ext::kStillImages, true},
      {"list.txt", image_list_ext::kTextList, true},
      {"list.txt", image_list_ext::kStillImages, false},
      {"movie.m2ts", image_list_ext::kVideoContainers, true},
      {"movie.ts", image_list_ext::kVideoContainers, true},
      {"a.dummy", image_list_ext::kDummy, true},
      {"apng", "png", false},
      {"a.xpng", "png", false},
      {"dir.png/file", "png", false},
      {"a.png:", "png", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(match_ext(c.name, c.extensions), c.expected) << c.name << " / " << c.extensions;
}

}  // namespace
