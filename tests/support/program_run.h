// A program run as a user runs it: a shell command line in a directory, its
// exit status and what it printed. Native build only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qortest {

struct RunResult {
  int status = -1;  // as the shell reports it: 128 + N for a death by signal N
  std::string out;
  std::string err;
};

inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `command` with sh in `dir`; `input`, when given, is a shell command
// whose output is piped into it, and `output` is where its standard output
// goes (r.out has it when it is ".out"). What it prints is caught in files
// of `dir` that are gone again when this returns.
inline RunResult RunIn(const std::filesystem::path& dir, const std::string& command, const std::string& input = "",
                       const std::string& output = ".out") {
  const std::string line = "cd '" + dir.string() + "' && " + (input.empty() ? "" : input + " | ") + command + " >" +
                           output + " 2>.err; echo $? >.status";
  RunResult r;
  if (std::system(line.c_str()) != 0) return r;
  r.status = std::stoi(Slurp(dir / ".status"));
  r.out = Slurp(dir / ".out");
  r.err = Slurp(dir / ".err");
  for (const char* f : {".out", ".err", ".status"}) std::filesystem::remove(dir / f);
  return r;
}

}  // namespace qortest
