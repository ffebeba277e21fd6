// The core's notices and progress, handed to the caller's handlers.
#include <mutex>

#include "host/core/hooks.h"
#include "image_internal.h"

namespace {

// Each handler and its user pointer are set and read together under the mutex, so a call never
// mixes an old handler with a new pointer.
class CallerHooks : public CoreHooks {
 public:
  CallerHooks() { SetCoreHooks(this); }

  void SetNotice(qorpcx_notice_fn handler, void* user) {
    std::lock_guard<std::mutex> hold(mutex_);
    notice_ = handler;
    noticeUser_ = user;
  }
  void SetProgress(qorpcx_progress_fn handler, void* user) {
    std::lock_guard<std::mutex> hold(mutex_);
    progress_ = handler;
    progressUser_ = user;
  }

  void Notice(const std::string& subject, const std::string& text) override {
    qorpcx_notice_fn handler;
    void* user;
    {
      // The lock covers only the copy. The handler runs without it and may therefore set handlers
      // itself, but a call under way can still use the previous pair after SetNotice returns.
      std::lock_guard<std::mutex> hold(mutex_);
      handler = notice_;
      user = noticeUser_;
    }
    if (handler != nullptr) handler(user, subject.c_str(), text.c_str());
  }
  // Waits reach the caller through the notice handler, indistinguishable from other notices.
  void Waiting(const std::string& subject, const std::string& text) override { Notice(subject, text); }
  void Progress(const char* verb, size_t done, size_t total) override {
    qorpcx_progress_fn handler;
    void* user;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      handler = progress_;
      user = progressUser_;
    }
    if (handler != nullptr) handler(user, verb, done, total);
  }
  void ProgressEnd() override {}

 private:
  std::mutex mutex_;
  qorpcx_notice_fn notice_ = nullptr;
  void* noticeUser_ = nullptr;
  qorpcx_progress_fn progress_ = nullptr;
  void* progressUser_ = nullptr;
};

// Built on first use, so a setter called during static initialization still finds it constructed.
CallerHooks& Hooks() {
  static CallerHooks hooks;
  return hooks;
}

// Installed when the library is loaded, before any document is opened.
const bool installed = (Hooks(), true);

}  // namespace

extern "C" {

void qorpcx_set_notice_handler(qorpcx_notice_fn handler, void* user) { Hooks().SetNotice(handler, user); }

void qorpcx_set_progress_handler(qorpcx_progress_fn handler, void* user) { Hooks().SetProgress(handler, user); }

}  // extern "C"
