// Replaces a file in one step: the new content goes to a temporary file in the
// same directory, which is flushed to storage and renamed over the target only
// when everything was written. Until Commit succeeds the previous file is left
// as it was; an abandoned writer removes its temporary file.
//
//   zq::AtomicFileWriter writer(path);
//   bool ok = writer.Open() && writer.Write(bytes, n) && writer.Commit();
//   if (!ok) log(strerror(writer.error()));
//
// A target that is a symbolic link is resolved first, so the link keeps
// pointing at the replaced file. An existing target's permission bits are
// carried over; a new file gets 0666 less the process's umask.
//
// Bound to one thread; distinct writers may run concurrently.
#pragma once

#include <cstddef>
#include <string>

namespace zq {

class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::string path);
  ~AtomicFileWriter();

  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Creates the temporary file.
  bool Open();
  // Appends bytes; short writes are retried, errors reported.
  bool Write(const void* bytes, size_t count);
  // Appends `count` zero bytes.
  bool Skip(size_t count);
  // Flushes the temporary file and renames it over the target.
  bool Commit();

  // errno of the last failure.
  int error() const { return error_; }

 private:
  bool Fail();
  void Discard();

  std::string path_;
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace zq
