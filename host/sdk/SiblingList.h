#pragma once

#include <algorithm>
#include <vector>

// Ordered lists of owned atoms (tags of an object, materials of a document, shaders of a material),
// kept as vectors. Not exported: the SDK's own helpers.
namespace host {

// The item after `item`, or null.
template <class T>
T* next_in(const std::vector<T*>& list, const T* item) {
  const auto it = std::find(list.begin(), list.end(), item);
  return (it == list.end() || it + 1 == list.end()) ? nullptr : *(it + 1);
}

// Inserts after `pred`, or first when pred is null or not in the list.
template <class T>
void insert_after(std::vector<T*>& list, T* item, const T* pred) {
  auto at = list.begin();
  if (pred) {
    at = std::find(list.begin(), list.end(), pred);
    at = at == list.end() ? list.begin() : at + 1;
  }
  list.insert(at, item);
}

template <class T>
void erase_from(std::vector<T*>& list, const T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace host
