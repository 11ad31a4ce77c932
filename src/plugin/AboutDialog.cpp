/*
 * Fills the read-only About text once the dialog resource is loaded, since that resource creates
 * the gadget.
 */
#include "plugin/AboutDialog.h"

#include "core/BuildData.h"
#include "plugin/MainDialog.h"

bool AboutDialog::CreateLayout() {
  GeDialog::CreateLayout();
  const bool result = LoadDialogResource(10148, nullptr, 0);
  SetString(10149, String(MainDialog::AboutText(GetCompileTime()).c_str()));
  Enable(10149, false);
  return result;
}
