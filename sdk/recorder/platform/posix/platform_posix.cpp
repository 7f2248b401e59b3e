// platform_posix.cpp - the recorder's system differences on POSIX (see
// platform.h).
#include <pthread.h>
#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "recorder/platform.h"

namespace ktrec {

void callInForkedChild(void (*inChild)()) { pthread_atfork(nullptr, nullptr, inChild); }

bool unloadMayJoinThreads() { return true; }

std::string utcNow() {
  timeval now;
  gettimeofday(&now, nullptr);
  tm utc;
  gmtime_r(&now.tv_sec, &utc);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%06ldZ", static_cast<long>(now.tv_usec));
  return text;
}

}  // namespace ktrec
