#pragma once

#include <string>

namespace util {

// Splits path at its last "/": folder gets what precedes it (without the slash), file what follows.
// Without a "/", folder is empty and file is the whole path. Both outputs are replaced; path may be
// one of them.
void SplitPath(const std::string& path, std::string& folder, std::string& file);
// What follows the last "/" of path: its file name (the whole path without one).
std::string FileName(const std::string& path);

}  // namespace util
