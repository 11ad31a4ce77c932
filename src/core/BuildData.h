#pragma once

#include <ctime>

// Source revision (decimal digits) of this build.
const char* GetSvnVersionStr();

// Build time in seconds since 1970-01-01 00:00 UTC; a constant of the build.
std::time_t GetCompileTime();

// Seconds since the epoch of a compiler date and time stamp ("Mmm dd yyyy", "hh:mm:ss", local
// time, as __DATE__ and __TIME__ give them); 0 when either text is malformed.
std::time_t parse_build_stamp(const char* date, const char* time);
