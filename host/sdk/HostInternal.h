#pragma once

class GeDialog;

namespace host {

// Keeps the host's list of open dialogs (not exported from the library).
void RegisterOpen(GeDialog* dialog, bool open);

// False when the host plays "out of memory" for this allocation (host::FailAllocationsAfter).
bool AllowAllocation();

}  // namespace host
