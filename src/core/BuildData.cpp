#include "core/BuildData.h"

#include <cstdio>
#include <cstring>

// The build may pin both values (reproducible builds); otherwise the revision is unknown ("0") and
// the time is the compiler's own date and time of this file.
#ifndef CAMSOLV_SOURCE_REVISION
#define CAMSOLV_SOURCE_REVISION "0"
#endif

namespace {

const char* get_svn_version_str() { return CAMSOLV_SOURCE_REVISION; }

}  // namespace

const char* GetSvnVersionStr() { return get_svn_version_str(); }

std::time_t GetCompileTime() {
#ifdef CAMSOLV_BUILD_TIME
  return static_cast<std::time_t>(CAMSOLV_BUILD_TIME);
#else
  static const std::time_t build_time = parse_build_stamp(__DATE__, __TIME__);
  return build_time;
#endif
}

std::time_t parse_build_stamp(const char* date, const char* time) {
  static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char month[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(date, "%3s %d %d", month, &day, &year) != 3 ||
      std::sscanf(time, "%d:%d:%d", &hour, &minute, &second) != 3)
    return 0;
  int mon = 0;
  while (mon < 12 && std::strcmp(months[mon], month) != 0) ++mon;
  if (mon == 12) return 0;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;  // let the time zone decide
  return std::mktime(&tm);
}
