#include "host/core/byte_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>

#include "host/core/temp_path.h"
#include "qorpcx/format.h"

Status CopyRange(int from, int64_t at, int to, int64_t toAt, int64_t length) {
  // A copy in the kernel pays for itself on large ranges; a page or two
  // goes faster through a buffer.
  constexpr int64_t kBuffered = 1 << 20;
  bool kernel = length >= kBuffered;
  std::vector<char> buffer;
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(length, 1 << 30));
    ssize_t done = -1;
    if (kernel) {
      off_t in = at, out = toAt;
      done = copy_file_range(from, &in, to, &out, want, 0);
      if (done < 0 && errno == EINTR) continue;
      // Not between these files: through a buffer.
      if (done < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                       errno == EBADF || errno == EPERM)) {
        kernel = false;
        continue;
      }
      if (done < 0) return Status::Message("cannot be copied: " + ErrnoText(errno));
    } else {
      if (buffer.empty()) buffer.resize(static_cast<size_t>(std::min(length, kBuffered)));
      const ssize_t got = pread(from, buffer.data(), std::min(want, buffer.size()), at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Status::Message("cannot be copied: " + ErrnoText(errno));
      Status s = WriteAll(to, reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(got), toAt);
      if (!s.ok()) return Status::Message("cannot be copied: " + ErrnoText(errno));
      done = got;
    }
    if (done == 0) return Status::Message("cannot be copied: the file ended early");
    at += done;
    toAt += done;
    length -= done;
  }
  return Status::Ok();
}

Status WriteAll(int fd, const uint8_t* data, size_t n, int64_t at) {
  for (size_t done = 0; done < n;) {
    const ssize_t put = pwrite(fd, data + done, n - done, at + static_cast<int64_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return Status::Message("cannot be written: " + ErrnoText(errno));
    }
    done += static_cast<size_t>(put);
  }
  return Status::Ok();
}

std::vector<uint8_t> DirectoryBlock(const std::vector<uint32_t>& offsets, int64_t bytes) {
  std::vector<uint8_t> block(static_cast<size_t>(std::max<int64_t>(bytes, DCX_MIN_FIRST_OFFSET)), 0);
  auto put = [&](size_t at, uint32_t word) {
    for (size_t i = 0; i < 4; ++i) block[at + i] = static_cast<uint8_t>(word >> (8 * i));
  };
  put(0, DCX_MAGIC);
  for (size_t i = 0; i < offsets.size() && DCX_ENTRY_BYTES * (i + 2) <= block.size(); ++i) {
    put(DCX_ENTRY_BYTES * (i + 1), offsets[i]);
  }
  return block;
}

namespace {

// Moves `length` bytes from `src` down to `dest` (dest < src), front to
// back, each piece read whole before it is written: a piece that overlaps
// its source overwrites only bytes already read.
Status MoveDown(int fd, int64_t dest, int64_t src, int64_t length, std::vector<uint8_t>* buffer) {
  while (length > 0) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(buffer->size())));
    for (size_t got = 0; got < n;) {
      const ssize_t r = pread(fd, buffer->data() + got, n - got, src + static_cast<int64_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Status::Message("cannot be read: " + ErrnoText(errno));
      if (r == 0) return Status::Message("cannot be read: the file ended early");
      got += static_cast<size_t>(r);
    }
    Status s = WriteAll(fd, buffer->data(), n, dest);
    if (!s.ok()) return s;
    src += static_cast<int64_t>(n);
    dest += static_cast<int64_t>(n);
    length -= static_cast<int64_t>(n);
  }
  return Status::Ok();
}

}  // namespace

Status ClosePagesUp(int fd, const std::vector<int64_t>& offsets, int64_t size, const std::vector<int32_t>& deleted,
                    bool* laidOut) {
  *laidOut = false;
  const size_t n = offsets.size();
  std::vector<bool> gone(n, false);
  for (int32_t number : deleted) {
    if (number < 1 || static_cast<size_t>(number) > n) return Status::Ok();
    gone[static_cast<size_t>(number) - 1] = true;
  }
  // The pages in file order; offsets are 32-bit words in the directory.
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return offsets[a] < offsets[b]; });
  for (size_t i = 0; i < n; ++i) {
    const int64_t at = offsets[order[i]];
    if (at < DCX_MIN_FIRST_OFFSET || at > size || at > INT32_MAX) return Status::Ok();
    if (i > 0 && at == offsets[order[i - 1]]) return Status::Ok();
  }
  if (n == 0 || size > INT32_MAX) return Status::Ok();
  const int64_t lowest = offsets[order[0]];
  if (lowest > kMaxDirectoryBytes || (n - deleted.size() + 2) * DCX_ENTRY_BYTES > static_cast<size_t>(lowest)) {
    return Status::Ok();
  }
  *laidOut = true;

  std::vector<int64_t> placed(offsets);
  std::vector<uint8_t> buffer;
  // Pages that follow each other between two deleted ones move together,
  // in one run of pieces.
  int64_t runSrc = 0, runDest = 0, runLength = 0;
  auto move = [&]() {
    if (runLength == 0 || runSrc == runDest) return Status::Ok();
    if (buffer.empty()) buffer.resize(static_cast<size_t>(std::min<int64_t>(runLength, 1 << 20)));
    return MoveDown(fd, runDest, runSrc, runLength, &buffer);
  };
  int64_t dest = lowest;
  for (size_t i = 0; i < n; ++i) {
    const size_t page = order[i];
    const int64_t src = offsets[page];
    const int64_t length = (i + 1 < n ? offsets[order[i + 1]] : size) - src;
    if (gone[page]) continue;
    if (runSrc + runLength == src && runDest + runLength == dest) {
      runLength += length;
    } else {
      Status s = move();
      if (!s.ok()) return s;
      runSrc = src;
      runDest = dest;
      runLength = length;
    }
    placed[page] = dest;
    dest += length;
  }
  Status moved = move();
  if (!moved.ok()) return moved;
  std::vector<uint32_t> listed;
  for (size_t page = 0; page < n; ++page) {
    if (!gone[page]) listed.push_back(static_cast<uint32_t>(placed[page]));
  }
  const std::vector<uint8_t> block = DirectoryBlock(listed, lowest);
  Status s = WriteAll(fd, block.data(), block.size(), 0);
  if (!s.ok()) return s;
  if (ftruncate(fd, static_cast<off_t>(dest)) != 0) return Status::Message("cannot be cut: " + ErrnoText(errno));
  return Status::Ok();
}
