/*
 * Turns batch records into one-line JSON objects and back, and keeps the append-only file that
 * holds them. FormatBatchRecord builds a line with the quoting helpers; ParseFlatObject drives a
 * Reader over a line into a map of typed values, from which ParseBatchRecord picks the fields it
 * knows. BatchLog::Open must come before Append: it takes the lock, replays old lines into the
 * history and cuts a torn tail, so that appends start on a fresh line. Key names must stay the
 * same in writer and parser.
 */
#include "host/core/batch_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "host/core/batch_sha256.h"
#include "host/core/doc_name.h"
#include "host/core/temp_path.h"

namespace {

// A name is bytes: one that is no part of a UTF-8 character is written as
// the lone surrogate U+DC80 to U+DCFF, as info --json writes it, and read
// back as that byte.
void AddQuoted(const std::string& s, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  *out += '"';
  size_t at = 0;
  while (at < s.size()) {
    const size_t start = at;
    uint32_t code = 0;
    const bool character = NextUtf8(s, &at, &code);
    if (!character) {
      *out += "\\udc";
      *out += kHex[code >> 4];
      *out += kHex[code & 15];
    } else if (code == '"' || code == '\\') {
      *out += '\\';
      *out += char(code);
    } else if (code == '\n') {
      *out += "\\n";
    } else if (code == '\t') {
      *out += "\\t";
    } else if (code < 0x20 || code == 0x7f) {
      *out += "\\u00";
      *out += kHex[code >> 4];
      *out += kHex[code & 15];
    } else {
      out->append(s, start, at - start);
    }
  }
  *out += '"';
}

// The UTF-8 of `code`.
void AddUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    *out += char(code);
  } else if (code < 0x800) {
    *out += char(0xC0 | (code >> 6));
    *out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += char(0xE0 | (code >> 12));
    *out += char(0x80 | ((code >> 6) & 0x3F));
    *out += char(0x80 | (code & 0x3F));
  } else {
    *out += char(0xF0 | (code >> 18));
    *out += char(0x80 | ((code >> 12) & 0x3F));
    *out += char(0x80 | ((code >> 6) & 0x3F));
    *out += char(0x80 | (code & 0x3F));
  }
}

void AddField(const char* name, const std::string& value, std::string* out) {
  // `out` starts as a lone "{", so a size of 1 means that no field precedes this one and no comma
  // is due.
  if (out->size() > 1) *out += ',';
  AddQuoted(name, out);
  *out += ':';
  AddQuoted(value, out);
}

void AddNumber(const char* name, int64_t value, std::string* out) {
  if (out->size() > 1) *out += ',';
  AddQuoted(name, out);
  *out += ':';
  *out += std::to_string(value);
}

// A reader of the flat objects the log holds: strings, integers, and
// arrays of strings.
class Reader {
 public:
  // Keeps a reference, so the line must outlive the reader. The cursor i_ never passes the line's
  // length; the calls of s_.compare need that, as they throw on a start beyond the end.
  explicit Reader(const std::string& s) : s_(s) {}

  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  bool Take(char c) {
    Space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool Peek(char c) {
    Space();
    return i_ < s_.size() && s_[i_] == c;
  }
  bool AtEnd() {
    Space();
    return i_ == s_.size();
  }
  bool String(std::string* out) {
    if (!Take('"')) return false;
    out->clear();
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          *out += e;
          break;
        case 'n':
          *out += '\n';
          break;
        case 't':
          *out += '\t';
          break;
        case 'r':
          *out += '\r';
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'u': {
          uint32_t v = 0;
          if (!Hex4(&v)) return false;
          if (v >= 0xD800 && v < 0xDC00 && s_.compare(i_, 2, "\\u") == 0) {
            // A pair of surrogates, as JSON writes a character beyond
            // U+FFFF.
            const size_t back = i_;
            uint32_t low = 0;
            i_ += 2;
            if (Hex4(&low) && low >= 0xDC00 && low < 0xE000) {
              AddUtf8(0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00), out);
              break;
            }
            // No low half follows, so the cursor goes back to the backslash and the next round
            // reads that escape on its own.
            i_ = back;
          }
          if (v >= kEscapedByte + 0x80 && v <= kEscapedByte + 0xFF) {
            *out += char(v - kEscapedByte);
          } else {
            AddUtf8(v, out);
          }
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  bool Hex4(uint32_t* out) {
    if (i_ + 4 > s_.size()) return false;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_++];
      v <<= 4;
      if (h >= '0' && h <= '9') {
        v |= uint32_t(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        v |= uint32_t(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        v |= uint32_t(h - 'A' + 10);
      } else {
        return false;
      }
    }
    *out = v;
    return true;
  }
  bool Integer(int64_t* out) {
    Space();
    const size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    // A sign and 19 digits make 20 characters, enough for the lowest 64-bit value. With neither
    // sign nor digit the cursor still stands at the value, so ParseFlatObject can go on to try
    // Word.
    if (i_ == start || i_ - start > 20) return false;
    // Times in nanoseconds take 19 digits; beyond 64 bits is no number of
    // ours.
    const std::string digits = s_.substr(start, i_ - start);
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(digits.c_str(), &end, 10);
    if (errno != 0 || end != digits.c_str() + digits.size()) return false;
    *out = int64_t(v);
    return true;
  }
  bool Strings(std::vector<std::string>* out) {
    if (!Take('[')) return false;
    out->clear();
    if (Take(']')) return true;
    do {
      std::string v;
      if (!String(&v)) return false;
      out->push_back(v);
    } while (Take(','));
    return Take(']');
  }
  // Skips a value of another kind: true, false or null.
  bool Word() {
    Space();
    for (const char* w : {"true", "false", "null"}) {
      const size_t n = std::strlen(w);
      if (s_.compare(i_, n, w) == 0) {
        i_ += n;
        return true;
      }
    }
    return false;
  }

 private:
  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace

// Optional fields are left out when empty or negative, and ParseBatchRecord then keeps their
// defaults. An input size of 0 is still written, as only -1 stands for unknown.
std::string FormatBatchRecord(const BatchRecord& r) {
  std::string out = "{";
  AddField("input", r.input, &out);
  AddField("output", r.output, &out);
  AddField("to", r.to, &out);
  if (!r.pageList.empty()) AddField("page_list", r.pageList, &out);
  AddField("status", r.status, &out);
  AddField("error", r.error, &out);
  AddNumber("pages", r.pages, &out);
  AddNumber("bytes", r.bytes, &out);
  AddField("sha256", r.sha256, &out);
  if (!r.files.empty()) {
    out += ",\"files\":[";
    for (size_t i = 0; i < r.files.size(); ++i) {
      if (i > 0) out += ',';
      AddQuoted(r.files[i], &out);
    }
    out += ']';
  }
  if (r.inputBytes >= 0) AddNumber("input_bytes", r.inputBytes, &out);
  if (r.inputMtimeNs >= 0) AddNumber("input_mtime_ns", r.inputMtimeNs, &out);
  AddNumber("ms", r.ms, &out);
  out += "}\n";
  return out;
}

// Nested objects are refused, since no branch takes one as a value. A key that occurs twice keeps
// its last value. On false, `fields` may hold the pairs read before the failure.
bool ParseFlatObject(const std::string& line, std::map<std::string, FlatValue>* fields) {
  Reader in(line);
  fields->clear();
  if (!in.Take('{')) return false;
  if (!in.Take('}')) {
    do {
      std::string key;
      if (!in.String(&key) || !in.Take(':')) return false;
      FlatValue v;
      bool read;
      if (in.Peek('"')) {
        v.kind = FlatValue::Kind::String;
        read = in.String(&v.text);
      } else if (in.Peek('[')) {
        v.kind = FlatValue::Kind::Strings;
        read = in.Strings(&v.list);
      } else if (in.Integer(&v.number)) {
        v.kind = FlatValue::Kind::Integer;
        read = true;
      } else {
        read = in.Word();
      }
      if (!read) return false;
      (*fields)[key] = v;
    } while (in.Take(','));
    if (!in.Take('}')) return false;
  }
  // Blanks or a carriage return may follow the brace. A newline may not, which is why Open passes
  // lines without theirs.
  return in.AtEnd();
}

// Fills a local record first, so `record` is untouched on false. Only "input" and "status" must be
// present, and unknown keys are ignored; but a known key with a value of the wrong kind, such as
// "ms":"5" or "error":null, fails the line.
bool ParseBatchRecord(const std::string& line, BatchRecord* record) {
  std::map<std::string, FlatValue> fields;
  if (!ParseFlatObject(line, &fields)) return false;
  BatchRecord r;
  auto text = [&fields](const char* key, std::string* out) {
    auto it = fields.find(key);
    if (it == fields.end()) return true;
    *out = it->second.text;
    return it->second.kind == FlatValue::Kind::String;
  };
  auto number = [&fields](const char* key, int64_t* out) {
    auto it = fields.find(key);
    if (it == fields.end()) return true;
    *out = it->second.number;
    return it->second.kind == FlatValue::Kind::Integer;
  };
  if (fields.count("input") == 0 || fields.count("status") == 0) return false;
  bool ok = text("input", &r.input) && text("output", &r.output) && text("to", &r.to) &&
            text("page_list", &r.pageList) && text("status", &r.status) && text("error", &r.error) &&
            text("sha256", &r.sha256) && number("pages", &r.pages) && number("bytes", &r.bytes) &&
            number("ms", &r.ms) && number("input_bytes", &r.inputBytes) && number("input_mtime_ns", &r.inputMtimeNs);
  auto files = fields.find("files");
  if (files != fields.end()) {
    ok = ok && files->second.kind == FlatValue::Kind::Strings;
    r.files = files->second.list;
  }
  if (!ok) return false;
  *record = r;
  return true;
}

std::vector<std::string> OutputFilesOf(const BatchRecord& record) {
  if (!record.files.empty()) return record.files;
  return {record.output};
}

BatchLog::~BatchLog() {
  if (fd_ >= 0) ::close(fd_);
}

Status BatchLog::Open(const std::string& path, BatchHistory* history) {
  // Reading is needed for the replay below, writing for the cut of the tail and the appends.
  // O_NOFOLLOW refuses a symbolic link as the last part of the path; O_CLOEXEC keeps the locked
  // descriptor out of programs started by exec.
  fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd_ < 0) return Status::Message("cannot be opened: " + ErrnoText(errno));
  // LOCK_NB makes a second batch fail at once instead of waiting. The lock must come before the
  // reading: a line that another batch is still writing could look torn and be cut off.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    return Status::Message(errno == EWOULDBLOCK ? "is the log of another batch at work"
                                                : "cannot be locked: " + ErrnoText(errno));
  }
  // The stream gets a duplicate, so fclose ends the reading but leaves fd_ open, and the lock,
  // which belongs to the open file both share, stays held. The shared offset does not matter
  // later, as O_APPEND puts writes at the end.
  std::FILE* f = ::fdopen(::dup(fd_), "rb");
  if (f == nullptr) return Status::Message("cannot be read: " + ErrnoText(errno));
  std::string line;
  char chunk[1 << 16];
  size_t n;
  off_t read = 0, lineStart = 0;
  // Handles one whole line. A later record of the same input replaces the earlier one, and an
  // empty line counts as unreadable.
  auto take = [&]() {
    BatchRecord r;
    ++history->lines;
    if (ParseBatchRecord(line, &r)) {
      history->last[r.input] = r;
    } else {
      ++history->unreadable;
    }
    line.clear();
  };
  while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) {
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
      if (chunk[i] != '\n') continue;
      line.append(chunk + start, i - start);
      take();
      start = i + 1;
      // The file offset just past this newline. If a file of 100 bytes has its last newline at
      // offset 79, lineStart ends as 80 and `read` as 100, so 20 bytes are a torn tail.
      lineStart = read + off_t(i) + 1;
    }
    line.append(chunk + start, n - start);
    read += off_t(n);
  }
  // Must be settled before the tail is cut: after a read error `read` stops early, and truncating
  // there would drop whole lines not yet reached.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return Status::Message("cannot be read: " + ErrnoText(EIO));
  if (lineStart < read) {
    // A last line without its newline was cut off by a kill while it was
    // written: it says nothing certain of its file, which is done again,
    // and it goes, so that the log stays whole lines.
    history->tornTail = true;
    if (::ftruncate(fd_, lineStart) != 0) return Status::Message("cannot be written: " + ErrnoText(errno));
  }
  return Status::Ok();
}

Status BatchLog::Append(const BatchRecord& record) {
  const std::string line = FormatBatchRecord(record);
  // One write of the whole line: with O_APPEND it lands at the end in one
  // piece, and a kill leaves it whole or not at all as far as the kernel's
  // page cache goes. The output it names was flushed before; a line lost to
  // a power failure only makes a rerun do its file again.
  const ssize_t n = ::write(fd_, line.data(), line.size());
  // A short write sets no errno, so it is reported as ENOSPC.
  if (n != ssize_t(line.size())) return WriteFailure(n < 0 ? errno : ENOSPC);
  return Status::Ok();
}

bool InShard(const std::string& input, uint32_t index, uint32_t count) {
  Sha256 digest;
  digest.Add(input.data(), input.size());
  const std::string hex = digest.HexDigest();
  // 16 hexadecimal digits are 64 bits and just fit. `index` counts from 1: with a head of 10 and 4
  // shards the remainder is 2, so the input belongs to shard 3. `count` must not be 0, as it
  // divides.
  const uint64_t head = std::stoull(hex.substr(0, 16), nullptr, 16);
  return head % count == index - 1;
}
