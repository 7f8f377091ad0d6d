/*
 * Runs an external probe program through the shell and judges the library by the probe's exit
 * status and printed text.
 */
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

// Runs the probe and answers its output; *status gets its exit status.
std::string RunProbe(int* status) {
  const std::string command = std::string("'") + ZQ_RTDOF_EXPORT_PROBE + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  // status is not written on this path, so the -1 set by the test makes its status check fail too.
  if (pipe == nullptr) return "popen failed";
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
  *status = pclose(pipe);
  return output;
}

TEST(RTDofExports, ClassWorksFromOutsideAndInternalsStayHidden) {
  int status = -1;
  const std::string output = RunProbe(&status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("version 2.0.0.0000.A0000+r21062314.70f67d0e\n"), std::string::npos)
      << output;
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
  EXPECT_NE(output.find("hidden _ZN8DofProxy4makeEv"), std::string::npos) << output;
}

}  // namespace
