#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace job {

// A log the job writes as its child's output comes (the transcript, the console). When a write
// fails where it is (a full disk), the log goes on, whole, in a folder of its own under the
// temporary folder ($TMPDIR, else /tmp), which the logs of one run share and which stays for the
// user: the failed run's log is never lost with its folder's room.
//
// A log is only ever a regular file of its own: an entry already at its name that is a link, a
// FIFO, socket or device, a folder or a file with other names is left as it is, and the log
// refused.
class LogFile {
 public:
  // The folder the logs moved to, made at the first need; shared by the logs of a run.
  struct Refuge {
    std::string path;  // empty until made
    int fd = -1;       // the folder, held once made: its logs are opened in it
    Refuge() = default;
    Refuge(const Refuge&) = delete;
    Refuge& operator=(const Refuge&) = delete;
    ~Refuge();
  };

  LogFile(std::string path, std::shared_ptr<Refuge> refuge);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Creates the file at the path, or empties the regular file there; false with Error() when it
  // cannot. Follows no link, at any part of the path, and never waits for a FIFO's reader.
  bool Open();
  // As Open, for the entry `name` (one name, no '/') in the folder open as `folder_fd`, whatever
  // name that folder has by now; the path given at construction is only what messages say. The
  // handle is copied: the caller keeps its own.
  bool OpenAt(int folder_fd, const std::string& name);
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
  // Opens `name` in `folder` (a handle or AT_FDCWD) as a log: -1 with errno, or with m_error set
  // when an entry of the user's is in the way.
  int OpenEntry(int folder, const std::string& name, const std::string& path);
  bool WriteAll(int fd, const char* data, size_t size, int* error);
  // Moves the log into the refuge with the bytes that failed; false when that fails too.
  bool MoveToRefuge(const char* data, size_t size, int failure);
  // Copies the first `size` bytes of the log's file to `to`; false with *error set when it cannot.
  bool CopyWritten(int to, off_t size, int* error);

  std::string m_path;
  std::shared_ptr<Refuge> m_refuge;
  int m_folder = -1;   // the handle of the folder the log was opened in, owned
  std::string m_name;  // the log's name in m_folder, or its path
  int m_fd = -1;
  off_t m_written = 0;  // bytes of the log in m_fd's file
  bool m_moved = false;
  int m_moved_for = 0;
  std::string m_error;
};

}  // namespace job
