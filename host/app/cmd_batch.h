// qorpcx batch: what the command's parent process and its workers share.
#pragma once

#include <cstdint>
#include <string>

#include "host/app/cli.h"
#include "host/core/batch_log.h"

struct WorkerSettings {
  bool verify = false;
  uint64_t maxMemory = 0;  // bytes of address space, 0 for no limit
};

// A worker process: takes files from `in` a record a line, converts each
// and answers on `out` with its outcome, until `in` ends. Never returns.
[[noreturn]] void RunBatchWorker(const DriverModule& driver, int in, int out, const WorkerSettings& settings);

// One file converted as "qorpcx export" (or, for a TIFF or PNG image to a
// DCX, "qorpcx import") converts it, in this process: the record's status
// is ok, error or skipped, or "current" when the record carried the digest
// of an earlier output and the output still has it. What the command says
// on standard error goes to `messages` (a file descriptor) and the last of
// it is the error's words.
BatchRecord ConvertBatchFile(const DriverModule& driver, const BatchRecord& task, const WorkerSettings& settings,
                             int messages);
