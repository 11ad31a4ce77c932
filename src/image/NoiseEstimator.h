#pragma once

// Statistics of image noise gathered line by line from 8-bit lines taken in pairs (upper, lower):
// for each column pair k, k + 1 the absolute 2 x 2 difference |u[k] + l[k] - u[k+1] - l[k+1]|
// (which cancels flat and vertically sloped regions) and the even-column values of both lines.
class NoiseEstimator {
 public:
  NoiseEstimator();

  // The first line of a pair is only remembered (the caller keeps it valid until the next call);
  // the second is counted against it over the column pairs both lines have.
  void AddLine(const unsigned char* line, unsigned long length);

  // Counts of the absolute difference 0..510, and of the upper and lower even-column values 0..255.
  const int* GetDifferenceHistogram() const { return m_difference; }
  const int* GetUpperHistogram() const { return m_upper; }
  const int* GetLowerHistogram() const { return m_lower; }

  // Standard deviation of independent pixel noise, in grey levels, from the median absolute
  // difference (the difference of four noisy pixels has twice the pixel deviation); robust against
  // edges, which only reach the upper tail. 0 before any pair was counted.
  double EstimateSigma() const;

 private:
  int m_difference[512];
  int m_upper[256];
  int m_lower[256];
  const unsigned char* m_pending;
  unsigned long m_pendingLength;
};
