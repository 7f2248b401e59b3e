// action_runner.h - the page's actions, run off the server's event loop.
//
// A start or stop waits for the session's main thread, an upload is
// decoded, the simulator is called: none of it may hold up the event loop
// that serves every viewer. The server suspends the request's connection
// and hands the work to this runner's one thread, which runs the actions in
// the order they came (so one upload is decoded at a time, whatever the
// number sent at once) and resumes the connection with the answer.
//
// Threads: submit() and take() on the server's thread; the runner's own
// thread runs the work. One lock per action; MHD's resume is called under
// it, so that it can never come before the suspend it answers.
#ifndef KT_TOOLS_LIVE_ACTION_RUNNER_H
#define KT_TOOLS_LIVE_ACTION_RUNNER_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "actions.h"
#include "connection_pause.h"

namespace ktcap::live {

// Actions that may wait for the runner at once; one more is answered 503.
constexpr std::size_t kMaxQueuedActions = 16;

// One action and, once run, its answer.
class PendingAction {
 public:
  // `pause` suspends and resumes the request's connection.
  PendingAction(std::unique_ptr<ConnectionPause> pause, std::function<ActionResult()> work);

  // The server's thread, after submit(): true with the answer when it is
  // there; otherwise suspends the connection, which the runner resumes.
  bool take(ActionResult* out);

 private:
  friend class ActionRunner;
  void complete(const ActionResult& result);

  const std::unique_ptr<ConnectionPause> pause;  // called under mutex
  std::function<ActionResult()> work;            // the runner's thread only
  std::mutex mutex;
  ActionResult answer;     // guarded by mutex
  bool done = false;       // guarded by mutex
  bool suspended = false;  // guarded by mutex
};

class ActionRunner {
 public:
  ActionRunner() = default;
  ~ActionRunner();  // stop()
  ActionRunner(const ActionRunner&) = delete;
  ActionRunner& operator=(const ActionRunner&) = delete;

  bool start();  // false when the thread cannot be started
  // Refuses new actions, answers those still queued with 503 (unrun), lets
  // the one running finish, and joins. Safe to call twice.
  void stop();

  // False when the queue is full or the runner stopping: answer 503.
  bool submit(const std::shared_ptr<PendingAction>& action);

 private:
  void loop();

  std::mutex mutex;
  std::condition_variable ready;                      // submit() and stop()
  std::deque<std::shared_ptr<PendingAction>> queued;  // guarded by mutex
  bool stopping = false;                              // guarded by mutex
  std::thread thread;                                 // started by start(), joined by stop()
};

}  // namespace ktcap::live

#endif  // KT_TOOLS_LIVE_ACTION_RUNNER_H
