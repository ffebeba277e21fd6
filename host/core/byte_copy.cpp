#include "host/core/byte_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
