// A fresh, uniquely named directory under $TMPDIR (else /tmp), removed with
// everything in it when the object is destroyed.
//
//   zqtest::TempDir dir;
//   std::string file = dir.File("debug.log");   // "<dir>/debug.log"
//
// A directory that cannot be created fails the current test (ADD_FAILURE) and
// leaves path() empty.
#pragma once

#include <string>

namespace zqtest {

class TempDir {
 public:
  TempDir();
  ~TempDir();

  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, without a trailing slash.
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace zqtest
