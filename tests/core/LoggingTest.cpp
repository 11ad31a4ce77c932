/*
 * Checks how a log line is built, filtered by level, folded with its repeats, stored in a ring and
 * passed to a sink. The tests go from private NotifyContext objects to the global log and end with
 * child processes, for behaviour that aborts or is settled at load. Recording sinks keep the lines
 * for comparison; with a sink removed, lines go to stderr and are captured there. Since an equal
 * line is folded instead of delivered, a test that expects a line must make it differ from the one
 * before.
 */
#include "core/Logging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/LoggingOutputFunction.h"
#include "core/NotifyContext.h"

namespace {

using logging::MessageType;

// Records every line it receives and checks that it is never entered by two threads at once.
class RecordingSink : public LoggingOutputFunction {
 public:
  // Unhooks the sink from the global log, which would otherwise keep a pointer to a dead object.
  // For a sink that is not installed there the call changes nothing.
  ~RecordingSink() override { logging::RemoveOutputFunction(this); }
  void PrintMessage(SharedPtr<LoggingMessage>& message) override {
    // fetch_add returns the count from before, so anything but 0 means that another thread is
    // still inside. The vector has no lock of its own and relies on the log to call one at a time.
    if (m_inside.fetch_add(1) != 0) overlapped = true;
    lines.emplace_back(message->GetMessage(), message->GetLength());
    m_inside.fetch_sub(1);
  }
  std::vector<std::string> lines;
  bool overlapped = false;

 private:
  std::atomic<int> m_inside{0};
};

// Writes what it receives to stderr with a marker, so a death test can see the sink ran.
class MarkingSink : public LoggingOutputFunction {
 public:
  ~MarkingSink() override { logging::RemoveOutputFunction(this); }
  void PrintMessage(SharedPtr<LoggingMessage>& message) override {
    std::fprintf(stderr, "sink saw [%s]\n", message->GetMessage());
  }
};

// Packs the arguments into the va_list that Notify takes. The attribute counts parameters from 1:
// the format is the third and its arguments start at the fourth, so the compiler can check calls.
__attribute__((format(printf, 3, 4))) void say(NotifyContext& log, MessageType type,
                                               const char* format, ...) {
  va_list args;
  va_start(args, format);
  log.Notify(type, format, args);
  va_end(args);
}

// A private log (not the global one) with a recording sink.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log.SetOutputFunction(&sink);
    ASSERT_TRUE(log.SetNotifyLevel(logging::Info));
  }
  // Slots wrap around, so the difference may be negative, and adding the ring size before the
  // modulo corrects that. From the empty log's -1 to slot 2 gives 3 lines. A full turn of the ring
  // would read as 0.
  int Stored(int before) const {  // lines stored since `before` (the current slot then)
    return (log.GetCurrent() - before + NotifyContext::kRingSize) % NotifyContext::kRingSize;
  }
  // Declared before the log, so it is destroyed after it and the log never outlives its sink.
  RecordingSink sink;
  NotifyContext log;
};

// A prefix is dropped only if "::" appears before the first blank. What follows is skipped up to
// the next colon or blank, and then one blank if there is one. With two "::" the name ends at the
// first colon of the second pair, which is why ":SetCTracker" keeps one colon.
TEST(LoggingPrefix, SkipObjectDescrDropsClassAndMethod) {
  struct Case {
    const char* format;
    const char* rest;
  };
  const Case cases[] = {
      {"Viewer::Update: scene not set", "scene not set"},
      {"uic::Global::SetCTracker: tracker is Null", ":SetCTracker: tracker is Null"},
      {"Viewer::Update scene not set", "scene not set"},  // blank instead of colon
      {"Viewer::Update:no blank", "no blank"},
      {"Note: single colon", "Note: single colon"},
      {"a b::c: blank before colon", "a b::c: blank before colon"},
      {"no colon at all", "no colon at all"},
      {"Viewer::Update", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(logging::skip_object_descr(c.format), c.rest) << c.format;
}

TEST_F(LogTest, LineIsLevelWordColonBlankText) {
  struct Case {
    int level;
    int type;
    const char* format;
    const char* line;
  };
  // Whether the prefix stays depends on the type of the message: Debug and User keep it, the
  // others here lose it. Type 0 is not above level 5, so it is shown, under the words "bad lev.".
  const Case cases[] = {
      {5, logging::Warning, "Viewer::Update: scene not set", "Warning: scene not set"},
      {6, logging::Debug, "Viewer::Update: scene not set", "Debug: Viewer::Update: scene not set"},
      {5, logging::Info, "uic::Global::SetCTracker: tracker is Null",
       "Info: :SetCTracker: tracker is Null"},
      {5, logging::Always, "A::B: x", "Always: x"},
      {5, logging::Notice, "A::B: ends in newline\n", "Notice: ends in newline\n"},
      {7, logging::User, "A::B: kept", "User message: A::B: kept"},
      {5, 0, "A::B: zero", "bad lev.: zero"},
      {6, 6, "A::B: %d and %s", "Debug: A::B: 42 and text"},
  };
  for (const auto& c : cases) {
    // Level 7 can be set by keyword only; the overload taking a MessageType refuses it.
    if (c.level == 7) {
      ASSERT_TRUE(log.SetNotifyLevel("user"));
    } else {
      ASSERT_TRUE(log.SetNotifyLevel(static_cast<MessageType>(c.level)));
    }
    sink.lines.clear();
    // Formats that use fewer arguments ignore the rest, so one call serves all cases. Neighbouring
    // cases must give different lines, as a repeat would be folded and leave the sink empty.
    say(log, static_cast<MessageType>(c.type), c.format, 42, "text");
    ASSERT_EQ(sink.lines.size(), 1u) << c.format;
    EXPECT_EQ(sink.lines[0], c.line);
  }
}

TEST_F(LogTest, MessagesAboveLevelAreDroppedUntouched) {
  say(log, logging::Info, "A::B: same");
  say(log, logging::Info, "A::B: same");      // one repeat pending
  say(log, logging::Debug, "A::B: dropped");  // must not flush or reset the count
  say(log, logging::User, "A::B: dropped");
  say(log, logging::Info, "A::B: other");
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"Info: same", "Last message repeated 1 times",
                                                  "Info: other"}));

  // A Fatal message above the level does not end the process.
  ASSERT_TRUE(log.SetNotifyLevel(logging::Always));
  // Fatal is 2 and the level is now 1, so the message is filtered out before it can abort.
  say(log, logging::Fatal, "A::B: not fatal here");
  EXPECT_EQ(sink.lines.size(), 3u);
}

TEST_F(LogTest, RepeatsFoldIntoOneNotice) {
  const int before = log.GetCurrent();
  for (int i = 0; i < 5; ++i) say(log, logging::Info, "A::B: again");
  EXPECT_EQ(sink.lines, std::vector<std::string>{"Info: again"});
  // The first of the five was delivered at once and the other four only counted. The notice goes
  // out when a different line arrives, ahead of that line.
  say(log, logging::Info, "A::B: new");
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"Info: again", "Last message repeated 4 times",
                                                  "Info: new"}));
  // The first line, the notice and the new line; repeats take no slot.
  EXPECT_EQ(Stored(before), 3);
  // The slot before the current one holds the notice, which has a type like any line but no level
  // word in its text.
  EXPECT_EQ(log.GetStoredMessage(log.GetCurrent() - 1)->GetType(), logging::Info);
}

// Folding needs the same level as well as the same text, so a warning is not hidden behind an
// equal info line.
TEST_F(LogTest, SameTextAtOtherLevelIsNotFolded) {
  say(log, logging::Info, "A::B: text");
  say(log, logging::Warning, "A::B: text");
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"Info: text", "Warning: text"}));
}

TEST_F(LogTest, LongTextIsCutAt510Characters) {
  const std::string long_text(700, 'x');
  say(log, logging::Info, "%s", long_text.c_str());
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].size(), 510u);
  // The limit covers the whole line including the level word: 6 characters of "Info: " plus 504 of
  // text.
  EXPECT_EQ(sink.lines[0], "Info: " + std::string(504, 'x'));
  EXPECT_EQ(log.GetStoredMessage(log.GetCurrent())->GetLength(), 510u);

  // The cut line folds like any other.
  say(log, logging::Info, "%s", (long_text + "different tail").c_str());
  EXPECT_EQ(sink.lines.size(), 1u);
}

TEST_F(LogTest, RingKeepsLast1024Lines) {
  // -1 means that nothing has been stored yet; the first line then goes to slot 0.
  EXPECT_EQ(log.GetCurrent(), -1);
  for (int i = 0; i < 1024; ++i) say(log, logging::Info, "line %d", i);
  EXPECT_EQ(log.GetCurrent(), 1023);
  EXPECT_STREQ(log.GetStoredMessage(0)->GetMessage(), "Info: line 0");
  say(log, logging::Info, "line %d", 1024);
  EXPECT_EQ(log.GetCurrent(), 0);
  EXPECT_STREQ(log.GetStoredMessage(0)->GetMessage(), "Info: line 1024");
  EXPECT_STREQ(log.GetStoredMessage(1)->GetMessage(), "Info: line 1");
  EXPECT_EQ(sink.lines.size(), 1025u);
}

TEST_F(LogTest, NullSinkStillStoresAndFolds) {
  log.SetOutputFunction(nullptr);
  const int before = log.GetCurrent();
  for (int i = 0; i < 3; ++i) say(log, logging::Info, "A::B: quiet");
  say(log, logging::Info, "A::B: next");
  EXPECT_TRUE(sink.lines.empty());
  // The quiet line, the notice for its two repeats and the next line are stored although nobody
  // receives them.
  EXPECT_EQ(Stored(before), 3);
  EXPECT_STREQ(log.GetStoredMessage(log.GetCurrent() - 1)->GetMessage(),
               "Last message repeated 2 times");
}

// A sink installed after a line was logged receives a first line equal to it, and the repeats the
// old sink has not been told of are counted to that sink before the switch.
TEST_F(LogTest, NewSinkIsNotFoldedIntoTheLineBeforeIt) {
  for (int i = 0; i < 3; ++i) say(log, logging::Info, "A::B: same");
  // Installed in a log that outlives it, so it has to be removed before the test body ends.
  RecordingSink next;
  // The switch sends the pending count of 2 to the old sink and forgets the last line, so the new
  // sink gets the next equal line in full.
  log.SetOutputFunction(&next);
  say(log, logging::Info, "A::B: same");
  say(log, logging::Info, "A::B: same");
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"Info: same", "Last message repeated 2 times"}));
  EXPECT_EQ(next.lines, std::vector<std::string>{"Info: same"});

  // Installing the same sink again changes nothing: the pending repeat stays pending.
  log.SetOutputFunction(&next);
  // One repeat was pending before the sink was installed again; this makes two, as the notice then
  // says.
  say(log, logging::Info, "A::B: same");
  say(log, logging::Info, "A::B: other");
  EXPECT_EQ(next.lines, (std::vector<std::string>{"Info: same", "Last message repeated 2 times",
                                                  "Info: other"}));

  // Falling back to the standard error stream behaves alike.
  EXPECT_TRUE(log.RemoveOutputFunction(&next));
  testing::internal::CaptureStderr();
  // Equals the last line the removed sink received, yet it is written in full: removal ends the
  // folding just as a switch does.
  say(log, logging::Info, "A::B: other");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Info: other\n");
}

TEST_F(LogTest, KeywordsSetLevels) {
  struct Case {
    const char* keyword;
    bool ok;
    int level;
  };
  // Case is ignored, but the word must match as a whole: "warn" is known and "warning" is not. An
  // unknown, empty or null keyword returns false and also sets the level to -2.
  const Case cases[] = {{"always", true, 1}, {"FATAL", true, 2},     {"Warn", true, 3},
                        {"notice", true, 4}, {"info", true, 5},      {"DeBuG", true, 6},
                        {"user", true, 7},   {"warning", false, -2}, {"", false, -2},
                        {nullptr, false, -2}};
  for (const auto& c : cases) {
    EXPECT_EQ(log.SetNotifyLevel(c.keyword), c.ok) << (c.keyword ? c.keyword : "null");
    EXPECT_EQ(log.GetNotifyLevel(), c.level) << (c.keyword ? c.keyword : "null");
  }
  // Level -2 drops everything until a valid level is set.
  say(log, logging::Always, "A::B: lost");
  EXPECT_TRUE(sink.lines.empty());
  ASSERT_TRUE(log.SetNotifyLevel(logging::Debug));
  say(log, logging::Always, "A::B: seen");
  EXPECT_EQ(sink.lines, std::vector<std::string>{"Always: seen"});
}

TEST_F(LogTest, BadLevelIsReportedOnStderrAndIgnored) {
  // Unlike a bad keyword, a bad number leaves the level as it was. The complaint goes straight to
  // stderr and not through the sink.
  for (int bad : {7, 0, -1, 100}) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(log.SetNotifyLevel(static_cast<MessageType>(bad)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "NotifyContext::SetNotifyLevel: bad level " + std::to_string(bad) + "\n");
    EXPECT_EQ(log.GetNotifyLevel(), logging::Info);
  }
  EXPECT_TRUE(sink.lines.empty());
}

TEST_F(LogTest, LinesFromManyThreadsNeverMix) {
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      // Thread and line number make each text unique, so nothing folds and all 1600 lines must
      // arrive.
      for (int i = 0; i < kLines; ++i) say(log, logging::Info, "T::Run: thread %d line %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  // overlapped and lines are plain members; reading them is in order because all threads have been
  // joined.
  EXPECT_FALSE(sink.overlapped);
  ASSERT_EQ(sink.lines.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);  // each thread's lines arrive whole and in its order
  for (const auto& line : sink.lines) {
    int t = -1, i = -1, end = 0;
    // %n stores how many characters were read and does not count in the result, hence 2. Comparing
    // it with the line's size catches text left over from another line.
    ASSERT_EQ(std::sscanf(line.c_str(), "Info: thread %d line %d%n", &t, &i, &end), 2) << line;
    ASSERT_EQ(static_cast<size_t>(end), line.size()) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    // Counts up from 0 for each thread, so a lost, repeated or reordered line shows here.
    EXPECT_EQ(i, next[t]++) << line;
  }
}

// The global log: tests restore its level and remove their sink.
class GlobalLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before the next line overwrites the level, so TearDown can put it back.
    m_level = logging::GetNotifyLevel();
    ASSERT_TRUE(logging::SetLoggingLevel(logging::Info));
    logging::SetOutputFunction(&sink);
  }
  // The sink is not removed here; its destructor does that when the fixture is destroyed, after
  // TearDown.
  void TearDown() override { logging::SetLoggingLevel(static_cast<MessageType>(m_level)); }
  RecordingSink sink;

 private:
  int m_level = logging::Info;
};

TEST_F(GlobalLogTest, MessageReachesInstalledSink) {
  logging::Message(logging::Warning, "Viewer::Update: scene not set");
  logging::Message(logging::Debug, "Viewer::Update: dropped at %d", 5);
  EXPECT_EQ(sink.lines, std::vector<std::string>{"Warning: scene not set"});
  EXPECT_TRUE(logging::SetLoggingLevel(logging::Debug));
  EXPECT_EQ(logging::GetNotifyLevel(), 6);
  logging::Message(logging::Debug, "Viewer::Update: kept");
  EXPECT_EQ(sink.lines.back(), "Debug: Viewer::Update: kept");
}

// A fixed text is no format, and loses its prefix as a format does.
TEST_F(GlobalLogTest, TextIsShownAsAFormatWithoutArguments) {
  EXPECT_TRUE(logging::SetLoggingLevel(logging::Debug));
  // The percent signs must come through as they are, because there are no arguments for them to
  // consume.
  logging::Text(logging::Warning, "uic::Get: 100% default");
  logging::Text(logging::Debug, "uic::Get: kept %s %d");
  logging::Text(logging::Notice, "*****");
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"Warning: 100% default",
                                                  "Debug: uic::Get: kept %s %d", "Notice: *****"}));
}

TEST_F(GlobalLogTest, OwnerRemovesItsSinkOnly) {
  RecordingSink other;
  // Removal succeeds only for the sink that is installed at the moment, so one owner cannot unhook
  // another's sink.
  EXPECT_FALSE(logging::RemoveOutputFunction(&other));  // not installed: nothing changes
  logging::Message(logging::Warning, "A::B: still mine");
  EXPECT_EQ(sink.lines.size(), 1u);
  EXPECT_TRUE(logging::RemoveOutputFunction(&sink));
  EXPECT_FALSE(logging::RemoveOutputFunction(&sink));
  // Capturing has to start before the message is sent, or the line would escape to the real
  // stderr.
  testing::internal::CaptureStderr();  // the default sink is back
  logging::Message(logging::Warning, "A::B: to stderr");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: to stderr\n");
  EXPECT_EQ(sink.lines.size(), 1u);
}

TEST_F(GlobalLogTest, SetLoggingLevelRejectsSeven) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(logging::SetLoggingLevel(static_cast<MessageType>(7)));
  // The global function reports under the method's name because the check is made in
  // NotifyContext.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "NotifyContext::SetNotifyLevel: bad level 7\n");
  EXPECT_EQ(logging::GetNotifyLevel(), logging::Info);
}

TEST(GlobalLogDeathTest, FatalAbortsAfterSinkWroteLine) {
  // In this style gtest runs the test binary afresh for the child instead of continuing in a plain
  // fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The abort happens in the child, whose memory the parent can't see, so the proof has to come
  // through stderr. The pattern is a regular expression, hence the escaped brackets.
  EXPECT_DEATH(
      {
        MarkingSink sink;
        logging::SetOutputFunction(&sink);
        logging::Message(logging::Fatal, "Test::Run: fatal %d", 42);
      },
      "sink saw \\[Fatal: fatal 42\\]");
}

// NFY_LEVEL is read while the log is constructed at load, so each case runs in a fresh process.
// The child exits with 0 when everything held, or prints what failed.
int check_fixed_debug_level() {
  // Each nonzero value marks one failed check and becomes the exit code of the child.
  if (logging::GetNotifyLevel() != 6) return 1;
  // A level fixed by the environment refuses every change, even to the level already in force.
  if (logging::SetLoggingLevel(logging::Debug)) return 2;
  if (logging::SetLoggingLevel(logging::Warning)) return 3;
  if (logging::GetNotifyLevel() != 6) return 4;
  return 0;
}

int check_misspelt_level() {
  RecordingSink sink;
  logging::SetOutputFunction(&sink);
  // A misspelt word silences the log but does not fix the level, so a later SetLoggingLevel still
  // works.
  if (logging::GetNotifyLevel() != -2) return 1;
  logging::Message(logging::Always, "A::B: dropped");
  if (!sink.lines.empty()) return 2;
  if (!logging::SetLoggingLevel(logging::Debug)) return 3;  // not fixed
  logging::Message(logging::Always, "A::B: shown");
  if (sink.lines != std::vector<std::string>{"Always: shown"}) return 4;
  return 0;
}

int check_user_level() {
  RecordingSink sink;
  logging::SetOutputFunction(&sink);
  logging::Message(logging::User, "A::B: for the user");
  if (sink.lines != std::vector<std::string>{"User message: A::B: for the user"}) return 1;
  // Level 7 shows User messages and is fixed too, so success of this call is the failure.
  return logging::SetLoggingLevel(logging::Info) ? 2 : 0;
}

TEST(GlobalLogDeathTest, EnvironmentFixesLevelAtLoad) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* value;
    int (*check)();
  };
  const Case cases[] = {{"Debug", check_fixed_debug_level},
                        {"DEBUG", check_fixed_debug_level},
                        {"wran", check_misspelt_level},
                        {"user", check_user_level}};
  for (const auto& c : cases) {
    // The child inherits this value and builds its global log from it at load. The log of the
    // parent was built long before and is not affected.
    setenv("NFY_LEVEL", c.value, 1);
    // _Exit ends the child with the result of the check without running static destructors or exit
    // handlers.
    EXPECT_EXIT(std::_Exit(c.check()), testing::ExitedWithCode(0), "") << c.value;
  }
  // Keeps later child processes from inheriting the last value.
  unsetenv("NFY_LEVEL");
}

// A sink must not write to the log; if one does, its line goes to stderr instead of hanging the
// thread.
class ChattySink : public LoggingOutputFunction {
 public:
  explicit ChattySink(NotifyContext& log) : m_log(log) {}
  void PrintMessage(SharedPtr<LoggingMessage>& message) override {
    // Writes to the log that is calling it at this moment. The count below is reached only if that
    // inner call returns.
    say(m_log, logging::Warning, "Sink::Print: echo of [%s]", message->GetMessage());
    ++calls;
  }
  int calls = 0;

 private:
  // A reference, so the log has to exist for as long as the sink may print.
  NotifyContext& m_log;
};

TEST(LogSinkTest, SinkWritingToLogDoesNotHang) {
  NotifyContext log;
  ASSERT_TRUE(log.SetNotifyLevel(logging::Info));
  ChattySink sink(log);
  log.SetOutputFunction(&sink);
  testing::internal::CaptureStderr();
  say(log, logging::Info, "A::B: hello");
  // The inner line is formatted as usual and loses its prefix, but goes past the sink to stderr.
  // The outer line appears only inside the echo, as the sink does not print it itself.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: echo of [Info: hello]\n");
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(log.GetCurrent(), 0);  // only the outer line was stored
}

}  // namespace
