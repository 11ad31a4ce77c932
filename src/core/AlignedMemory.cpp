#include "core/AlignedMemory.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

constexpr std::size_t kAlignment = 32;
constexpr std::size_t kSlack = 40;  // room for the alignment step and the saved address

}  // namespace

void* aligned_block_alloc(unsigned long n, std::size_t elem_size) {
  // Counts arrive from image headers; a wrapped byte count would hand back a too small block.
  if (elem_size != 0 && n > (std::numeric_limits<std::size_t>::max() - kSlack) / elem_size)
    throw "memory allocation failed";
  void* raw = std::malloc(n * elem_size + kSlack);
  if (raw == nullptr) throw "memory allocation failed";
  const std::uintptr_t first =
      (reinterpret_cast<std::uintptr_t>(raw) + kSlack - 1) & ~std::uintptr_t(kAlignment - 1);
  reinterpret_cast<void**>(first)[-1] = raw;
  return reinterpret_cast<void*>(first);
}

void aligned_block_free(void* first) {
  if (first == nullptr) return;
  std::free(static_cast<void**>(first)[-1]);
}
