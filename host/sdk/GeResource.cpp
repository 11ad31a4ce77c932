/*
 * Loads a plug-in's texts and dialog layouts from its "res" folder and keeps them by id. Init
 * reads all or nothing: one bad line or file empties the object, and only a full success makes it
 * the active resource. GeLoadString and GeDialog::LoadDialogResource then read from whichever
 * resource is active, so Init has to come first.
 */
#include "sdk/GeResource.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sdk/HostApi.h"

namespace {

// Not owned; the destructor and Init reset it so that it does not outlive its object or point to
// emptied tables.
const GeResource* g_active = nullptr;  // main thread only

// "<id> <text>" per line; '#' starts a comment line. False on a line without a number.
bool read_strings(const std::string& name, std::map<long, std::string>& strings) {
  std::ifstream in(name);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    char* end = nullptr;
    const long id = std::strtol(line.c_str(), &end, 10);
    // The number must end at a blank or the line's end: "12abc" fails, while "12" alone gives an
    // empty text.
    if (end == line.c_str() || (*end != ' ' && *end != '\t' && *end != '\0')) return false;
    while (*end == ' ' || *end == '\t') ++end;
    // "7  Open file" stores "Open file" under 7; a repeated id keeps the last text.
    strings[id] = end;
  }
  return true;
}

// "<gadget id> <kind> [<label string id>]" per line; '#' starts a comment line. A line indented
// deeper than a group's or tab's line above it is a gadget in that group.
bool read_layout(const std::string& name, std::vector<GadgetSpec>& gadgets) {
  std::ifstream in(name);
  if (!in) return false;
  std::string line;
  std::vector<std::pair<std::size_t, long>> groups;  // indentation and id of the open groups
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Only spaces count as indentation.
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    std::istringstream fields(line);
    GadgetSpec g;
    if (!(fields >> g.id >> g.kind)) return false;
    // The label is optional; 0 stands for none, which LoadDialogResource tests.
    if (!(fields >> g.label)) g.label = 0;
    while (!groups.empty() && groups.back().first >= indent) groups.pop_back();
    // Groups at the same or deeper indentation are closed by now, so the last one left is the
    // parent. With group 10 at column 0, a gadget at column 2 gets parent 10, and the next line at
    // column 0 gets 0.
    g.parent = groups.empty() ? 0 : groups.back().second;
    // Pushed after its own parent is set, otherwise a group would contain itself.
    if (g.kind == "group" || g.kind == "tab") groups.emplace_back(indent, g.id);
    gadgets.push_back(g);
  }
  return true;
}

}  // namespace

GeResource::GeResource() = default;

GeResource::~GeResource() {
  if (g_active == this) g_active = nullptr;
}

bool GeResource::Init() { return Init(GeGetPluginPath()); }

bool GeResource::Init(const Filename& folder) {
  m_strings.clear();
  m_layouts.clear();
  // Withdrawn before loading, so a failed reload leaves this object inactive; another active
  // resource stays in place.
  if (g_active == this) g_active = nullptr;
  const std::string res = (Filename(folder) += Filename("res")).GetCString8();
  bool ok = read_strings(res + "/strings/strings.txt", m_strings);
  const std::string dialogs = res + "/dialogs";
  DIR* dir = ok ? opendir(dialogs.c_str()) : nullptr;
  ok = ok && dir;
  while (dir) {
    const dirent* entry = readdir(dir);
    if (!entry) break;
    const std::string file = entry->d_name;
    // The length test comes first because size() - 4 would wrap around for shorter names. Other
    // files are skipped without an error.
    if (file.size() < 5 || file.compare(file.size() - 4, 4, ".dlg") != 0) continue;
    char* end = nullptr;
    const long id = std::strtol(file.c_str(), &end, 10);
    // The whole name before ".dlg" must be the number: for "1000.dlg" parsing has to stop at
    // offset 4.
    if (end != file.c_str() + file.size() - 4 || !read_layout(dialogs + "/" + file, m_layouts[id]))
      ok = false;
  }
  if (dir) closedir(dir);
  if (!ok) {
    m_strings.clear();
    m_layouts.clear();
    return false;
  }
  g_active = this;
  return true;
}

// The pointer refers to the stored text and is valid until the next Init or the object's
// destruction.
const std::string* GeResource::GetString(long id) const {
  const auto it = m_strings.find(id);
  return it == m_strings.end() ? nullptr : &it->second;
}

const std::vector<GadgetSpec>* GeResource::GetLayout(long id) const {
  const auto it = m_layouts.find(id);
  // An empty layout file gives an empty list, not null, so it loads as a dialog without gadgets.
  return it == m_layouts.end() ? nullptr : &it->second;
}

const GeResource* GeResource::GetActive() { return g_active; }

String GeLoadString(long id) {
  const std::string* text = g_active ? g_active->GetString(id) : nullptr;
  // A missing id and a missing active resource look the same to the caller: an empty text.
  return text ? String(*text) : String();
}
