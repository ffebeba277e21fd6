// qorpcx batch: many documents converted by a few worker processes, each
// taking file after file from this one over a pipe, with a status log that
// a rerun resumes from.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/app/cmd_batch.h"
#include "host/core/batch_inputs.h"
#include "host/core/batch_log.h"
#include "host/core/doc_name.h"

// Runs a batch from one parent process that hands out files and a set of forked workers that
// convert them. RunBatch turns the command line into a list of records, settles duplicate inputs
// and clashing outputs, and then prints the plan or passes the remaining indices to Batch.
// Batch::Run writes one record at a time to each idle worker, polls their answers and sends each
// outcome through Finish, which counts and logs it. Lost handles workers that die, stall or answer
// badly. The record list must stay unchanged while Run works, because files are known by their
// index in it.
const char kBatchUsage[] =
    "usage: qorpcx batch [INPUT...] [--manifest FILE] --to KIND -o DIR [--log FILE]\n"
    "                    [--jobs N] [--timeout SECONDS] [--max-memory SIZE]\n"
    "                    [--shard I/N] [--verify] [--plan]\n"
    "Converts many documents as \"qorpcx export\" converts one, on several worker\n"
    "processes, each output written under a temporary name and given its own\n"
    "only when complete.\n"
    "INPUT is a directory, walked for .pcx, .dcx, .tif, .tiff and .png files\n"
    "(links not followed), or a file. Each output mirrors its input's place\n"
    "below DIR, with the kind's extension: scans/a/b.dcx walked from scans goes\n"
    "to DIR/a/b.pdf; a manifest's path as it is written there (an absolute one\n"
    "from its root).\n"
    "  --manifest FILE  inputs from FILE (\"-\": standard input), one a line: a\n"
    "                   path, or a JSON object {\"input\": PATH, \"output\": NAME,\n"
    "                   \"to\": KIND, \"pages\": LIST} where NAME (below DIR) and\n"
    "                   the others are optional\n"
    "  --to KIND        pdf, pdf/a (PDF/A-2b), tiff, png (a file a page,\n"
    "                   NAME-N.png, for a document of several) or dcx; a TIFF\n"
    "                   or PNG image is written as qorpcx import writes it to a\n"
    "                   .dcx, and to the other kinds as that DCX is exported, a\n"
    "                   PDF naming the image as its source\n"
    "  -o DIR           the output tree\n"
    "  --log FILE       a JSON line for each file as it ends: input, output, to,\n"
    "                   page_list, status (ok, error), error, pages,\n"
    "                   bytes, sha256 (of the output), files (of a PNG of several\n"
    "                   pages), input_bytes and input_mtime_ns (of the input\n"
    "                   converted), ms. A rerun with the same log skips every\n"
    "                   file whose last line is ok while its output keeps that\n"
    "                   digest and its input that size and time, and does the\n"
    "                   rest again\n"
    "  --jobs N         worker processes (default: the machine's cores)\n"
    "  --timeout SECONDS  the most a file may take (default 600); its worker\n"
    "                   is then stopped and replaced\n"
    "  --max-memory SIZE  the address space of a worker, in bytes or with K,\n"
    "                   M or G (default 4G; 0: no limit)\n"
    "  --shard I/N      only the files of share I of N (1 to N), chosen by a\n"
    "                   hash of each input's path: N machines with the same\n"
    "                   inputs split them with nothing between them, and their\n"
    "                   logs put together are one\n"
    "  --verify         every output checked against its pages as export\n"
    "                   --verify checks it, before it takes its name\n"
    "  --plan           convert nothing: a JSON line on standard output for\n"
    "                   each file this batch (this shard) takes, with its\n"
    "                   output and status todo, or error and why (an output\n"
    "                   that two inputs would write, ...), as its log line\n"
    "                   would be\n"
    "A file that fails, or whose worker crashes (tried once more) or runs out\n"
    "of time, is an error line and the rest go on. On a terminal a line shows\n"
    "the files done and failed, the rate and the time left; at the end a\n"
    "summary. Exit status 0 when every file is ok, 1 when any\n"
    "failed, 2 for a wrong command line.\n";

namespace {

using Clock = std::chrono::steady_clock;

// Based on a steady clock, so a change of the system time neither triggers nor delays a timeout.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Filled by ParseOptions. Zero in jobs means "use the machine's cores" until parsing ends, and
// zero in shardCount means the batch is not split.
struct BatchOptions {
  std::vector<std::string> roots;
  std::string manifest;
  std::string to;
  std::string outDir;
  std::string log;
  unsigned jobs = 0;
  int64_t timeoutMs = 600 * 1000;
  uint32_t shardIndex = 0, shardCount = 0;
  bool plan = false;
  WorkerSettings worker;
};

// Accepts plain decimal digits only: no sign, space or suffix. On a value above the limit it
// returns false with *out already set, so callers must look at the result first.
bool ParseCount(const std::string& text, uint64_t most, uint64_t* out) {
  // Eighteen digits stay below 10^18, which fits in 64 bits, so std::stoull below cannot throw for
  // range; the digit check rules out its other exception.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoull(text);
  return *out <= most;
}

// Reads a byte count with an optional K, M or G in either case, in powers of 1024: "2G" gives n =
// 2 and unit = 2^30, so 2147483648. A suffix alone fails, as no digits are left for ParseCount.
bool ParseSize(const std::string& text, uint64_t* out) {
  if (text.empty()) return false;
  uint64_t unit = 1;
  std::string digits = text;
  const char last = char(std::toupper(static_cast<unsigned char>(text.back())));
  if (last == 'K' || last == 'M' || last == 'G') {
    unit = last == 'K' ? 1ull << 10 : last == 'M' ? 1ull << 20 : 1ull << 30;
    digits.pop_back();
  }
  uint64_t n = 0;
  // Dividing the 2^50 ceiling by the unit bounds the number before it is multiplied, so the
  // product cannot overflow. With G the number may be at most 2^20.
  if (!ParseCount(digits, (1ull << 50) / unit, &n)) return false;
  *out = n * unit;
  return true;
}

// Returns kExitOk, or the status of UsageError at the first bad argument. Each TakeOption call may
// move i past a separate value, and it matches even when that value is missing, which is why the
// checks below test `error` first and keep its message.
int ParseOptions(const Args& args, BatchOptions* o) {
  std::string error;
  Args operands;
  // The default has to be set before the loop, since WorkerSettings itself starts at 0, which
  // means no limit.
  o->worker.maxMemory = 4ull << 30;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string value;
    uint64_t n = 0;
    if (TakeOperands(args, &i, &operands)) {
    } else if (args[i] == "--verify") {
      o->worker.verify = true;
    } else if (args[i] == "--plan") {
      o->plan = true;
    } else if (TakeOption(args, &i, "--manifest", &value, &error)) {
      o->manifest = value;
    } else if (TakeOption(args, &i, "--to", &value, &error)) {
      if (error.empty() && !IsBatchKind(value))
        error = "--to takes pdf, pdf/a, tiff, png or dcx, not \"" + value + "\"";
      o->to = value;
    } else if (TakeOption(args, &i, "-o", &value, &error)) {
      o->outDir = value;
    } else if (TakeOption(args, &i, "--log", &value, &error)) {
      o->log = value;
    } else if (TakeOption(args, &i, "--jobs", &value, &error)) {
      if (error.empty() && (!ParseCount(value, 1024, &n) || n == 0))
        error = "--jobs takes 1 to 1024, not \"" + value + "\"";
      o->jobs = unsigned(n);
    } else if (TakeOption(args, &i, "--timeout", &value, &error)) {
      if (error.empty() && (!ParseCount(value, 86400 * 7, &n) || n == 0)) {
        error = "--timeout takes seconds, 1 to 604800, not \"" + value + "\"";
      }
      o->timeoutMs = int64_t(n) * 1000;
    } else if (TakeOption(args, &i, "--max-memory", &value, &error)) {
      if (error.empty() && !ParseSize(value, &o->worker.maxMemory)) {
        error = "--max-memory takes bytes, or a number with K, M or G, not \"" + value + "\"";
      }
      // Zero is let through as "no limit"; any other value below 64M is refused here rather than
      // handed to a worker.
      if (error.empty() && o->worker.maxMemory != 0 && o->worker.maxMemory < (64ull << 20)) {
        error = "--max-memory must be at least 64M, or 0 for no limit";
      }
    } else if (TakeOption(args, &i, "--shard", &value, &error)) {
      const size_t slash = value.find('/');
      uint64_t index = 0, count = 0;
      if (error.empty() && (slash == std::string::npos || !ParseCount(value.substr(0, slash), 1u << 20, &index) ||
                            !ParseCount(value.substr(slash + 1), 1u << 20, &count) || index < 1 || index > count)) {
        error = "--shard takes I/N, a share I from 1 to N, not \"" + value + "\"";
      }
      o->shardIndex = uint32_t(index);
      o->shardCount = uint32_t(count);
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      error = "unknown option " + args[i];
    } else {
      o->roots.push_back(args[i]);
    }
    if (!error.empty()) return UsageError("batch", error);
  }
  // Operands after "--" are kept apart during the loop and join the other inputs here, after them.
  o->roots.insert(o->roots.end(), operands.begin(), operands.end());
  if (o->roots.empty() && o->manifest.empty())
    return UsageError("batch", "no inputs given (INPUT... or --manifest FILE)");
  if (o->to.empty()) return UsageError("batch", "no output kind given (--to KIND)");
  if (o->outDir.empty()) return UsageError("batch", "no output directory given (-o DIR)");
  // hardware_concurrency may return 0 when the count is not known, so at least one worker is made
  // sure of.
  if (o->jobs == 0) o->jobs = std::max(1u, std::thread::hardware_concurrency());
  return kExitOk;
}

// A worker process and the file it has in hand.
struct Worker {
  // A pid of -1 means no process is running in this slot. Code must test it before `item`, because
  // a stopped worker keeps its old `item` until Spawn resets it.
  pid_t pid = -1;
  int toWorker = -1;
  int fromWorker = -1;
  // Bytes of an answer received so far; a record may arrive over several reads and is parsed only
  // once its newline is there.
  std::string inbox;
  long item = -1;  // the file in hand, -1 for none
  // Set by Dispatch, and the base of both the timeout and the reported duration.
  Clock::time_point started;
};

// The line on a terminal, and the summary.
class BatchProgress {
 public:
  // Whether standard error is a terminal is asked once. If it is not, Draw does nothing, while
  // Message still prints.
  explicit BatchProgress(size_t total) : total_(total), terminal_(isatty(STDERR_FILENO) == 1) {}
  ~BatchProgress() { Clear(); }

  // Raised by Batch::Finish, and by RunBatch for files that fail before any worker starts. Their
  // sum is the number of files done.
  size_t ok = 0, failed = 0, skipped = 0, current = 0;

  // Redraws at most every 250 ms unless forced, so the polling loop can call it on each turn.
  void Draw(bool force = false) {
    if (!terminal_) return;
    const int64_t now = MsSince(start_);
    if (!force && now - drawnAt_ < 250) return;
    drawnAt_ = now;
    const size_t done = ok + failed + skipped + current;
    // Files found already converted take little work, so they are left out of the rate. After 10 s
    // with 30 files done, 10 of them current, the rate is 20 / 10 = 2 files/s; of 100 files 70
    // remain, shown as 70 / 2 + 1 = 36 s left.
    const size_t worked = done - current;
    const double seconds = double(now) / 1000.0;
    const double rate = seconds > 0 ? double(worked) / seconds : 0;
    std::string left;
    if (rate > 0 && done < total_) left = ", " + std::to_string(int64_t(double(total_ - done) / rate) + 1) + " s left";
    std::fprintf(stderr, "\r\033[Kqorpcx batch: %zu of %zu files, %zu failed, %.1f files/s%s", done, total_, failed,
                 rate, left.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  void Clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }
  // Clears the progress line first, so the message does not run into it; the next Draw brings the
  // line back.
  void Message(const std::string& text) {
    Clear();
    std::fprintf(stderr, "qorpcx: %s\n", MaskCredentials(text).c_str());
  }

 private:
  size_t total_;
  bool terminal_;
  bool shown_ = false;
  Clock::time_point start_ = Clock::now();
  // Starts far enough in the past that the first Draw passes the 250 ms test.
  int64_t drawnAt_ = -1000;
};

class Batch {
 public:
  // `items` are read as they are when Run starts.
  Batch(const DriverModule& driver, const BatchOptions& options, const std::vector<BatchRecord>& items, BatchLog* log)
      : driver_(driver), options_(options), items_(items), log_(log), progress_(items_.size()) {}

  // Runs every file of `pending`; false when the log could not be
  // written (the batch stops: what it did could not be recorded).
  bool Run(std::deque<size_t> pending);
  // Gives RunBatch the counters, both to add early failures before Run and to read the totals
  // after it.
  BatchProgress& progress() { return progress_; }

 private:
  bool Spawn(Worker* w);
  void Stop(Worker* w, int* status);
  bool Dispatch(Worker* w, size_t item);
  // A worker that died or was stopped with a file in hand.
  // `garbled`: it answered with a line that is not a record.
  bool Lost(Worker* w, bool timedOut, bool garbled = false);
  bool Finish(size_t item, BatchRecord result);

  const DriverModule& driver_;
  const BatchOptions& options_;
  // Must stay declared before progress_: members are initialised in this order, and progress_
  // takes its total from items_.size(). Like the other references here, it must outlive the Batch.
  const std::vector<BatchRecord>& items_;
  BatchLog* log_;
  BatchProgress progress_;
  std::vector<Worker> workers_;
  std::deque<size_t> pending_;
  // Times a file's worker was lost other than by timeout, by index; Lost gives up on the file at
  // the second.
  std::map<size_t, int> attempts_;
  bool logFailed_ = false;
};

// Makes two pipes, one each way, and forks. On failure it closes what it opened and leaves *w as
// it was. It resets `inbox` and `item`, so a slot whose worker was lost starts idle again.
bool Batch::Spawn(Worker* w) {
  int down[2], up[2];
  if (::pipe(down) != 0) return false;
  if (::pipe(up) != 0) {
    ::close(down[0]);
    ::close(down[1]);
    return false;
  }
  // Text still in stdio buffers would be copied into the child by fork and could be printed twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {down[0], down[1], up[0], up[1]}) ::close(fd);
    return false;
  }
  if (pid == 0) {
    // The other workers' pipes and the log belong to the parent.
    for (const Worker& other : workers_) {
      // A copy of another worker's write end kept here would hold that worker's input open, so it
      // would never see the end when the parent closes its own, and the final wait in Run would
      // hang.
      if (other.toWorker >= 0) ::close(other.toWorker);
      if (other.fromWorker >= 0) ::close(other.fromWorker);
    }
    if (log_ != nullptr) ::close(log_->fd());
    ::close(down[1]);
    ::close(up[0]);
    // Does not return, so the child never reaches the parent's code below. In the parent, closing
    // the child's ends is what lets a read report end of file once the worker is gone.
    RunBatchWorker(driver_, down[0], up[1], options_.worker);
  }
  ::close(down[0]);
  ::close(up[1]);
  w->pid = pid;
  w->toWorker = down[1];
  w->fromWorker = up[0];
  w->inbox.clear();
  w->item = -1;
  return true;
}

// Kills and reaps the worker, then closes its pipes. If it had already exited, the signal changes
// nothing and waitpid still yields the real exit status, which Lost passes to DeathOf. `item` and
// `started` are left alone because Lost needs them.
void Batch::Stop(Worker* w, int* status) {
  if (w->pid > 0) {
    ::kill(w->pid, SIGKILL);
    // A signal may interrupt the wait; without the retry the process would stay unreaped.
    while (::waitpid(w->pid, status, 0) < 0 && errno == EINTR) {
    }
  }
  if (w->toWorker >= 0) ::close(w->toWorker);
  if (w->fromWorker >= 0) ::close(w->fromWorker);
  w->pid = -1;
  w->toWorker = w->fromWorker = -1;
}

// Sends the record as one line. False means the worker cannot be written to, and the caller must
// then call Lost.
bool Batch::Dispatch(Worker* w, size_t item) {
  const std::string line = FormatBatchRecord(items_[item]);
  // The file is assigned before the first write, so that if the write fails Lost knows which file
  // to try again.
  w->item = long(item);
  w->started = Clock::now();
  size_t done = 0;
  while (done < line.size()) {
    // write may take only part of the line, so the loop carries on from `done`.
    const ssize_t n = ::write(w->toWorker, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

std::string DeathOf(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return "its worker died of signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
  }
  if (WIFEXITED(status)) return "its worker ended with status " + std::to_string(WEXITSTATUS(status));
  return "its worker was lost";
}

// Stops the worker and decides what becomes of its file: back to the queue, or an error record.
// Returns false only when Finish cannot log that record. The slot stays empty until Run needs it
// again.
bool Batch::Lost(Worker* w, bool timedOut, bool garbled) {
  int status = 0;
  const long item = w->item;
  Stop(w, &status);
  if (item < 0) return true;
  const size_t i = size_t(item);
  // The first loss makes the count 1 and the file is queued again; the second makes it 2 and the
  // file fails. A timeout fails at once, as another try could cost the whole time limit again.
  if (!timedOut && ++attempts_[i] < 2) {
    // Killed from outside, or a crash of its own: a crash the file causes
    // comes again on the second try.
    pending_.push_front(i);
    return true;
  }
  BatchRecord r = items_[i];
  r.status = "error";
  // The record may carry the digest and sizes of an earlier run, put there by RunBatch; an error
  // line must not claim them as its own result.
  r.sha256.clear();
  r.files.clear();
  r.pages = r.bytes = 0;
  r.inputBytes = r.inputMtimeNs = -1;
  r.error = items_[i].input + ": " +
            (timedOut ? "took longer than --timeout " + std::to_string(options_.timeoutMs / 1000) +
                            " s; its worker was stopped"
             : garbled ? std::string("its worker answered with a line that is not a record, and was stopped")
                       : DeathOf(status));
  r.ms = MsSince(w->started);
  return Finish(i, r);
}

// Counts and logs an outcome. False means the log line could not be written, and callers pass that
// up to end the batch.
bool Batch::Finish(size_t item, BatchRecord result) {
  const BatchRecord& asked = items_[item];
  // The identifying fields come from the request, not the worker's answer, so the log line holds
  // just what RunBatch compares on a rerun.
  result.input = asked.input;
  result.output = asked.output;
  result.to = asked.to;
  result.pageList = asked.pageList;
  // Nothing is logged for a file that was already up to date: its earlier "ok" line still stands
  // as the last one for that input.
  if (result.status == "current") {
    ++progress_.current;
    return true;
  }
  if (result.status == "ok") {
    ++progress_.ok;
  } else if (result.status == "skipped") {
    ++progress_.skipped;
  } else {
    // Any status other than those above counts as a failure, so an unexpected word from a worker
    // is not taken for success.
    result.status = "error";
    ++progress_.failed;
    progress_.Message(result.error);
  }
  if (log_ != nullptr) {
    Status s = log_->Append(result);
    if (!s.ok()) {
      progress_.Message(options_.log + ": " + s.text());
      logFailed_ = true;
      return false;
    }
  }
  return true;
}

bool Batch::Run(std::deque<size_t> pending) {
  pending_ = std::move(pending);
  // Writing to a worker that has died would otherwise end the parent with SIGPIPE; ignored, the
  // write fails and Dispatch returns false.
  std::signal(SIGPIPE, SIG_IGN);
  // No more workers than files, but at least one: 8 jobs and 3 files give 3 workers. The vector is
  // not resized again, so the Worker pointers taken below stay valid.
  workers_.resize(std::min<size_t>(options_.jobs, std::max<size_t>(1, pending_.size())));
  for (Worker& w : workers_) {
    if (!Spawn(&w)) {
      progress_.Message("batch: a worker process cannot be started: " + std::string(std::strerror(errno)));
      return false;
    }
  }
  for (;;) {
    // Idle workers take the next files.
    for (Worker& w : workers_) {
      if (pending_.empty()) break;
      // Replaces a lost worker only while files are still waiting, and before `item` is tested,
      // since Spawn is what clears the old value.
      if (w.pid < 0 && !Spawn(&w)) {
        progress_.Message("batch: a worker process cannot be started: " + std::string(std::strerror(errno)));
        return false;
      }
      if (w.item >= 0) continue;
      const size_t item = pending_.front();
      pending_.pop_front();
      // A failed hand-over counts as a lost worker: the file returns to the front of the queue or
      // is finished as an error, and only a log failure ends the run.
      if (!Dispatch(&w, item) && !Lost(&w, false)) return false;
    }
    bool busy = false;
    int64_t wait = 500;
    std::vector<pollfd> fds;
    std::vector<Worker*> polled;
    for (Worker& w : workers_) {
      if (w.pid < 0 || w.item < 0) continue;
      busy = true;
      // Sleeps until the nearest timeout, but no longer than 500 ms so that the progress line
      // keeps moving. With 200 ms left for one file, poll below gets 201; the extra millisecond
      // avoids waking just short of the limit.
      wait = std::min(wait, std::max<int64_t>(0, options_.timeoutMs - MsSince(w.started)));
      fds.push_back({w.fromWorker, POLLIN, 0});
      polled.push_back(&w);
    }
    // Both tests are needed: a file put back by Lost may be waiting while no worker is busy, and
    // the next turn then starts a new one.
    if (!busy && pending_.empty()) break;
    progress_.Draw();
    const int n = ::poll(fds.data(), fds.size(), int(wait) + 1);
    if (n < 0 && errno != EINTR) {
      progress_.Message("batch: cannot wait for the workers: " + std::string(std::strerror(errno)));
      return false;
    }
    for (size_t k = 0; k < fds.size(); ++k) {
      Worker& w = *polled[k];
      // Also the path after an interrupted poll, as revents was set to 0 when the entry was made.
      // Only the time limit is checked then.
      if (fds[k].revents == 0) {
        if (MsSince(w.started) >= options_.timeoutMs && !Lost(&w, true)) return false;
        continue;
      }
      char chunk[4096];
      const ssize_t got = ::read(w.fromWorker, chunk, sizeof(chunk));
      // End of file or a read error while a file is in hand means the worker is gone.
      if (got <= 0) {
        if (!Lost(&w, false)) return false;
        continue;
      }
      w.inbox.append(chunk, size_t(got));
      const size_t newline = w.inbox.find('\n');
      // The record is still incomplete; the rest is collected on later turns, under the same time
      // limit.
      if (newline == std::string::npos) continue;
      BatchRecord result;
      const bool read = ParseBatchRecord(w.inbox.substr(0, newline), &result);
      w.inbox.erase(0, newline + 1);
      const size_t item = size_t(w.item);
      w.item = -1;
      if (!read) {
        // Puts the file back in hand, because Lost takes an item of -1 to mean there is nothing to
        // retry or report.
        w.item = long(item);
        if (!Lost(&w, false, true)) return false;
        continue;
      }
      // The parent's own measure, from hand-over to answer, replaces whatever the worker sent.
      result.ms = MsSince(w.started);
      if (!Finish(item, result)) return false;
    }
  }
  for (Worker& w : workers_) {
    int status;
    // Closing its input tells a worker to finish, so this must come before waitpid; the other way
    // round, both processes would wait for each other.
    if (w.toWorker >= 0) {
      ::close(w.toWorker);
      w.toWorker = -1;
    }
    if (w.pid > 0) {
      while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
      }
      w.pid = -1;
    }
    if (w.fromWorker >= 0) ::close(w.fromWorker);
    w.fromWorker = -1;
  }
  progress_.Draw(true);
  progress_.Clear();
  return !logFailed_;
}

}  // namespace

int RunBatch(const DriverModule& driver, const Args& args) {
  BatchOptions options;
  int r = ParseOptions(args, &options);
  if (r != kExitOk) return r;

  std::vector<BatchRecord> items;
  // Manifest entries go in before walked files. As the first record of an input is the one kept
  // below, a manifest's output and kind win over those from a directory walk.
  if (!options.manifest.empty()) {
    Status s = ReadManifest(options.manifest, options.to, options.outDir, &items);
    if (!s.ok()) return Fail(options.manifest == "-" ? "standard input" : options.manifest, s);
  }
  for (const std::string& root : options.roots) {
    Status s = WalkInputs(root, options.to, options.outDir, options.outDir, &items);
    if (!s.ok()) return Fail(root, s);
  }
  // An input named twice is done once. Two inputs may not write one
  // output, and an output may not land on an input (a tree converted into
  // itself, a .pcx beside a .dcx of its name): looked at over every file,
  // so that shards agree. Then the share of this machine.
  std::vector<BatchRecord> unique;
  std::map<std::string, std::string> inputs, byOutput;
  // Compares paths by their text, made absolute and with "." and ".." resolved: "a/./b.pcx" and
  // "a/b.pcx" become one key. Links are not followed, and an output need not exist yet.
  auto normal = [](const std::string& path) {
    std::error_code ignored;
    return std::filesystem::absolute(path, ignored).lexically_normal().string();
  };
  // This loop has to finish before outputs are checked, so that an output is compared with every
  // input, including those listed later.
  for (const BatchRecord& item : items) {
    if (inputs.emplace(normal(item.input), item.input).second) unique.push_back(item);
  }
  std::vector<BatchRecord> chosen;
  for (BatchRecord& item : unique) {
    if (item.status.empty()) {
      const std::string output = normal(item.output);
      auto input = inputs.find(output);
      // The first input to name an output keeps it, and a later one becomes an error naming the
      // first. The claim is made even when the output turns out to land on an input.
      auto taken = byOutput.emplace(output, item.input);
      if (input != inputs.end()) {
        item.status = "error";
        item.error = item.input + ": its output " + item.output + " would replace the input " + input->second;
      } else if (!taken.second) {
        item.status = "error";
        item.error = item.input + ": its output " + item.output + " is the output of " + taken.first->second;
      }
    }
    if (options.shardCount != 0 && !InShard(item.input, options.shardIndex, options.shardCount)) continue;
    chosen.push_back(item);
  }
  if (options.plan) {
    for (BatchRecord item : chosen) {
      if (item.status.empty()) item.status = "todo";
      std::fputs(FormatBatchRecord(item).c_str(), stdout);
    }
    Status s = FinishStandardOutput();
    return s.ok() ? kExitOk : Fail(kStandardOutput, s);
  }

  BatchLog log;
  BatchHistory history;
  if (!options.log.empty()) {
    Status s = log.Open(options.log, &history);
    if (!s.ok()) return Fail(options.log, s);
  }
  Batch batch(driver, options, chosen, options.log.empty() ? nullptr : &log);
  BatchProgress& progress = batch.progress();
  std::deque<size_t> pending;
  bool logged = true;
  for (size_t i = 0; i < chosen.size() && logged; ++i) {
    BatchRecord& item = chosen[i];
    // Failed before any conversion, so it is counted and logged here and never reaches a worker.
    if (item.status == "error") {
      ++progress.failed;
      progress.Message(item.error);
      if (!options.log.empty()) logged = log.Append(item).ok();
      continue;
    }
    auto last = history.last.find(item.input);
    // An earlier result counts only if output, kind and page list are all the same; running with
    // another --to therefore converts the file again.
    if (last != history.last.end() && last->second.output == item.output && last->second.to == item.to &&
        last->second.pageList == item.pageList) {
      // After an error line nothing is carried over, and without a digest the worker has no
      // earlier output to check, so the file is converted afresh.
      if (last->second.status == "ok") {
        // Done before, if its output still has its digest: the worker
        // looks, and converts it again when it has not.
        item.sha256 = last->second.sha256;
        item.bytes = last->second.bytes;
        item.files = last->second.files;
        item.inputBytes = last->second.inputBytes;
        item.inputMtimeNs = last->second.inputMtimeNs;
      }
    }
    pending.push_back(i);
  }
  if (!logged) return Fail(options.log, Status::Message("cannot be written"));
  const bool ran = batch.Run(std::move(pending));
  std::fprintf(stderr, "qorpcx batch: %zu files: %zu ok, %zu failed, %zu skipped, %zu done before\n", chosen.size(),
               progress.ok, progress.failed, progress.skipped, progress.current);
  // A run that was cut short fails even if no file did, because some files may not have been tried
  // or recorded.
  if (!ran) return kExitFailed;
  return progress.failed == 0 ? kExitOk : kExitFailed;
}
