#pragma once

#include "sdk/GeDialog.h"

class MainDialog;

// The modal About box of menu 20000: a read-only text with the product, the build date and the
// credits.
class AboutDialog : public GeModalDialog {
 public:
  explicit AboutDialog(MainDialog* owner) : m_owner(owner) {}
  // Layout 10148; its text gadget 10149 shows the text and is read-only.
  bool CreateLayout() override;

 private:
  MainDialog* m_owner;  // not owned
};
