// zq::BaseVersion: the four parts of a server's version texts.
//
// Thread-safety: the answers are fixed texts; any thread may ask.
#pragma once

namespace zq {

class BaseVersion {
 public:
  virtual ~BaseVersion() = default;

  virtual const char* getVersionCode() const = 0;
  virtual const char* getSubVersionCode() const = 0;
  virtual const char* getVersionName() const = 0;
  virtual const char* getVersionTag() const = 0;
};

}  // namespace zq
