#include "action_runner.h"

namespace ktcap::live {

PendingAction::PendingAction(std::unique_ptr<ConnectionPause> pause,
                             std::function<ActionResult()> work)
    : pause(std::move(pause)), work(std::move(work)) {}

bool PendingAction::take(ActionResult* out) {
  std::lock_guard<std::mutex> lock(mutex);
  if (done) {
    *out = answer;
    return true;
  }
  suspended = true;
  pause->suspend();
  return false;
}

void PendingAction::complete(const ActionResult& result) {
  std::lock_guard<std::mutex> lock(mutex);
  answer = result;
  done = true;
  if (suspended) {
    suspended = false;
    pause->resume();
  }
}

ActionRunner::~ActionRunner() { stop(); }

bool ActionRunner::start() {
  try {
    thread = std::thread([this] { loop(); });
  } catch (...) {
    return false;
  }
  return true;
}

void ActionRunner::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  ready.notify_all();
  if (thread.joinable()) thread.join();
  // Left when the thread never ran.
  std::deque<std::shared_ptr<PendingAction>> left;
  {
    std::lock_guard<std::mutex> lock(mutex);
    left.swap(queued);
  }
  for (const auto& action : left) action->complete({503, "kt-capture is ending"});
}

bool ActionRunner::submit(const std::shared_ptr<PendingAction>& action) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping || queued.size() >= kMaxQueuedActions) return false;
    queued.push_back(action);
  }
  ready.notify_one();
  return true;
}

void ActionRunner::loop() {
  for (;;) {
    std::shared_ptr<PendingAction> action;
    bool unrun = false;
    {
      std::unique_lock<std::mutex> lock(mutex);
      ready.wait(lock, [this] { return stopping || !queued.empty(); });
      if (queued.empty()) return;
      action = std::move(queued.front());
      queued.pop_front();
      unrun = stopping;
    }
    if (unrun) {
      action->complete({503, "kt-capture is ending"});
      continue;
    }
    ActionResult result;
    try {
      result = action->work();
    } catch (...) {
      result = {500, "internal error"};
    }
    action->work = nullptr;  // what it holds goes here, on this thread
    action->complete(result);
  }
}

}  // namespace ktcap::live
