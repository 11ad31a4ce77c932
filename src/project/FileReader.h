#pragma once

#include <memory>

// Buffered bytes of one file: a 64 KiB window refilled with large reads. Failures are thrown as
// constant texts: "open: file already open", "open: could not open file", "open: not a regular
// file", "unexpected end of file".
class FileReader {
 public:
  static constexpr long kWindowSize = 65536;

  FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader() { CloseFile(); }

  // Opens the path read-only with an empty window; only a regular file is taken.
  void OpenFile(const char* path);
  // Closes the file when one is open.
  void CloseFile();
  bool IsOpen() const { return m_fd >= 0; }

  // The next unread byte with at least n (at most kWindowSize) bytes behind it in the window.
  const unsigned char* GetBufPtr(long n);
  long BytesAvail() const { return m_end - m_pos; }
  void Advance(long n) { m_pos += n; }
  // Bytes consumed so far.
  long GetOffset() const { return m_total - (m_end - m_pos); }

  // The next byte (0 to 255), consumed.
  int GetByte() {
    if (m_pos >= m_end) GetBufPtr(1);
    return m_window[m_pos++];
  }
  // The next byte, not consumed.
  int NextByte() {
    if (m_pos >= m_end) GetBufPtr(1);
    return m_window[m_pos];
  }
  // True when every byte of the file is consumed.
  bool AtEnd() { return !fill(1); }
  // Copies and consumes the next n bytes.
  void GetBlock(void* dst, long n);

 protected:
  // Makes n bytes available; false when the file ends first.
  bool fill(long n);

  int m_fd = -1;
  long m_pos = 0;    // next unread byte of the window
  long m_end = 0;    // valid bytes of the window
  long m_total = 0;  // bytes read from the file
  bool m_eof = false;
  std::unique_ptr<unsigned char[]> m_window;
};
