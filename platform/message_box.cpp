// Message boxes without a desktop: the text goes to standard error, or to
// the handler the host installed.
#include <atomic>
#include <cstdio>

#include "platform/internal.h"

namespace {

std::atomic<QorMessageBoxHandler> handler{nullptr};

}  // namespace

QORWIN32_API QorMessageBoxHandler QorSetMessageBoxHandler(QorMessageBoxHandler next) { return handler.exchange(next); }

QORWIN32_API int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  if (text == nullptr) text = "";
  // Windows shows "Error" when the caption is null.
  if (caption == nullptr) caption = "Error";
  QorMessageBoxHandler current = handler.load();
  if (current != nullptr) return current(owner, text, caption, type);
  std::fprintf(stderr, "%s\n%s\n", caption, text);
  std::fflush(stderr);
  return IDOK;
}
