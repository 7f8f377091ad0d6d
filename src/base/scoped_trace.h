// Scope marker of a traced function: keeps the signature and whether the
// trace is active. It writes nothing anywhere.
//
// Thread-safety: an object belongs to one thread.
#pragma once

#include <string>

namespace zq {

class ScopedTrace {
 public:
  // Copies the signature and marks the trace active.
  explicit ScopedTrace(const std::string& signature);
  // Clears the active mark.
  ~ScopedTrace();

  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;

  void setSignature(const std::string& signature);
  void begin();
  void end();

  bool active() const { return active_; }
  const std::string& signature() const { return signature_; }

 private:
  bool active_;
  std::string signature_;
};

}  // namespace zq
