#pragma once

class LoggingOutputFunction;

// The one reporting channel of the system. Messages may come from any thread.
namespace logging {

// A message is shown when its value is at most the current level; a lower value is more important.
enum MessageType : int {
  Always = 1,
  Fatal = 2,  // a programming error: the process ends after the line was written
  Warning = 3,
  Notice = 4,
  Info = 5,   // the default level
  Debug = 6,  // keeps the "Class::Method:" prefix of the format
  User = 7,
};

// Formats (printf style) and stores one line "<Level word>: <text>" of at most 510 characters and
// hands it to the sink. Below Debug the "Class::Method: " prefix of the format is dropped. Does not
// return for Fatal (when the level lets it through).
void Message(MessageType type, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Logs a fixed text as it stands (a '%' in it is no conversion), shown as Message shows a format
// without arguments: below Debug without its "Class::Method: " prefix.
void Text(MessageType type, const char* text);

// Installs the sink, which the log does not own; null stops output while lines are still stored.
// Takes the log's lock, so once it returns no thread is inside the previous sink.
void SetOutputFunction(LoggingOutputFunction* sink);

// For a sink's owner before the sink dies: when `sink` is installed, puts the default sink (the
// standard error stream) back under the log's lock and returns true; otherwise changes nothing.
bool RemoveOutputFunction(LoggingOutputFunction* sink);

// Sets the level 1..6; false (level unchanged) when NFY_LEVEL fixed the level, or for any other
// value, which is also reported on the standard error stream.
bool SetLoggingLevel(MessageType level);

int GetNotifyLevel();

// The format behind its "Class::Method:" prefix (and one blank), or the format itself.
const char* skip_object_descr(const char* format);

// What a message of `type` shows of its format: below Debug the format behind its prefix.
inline const char* shown_format(MessageType type, const char* format) {
  return type < Debug ? skip_object_descr(format) : format;
}

}  // namespace logging
