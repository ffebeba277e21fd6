/* Preloaded (LD_PRELOAD) into the qorpcx program by the journal tests and
 * the kill measurement: counts the process's calls that change files
 * (writes, truncations, flushes, renames, links and removals) and kills it
 * with SIGKILL at the call QORPCX_KILL_AT names, before that call happens,
 * which puts a crash at an exact point of an edit without timing luck.
 * With QORPCX_CALLS_FILE set, a process that exits writes its count of
 * such calls into that file. With QORPCX_NO_TMPFILE set, the process's file
 * systems have no anonymous files: open with O_TMPFILE fails as it does
 * where a file system cannot make them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static long killAt;
static long calls;
static int noTmpfile;

static void Count(void) {
  long n = __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
  if (killAt > 0 && n == killAt) kill(getpid(), SIGKILL);
}

__attribute__((constructor)) static void Start(void) {
  const char* at = getenv("QORPCX_KILL_AT");
  killAt = at != NULL ? atol(at) : 0;
  noTmpfile = getenv("QORPCX_NO_TMPFILE") != NULL;
}

/* The next definition of `name`, as the type of this file's own. */
#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

__attribute__((destructor)) static void Stop(void) {
  const char* file = getenv("QORPCX_CALLS_FILE");
  if (file == NULL) return;
  FILE* out = fopen(file, "w");
  if (out == NULL) return;
  fprintf(out, "%ld\n", __atomic_load_n(&calls, __ATOMIC_SEQ_CST));
  fclose(out);
}

/* The mode argument is there with O_CREAT and O_TMPFILE. */
#define OPEN_MODE(flags, mode)                                      \
  do {                                                              \
    if ((flags) & (O_CREAT | __O_TMPFILE)) {                        \
      va_list arguments;                                            \
      va_start(arguments, flags);                                   \
      mode = va_arg(arguments, mode_t);                             \
      va_end(arguments);                                            \
    }                                                               \
  } while (0)

static int Refused(int flags) {
  if (!noTmpfile || (flags & O_TMPFILE) != O_TMPFILE) return 0;
  errno = EOPNOTSUPP;
  return 1;
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  OPEN_MODE(flags, mode);
  if (Refused(flags)) return -1;
  return REAL(open)(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  OPEN_MODE(flags, mode);
  if (Refused(flags)) return -1;
  return REAL(open64)(path, flags, mode);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  Count();
  return REAL(write)(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  Count();
  return REAL(pwrite)(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  Count();
  return REAL(pwrite64)(fd, buffer, count, offset);
}

ssize_t writev(int fd, const struct iovec* vector, int count) {
  Count();
  return REAL(writev)(fd, vector, count);
}

int ftruncate(int fd, off_t length) {
  Count();
  return REAL(ftruncate)(fd, length);
}

int ftruncate64(int fd, off64_t length) {
  Count();
  return REAL(ftruncate64)(fd, length);
}

int truncate(const char* path, off_t length) {
  Count();
  return REAL(truncate)(path, length);
}

int fsync(int fd) {
  Count();
  return REAL(fsync)(fd);
}

int fdatasync(int fd) {
  Count();
  return REAL(fdatasync)(fd);
}

int rename(const char* from, const char* to) {
  Count();
  return REAL(rename)(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  Count();
  return REAL(renameat)(fromDir, from, toDir, to);
}

int link(const char* from, const char* to) {
  Count();
  return REAL(link)(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  Count();
  return REAL(linkat)(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
  Count();
  return REAL(unlink)(path);
}

int unlinkat(int dir, const char* path, int flags) {
  Count();
  return REAL(unlinkat)(dir, path, flags);
}
