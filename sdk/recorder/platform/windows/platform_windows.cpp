// platform_windows.cpp - the recorder's system differences on Windows (see
// platform.h).
#include <windows.h>

#include <cstdio>

#include "recorder/platform.h"

namespace ktrec {

void callInForkedChild(void (*)()) {}

bool unloadMayJoinThreads() { return false; }

std::string utcNow() {
  FILETIME exact;
  GetSystemTimeAsFileTime(&exact);
  // 100 ns units: the microseconds within the second.
  const unsigned long long ticks =
      (static_cast<unsigned long long>(exact.dwHighDateTime) << 32) | exact.dwLowDateTime;
  SYSTEMTIME t;
  FileTimeToSystemTime(&exact, &t);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%06lluZ", t.wYear, t.wMonth,
                t.wDay, t.wHour, t.wMinute, t.wSecond, (ticks / 10) % 1000000ULL);
  return text;
}

}  // namespace ktrec
