#include "platform/Env.h"

#include <cstdlib>

namespace kt {

Env::~Env() = default;

DeviceWatch::~DeviceWatch() = default;

namespace {

std::atomic<Env*> gReplacement{nullptr};

}  // namespace

Env* env() {
  Env* replacement = gReplacement.load(std::memory_order_acquire);
  return replacement != nullptr ? replacement : defaultEnv();
}

void setEnvForTesting(Env* replacement) {
  gReplacement.store(replacement, std::memory_order_release);
}

void* allocateBytes(std::size_t bytes) { return env()->allocate(bytes == 0 ? 1 : bytes); }

void releaseBytes(void* bytes) { std::free(bytes); }

}  // namespace kt
