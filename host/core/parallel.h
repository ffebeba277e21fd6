// Runs independent pieces of work on a few threads: the coding of a batch
// of rows, the unpacking of a batch of decoded lines. The driver is called
// from the calling thread only.
#pragma once

#include <cstddef>
#include <functional>

// Calls task(0) … task(count - 1), each once, spread over up to
// MaxWorkers() threads (the caller's among them, the others kept from one
// call to the next); returns when all are done. Calls from several threads
// share the threads, the oldest first; a task may call ParallelFor too, and
// its tasks then run on its own thread and on any that is free.
void ParallelFor(size_t count, const std::function<void(size_t)>& task);

// The threads ParallelFor uses: one for each processor the process may run
// on (at most 64), or as many as the environment's QORPCX_THREADS says (1
// to 64).
unsigned MaxWorkers();
