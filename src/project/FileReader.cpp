/*
 * Slides a fixed window over one file: the bytes from m_pos up to m_end are read but not yet
 * consumed, and only fill takes more from the descriptor. Since fill may move the unread bytes to
 * the front, a pointer from GetBufPtr holds only until the next call that can refill.
 */
#include "project/FileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
constexpr long kCompactAfter = 0x8000;  // compact once half the window is consumed
constexpr long kFillTo = 0xC000;        // read on until more than this is buffered
}  // namespace

FileReader::FileReader() : m_window(new unsigned char[kWindowSize]) {}

void FileReader::OpenFile(const char* path) {
  if (m_fd >= 0) throw "open: file already open";
  // A FIFO would block the open until a writer came: open without waiting, then take files only.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw "open: could not open file";
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw "open: not a regular file";
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  m_fd = fd;
  m_pos = m_end = m_total = 0;
  m_eof = false;
}

void FileReader::CloseFile() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool FileReader::fill(long n) {
  long avail = m_end - m_pos;
  if (avail >= 1 && avail >= n) return true;
  if (m_eof || m_fd < 0) return false;
  // The second test makes room for a large request: at m_pos 30000, 40000 bytes would end at
  // 70000, past the window's 65536.
  if (m_pos > kCompactAfter || m_pos + n > kWindowSize) {
    std::memmove(m_window.get(), m_window.get() + m_pos, avail);
    m_end = avail;
    m_pos = 0;
  }
  while ((avail < n || m_end <= kFillTo) && m_end < kWindowSize) {
    const ssize_t r = ::read(m_fd, m_window.get() + m_end, kWindowSize - m_end);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // A request that cannot be met consumes nothing, so a smaller one can still get the bytes
      // that are left.
      if (avail < n) return false;
      m_eof = true;
      break;
    }
    m_end += r;
    m_total += r;
    avail += r;
  }
  return avail >= n && avail >= 1;
}

const unsigned char* FileReader::GetBufPtr(long n) {
  if (!fill(n)) throw "unexpected end of file";
  return m_window.get() + m_pos;
}

void FileReader::GetBlock(void* dst, long n) {
  auto* out = static_cast<unsigned char*>(dst);
  while (n > 0) {
    // Asking for one byte at a time, then taking whatever is buffered, lets n exceed the window
    // size.
    GetBufPtr(1);
    const long k = BytesAvail() < n ? BytesAvail() : n;
    std::memcpy(out, m_window.get() + m_pos, k);
    m_pos += k;
    out += k;
    n -= k;
  }
}
