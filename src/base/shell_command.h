// A shell command run through popen, and the process lookup built on it.
//
//   zq::ShellCommand cmd("ls /data");
//   zq::ErrorOr<int> status = zq::RunShellCommand(cmd);
//   if (status.ok()) use(cmd.output(), status.value());
//
// Neither is called by a component of the library.
//
// Thread-safety: a ShellCommand belongs to one thread; different commands may
// run on different threads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/error_or.h"

namespace zq {

class ShellCommand {
 public:
  // `command` is run with " 2>&1" appended, so standard error joins the
  // output.
  explicit ShellCommand(const std::string& command);

  ShellCommand(const ShellCommand&) = delete;
  ShellCommand& operator=(const ShellCommand&) = delete;

  const std::string& command() const { return command_; }
  // Everything the command printed.
  std::string output() const { return output_; }
  // What pclose answered; 0 until the command ran.
  int32_t status() const { return status_; }

 private:
  friend ErrorOr<int32_t> RunShellCommand(ShellCommand& command);

  std::string command_;
  std::string output_;
  FILE* pipe_ = nullptr;  // open while the command runs
  int32_t status_ = 0;
};

// Runs the command and collects its output. The result holds pclose's status
// (also when it is not 0), or "coundn't start popen" followed by strerror
// when the command could not be started.
ErrorOr<int32_t> RunShellCommand(ShellCommand& command);

// The ids of the processes whose command line matches `name` (pgrep -f; the
// name is one shell-quoted argument, so no character of it reaches the shell).
// Error text "pgrep failed\n" when pgrep answers a non-zero status, which
// includes finding nothing.
ErrorOr<std::vector<int32_t>> FindProcessIds(const std::string& name);

}  // namespace zq
