// The status log of a batch: a JSON object a line, one line for each file
// as it ends, appended in one write so that a run killed at any moment
// leaves whole lines and at most one torn last line. A rerun reads it back:
// the last whole line for an input is what is known of it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/core/status.h"

// One file of a batch: what was asked and how it went. The same record
// carries a file to a worker and its outcome back.
struct BatchRecord {
  std::string input;               // as the manifest or the walk names it
  std::string output;              // the file written; for PNG of several pages its pattern
  std::string to;                  // the output kind: pdf, pdf/a, tiff, png, dcx
  std::string pageList;            // the pages asked for ("1,3-5"), empty for all
  std::string status;              // ok, error (skipped from earlier versions); "current" from a worker only
  std::string error;               // the error's words
  int64_t pages = 0;               // pages written
  int64_t bytes = 0;               // of the output (all its files)
  std::string sha256;              // of the output's bytes, its files one after another
  std::vector<std::string> files;  // a PNG of several pages: a file a page
  int64_t ms = 0;                  // from the file's start on a worker to its end
  // The input as it was converted: an output is current only while its
  // input keeps its size and time of change.
  int64_t inputBytes = -1;
  int64_t inputMtimeNs = -1;
};

// The record as one line of JSON, with its newline.
std::string FormatBatchRecord(const BatchRecord& record);
// Reads a line made by FormatBatchRecord (without its newline); false
// when it is not one: a torn line, or anything else.
bool ParseBatchRecord(const std::string& line, BatchRecord* record);

// A value of a flat JSON object: a string, an integer, an array of
// strings, or true, false or null (Other).
struct FlatValue {
  enum class Kind { String, Integer, Strings, Other } kind = Kind::Other;
  std::string text;
  int64_t number = 0;
  std::vector<std::string> list;
};
// Reads a JSON object of such values; false when `line` is not one.
bool ParseFlatObject(const std::string& line, std::map<std::string, FlatValue>* fields);

// The outputs of a record: its files, or the output alone.
std::vector<std::string> OutputFilesOf(const BatchRecord& record);

// What a log holds: the last whole line for each input.
struct BatchHistory {
  std::map<std::string, BatchRecord> last;
  size_t lines = 0;
  size_t unreadable = 0;  // whole lines that are not records
  bool tornTail = false;  // the file ended in a torn line, now removed
};

// The log opened for appending, locked against a second batch on it.
class BatchLog {
 public:
  BatchLog() = default;
  ~BatchLog();
  BatchLog(const BatchLog&) = delete;
  BatchLog& operator=(const BatchLog&) = delete;

  // Opens (creating) the log at `path`, takes its lock and reads what it
  // holds into *history. A torn last line, from a run killed while it
  // wrote, is removed.
  Status Open(const std::string& path, BatchHistory* history);
  // Appends the record in one write.
  Status Append(const BatchRecord& record);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// A share of the work by a hash of `input`, the same on every machine:
// true when `input` belongs to shard `index` (1 to `count`) of `count`.
bool InShard(const std::string& input, uint32_t index, uint32_t count);
