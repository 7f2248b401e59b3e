// live_link_none.cpp - a build without the live view: --serve is refused
// before the run (see live_link.h).
#include "live_link.h"

namespace ktcap {

Status checkServe(const Options&) {
  return Status::error(
      "--serve: this build has no live view (libmicrohttpd, its web server, is not built for "
      "Windows; see docs/windows.md)");
}

std::unique_ptr<LiveLink> openLiveView(const Options&, Session&) { return nullptr; }

}  // namespace ktcap
