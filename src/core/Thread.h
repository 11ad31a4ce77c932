#pragma once

namespace js {

// Starts a joinable thread with a 4 MiB stack running start(argument). A non-zero priority lowers
// (positive) or raises (negative) the thread's nice value by that much relative to the creating
// thread, clamped to -19..19; a change the process may not make is ignored. Returns a handle for
// CleanupThread, or null when the thread could not be created.
void* CreateThread(void* (*start)(void*), void* argument, long priority);

// Waits for the thread to end and frees its handle; null does nothing.
void CleanupThread(void* handle);

}  // namespace js
