/*
 * Serves the documents to a browser from a small HTTP server on the loopback address.
 * RunViewServer blocks the stop signals, prepares a Viewer with its token, binds a port, registers
 * the routes and then listens until a signal comes. Each request first passes Viewer::Admit; the
 * handlers under /api/doc then find their document with Doc, changes read their JSON with Body,
 * and the work itself is left to ViewDocument. Requests run on several threads and share one
 * Viewer, whose own token, port and list of documents are settled before listening starts.
 */
#include "host/app/view/view_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "host/app/cli.h"
#include "host/app/view/view_assets.h"
#include "host/app/view/view_documents.h"
#include "host/app/view/view_json.h"
#include "host/core/hooks.h"
#include "host/core/page_facts.h"

// POSIX leaves this declaration to the program. The browser's starter is given this environment,
// and with it the display settings.
extern char** environ;

namespace {

constexpr const char kTokenHeader[] = "X-Qorpcx-Token";
// Stands in index.html wherever the token belongs; the "/" handler replaces it.
constexpr const char kTokenMark[] = "__TOKEN__";
// The largest request body: a change names pages, not data.
constexpr size_t kMaxBody = 256 * 1024;

// Gives 64 hex characters, two for each of 32 random bytes, the high half first: 0x3f becomes
// "3f".
Status MakeToken(std::string* token) {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    // A signal may interrupt the call, which is then repeated; a short result is kept and the loop
    // asks for the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Status::Message("no random numbers from the system: " + std::string(std::strerror(errno)));
    got += static_cast<size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  token->clear();
  for (unsigned char b : bytes) {
    *token += hex[b >> 4];
    *token += hex[b & 15];
  }
  return Status::Ok();
}

// Equal strings, in a time that depends on their lengths only.
bool SameToken(const std::string& a, const std::string& b) {
  // Leaving early here tells only the length, which is 64 for every token.
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  // Gathers the differences of all characters without leaving at the first, so the time does not
  // show how much of a guess was right.
  for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

// JsonString supplies the quotes around the text. Handlers write `return Refuse(...)` to answer
// and leave in one step.
void Refuse(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  res.set_content("{\"error\": " + JsonString(why) + "}", "application/json");
}

// Expects digits only, which the routes' \d+ ensures; six at most keep stoul within range. `out`
// is written even when the index is beyond the limit, so use it only after true.
bool ParseIndex(const std::string& text, size_t limit, size_t* out) {
  if (text.empty() || text.size() > 6) return false;
  *out = std::stoul(text);
  return *out < limit;
}

// A page number from a path; 0 (no page) for one too long to be one.
int32_t PageNumber(const std::string& text) { return text.size() > 9 ? 0 : std::stoi(text); }

// Goes by the name's ending. The answers carry nosniff, so a browser will not run a script or
// apply a style sent with the wrong type.
const char* TypeOf(const std::string& name) {
  const auto ends = [&](const char* e) {
    const std::string x(e);
    return name.size() >= x.size() && name.compare(name.size() - x.size(), x.size(), x) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

// A page in a private directory that sends the browser on to the address:
// the browser is started with this file's name, so the token never stands
// on a command line that other users of the machine can read. Removed with
// its directory when the server ends.
class BrowserRedirect {
 public:
  ~BrowserRedirect() {
    // The file goes first, since rmdir removes only an empty directory.
    if (!file_.empty()) unlink(file_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }

  // The file's name, or empty when it could not be written.
  std::string Write(const std::string& url) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/qorpcx-view-XXXXXX";
    // Replaces the X's in place and makes the directory for this user alone.
    if (mkdtemp(&pattern[0]) == nullptr) return std::string();
    dir_ = pattern;
    const std::string file = dir_ + "/open.html";
    // O_EXCL insists on a new file and mode 0600 lets only its owner read it, since it will hold
    // the token.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::string();
    // Noted before the write, so the destructor removes the file even if the write fails.
    file_ = file;
    // The address holds only digits, letters and ":/.?=" (the loopback
    // address, the port, the token in hex): nothing to escape.
    const std::string page = "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" content=\"0;url=" +
                             url + "\">\n<title>qorpcx view</title>\n<p><a href=\"" + url + "\">qorpcx view</a></p>\n";
    // A short write counts as a failure: a page cut in the middle could not send the browser on.
    const bool written = write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
    close(fd);
    return written ? file_ : std::string();
  }

 private:
  std::string dir_, file_;
};

// Opens `url` in the user's browser when there is a display, without a
// shell, through `redirect`; the child is waited for on a thread of its
// own.
void OpenBrowser(const std::string& url, BrowserRedirect* redirect) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Either kind of display is enough; without one nothing is started and the user opens the
  // printed address.
  if ((display == nullptr || *display == 0) && (wayland == nullptr || *wayland == 0)) return;
  const std::string file = redirect->Write(url);
  if (file.empty()) {
    std::fprintf(stderr, "qorpcx view: cannot write the page that opens the address; open it yourself\n");
    return;
  }
  std::string program = "xdg-open", arg = "file://" + file;
  // posix_spawnp takes pointers to writable characters, hence the two local strings, which must
  // last until the call returns.
  char* argv[] = {&program[0], &arg[0], nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Keeps the child's output out of this program's standard output; its standard error stays
  // connected.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // The error comes back as the result, not in errno, so strerror is given r.
  const int r = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) {
    std::fprintf(stderr, "qorpcx view: cannot start xdg-open: %s; open the address yourself\n", std::strerror(r));
    return;
  }
  // Without a wait the ended child would stay a zombie as long as the server runs. Detached,
  // because the browser may outlast any request.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

// The core's notices on standard error, each once: the documents are looked
// at again for every request, and a file left beside one (a journal that
// is not its own) would be told of every time.
class ViewHooks : public CoreHooks {
 public:
  void Notice(const std::string& subject, const std::string& text) override {
    // Notices can come from several request threads at once; the lock covers both the set and the
    // printing.
    std::lock_guard<std::mutex> g(mutex_);
    if (told_.insert(subject + "\n" + text).second) {
      std::fprintf(stderr, "qorpcx: %s: %s\n", subject.c_str(), text.c_str());
    }
  }
  void Waiting(const std::string& subject, const std::string& text) override { Notice(subject, text); }
  void Progress(const char*, size_t, size_t) override {}
  void ProgressEnd() override {}

 private:
  std::mutex mutex_;
  std::set<std::string> told_;
};

// Holds what all requests share: the documents, the token, the private directory and the render
// cache. The order is constructor, Prepare, Route, then listening.
class Viewer {
 public:
  Viewer(const DriverModule& driver, const std::vector<std::string>& files) : files_(files) {
    for (size_t i = 0; i < files.size(); ++i) {
      docs_.emplace_back(new ViewDocument(driver, files[i], static_cast<int>(i), dir_, cache_));
    }
  }

  // Must succeed before the server listens. Until then token_ is empty, and a request that gives
  // no token would compare equal to it.
  Status Prepare() {
    Status s = MakeToken(&token_);
    return s.ok() ? dir_.Create() : s;
  }

  // Needs the port really bound, since Admit compares the Host header with it. The handlers keep
  // `this`, so the Viewer must outlive the server's use of them.
  void Route(httplib::Server& server, int port) {
    port_ = port;
    // Sent with every answer. The page's address carries the token in its query, so no-referrer
    // keeps it from being passed on and no-store keeps answers out of caches.
    server.set_default_headers({
        {"Content-Security-Policy",
         "default-src 'self'; img-src 'self'; style-src 'self'; script-src 'self'; object-src 'none'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
    });
    // Handled ends the request with the refusal Admit has written; Unhandled lets it go on to the
    // routes.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return Admit(req, res) ? httplib::Server::HandlerResponse::Unhandled : httplib::Server::HandlerResponse::Handled;
    });
    // The page names its style and script with the token, which a tag
    // cannot send in a header.
    server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      const ViewAsset* a = FindViewAsset("index.html");
      std::string page(reinterpret_cast<const char*>(a->data), a->size);
      // Replaces every mark. The search resumes at the inserted token, which is hex and cannot
      // contain the mark, so the loop ends.
      for (size_t at = page.find(kTokenMark); at != std::string::npos; at = page.find(kTokenMark, at)) {
        page.replace(at, std::strlen(kTokenMark), token_);
      }
      res.set_content(page, TypeOf("index.html"));
    });
    server.Get(R"(/(view\.js|view\.css))",
               [](const httplib::Request& req, httplib::Response& res) { Asset(req.matches[1], res); });
    server.Get("/api/docs", [this](const httplib::Request&, httplib::Response& res) {
      std::string j;
      for (auto& d : docs_) j += (j.empty() ? "" : ", ") + d->SummaryJson();
      res.set_content("[" + j + "]", "application/json");
    });
    server.Get(R"(/api/doc/(\d+)/page/(\d+)/image)", [this](const httplib::Request& req, httplib::Response& res) {
      ViewDocument* d = Doc(req, res);
      if (d == nullptr) return;
      uint32_t box = 160;
      if (req.has_param("box")) {
        const std::string b = req.get_param_value("box");
        // The query is free text, unlike the numbers in the path, so digits are checked here;
        // without that stoul could throw. Five digits at most fit a uint32_t.
        if (b.empty() || b.size() > 5 || b.find_first_not_of("0123456789") != std::string::npos) {
          return Refuse(res, 400, "bad box");
        }
        box = static_cast<uint32_t>(std::stoul(b));
      }
      std::string png, state;
      const Status s = d->Render(PageNumber(req.matches[2]), box, &png, &state);
      if (!s.ok()) return Refuse(res, 422, "page " + std::string(req.matches[2]) + ": " + s.text());
      // The body is the PNG itself, so the state travels in a header.
      res.set_header("X-Qorpcx-State", state);
      res.set_content(png, "image/png");
    });
    server.Get(R"(/api/doc/(\d+)/page/(\d+)/info)", [this](const httplib::Request& req, httplib::Response& res) {
      ViewDocument* d = Doc(req, res);
      if (d == nullptr) return;
      std::string json;
      const Status s = d->PageFacts(PageNumber(req.matches[2]), &json);
      if (!s.ok()) return Refuse(res, 422, s.text());
      res.set_content(json, "application/json");
    });
    // Changes are POSTs; a GET of one is told so and does nothing.
    server.Get(R"(/api/doc/(\d+)/(edit|extract))", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Allow", "POST");
      Refuse(res, 405, "changes are made by POST");
    });
    server.Post(R"(/api/doc/(\d+)/edit)", [this](const httplib::Request& req, httplib::Response& res) {
      ViewDocument* d = Doc(req, res);
      JsonObject body;
      // Doc and Body have already written the refusal when they fail, so leaving is enough.
      if (d == nullptr || !Body(req, res, &body)) return;
      EditRequest edit;
      std::string expected;
      int64_t n = 0;
      std::vector<int64_t> pages;
      // A missing field is no error here: op and state stay empty and are left to Edit to judge.
      body.String("op", &edit.op);
      body.String("state", &expected);
      if (body.Numbers("pages", &pages)) {
        // Clamped before narrowing: a plain cast would turn 4294967297 into page 1, a real page.
        // Negative numbers become -1 and large ones INT32_MAX.
        for (int64_t p : pages) edit.pages.push_back(static_cast<int32_t>(std::max<int64_t>(-1, std::min<int64_t>(p, INT32_MAX))));
      }
      if (body.Number("to", &n)) edit.to = static_cast<int32_t>(std::max<int64_t>(-1, std::min<int64_t>(n, INT32_MAX)));
      // Any whole number of turns is brought to 0 to 3: -1 becomes 3 and 5 becomes 1.
      if (body.Number("quarters", &n)) edit.quarters = static_cast<int>(((n % 4) + 4) % 4);
      const Status s = d->Edit(edit, expected);
      if (!s.ok()) return Refuse(res, 409, d->file() + ": " + s.text());
      // The summary is taken after the edit, so the answer describes the changed document.
      res.set_content(d->SummaryJson(), "application/json");
    });
    server.Post(R"(/api/doc/(\d+)/extract)", [this](const httplib::Request& req, httplib::Response& res) {
      ViewDocument* d = Doc(req, res);
      JsonObject body;
      if (d == nullptr || !Body(req, res, &body)) return;
      std::string name, format;
      std::vector<int64_t> numbers;
      bool overwrite = false;
      body.String("name", &name);
      body.String("format", &format);
      body.Numbers("pages", &numbers);
      body.Bool("overwrite", &overwrite);
      // A missing format is an empty string and is refused here too.
      if (format != "pdf" && format != "dcx") return Refuse(res, 400, "format is pdf or dcx");
      std::vector<int32_t> pages;
      for (int64_t p : numbers) pages.push_back(static_cast<int32_t>(std::max<int64_t>(-1, std::min<int64_t>(p, INT32_MAX))));
      bool exists = false;
      const Status s = d->Extract(pages, name, format == "pdf", overwrite, files_, &exists);
      if (!s.ok()) {
        res.status = 409;
        // `exists` goes out as a field of its own, so the page need not read it from the error's
        // words.
        res.set_content("{\"error\": " + JsonString(s.text()) + ", \"exists\": " + (exists ? "true" : "false") + "}",
                        "application/json");
        return;
      }
      res.set_content("{\"written\": " + JsonString(name) + "}", "application/json");
    });
  }

  const std::string& token() const { return token_; }

 private:
  static void Asset(const std::string& name, httplib::Response& res) {
    const ViewAsset* a = FindViewAsset(name);
    if (a == nullptr) return Refuse(res, 404, "no such file");
    res.set_content(reinterpret_cast<const char*>(a->data), a->size, TypeOf(name));
  }

  // The checks every request passes before it is routed.
  bool Admit(const httplib::Request& req, httplib::Response& res) const {
    const std::string host = req.get_header_value("Host");
    const std::string port = std::to_string(port_);
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
      Refuse(res, 403, "this server answers to 127.0.0.1:" + port + " only");
      return false;
    }
    const bool post = req.method == "POST";
    std::string given = req.get_header_value(kTokenHeader);
    // The query is looked at only when the header is empty, and not for a POST. A wrong header is
    // not rescued by a right query.
    if (given.empty() && !post && req.has_param("token")) given = req.get_param_value("token");
    // Comes before the method check, so a caller without the token gets the same 403 for any
    // method.
    if (!SameToken(given, token_)) {
      Refuse(res, 403, post ? "a change needs the token in its header" : "the token is missing or wrong");
      return false;
    }
    if (req.method != "GET" && req.method != "HEAD" && !post) {
      Refuse(res, 405, "GET and POST only");
      return false;
    }
    if (post) {
      const std::string origin = req.get_header_value("Origin");
      // An absent Origin passes, as programs other than browsers often send none; the token is
      // still required of them.
      if (!origin.empty() && origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) {
        Refuse(res, 403, "a change from another site");
        return false;
      }
    }
    return true;
  }

  // On nullptr the 404 is already written and the caller must only return. The pointer stays owned
  // by docs_.
  ViewDocument* Doc(const httplib::Request& req, httplib::Response& res) {
    size_t i = 0;
    if (!ParseIndex(req.matches[1], docs_.size(), &i)) {
      Refuse(res, 404, "no such document");
      return nullptr;
    }
    return docs_[i].get();
  }

  static bool Body(const httplib::Request& req, httplib::Response& res, JsonObject* body) {
    const std::string type = req.get_header_value("Content-Type");
    // Compares the first 16 characters, the length of "application/json", so a charset after it is
    // accepted.
    if (type.compare(0, 16, "application/json") != 0) {
      Refuse(res, 415, "the body must be application/json");
      return false;
    }
    std::string error;
    if (!body->Parse(req.body, &error)) {
      Refuse(res, 400, error);
      return false;
    }
    return true;
  }

  std::vector<std::string> files_;
  // This and cache_ stand before docs_, whose documents are handed both: members are destroyed in
  // reverse order, so the two outlive the documents.
  PrivateDir dir_;
  RenderCache cache_;
  // Filled in the constructor and not resized later, so request threads may look documents up
  // without a lock.
  std::vector<std::unique_ptr<ViewDocument>> docs_;
  std::string token_;
  int port_ = 0;
};

}  // namespace

int RunViewServer(const DriverModule& driver, const std::vector<std::string>& files, const ViewSettings& settings) {
  // SIGINT and SIGTERM are taken by one thread, which stops the server;
  // every thread started after this has them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Static, so the pointer given to the core stays valid after this function returns.
  static ViewHooks hooks;
  SetCoreHooks(&hooks);
  Viewer viewer(driver, files);
  Status s = viewer.Prepare();
  if (!s.ok()) return Fail("view", s);
  // Declared after viewer and so destroyed before it, since the handlers point into viewer.
  httplib::Server server;
  // Eight workers, so handlers of one Viewer can run at the same time.
  server.new_task_queue = [] { return new httplib::ThreadPool(8); };
  server.set_payload_max_length(kMaxBody);
  int port = settings.port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "qorpcx view: cannot listen on 127.0.0.1:%d: %s\n", settings.port, std::strerror(errno));
    return kExitFailed;
  }
  // After the bind, which settles the port when 0 was asked for, and before listening, so no
  // request meets a server without its checks.
  viewer.Route(server, port);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + viewer.token();
  std::printf("qorpcx view: serving %zu document%s at %s\n(press Ctrl-C to stop)\n", files.size(),
              files.size() == 1 ? "" : "s", url.c_str());
  // Into a pipe or file the output is buffered, and the address would otherwise not appear while
  // the server runs.
  std::fflush(stdout);
  // Lives until this function returns, so the file is still there when the browser gets to it.
  BrowserRedirect redirect;
  if (settings.open) OpenBrowser(url, &redirect);

  std::atomic<bool> signalled(false);
  std::atomic<bool> ended(false);
  std::thread stopper([&server, &signalled, &ended, stopSignals] {
    int signal = 0;
    // Takes a signal that is blocked and pending, so it relies on the mask set at the top.
    sigwait(&stopSignals, &signal);
    signalled = true;
    // The server takes a stop only once it listens: a signal that came
    // as soon as the address was printed waits for that.
    while (!ended && !server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.stop();
  });
  // Blocks here for the server's whole life.
  const bool listened = server.listen_after_bind();
  // Set before the wake below: the stopper would otherwise wait forever for a server that will not
  // run again.
  ended = true;
  // The server stopped by itself: wake the thread that waits for a signal.
  if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);
  // The thread uses server and the two flags, and destroying a thread not joined would end the
  // program.
  stopper.join();
  // A stop asked for by a signal is a success, whatever the listening call returned.
  if (!listened && !signalled) {
    std::fprintf(stderr, "qorpcx view: the server stopped: %s\n", std::strerror(errno));
    return kExitFailed;
  }
  return kExitOk;
}
