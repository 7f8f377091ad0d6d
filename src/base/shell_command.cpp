#include "base/shell_command.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace zq {

namespace {

// The text as one single-quoted shell word: every ' becomes '\''.
std::string QuoteForShell(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

}  // namespace

ShellCommand::ShellCommand(const std::string& command) : command_(command + " 2>&1") {}

ErrorOr<int32_t> RunShellCommand(ShellCommand& command) {
  command.pipe_ = popen(command.command_.c_str(), "r");
  if (command.pipe_ == nullptr) {
    return ErrorOr<int32_t>::Error(std::string("coundn't start popen") + std::strerror(errno));
  }
  char buffer[128];
  while (std::fgets(buffer, sizeof(buffer), command.pipe_) != nullptr) {
    command.output_ += buffer;
  }
  command.status_ = pclose(command.pipe_);
  command.pipe_ = nullptr;
  return ErrorOr<int32_t>::Value(command.status_);
}

ErrorOr<std::vector<int32_t>> FindProcessIds(const std::string& name) {
  // exec: the shell becomes pgrep, which never reports itself; a shell left
  // waiting would match the pattern through its own command line.
  ShellCommand command("exec pgrep -f " + QuoteForShell(name));
  const ErrorOr<int32_t> run = RunShellCommand(command);
  if (!run.ok()) return ErrorOr<std::vector<int32_t>>::Error(run.error());

  std::vector<int32_t> ids;
  std::istringstream lines(command.output());
  std::string line;
  while (std::getline(lines, line)) ids.push_back(std::atoi(line.c_str()));
  if (run.value() != 0) return ErrorOr<std::vector<int32_t>>::Error("pgrep failed\n");
  return ErrorOr<std::vector<int32_t>>::Value(ids);
}

}  // namespace zq
