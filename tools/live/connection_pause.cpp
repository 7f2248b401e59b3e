#include "connection_pause.h"

#include <microhttpd.h>

namespace ktcap::live {

namespace {

class ServerPause final : public ConnectionPause {
 public:
  explicit ServerPause(MHD_Connection* connection) : connection(connection) {}
  void suspend() override { MHD_suspend_connection(connection); }
  void resume() override { MHD_resume_connection(connection); }

 private:
  MHD_Connection* const connection;
};

}  // namespace

std::unique_ptr<ConnectionPause> pauseOf(MHD_Connection* connection) {
  return std::make_unique<ServerPause>(connection);
}

}  // namespace ktcap::live
