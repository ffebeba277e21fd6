// qorpcx formats: the driver's formats and pixel kinds, as the driver
// enumerates them through its entry table.
#pragma once

#include <string>
#include <vector>

#include "host/core/driver_module.h"

// Runs the subcommand on its own arguments (those after "formats"); returns
// the exit status: 0, 1 when the driver could not list its formats, 2 for a
// bad argument.
int FormatsCommand(const DriverModule& driver, int argc, char** argv);

// The same over arguments held as strings, for a table of subcommands.
int RunFormats(const DriverModule& driver, const std::vector<std::string>& args);

extern const char kFormatsUsage[];
