// qorpcx batch: a worker process and the conversion of one file in it,
// through export's own command (import's for an image to a DCX, import's
// then export's for an image to the other kinds), so that a batch writes
// what those commands write, byte for byte.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/app/cmd_batch.h"
#include "host/core/batch_sha256.h"
#include "host/core/doc_name.h"
#include "host/core/document_builder.h"
#include "host/core/input_document.h"
#include "host/core/page_inputs.h"
#include "host/core/page_list.h"
#include "host/core/temp_path.h"

namespace {

// The sanitizers reserve far more address space than any limit allows:
// their builds convert without one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Faults put into a worker by the tests of batch, which set this variable:
// "crash=NAME", "sleep=NAME", "grab=NAME" (allocates until memory runs
// out), several joined by ",", for an input whose file name is NAME, when
// its conversion starts; "crash-export=NAME" and "sleep-export=NAME" for an
// image once its pages are in their temporary DCX. It only harms the run
// of whoever sets it.
const char kTestFaults[] = "QORPCX_TEST_BATCH_FAULTS";

void TestFault(const std::string& input, const std::string& when = "") {
  const char* faults = std::getenv(kTestFaults);
  if (faults == nullptr) return;
  const std::string name = std::filesystem::path(input).filename().string();
  std::string list(faults);
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(start, end - start);
    const size_t eq = item.find('=');
    if (eq != std::string::npos && item.substr(eq + 1) == name) {
      const std::string what = item.substr(0, eq);
      if (what == "crash" + when) std::abort();  // as a failed assertion; the sanitizers leave SIGABRT alone
      if (what == "sleep" + when) ::sleep(3600);
      if (what == "grab" && when.empty()) {
        // Up to 1 GiB of address space, 64 MiB at a time, given back when
        // it fails; a build without the limit fails at the end as if it had
        // one.
        std::vector<std::unique_ptr<char[]>> held;
        for (int i = 0; i < 16; ++i) {
          held.emplace_back(new char[64 << 20]);
          held.back()[0] = char(i);
        }
        throw std::bad_alloc();
      }
    }
    start = end + 1;
  }
}

// Reads what the command wrote to `fd` since it was emptied: its last
// message, without the program's name, is what went wrong.
std::string LastMessage(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t n;
  ::lseek(fd, 0, SEEK_SET);
  while ((n = ::read(fd, chunk, sizeof(chunk))) > 0) text.append(chunk, size_t(n));
  std::string last;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '(') continue;  // "(qorpcx export --help tells more)"
    for (const char* prefix : {"qorpcx: ", "qorpcx export: ", "qorpcx import: "}) {
      if (line.compare(0, std::strlen(prefix), prefix) == 0) {
        line = line.substr(std::strlen(prefix));
        break;
      }
    }
    last = line;
  }
  return last.empty() ? "failed, and said nothing of why" : last;
}

// Runs a command of this program with its messages going to `messages`.
int RunCaptured(const std::function<int()>& command, int messages, std::string* error) {
  ::ftruncate(messages, 0);
  ::lseek(messages, 0, SEEK_SET);
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(messages, STDERR_FILENO);
  const int r = command();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  if (r != kExitOk) *error = LastMessage(messages);
  return r;
}

// The kind of an image the batch takes besides documents, from its first
// bytes: "TIFF", "PNG", or empty.
std::string ImageKind(const unsigned char* head, size_t n) {
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (n >= 8 && std::memcmp(head, kPng, 8) == 0) return "PNG";
  if (n >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                 (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42))) {
    return "TIFF";
  }
  return "";
}

// The name export and import are given for an input: a local file, never
// standard input or a URL, whatever it is called.
std::string LocalName(const std::string& input) {
  if (input.empty() || input[0] == '/') return input;
  if (input == "-" || IsUrlName(input) || input.compare(0, 5, "file:") == 0) return "./" + input;
  return input;
}

// A file name as export's OUT, which reads %d as the page number.
std::string LiteralPattern(const std::string& name) {
  std::string out;
  for (char c : name) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// Digest and size of the output's files one after another.
bool DigestOutputs(const std::vector<std::string>& files, std::string* sha256, int64_t* bytes, std::string* error) {
  Sha256 digest;
  uint64_t total = 0;
  for (const std::string& f : files) {
    const int e = AddFileToDigest(f, &digest, &total);
    if (e != 0) {
      *error = f + ": cannot be read back: " + ErrnoText(e);
      return false;
    }
  }
  *sha256 = digest.HexDigest();
  *bytes = int64_t(total);
  return true;
}

// Exports the pages of the document `doc` (a local name) as `task` asks,
// as "qorpcx export" does; a PDF names `source` as where its pages come
// from. The pages and the output's files go into `r`; the error's words,
// or empty.
std::string ExportPages(const DriverModule& driver, const BatchRecord& task, const WorkerSettings& settings,
                        const std::string& doc, const std::string& source, int messages, BatchRecord* r) {
  std::vector<int32_t> pages;
  {
    InputDocument input(driver, doc, "");
    Status s = input.Open();
    if (s.ok()) {
      const int32_t count = input.doc().PageCount();
      if (task.pageList.empty()) {
        for (int32_t n = 1; n <= count; ++n) pages.push_back(n);
      } else {
        s = ParsePageList(task.pageList, count, &pages);
      }
    }
    if (s.ok() && pages.empty()) s = Status::Message("the document has no pages");
    if (!s.ok()) return input.shown() + ": " + s.text();
  }
  std::string pattern = LiteralPattern(task.output);
  if (task.to == "png" && pages.size() > 1) {
    // A file a page: NAME-1.png, NAME-2.png, numbered as the document's
    // pages are.
    const std::string stem = task.output.substr(0, task.output.size() - 4);
    pattern = LiteralPattern(stem) + "-%d.png";
    for (int32_t n : pages) r->files.push_back(stem + "-" + std::to_string(n) + ".png");
  }
  Args args = {"-o", pattern};
  if (task.to == "pdf/a") args.push_back("--pdfa");
  if (settings.verify) args.push_back("--verify");
  if (!task.pageList.empty()) args.insert(args.end(), {"--pages", task.pageList});
  args.insert(args.end(), {"--", doc});
  std::string error;
  const auto run = [&driver, &args, &source] { return RunExportNamingSource(driver, args, source); };
  if (RunCaptured(run, messages, &error) != kExitOk) return error;
  r->pages = int64_t(pages.size());
  return std::string();
}

// A file of this process's own in the directory `dir`, mode 0600, that
// has no name: an anonymous file where the file system has them, else one
// made under a temporary's name and unlinked at once (a kill in between
// leaves a temporary that the next conversion there removes). Unlike an
// output's temporary it holds no lock, so that export can read it as it
// reads a document. The descriptor, or -1 and errno.
int OpenNamelessFile(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)) return fd;
  static unsigned serial = 0;
  const std::string name = dir + "/.pages.qorpcx-" + std::to_string(::getpid()) + std::to_string(++serial) + ".tmp";
  const int named = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

// Copies the file `path` into `fd`; 0 or an errno value.
int CopyInto(const std::string& path, int fd) {
  const int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return errno;
  char chunk[1 << 16];
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(from, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && error == 0;) {
      const ssize_t w = ::write(fd, chunk + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) error = w < 0 ? errno : EIO;
      if (w > 0) done += w;
    }
    if (error != 0) break;
  }
  ::close(from);
  return error;
}

// The pages of the image `input` as "qorpcx import IN -o x.dcx" writes
// them, in a DCX that never takes a name: written and checked as import
// does it, beside `output`, then kept in a nameless file of this process
// (gone with it, killed or not). `use` is given the name it is read by
// while it exists; its error's words, or the import's, or empty.
std::string WithImportedPages(const DriverModule& driver, const std::string& input, const std::string& output,
                              const std::function<std::string(const std::string&)>& use) {
  PageInputs pages(driver);
  Status s = pages.Add(input);
  if (!s.ok()) return input + ": " + s.text();
  const std::filesystem::path out(output);
  const std::string dir = out.parent_path().empty() ? "." : out.parent_path().string();
  const int fd = OpenNamelessFile(dir);
  if (fd < 0) return output + ": a temporary file cannot be made beside it: " + ErrnoText(errno);
  std::string error;
  {
    // A name the pages are never put at; it places the builder's
    // temporary.
    const std::string name = dir + "/." + out.filename().string() + ".qorpcx-pages.dcx";
    DocName target;
    s = ParseDocName(name, &target, NameUse::Write);
    DocumentBuilder builder(driver.table());
    builder.KeepMode(0600);
    if (s.ok()) s = builder.Begin(target, name, FORMAT_DCX, pages.pages().size());
    if (!s.ok()) error = output + ": " + s.text();
    for (size_t i = 0; error.empty() && i < pages.pages().size(); ++i) {
      bool aboutInput = false;
      s = builder.AddPage(pages.pages()[i], PageOptions(), &aboutInput);
      if (!s.ok()) error = (aboutInput ? pages.pages()[i].shown : output) + ": " + s.text();
    }
    bool copied = false;
    if (error.empty()) {
      s = builder.Commit([&](const std::string& path) {
        const int e = CopyInto(path, fd);
        if (e != 0) return Status::Message("cannot be copied: " + ErrnoText(e));
        copied = true;
        return Status::Message("kept from its name");  // never given it: the builder removes the file
      });
      if (!copied) error = output + ": " + s.text();
    }
  }
  if (error.empty()) error = use("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  return error;
}

BatchRecord Failed(BatchRecord r, const std::string& error) {
  r.status = "error";
  r.error = error;
  r.pages = 0;
  r.bytes = 0;
  r.sha256.clear();
  r.files.clear();
  return r;
}

}  // namespace

BatchRecord ConvertBatchFile(const DriverModule& driver, const BatchRecord& task, const WorkerSettings& settings,
                             int messages) {
  BatchRecord r = task;
  r.inputBytes = r.inputMtimeNs = -1;
  TestFault(task.input);
  const std::string input = LocalName(task.input);
  struct stat st;
  if (::stat(input.c_str(), &st) != 0) return Failed(r, task.input + ": cannot be read: " + ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) return Failed(r, task.input + ": not a file");
  const int64_t mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // An output that still has the digest its ok line gave it, of an input
  // unchanged since, is current.
  if (!task.sha256.empty() && task.inputBytes == int64_t(st.st_size) && task.inputMtimeNs == mtimeNs) {
    std::string sha256, ignored;
    int64_t bytes = 0;
    if (DigestOutputs(OutputFilesOf(task), &sha256, &bytes, &ignored) && sha256 == task.sha256 && bytes == task.bytes) {
      r.status = "current";
      return r;
    }
  }
  r.sha256.clear();
  r.files.clear();
  r.pages = r.bytes = 0;
  r.inputBytes = int64_t(st.st_size);
  r.inputMtimeNs = mtimeNs;
  struct stat out;
  if (::stat(task.output.c_str(), &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino) {
    return Failed(r, task.output + ": is the input itself");
  }
  unsigned char head[8] = {};
  size_t headBytes = 0;
  if (std::FILE* f = std::fopen(input.c_str(), "rb")) {
    headBytes = std::fread(head, 1, sizeof(head), f);
    std::fclose(f);
  }
  const std::string image = ImageKind(head, headBytes);
  std::error_code madeDirs;
  std::filesystem::create_directories(std::filesystem::path(task.output).parent_path(), madeDirs);
  if (madeDirs) return Failed(r, task.output + ": its directory cannot be made: " + madeDirs.message());
  std::string error;
  if (!image.empty() && !task.pageList.empty())
    return Failed(r, task.input + ": a page list is for a PCX or DCX input");
  if (!image.empty() && task.to == "dcx") {
    const auto import = [&driver, &task, &input] { return RunImport(driver, {"-o", task.output, "--", input}); };
    if (RunCaptured(import, messages, &error) != kExitOk) return Failed(r, error);
    InputDocument written(driver, task.output, "");
    Status s = written.Open();
    if (!s.ok()) return Failed(r, written.shown() + ": " + s.text());
    r.pages = written.doc().PageCount();
  } else if (!image.empty()) {
    error = WithImportedPages(driver, input, task.output, [&](const std::string& dcx) {
      TestFault(task.input, "-export");
      std::string why = ExportPages(driver, task, settings, dcx, input, messages, &r);
      // The temporary has no name of the user's: what went wrong is the
      // image's.
      for (size_t at = why.find(dcx); at != std::string::npos; at = why.find(dcx, at + task.input.size())) {
        why.replace(at, dcx.size(), task.input);
      }
      return why;
    });
    if (!error.empty()) return Failed(r, error);
  } else {
    error = ExportPages(driver, task, settings, input, input, messages, &r);
    if (!error.empty()) return Failed(r, error);
  }
  if (!DigestOutputs(OutputFilesOf(r), &r.sha256, &r.bytes, &error)) return Failed(r, error);
  r.status = "ok";
  r.error.clear();
  return r;
}

void RunBatchWorker(const DriverModule& driver, int in, int out, const WorkerSettings& settings) {
  // A worker goes with the batch: killed with its parent, it leaves
  // nothing running that could still put an output in place.
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);
  if (settings.maxMemory != 0 && !kSanitized) {
    struct rlimit limit = {rlim_t(settings.maxMemory), rlim_t(settings.maxMemory)};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  ::signal(SIGPIPE, SIG_DFL);
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  // Files are converted side by side in the workers; each converts its
  // own on one thread unless the user said otherwise.
  ::setenv("QORPCX_THREADS", "1", 0);
  std::FILE* messageFile = std::tmpfile();
  if (messageFile == nullptr) ::_exit(3);
  const int messages = ::fileno(messageFile);
  std::string inbox;
  char chunk[4096];
  for (;;) {
    size_t newline;
    while ((newline = inbox.find('\n')) == std::string::npos) {
      const ssize_t n = ::read(in, chunk, sizeof(chunk));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(0);
      inbox.append(chunk, size_t(n));
    }
    const std::string line = inbox.substr(0, newline);
    inbox.erase(0, newline + 1);
    BatchRecord task, result;
    if (!ParseBatchRecord(line, &task)) ::_exit(4);
    try {
      result = ConvertBatchFile(driver, task, settings, messages);
    } catch (const std::bad_alloc&) {
      result = Failed(task, task.input + ": ran out of memory (--max-memory)");
    }
    const std::string answer = FormatBatchRecord(result);
    size_t done = 0;
    while (done < answer.size()) {
      const ssize_t n = ::write(out, answer.data() + done, answer.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(0);
      done += size_t(n);
    }
  }
}
