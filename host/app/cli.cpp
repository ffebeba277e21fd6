/*
 * Prints messages and progress for the commands and parses the arguments they share. Messages and
 * progress go to standard error, and a static flag remembers a standing progress line so that the
 * next message clears it first. The Take functions look at the argument at the index and return
 * whether it was theirs; they leave the index on the last argument used, so the caller's loop
 * steps past it. A bad value still returns true and is reported through the error string, which
 * must be empty on entry.
 */
#include "host/app/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "host/core/host_doc.h"

namespace {

// Whether a progress line stands on the terminal, to be cleared before a
// message or at the end.
bool progressShown = false;

// The carriage return goes back to the start of the line and the escape sequence erases from there
// to its end.
void ClearProgress() {
  if (progressShown) std::fputs("\r\033[K", stderr);
  progressShown = false;
}

void PrintMessage(const std::string& file, const std::string& text) {
  ClearProgress();
  std::fprintf(stderr, "qorpcx: %s: %s\n", MaskCredentials(file).c_str(), text.c_str());
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

class TerminalHooks : public CoreHooks {
 public:
  void Notice(const std::string& subject, const std::string& text) override { PrintMessage(subject, text); }
  void Waiting(const std::string& subject, const std::string& text) override {
    if (StderrIsTerminal()) PrintMessage(subject, text);
  }
  void Progress(const char* verb, size_t done, size_t total) override {
    if (total < 2 || !StderrIsTerminal()) return;
    std::fprintf(stderr, "\rqorpcx: %s page %zu of %zu", verb, done, total);
    std::fflush(stderr);
    progressShown = true;
  }
  void ProgressEnd() override { ClearProgress(); }
};

}  // namespace

void InstallTerminalHooks() {
  // Static, because the hooks are registered by address and have to outlive this call.
  static TerminalHooks hooks;
  SetCoreHooks(&hooks);
}

int Fail(const std::string& file, const Status& status) {
  PrintMessage(file, status.text());
  return kExitFailed;
}

const char kStandardOutput[] = "standard output";

Status FinishStandardOutput() {
  // Cleared first, so that an error left by an unrelated call is not reported as the cause of this
  // failure.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return WriteFailure(errno);
  return Status::Ok();
}

int UsageError(const char* command, const std::string& text) {
  std::fprintf(stderr, "qorpcx %s: %s\n(qorpcx %s --help tells more)\n", command, MaskCredentials(text).c_str(),
               command);
  return kExitUsage;
}

bool WantsHelp(const Args& args, const char* usage) {
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      std::fputs(usage, stdout);
      return true;
    }
  }
  return false;
}

bool TakeOperands(const Args& args, size_t* i, Args* operands) {
  // Everything after the two dashes is an operand, even if it starts with a dash.
  if (args[*i] != "--") return false;
  operands->insert(operands->end(), args.begin() + static_cast<std::ptrdiff_t>(*i) + 1, args.end());
  *i = args.size() - 1;
  return true;
}

bool TakeOption(const Args& args, size_t* i, const char* name, std::string* value, std::string* error) {
  const std::string& a = args[*i];
  const size_t n = std::strlen(name);
  if (a.compare(0, n, name) != 0) return false;
  if (a.size() == n) {
    if (*i + 1 >= args.size()) {
      *error = std::string(name) + " needs a value";
      return true;
    }
    *value = args[++*i];
    return true;
  }
  // Both "--dpi 300" and "--dpi=300" match, while "--dpix" only shares the prefix and is left to
  // other options.
  if (a[n] != '=') return false;
  *value = a.substr(n + 1);
  return true;
}

bool ParseDpi(const std::string& text, uint32_t* x, uint32_t* y) {
  auto number = [](const std::string& digits, uint32_t* out) {
    // At most five digits keeps stoul within range; 99999 passes this test but fails the limit
    // below.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = static_cast<uint32_t>(std::stoul(digits));
    // The header holds a resolution in 16 signed bits.
    return *out >= 1 && *out <= 32767;
  };
  const size_t cross = text.find('x');
  // A single number sets both axes: "300" gives 300 and 300, "204x196" gives 204 and 196.
  if (cross == std::string::npos) return number(text, x) && number(text, y);
  return number(text.substr(0, cross), x) && number(text.substr(cross + 1), y);
}

bool TakePageOption(const Args& args, size_t* i, PageOptions* options, std::string* error) {
  std::string value;
  if (TakeOption(args, i, "--kind", &value, error)) {
    if (error->empty() && !ParseKindChoice(value, &options->kind)) {
      *error = "unknown kind \"" + value + "\" (auto, binary, gray, gray4, palette, rgb)";
    }
    return true;
  }
  if (TakeOption(args, i, "--dpi", &value, error)) {
    if (error->empty() && !ParseDpi(value, &options->xDpi, &options->yDpi)) {
      *error = "bad resolution \"" + value + "\" (dots per inch: 300 or 204x196)";
    }
    return true;
  }
  return false;
}

bool TakeBaseOption(const std::vector<std::string>& args, size_t* i, std::string* base, std::string* error) {
  std::string value;
  if (!TakeOption(args, i, "--base", &value, error)) return false;
  if (error->empty() && !IsUrlName(value)) {
    *error = "--base takes an http:, https: or ftp: URL, not \"" + MaskCredentials(value) + "\"";
  }
  *base = value;
  return true;
}
