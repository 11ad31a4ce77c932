#pragma once

class GeDialog;

namespace host {

// Keeps the host's list of open dialogs (not exported from the library).
void RegisterOpen(GeDialog* dialog, bool open);

}  // namespace host
