#include "host/core/parallel.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The threads to use: QORPCX_THREADS when it holds a number from 1 to 64,
// else one for each processor the process may run on, at most 64.
unsigned WantedThreads() {
  if (const char* v = std::getenv("QORPCX_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && n >= 1 && n <= 64) return static_cast<unsigned>(n);
  }
  unsigned cores = std::thread::hardware_concurrency();
#if defined(__linux__)
  // The processors this process may run on: one under `taskset -c 0`, the
  // share a container or a batch system gives it.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) cores = static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
  return std::min(64u, std::max(1u, cores));
}

// One call of ParallelFor: its tasks, those handed out and those done.
struct Job {
  const std::function<void(size_t)>* task;
  size_t count;
  size_t next = 0;
  size_t done = 0;
  std::condition_variable finished;
};

// A few threads kept for the life of the process: work comes in many small
// batches, too many to start threads for each. Calls wait in line; a
// thread free takes the next task of the oldest. A task may call
// ParallelFor itself (a page's rows coded in bands while pages are
// decoded side by side): its caller works on the new call's tasks, and so
// does any thread that has nothing else to do.
class Pool {
 public:
  static Pool& Get() {
    static Pool pool;
    return pool;
  }

  void Run(size_t count, const std::function<void(size_t)>& task) {
    Job job;
    job.task = &task;
    job.count = count;
    {
      std::lock_guard<std::mutex> lock(m_);
      jobs_.push_back(&job);
    }
    wake_.notify_all();
    std::unique_lock<std::mutex> lock(m_);
    while (job.next < job.count) {
      const size_t i = Take(&job);
      lock.unlock();
      RunTask(&job, i);
      lock.lock();
    }
    job.finished.wait(lock, [&job] { return job.done == job.count; });
  }

  size_t threads() const { return threads_.size() + 1; }

 private:
  Pool() {
    const unsigned n = WantedThreads();
    for (unsigned i = 1; i < n; ++i) {
      // Without another thread the work is only slower.
      try {
        threads_.emplace_back([this] { Serve(); });
      } catch (...) {
        break;
      }
    }
  }

  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // The next task of `job`, with m_ held; a job whose tasks are all handed
  // out leaves the line.
  size_t Take(Job* job) {
    const size_t i = job->next++;
    if (job->next == job->count) jobs_.erase(std::find(jobs_.begin(), jobs_.end(), job));
    return i;
  }

  void RunTask(Job* job, size_t i) {
    (*job->task)(i);
    std::lock_guard<std::mutex> lock(m_);
    if (++job->done == job->count) job->finished.notify_all();
  }

  void Serve() {
    for (;;) {
      Job* job;
      size_t i;
      {
        std::unique_lock<std::mutex> lock(m_);
        wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        job = jobs_.front();
        i = Take(job);
      }
      RunTask(job, i);
    }
  }

  std::mutex m_;
  std::condition_variable wake_;
  std::deque<Job*> jobs_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

unsigned MaxWorkers() { return static_cast<unsigned>(Pool::Get().threads()); }

void ParallelFor(size_t count, const std::function<void(size_t)>& task) {
  if (count <= 1 || MaxWorkers() == 1) {
    for (size_t i = 0; i < count; ++i) task(i);
    return;
  }
  Pool::Get().Run(count, task);
}
