#pragma once

#include <cstddef>
#include <vector>

// The descriptors of one frame's keypoints (all of one length) packed for the nearest-neighbour
// search: candidates in groups of 16, each group dimension-major (entry i of its 16 candidates side
// by side), 64-byte aligned, zeros in the lanes past the last candidate. A search step then sums
// many candidates at once while every candidate's sum of squared differences still runs over the
// entries in order, single precision, without fused multiply-add: each sum is bit for bit the one
// of the plain loop `sum += d * d`, whichever kernel runs. Read-only after construction, so
// searches may run on several threads at once.
class SIFTDescriptorBlock {
 public:
  // Summing kernels: 4-lane steps (SSE2, every x86-64), 8-lane steps (AVX).
  enum Kernel { eBaseline, eWide };

  // The nearest and second-nearest usable candidates of one row as squared distances, and the
  // position of the nearest (the earliest of equal sums); index -1 and both sums +inf when no
  // candidate gave a sum below +inf (a NaN or infinite sum never counts).
  struct Nearest {
    float best;
    float second;
    long index;
  };

  static constexpr std::size_t kGroup = 16;

  // Packs `descriptors` (each `length` floats) in their order; candidate j carries labels[j] (its
  // frame index), and a row skips the candidates that carry its own label. Picks the wide kernel
  // when the processor has AVX.
  SIFTDescriptorBlock(std::size_t length, const std::vector<const float*>& descriptors,
                      const std::vector<long>& labels);
  SIFTDescriptorBlock(const SIFTDescriptorBlock&) = delete;
  SIFTDescriptorBlock& operator=(const SIFTDescriptorBlock&) = delete;
  SIFTDescriptorBlock(SIFTDescriptorBlock&&) = default;  // the storage keeps its buffer

  std::size_t GetLength() const { return m_length; }
  std::size_t GetCount() const { return m_labels.size(); }
  long GetLabel(std::size_t j) const { return m_labels[j]; }

  // True when this processor can run the wide kernel.
  static bool HasWideKernel();
  // Chooses the kernel; false (kernel unchanged) when the processor cannot run it.
  bool SetKernel(Kernel kernel);
  Kernel GetKernel() const { return m_kernel; }

  // Squared distance of candidate j to p (GetLength floats), the entries summed in order.
  float SquaredDistance(const float* p, std::size_t j) const;
  // For each of n rows (row-major, GetLength floats each, labels[r] its label): the nearest two
  // candidates of another label, taken in candidate order with strict comparisons as a plain scan
  // would.
  void FindNearestTwo(const float* rows, const long* labels, std::size_t n, Nearest* out) const;

 private:
  const float* Group(std::size_t g) const { return m_data + g * m_length * kGroup; }

  std::size_t m_length;
  std::vector<long> m_labels;     // per candidate
  std::vector<long> m_label_set;  // the distinct labels, sorted
  std::vector<float> m_storage;   // over-allocated so that m_data is 64-byte aligned
  const float* m_data = nullptr;  // groups, each m_length x kGroup floats
  Kernel m_kernel = eBaseline;
};
