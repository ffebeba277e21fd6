// The command-line conventions users expect of qorpcx: --version and
// --help that succeed, "--" ending the options, and a man page and a bash
// completion that know every command and option the program has.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/peers.h"
#include "tests/support/program_run.h"

namespace {

using qortest::Quoted;
using qortest::RunResult;

// Adding a name here puts it under three checks at once: its two help forms must agree, the man
// page must name it with its options, and the completion must offer those options.
const char* const kCommands[] = {"info", "export", "verify", "import", "add", "replace", "delete", "formats", "table"};
const std::string kSource = QOR_SOURCE_DIR;

// gtest builds a new fixture for each test, so each one starts with its own scratch directory and
// makes the documents it needs itself.
class Conventions : public ::testing::Test {
 protected:
  // The arguments are pasted in unquoted, so one string can hold several words, and an empty one
  // runs the program bare. File names in it are relative to the scratch directory.
  RunResult Run(const std::string& args) { return qortest::RunIn(dir_.path(), std::string(QORPCX_EXE) + " " + args); }

  // The options a command's --help lists ("-o", "--pages", ...).
  std::set<std::string> HelpOptions(const std::string& command) {
    RunResult r = Run(command + " --help");
    EXPECT_EQ(0, r.status) << command;
    std::set<std::string> options;
    // The trailing separator is only looked at, not consumed, so it can also lead the next match:
    // in "-o --pages" the one space ends "-o" and begins "--pages". Consuming it would lose the
    // second option. "--pages=" yields "--pages".
    static const std::regex kOption("(^|[\\s\\[,])(--[a-z][a-z-]*|-o)(?=[\\s\\]=,])");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), kOption), end; it != end; ++it) options.insert((*it)[2]);
    // Callers require each returned option in the man page and the completion; "--help" is left
    // out of that demand.
    options.erase("--help");
    return options;
  }

  // What the completion offers for `line` (the last word being completed),
  // with bash's own split of it in `words`.
  std::string Complete(const std::string& line, const std::string& words) {
    // The temporary stream closes at the end of this statement, so the script is complete before
    // bash reads it. `words` goes in unquoted for bash to split, and its last word is the one
    // completed: "add three.dcx three.dcx : 2" gives six COMP_WORDS with the program, so
    // COMP_CWORD is 5. An empty last word must be written as ''.
    std::ofstream(dir_ / "complete.sh") << "source " << Quoted(kSource + "/host/app/qorpcx.bash-completion") << "\n"
                                        << "COMP_LINE=\"$1\"; COMP_POINT=${#1}\n"
                                        << "COMP_WORDS=(" << Quoted(QORPCX_EXE) << " " << words << ")\n"
                                        << "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                                        << "_qorpcx; echo \"${COMPREPLY[*]}\"\n";
    // Quoting keeps the line one argument, so a trailing space, which means a new word is being
    // started, survives.
    RunResult r = qortest::RunIn(dir_.path(), "/bin/bash complete.sh " + Quoted(line));
    EXPECT_EQ(0, r.status) << r.err;
    // echo ends its output with a newline even when there are no replies, so "nothing offered"
    // comes back as an empty string.
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }

  // An ASSERT leaves only the function it stands in, so callers wrap this in
  // ASSERT_NO_FATAL_FAILURE to stop as well. The leading dashes are deliberate: such names pass
  // for options unless "--" comes first.
  void MakeDocuments() {
    qortest::WritePnm(dir_ / "-in.pgm", qortest::MakeImage(qortest::Pattern::Gray, 12, 8, 2));
    ASSERT_EQ(0, Run("import -o -one.pcx -- -in.pgm").status);
    ASSERT_EQ(0, Run("import -o three.dcx -- -in.pgm -in.pgm -in.pgm").status);
  }

  qortest::ScratchDir dir_;
};

TEST_F(Conventions, VersionAndHelpSucceed) {
  for (const char* args : {"--version", "version"}) {
    RunResult r = Run(args);
    EXPECT_EQ(0, r.status) << args;
    EXPECT_EQ(std::string("qorpcx ") + QORPCX_PROJECT_VERSION + "\n", r.out) << args;
  }
  for (const char* args : {"--help", "-h", "help"}) {
    RunResult r = Run(args);
    EXPECT_EQ(0, r.status) << args;
    EXPECT_EQ(0u, r.out.find("usage: qorpcx COMMAND")) << args;
    EXPECT_EQ("", r.err) << args;
  }
  for (const char* command : kCommands) {
    RunResult help = Run(std::string("help ") + command);
    EXPECT_EQ(0, help.status) << command;
    EXPECT_EQ(Run(std::string(command) + " --help").out, help.out) << command;
  }
  // Wrong command lines still fail as such.
  EXPECT_EQ(2, Run("").status);
  // Status 2 means the command line itself was refused; a file that cannot be opened gives 1, as
  // the "--" test shows.
  RunResult r = Run("help frobnicate");
  EXPECT_EQ(2, r.status);
  // One line that says what to do, not the whole usage.
  EXPECT_EQ("qorpcx: unknown command 'frobnicate'; \"qorpcx --help\" lists the commands\n", r.err);
}

// After "--", names that begin with "-" are names, in every command.
TEST_F(Conventions, DoubleDashEndsTheOptions) {
  ASSERT_NO_FATAL_FAILURE(MakeDocuments());
  // The rows share three.dcx and run in order, so each page count builds on the rows before: 3 at
  // first, 4 after add, 3 after delete, unchanged by replace, then 4 after the second add. Moving
  // a row changes the counts expected later.
  const struct {
    const char* args;
    int status;
    const char* pages;  // the page count "info three.dcx" shows after it
  } kCases[] = {
      {"info -- -one.pcx", 0, "3 pages"},
      {"info -one.pcx", 2, "3 pages"},
      {"export -o p%d.pgm -- -one.pcx", 0, "3 pages"},
      {"add -- three.dcx -in.pgm", 0, "4 pages"},
      {"delete --in-place -- three.dcx 1", 0, "3 pages"},
      {"replace -- three.dcx 2 -in.pgm", 0, "3 pages"},
      {"add three.dcx --at 1 -- -in.pgm", 0, "4 pages"},
      {"formats --", 0, "4 pages"},
  };
  for (const auto& c : kCases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(c.status, r.status) << c.args << ": " << r.err;
    // The count is read after refused commands too, which shows that they left the document alone.
    EXPECT_NE(std::string::npos, Run("info three.dcx").out.find(c.pages)) << c.args;
  }
  EXPECT_TRUE(std::filesystem::exists(dir_ / "p1.pgm"));
  // "--help" after "--" is a name, not a request for help.
  RunResult r = Run("info -- --help");
  // Printing help would have given 0; status 1 shows that the program took the word as a file and
  // tried to open it.
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(0u, r.err.find("qorpcx: --help: the file could not be opened")) << r.err;
  r = Run("info -- -one.pcx");
  EXPECT_EQ(0u, r.out.find("-one.pcx: PCX, 1 page\n")) << r.out;
}

// The man page is clean roff, carries the program's version, and names
// every command and every option of the program.
TEST_F(Conventions, ManPageIsCompleteAndClean) {
  const std::string page = kSource + "/host/app/qorpcx.1";
  // With -ww groff reports all its warnings and with -z it prints no page. Warnings need not
  // change the exit status, so stderr must be empty too.
  RunResult r = qortest::RunIn(dir_.path(), "/usr/bin/groff -man -ww -z " + Quoted(page));
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  // The text as a reader sees it, options unescaped.
  r = qortest::RunIn(dir_.path(), "MANWIDTH=200 /usr/bin/man -l " + Quoted(page) + " | /usr/bin/col -b");
  ASSERT_EQ(0, r.status) << r.err;
  const std::string text = r.out;
  EXPECT_NE(std::string::npos, text.find(std::string("qorpcx ") + QORPCX_PROJECT_VERSION)) << "version";
  for (const char* command : kCommands) {
    EXPECT_NE(std::string::npos, text.find(std::string("qorpcx ") + command)) << command;
    for (const std::string& option : HelpOptions(command)) {
      EXPECT_NE(std::string::npos, text.find(option)) << command << " " << option;
    }
  }
  for (const char* word : {"--version", "--square", "--depth 8", "scan.dcx:3-5", "%03d", "QORPCX_INET_CACHE"}) {
    EXPECT_NE(std::string::npos, text.find(word)) << word;
  }
}

TEST_F(Conventions, BashCompletion) {
  ASSERT_NO_FATAL_FAILURE(MakeDocuments());
  // Every option of every command, and nothing after "--".
  for (const char* command : kCommands) {
    // The check runs one way: each option from the help must be offered, but further offers do not
    // fail it.
    std::set<std::string> offered;
    std::istringstream words(Complete(std::string("qorpcx ") + command + " -", std::string(command) + " -"));
    for (std::string w; words >> w;) offered.insert(w);
    for (const std::string& option : HelpOptions(command)) {
      EXPECT_EQ(1u, offered.count(option)) << command << " " << option;
    }
  }
  // Replies must match exactly, order included. Bash splits at ":" and "=", so after "three.dcx:"
  // the replies are bare page numbers, while "1," is still one word and has to be repeated, as in
  // "1,1". The numbers stop at 3, the page count of three.dcx.
  const struct {
    const char* line;
    const char* words;  // as bash splits them, at ":" and "=" too
    const char* offered;
  } kCases[] = {
      {"qorpcx e", "e", "export"},
      {"qorpcx ", "''", "info export verify import add replace delete batch view formats table help version --help --version"},
      {"qorpcx help re", "help re", "replace"},
      {"qorpcx info --j", "info --j", "--json"},
      {"qorpcx info -- --j", "info -- --j", ""},
      {"qorpcx import --kind g", "import --kind g", "gray gray4"},
      {"qorpcx export three.dcx --pages ", "export three.dcx --pages ''", "1 2 3"},
      {"qorpcx export --pages 1, three.dcx", "export --pages 1, three.dcx", "three.dcx"},
      {"qorpcx export three.dcx --pages 1,", "export three.dcx --pages 1,", "1,1 1,2 1,3"},
      {"qorpcx export three.dcx --pages=2-", "export three.dcx --pages = 2-", "2-2 2-3"},
      {"qorpcx delete three.dcx ", "delete three.dcx ''", "1 2 3"},
      {"qorpcx replace three.dcx 3", "replace three.dcx 3", "3"},
      {"qorpcx import three.dcx:", "import three.dcx :", "1 2 3"},
      {"qorpcx add three.dcx three.dcx:2", "add three.dcx three.dcx : 2", "2"},
      {"qorpcx info -- -o", "info -- -o", "-one.pcx"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.offered, Complete(c.line, c.words)) << c.line;
}

// The same in an interactive bash, whose readline replaces only the text
// behind a ":" or "=": what it lists after two tabs.
TEST_F(Conventions, BashCompletionInAnInteractiveShell) {
  ASSERT_NO_FATAL_FAILURE(MakeDocuments());
  // The terminal echoes what is typed, so the script types so""urced and waits for "sourced",
  // which only the command's output contains. Each wait gives up after ten seconds. The slice
  // drops the echoed line and the redrawn prompt, split and join flatten the columns, and \x15
  // (Ctrl-U) clears the line before the next case.
  std::ofstream(dir_ / "shell.py")
      << "import os, pty, select, sys, time\n"
         "pid, fd = pty.fork()\n"
         "if pid == 0:\n"
         "    os.environ.update(PS1='$ ', PATH=sys.argv[1] + ':' + os.environ['PATH'], INPUTRC='/dev/null')\n"
         "    os.execv('/bin/bash', ['bash', '--norc', '--noprofile', '-i'])\n"
         "def until(text):\n"
         "    out, end = b'', time.time() + 10\n"
         "    while text not in out and time.time() < end:\n"
         "        if select.select([fd], [], [], 0.1)[0]:\n"
         "            out += os.read(fd, 4096)\n"
         "    return out\n"
         "os.write(fd, b'source ' + sys.argv[2].encode() + b'; echo so\"\"urced\\n')\n"
         "until(b'sourced\\r\\n')\n"
         "until(b'$ ')\n"
         "for line in sys.argv[3:]:\n"
         "    os.write(fd, line.encode() + b'\\t\\t')\n"
         "    out = until(b'$ ' + line.encode())\n"
         "    listed = out.split(b'\\r\\n')[1:-1]\n"
         "    print(line, '->', b' '.join(b' '.join(listed).split()).decode())\n"
         "    os.write(fd, b'\\x15')\n"
         "os.write(fd, b'exit\\n')\n";
  const std::string bin = std::filesystem::path(QORPCX_EXE).parent_path().string();
  // The argument order matters: the program's directory for PATH, then the completion file, then
  // one quoted argument for each line to type.
  RunResult r = qortest::RunIn(dir_.path(), "/usr/bin/python3 shell.py " + Quoted(bin) + " " +
                                                Quoted(kSource + "/host/app/qorpcx.bash-completion") +
                                                " 'qorpcx import three.dcx:' 'qorpcx export three.dcx --pages=2-'"
                                                " 'qorpcx delete three.dcx 1,'");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "qorpcx import three.dcx: -> 1 2 3\n"
      "qorpcx export three.dcx --pages=2- -> 2-2 2-3\n"
      "qorpcx delete three.dcx 1, -> 1,1 1,2 1,3\n",
      r.out);
}

}  // namespace
