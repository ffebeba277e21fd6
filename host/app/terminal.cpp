// What the program asks the system directly: whether its standard streams
// are terminals, and its process id.
#include <unistd.h>

#include "host/app/cli.h"

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

long ProcessId() { return static_cast<long>(getpid()); }
