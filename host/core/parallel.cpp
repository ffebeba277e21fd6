#include "host/core/parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Set on a thread while it runs a task: work it hands out runs there, as
// the pool's threads are taken.
thread_local bool inTask = false;

// The threads to use: QORPCX_THREADS when it holds a number from 1 to 64,
// else the machine's, at most 8.
unsigned WantedThreads() {
  if (const char* v = std::getenv("QORPCX_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && n >= 1 && n <= 64) return static_cast<unsigned>(n);
  }
  return std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
}

// A few threads kept for the life of the process: work comes in many small
// batches, too many to start threads for each.
class Pool {
 public:
  static Pool& Get() {
    static Pool pool;
    return pool;
  }

  void Run(size_t count, const std::function<void(size_t)>& task) {
    std::lock_guard<std::mutex> one(run_);
    {
      std::lock_guard<std::mutex> lock(m_);
      task_ = &task;
      count_ = count;
      next_ = 0;
      busy_ = threads_.size();
      ++generation_;
    }
    wake_.notify_all();
    Work(task, count);
    std::unique_lock<std::mutex> lock(m_);
    done_.wait(lock, [this] { return busy_ == 0; });
    task_ = nullptr;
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

  void Work(const std::function<void(size_t)>& task, size_t count) {
    inTask = true;
    for (size_t i = next_++; i < count; i = next_++) task(i);
    inTask = false;
  }

  void Serve() {
    uint64_t seen = 0;
    for (;;) {
      const std::function<void(size_t)>* task;
      size_t count;
      {
        std::unique_lock<std::mutex> lock(m_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        task = task_;
        count = count_;
      }
      Work(*task, count);
      {
        std::lock_guard<std::mutex> lock(m_);
        --busy_;
      }
      done_.notify_one();
    }
  }

  std::mutex run_;
  std::mutex m_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(size_t)>* task_ = nullptr;
  size_t count_ = 0;
  std::atomic<size_t> next_{0};
  size_t busy_ = 0;
  uint64_t generation_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

unsigned MaxWorkers() { return static_cast<unsigned>(Pool::Get().threads()); }

void ParallelFor(size_t count, const std::function<void(size_t)>& task) {
  if (count <= 1 || inTask || MaxWorkers() == 1) {
    for (size_t i = 0; i < count; ++i) task(i);
    return;
  }
  Pool::Get().Run(count, task);
}
