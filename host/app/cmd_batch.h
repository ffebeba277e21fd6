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

// One file converted as "qorpcx export" converts it (a TIFF or PNG image
// as "qorpcx import" writes it to a DCX, and for the other kinds that DCX
// exported, a PDF naming the image as its source), in this process: the
// record's status is ok or error, or "current" when the record carried
// the digest of an earlier output and the output still has it. What the
// commands say on standard error goes to `messages` (a file descriptor)
// and the last of it is the error's words.
BatchRecord ConvertBatchFile(const DriverModule& driver, const BatchRecord& task, const WorkerSettings& settings,
                             int messages);
