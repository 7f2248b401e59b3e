// tool_env.cpp - the ToolEnv in force (see tool_env.h).
#include "platform/tool_env.h"

#include <atomic>

namespace ktcap {
namespace {

std::atomic<ToolEnv*> gReplacement{nullptr};

}  // namespace

ToolEnv* toolEnv() {
  ToolEnv* replacement = gReplacement.load(std::memory_order_acquire);
  return replacement != nullptr ? replacement : defaultToolEnv();
}

void setToolEnvForTesting(ToolEnv* replacement) {
  gReplacement.store(replacement, std::memory_order_release);
}

}  // namespace ktcap
