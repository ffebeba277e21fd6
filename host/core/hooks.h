// How the core tells its front end what goes on while it works: notices a
// user should know of ("an interrupted edit was rolled back"), waits for
// another process, and progress over pages. The core never writes to a
// terminal itself; the command draws these on standard error, the pixel
// library hands them to its caller's handlers.
#pragma once

#include <cstddef>
#include <string>

class CoreHooks {
 public:
  virtual ~CoreHooks() = default;
  // `subject` is the document or file the text is about, credentials in it
  // already masked.
  virtual void Notice(const std::string& subject, const std::string& text) = 0;
  // The work waits for another process (a lock held elsewhere); the text
  // says for what. Called before the wait, from the waiting thread.
  virtual void Waiting(const std::string& subject, const std::string& text) = 0;
  // `done` of `total` pages of `verb` ("exporting") are done.
  virtual void Progress(const char* verb, size_t done, size_t total) = 0;
  // The work that reported progress has ended, finished or not.
  virtual void ProgressEnd() = 0;
};

// Installs the hooks of the process (nullptr: nothing is reported). The
// hooks must stay alive until they are replaced; any thread may call them.
void SetCoreHooks(CoreHooks* hooks);

void Notice(const std::string& subject, const std::string& text);
void NoticeWaiting(const std::string& subject, const std::string& text);

// Progress over `total` pages, reported through the hooks; its end is
// reported when it goes out of scope.
class Progress {
 public:
  Progress(const char* verb, size_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Step(size_t done);

 private:
  const char* verb_;
  size_t total_;
  bool reported_ = false;
};
