#include "host/core/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

long ProcessId() { return static_cast<long>(getpid()); }

std::string WhyNotReadable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  // Only a regular file is opened to see: opening a device may act on it.
  if (!S_ISREG(st.st_mode)) return std::string();
  int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  close(fd);
  return std::string();
}
