// live_link.cpp - the live view of --serve on Linux (see live_link.h).
#include "live_link.h"

#include "live/access.h"
#include "live/live_view.h"

namespace ktcap {
namespace {

class Link : public LiveLink {
 public:
  Link(const Options& options, const live::ListenAddress& address) : view(options, address) {}
  void close(const char* why) override { view.close(why); }
  live::LiveView view;
};

}  // namespace

Status checkServe(const Options& options) {
  live::ListenAddress address;
  return live::parseListenAddress(options.serve, &address);
}

std::unique_ptr<LiveLink> openLiveView(const Options& options, Session& session) {
  live::ListenAddress address;
  const Status parsed = live::parseListenAddress(options.serve, &address);
  static_cast<void>(parsed);  // checked by checkServe
  auto link = std::make_unique<Link>(options, address);
  session.addListener(&link->view);
  return link;
}

}  // namespace ktcap
