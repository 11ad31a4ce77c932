#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/Filename.h"
#include "sdk/SdkExport.h"

// One gadget of a dialog layout: its id, its kind ("number", "check", "edit", "text", "button",
// "combo", "color", "group", "tab", "user", "slider") and its label string id (0: none).
// A gadget indented under a group or tab of a line above it lies in that group.
struct HOST_API GadgetSpec {
  long id = 0;
  std::string kind;
  long label = 0;
  long parent = 0;  // the enclosing group's id, 0 for none
};

// A module's resources: its string table and dialog layouts, read from the folder "res".
class HOST_API GeResource {
 public:
  GeResource();
  ~GeResource();
  GeResource(const GeResource&) = delete;
  GeResource& operator=(const GeResource&) = delete;

  // Reads <module folder>/res (GeGetPluginPath) and becomes the host's active resource. False when
  // the string table or a layout is missing or malformed; the resource is then empty and inactive.
  bool Init();
  bool Init(const Filename& folder);

  // The string with that id, or null.
  const std::string* GetString(long id) const;
  // The gadgets of the layout with that id, or null.
  const std::vector<GadgetSpec>* GetLayout(long id) const;

  // The resource that Init made active last (null before), which GeLoadString and
  // GeDialog::LoadDialogResource use.
  static const GeResource* GetActive();

 private:
  std::map<long, std::string> m_strings;
  std::map<long, std::vector<GadgetSpec>> m_layouts;
};
