// live_link.h - the live view of --serve as main sees it: on Linux the
// live view of tools/live/ (live_link.cpp); the Windows build has none
// (live_link_none.cpp), as libmicrohttpd is not built for it.
#ifndef KT_TOOLS_LIVE_LINK_H
#define KT_TOOLS_LIVE_LINK_H

#include <memory>

#include "common/Status.h"
#include "session/capture_session.h"
#include "session/options.h"

namespace ktcap {

class LiveLink {
 public:
  virtual ~LiveLink() = default;
  // After the run, before the session goes: the server's threads post to
  // it. Tells the pages why the view ends.
  virtual void close(const char* why) = 0;
};

// Checks --serve before the run: an error is a bad command line.
Status checkServe(const Options& options);

// The live view for `session`, added as its listener; the session must
// outlive it. Only after checkServe said yes.
std::unique_ptr<LiveLink> openLiveView(const Options& options, Session& session);

}  // namespace ktcap

#endif  // KT_TOOLS_LIVE_LINK_H
