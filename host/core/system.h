// What the core asks the system directly: whether standard input is a
// terminal, the process id, and why a local file cannot be read.
#pragma once

#include <string>

bool StdinIsTerminal();
long ProcessId();
// Why the system will not let the program read the local file `path`, in
// its words ("No such file or directory", "Is a directory", "Permission
// denied"); empty when it would.
std::string WhyNotReadable(const std::string& path);
