#include "image/ImageList.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/Logging.h"

const char* ImageList::GetName(unsigned long i) const {
  const unsigned long n = m_records.GetNumberOfItems();
  if (n == 0) return "no image";
  return m_records.GetData(i < n ? i : n - 1)->GetName();
}

int ImageList::GetFileIndex(unsigned long i) const {
  const ImageDescriptor* record = m_records.GetData(i);
  return record == nullptr ? 0 : record->file_index;
}

void ImageList::AddImage(const char* name, int file_index, long name_length, const char* prefix,
                         unsigned long prefix_length) {
  const unsigned long length =
      name_length < 0 ? std::strlen(name) : static_cast<unsigned long>(name_length);
  ImageDescriptor* record =
      m_records.AddNewDataBlock(sizeof(ImageDescriptor) + prefix_length + length + 1);
  record->file_index = file_index;
  char* text = reinterpret_cast<char*>(record + 1);
  if (prefix_length != 0) std::memcpy(text, prefix, prefix_length);
  if (length != 0) std::memcpy(text + prefix_length, name, length);
  text[prefix_length + length] = '\0';
}

void ImageList::SortByFileIndex() {
  ImageDescriptor** items = m_records.GetItemList();
  if (items == nullptr) return;
  std::stable_sort(items, items + m_records.GetNumberOfItems(),
                   [](const ImageDescriptor* a, const ImageDescriptor* b) {
                     return a->file_index < b->file_index;
                   });
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The last run of decimal digits as [start, end); both 0 when the name has no digit.
void find_digits(const char* name, long length, long* start, long* end) {
  long e = length;
  while (e > 0 && !is_digit(name[e - 1])) --e;
  long s = e;
  while (s > 0 && is_digit(name[s - 1])) --s;
  if (e == 0) s = 0;
  *start = s;
  *end = e;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_absolute(const char* name) {
  if (is_separator(name[0])) return true;
  const char c = name[0];
  return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && name[1] == ':' &&
         is_separator(name[2]);
}

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

long StrNumMatch(const char* reference, long reference_length, const char* candidate,
                 long candidate_length) {
  long rs, re, cs, ce;
  find_digits(reference, reference_length, &rs, &re);
  find_digits(candidate, candidate_length, &cs, &ce);
  if ((re == 0) != (ce == 0)) return -2;
  if (rs != cs || reference_length - re != candidate_length - ce) return -3;
  if (std::memcmp(reference, candidate, rs) != 0) return -4;
  if (std::memcmp(reference + re, candidate + ce, reference_length - re) != 0) return -5;
  long value = 0;
  for (long i = cs; i < ce; ++i) {
    value = value * 10 + (candidate[i] - '0');
    if (value > INT_MAX) return -6;  // the number is kept as a 32-bit file index
  }
  return value;
}

SharedPtr<ImageList> GetImageListFromFile(const char* path, long first, long last) {
  const long length = static_cast<long>(std::strlen(path));
  long split = length;
  while (split > 0 && !is_separator(path[split - 1]) && path[split - 1] != ':') --split;
  // split: length of the folder part with its separator (0 when there is none).
  const char* reference = path + split;
  const long reference_length = length - split;

  char* folder = nullptr;
  if (split == 0) {
    folder = strdup(".");
  } else if (split == 1) {
    folder = strndup(path, 1);  // a file at the root: the separator itself is the folder
  } else {
    folder = strndup(path, split - 1);
  }
  if (folder == nullptr) return SharedPtr<ImageList>();
  DIR* dir = opendir(folder);
  std::free(folder);
  if (dir == nullptr) return SharedPtr<ImageList>();

  if (first < 0) first = 0;
  struct Numbered {
    std::string name;
    long number;
    bool preferred;  // numbered with as many digits as the picked file
  };
  std::vector<Numbered> found;
  while (const dirent* entry = readdir(dir)) {
    const long entry_length = static_cast<long>(std::strlen(entry->d_name));
    const long number = StrNumMatch(reference, reference_length, entry->d_name, entry_length);
    if (number == -6)
      logging::Message(logging::Warning,
                       "GetImageListFromFile: number in \"%s\" is too large for a frame index, "
                       "file left out",
                       entry->d_name);
    if (number < first || (last >= 0 && number > last)) continue;
    // Only files make frames: a folder, a FIFO or a link to nothing named like one would fail the
    // sequence when it is read (a link is followed, as reading follows it).
    const std::string full = std::string(path, static_cast<size_t>(split)) + entry->d_name;
    struct stat info;
    if (::stat(full.c_str(), &info) != 0) {
      logging::Message(logging::Warning,
                       "GetImageListFromFile: \"%s\" cannot be read (%s), file left out",
                       entry->d_name, std::strerror(errno));
      continue;
    }
    if (!S_ISREG(info.st_mode)) {
      logging::Message(logging::Warning,
                       "GetImageListFromFile: \"%s\" is not a file, left out", entry->d_name);
      continue;
    }
    // Around their digit runs the names agree with the reference, so their lengths tell the runs'.
    const bool preferred = entry_length == reference_length;
    found.push_back(
        {std::string(entry->d_name, static_cast<size_t>(entry_length)), number, preferred});
  }
  closedir(dir);
  // One file per number: two would be two frames with one file index, whose outputs (undistorted
  // images are named by it) overwrite each other. The picked file stays, else the one numbered like
  // it, else the first by name, whatever the order in which the folder lists them.
  const std::string picked(reference, static_cast<size_t>(reference_length));
  auto rank = [&picked](const Numbered& n) { return n.name == picked ? 0 : n.preferred ? 1 : 2; };
  std::sort(found.begin(), found.end(), [&rank](const Numbered& a, const Numbered& b) {
    if (a.number != b.number) return a.number < b.number;
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    return a.name < b.name;
  });
  SharedPtr<ImageList> list = alloc_shared<ImageList>();
  const Numbered* kept = nullptr;
  for (const Numbered& n : found) {
    if (kept != nullptr && kept->number == n.number) {
      logging::Message(logging::Warning,
                       "GetImageListFromFile: \"%s\" has the number %ld of \"%s\", file left out",
                       n.name.c_str(), n.number, kept->name.c_str());
      continue;
    }
    kept = &n;
    list->AddImage(n.name.c_str(), static_cast<int>(n.number), static_cast<long>(n.name.size()),
                   path, static_cast<unsigned long>(split));
  }
  for (long i = 0; i < list->GetNumberOfImages(); ++i) {
    if (std::strcmp(list->GetName(static_cast<unsigned long>(i)), path) == 0) {
      list->SetSelected(static_cast<unsigned long>(i));
      break;
    }
  }
  return list;
}

SharedPtr<ImageList> create_ilist_from_txt(const char* path, long first, long last) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return SharedPtr<ImageList>();

  unsigned long prefix_length = std::strlen(path);
  while (prefix_length > 0 && !is_separator(path[prefix_length - 1])) --prefix_length;

  SharedPtr<ImageList> list;
  char* line = nullptr;
  size_t capacity = 0;
  long kept = 0;
  ssize_t read;
  // Whole lines, however long: a name is never split over two entries.
  while ((read = getline(&line, &capacity, file)) >= 0) {
    long end = 0;
    while (end < read && line[end] != '\0' && line[end] != '\n' && line[end] != '\r') ++end;
    long visible = 0;
    while (visible < end && static_cast<unsigned char>(line[visible]) <= 32) ++visible;
    if (visible == end || line[visible] == '#') continue;  // blank or comment: not counted
    line[end] = '\0';
    const long k = kept++;
    if (list.IsNull()) list = alloc_shared<ImageList>();
    if ((first >= 0 && k < first) || (last >= 0 && k > last)) continue;
    const int index = k > INT_MAX ? INT_MAX : static_cast<int>(k);
    if (is_absolute(line))
      list->AddImage(line, index, end);
    else
      list->AddImage(line, index, end, path, prefix_length);
  }
  std::free(line);
  std::fclose(file);
  return list;
}

SharedPtr<ImageList> compile_image_list(const char* path, long frame_count, long first, long last) {
  if (first < 0) first = 0;
  if (last < 0) last = frame_count - 1;
  if (last < first) return SharedPtr<ImageList>();
  if (last > INT_MAX) last = INT_MAX;  // file indices are 32-bit
  SharedPtr<ImageList> list = alloc_shared<ImageList>();
  const unsigned long path_length = std::strlen(path);
  for (long i = first; i <= last; ++i) {
    char suffix[32];
    const int n = std::snprintf(suffix, sizeof suffix, ":%06ld", i);
    list->AddImage(suffix, static_cast<int>(i), n, path, path_length);
  }
  return list;
}

bool match_ext(const char* name, const char* extensions) {
  long end = static_cast<long>(std::strlen(name));
  const char* colon = std::strrchr(name, ':');
  if (colon != nullptr) {
    const char* p = colon + 1;
    while (is_digit(*p) || *p == '@') ++p;
    if (*p == '\0') end = colon - name;
  }
  const char* ext = extensions;
  while (true) {
    const char* stop = std::strchr(ext, '/');
    const long ext_length = stop == nullptr ? static_cast<long>(std::strlen(ext)) : stop - ext;
    if (ext_length > 0 && ext_length < end && name[end - ext_length - 1] == '.') {
      long i = 0;
      while (i < ext_length && fold(name[end - ext_length + i]) == fold(ext[i])) ++i;
      if (i == ext_length) return true;
    }
    if (stop == nullptr) return false;
    ext = stop + 1;
  }
}
