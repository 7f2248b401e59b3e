// connection_pause.h - takes one connection off the server's event loop and
// puts it back: libmicrohttpd's suspend and resume.
//
// An event stream with nothing to send and a request waiting for its action
// suspend their connection; whoever has their answer resumes it. Both go
// through this interface, so that their tests can see every suspend and
// resume without a server.
//
// Threads: suspend() on the server's thread, from its request or reader
// callbacks; resume() from any thread. The caller orders them (a resume
// never before the suspend it answers).
#ifndef KT_TOOLS_LIVE_CONNECTION_PAUSE_H
#define KT_TOOLS_LIVE_CONNECTION_PAUSE_H

#include <memory>

struct MHD_Connection;

namespace ktcap::live {

class ConnectionPause {
 public:
  virtual ~ConnectionPause() = default;
  virtual void suspend() = 0;
  virtual void resume() = 0;
};

// libmicrohttpd's suspend and resume of `connection`, which must outlive
// the last call.
std::unique_ptr<ConnectionPause> pauseOf(MHD_Connection* connection);

}  // namespace ktcap::live

#endif  // KT_TOOLS_LIVE_CONNECTION_PAUSE_H
