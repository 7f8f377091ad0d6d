/*
 * Writes new content to a uniquely named sibling file and renames it over the resolved target.
 * Open must succeed before Write, Skip or Commit, which otherwise fail with EBADF. Failures in
 * these steps go through Fail, which records errno and discards the temporary file, so a failed
 * writer must be opened again and its content written from the start.
 */
#include "base/atomic_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace zq {
namespace {

std::atomic<unsigned> g_tempCounter{0};

std::string ResolveTarget(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath fails when the target does not exist yet; the path is then used as given.
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::string path) : path_(std::move(path)) {}

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

bool AtomicFileWriter::Fail() {
  // errno is saved before Discard, whose close and unlink may overwrite it.
  error_ = errno != 0 ? errno : EIO;
  Discard();
  return false;
}

void AtomicFileWriter::Discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
}

bool AtomicFileWriter::Open() {
  Discard();
  errno = 0;
  if (path_.empty()) {
    errno = ENOENT;
    return Fail();
  }
  target_ = ResolveTarget(path_);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = target_ + ".tmp." + std::to_string(getpid()) + "." +
                             std::to_string(g_tempCounter.fetch_add(1));
    // O_EXCL refuses an existing name, so a leftover file is not reused; the next attempt takes a
    // new counter value.
    fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temp_ = name;
      break;
    }
    if (errno != EEXIST) return Fail();
  }
  if (fd_ < 0) return Fail();
  struct stat old;
  if (stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    // Set explicitly because the mode given to open is reduced by the umask.
    fchmod(fd_, old.st_mode & 07777);
  }
  return true;
}

bool AtomicFileWriter::Write(const void* bytes, size_t count) {
  if (fd_ < 0) {
    errno = EBADF;
    return Fail();
  }
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t n = write(fd_, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail();
    }
    if (n == 0) {
      errno = EIO;
      return Fail();
    }
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool AtomicFileWriter::Skip(size_t count) {
  static const char kZeros[512] = {};
  while (count > 0) {
    const size_t n = count < sizeof(kZeros) ? count : sizeof(kZeros);
    if (!Write(kZeros, n)) return false;
    count -= n;
  }
  return true;
}

bool AtomicFileWriter::Commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return Fail();
  }
  errno = 0;
  if (fsync(fd_) != 0) return Fail();
  const int fd = fd_;
  // Cleared before close so that Fail does not close the same descriptor number twice.
  fd_ = -1;
  if (close(fd) != 0) return Fail();
  if (rename(temp_.c_str(), target_.c_str()) != 0) return Fail();
  // After the rename the temporary name is gone, and clearing it keeps the destructor from
  // unlinking it.
  temp_.clear();
  return true;
}

}  // namespace zq
