/*
 * Cuts path strings at their last slash by text search alone, without consulting the file system.
 */
#include "core/StringUtil.h"

namespace util {

void SplitPath(const std::string& path, std::string& folder, std::string& file) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) {
    // Copied first because clearing folder would empty path if they are the same string.
    std::string whole = path;
    folder.clear();
    file = std::move(whole);
    return;
  }
  // Both parts are cut before either output changes; "/a" gives an empty folder, just as "a" does.
  std::string before = path.substr(0, slash);
  std::string after = path.substr(slash + 1);
  folder = std::move(before);
  file = std::move(after);
}

std::string FileName(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  // A trailing slash yields an empty name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace util
