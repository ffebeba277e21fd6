// Whether standard error is a terminal: the one question the program asks
// the system directly.
#include <unistd.h>

#include "host/app/cli.h"

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }
