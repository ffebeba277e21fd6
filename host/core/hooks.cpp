/*
 * Passes notices and progress to the one installed CoreHooks object, held in an atomic pointer;
 * while none is installed, these calls do nothing.
 */
#include "host/core/hooks.h"

#include <atomic>

namespace {

std::atomic<CoreHooks*> installed{nullptr};

}  // namespace

// The release store pairs with the acquire loads: a thread that sees the pointer also sees what
// was written to the object before.
void SetCoreHooks(CoreHooks* hooks) { installed.store(hooks, std::memory_order_release); }

void Notice(const std::string& subject, const std::string& text) {
  if (CoreHooks* hooks = installed.load(std::memory_order_acquire)) hooks->Notice(subject, text);
}

void NoticeWaiting(const std::string& subject, const std::string& text) {
  if (CoreHooks* hooks = installed.load(std::memory_order_acquire)) hooks->Waiting(subject, text);
}

Progress::Progress(const char* verb, size_t total) : verb_(verb), total_(total) {}

Progress::~Progress() {
  // No end is sent unless a Step found hooks.
  if (!reported_) return;
  if (CoreHooks* hooks = installed.load(std::memory_order_acquire)) hooks->ProgressEnd();
}

void Progress::Step(size_t done) {
  CoreHooks* hooks = installed.load(std::memory_order_acquire);
  if (hooks == nullptr) return;
  reported_ = true;
  hooks->Progress(verb_, done, total_);
}
