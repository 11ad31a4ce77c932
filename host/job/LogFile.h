#pragma once

#include <memory>
#include <string>

namespace job {

// A log the job writes as its child's output comes (the transcript, the console). When a write
// fails where it is (a full disk), the log goes on, whole, in a folder of its own under the
// temporary folder ($TMPDIR, else /tmp), which the logs of one run share and which stays for the
// user: the failed run's log is never lost with its folder's room.
class LogFile {
 public:
  // The folder the logs moved to, made at the first need; shared by the logs of a run.
  struct Refuge {
    std::string path;  // empty until made
  };

  LogFile(std::string path, std::shared_ptr<Refuge> refuge);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Creates the file; false with Error() when it cannot.
  bool Open();
  void Write(const char* data, size_t size);
  // Closes the file; false with Error() when the log is not whole anywhere.
  bool Close();
  // Where the whole log is now.
  const std::string& Where() const { return m_path; }
  bool Moved() const { return m_moved; }
  // Why the log left its folder (an errno value), 0 while it is there.
  int MovedFor() const { return m_moved_for; }
  // "cannot write PATH: REASON" for a log that could not be kept whole, else empty.
  const std::string& Error() const { return m_error; }

 private:
  bool WriteAll(int fd, const char* data, size_t size, int* error);
  // Moves the log into the refuge with the bytes that failed; false when that fails too.
  bool MoveToRefuge(const char* data, size_t size, int failure);

  std::string m_path;
  std::shared_ptr<Refuge> m_refuge;
  int m_fd = -1;
  bool m_moved = false;
  int m_moved_for = 0;
  std::string m_error;
};

}  // namespace job
