#pragma once

class GeDialog;
class GeUserArea;

namespace host {

struct PointerState;

// Keeps the host's list of open dialogs (not exported from the library).
void RegisterOpen(GeDialog* dialog, bool open);

// False when the host plays "out of memory" for this allocation (host::FailAllocationsAfter).
bool AllowAllocation();
// The same for bitmaps (host::FailBitmapAllocationsAfter).
bool AllowBitmapAllocation();

// Keeps the host's list of living user areas, so that no call reaches one that is gone.
void RegisterArea(GeUserArea* area, bool alive);
bool IsAreaAlive(const GeUserArea* area);
// GeDialog::AttachUserArea.
bool AttachArea(GeDialog& dialog, GeUserArea& area, long gadget, long flags);
// Detaches every area of the window (its layout went, or the window closed or died).
void DetachAreas(GeDialog& dialog);
// Detaches one area from its window.
void DetachArea(GeUserArea& area);

// The next pointer state for GetInputState: the first queued one, or the current one with its
// button released.
PointerState TakePointerState();
bool Local2ScreenFails();

}  // namespace host
