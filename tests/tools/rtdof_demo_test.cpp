// rtdof_demo, the command-line tool, on inputs it cannot use: each failure
// ends with the documented exit status and names its cause on standard error,
// and no exception escapes.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support/temp_dir.h"

namespace {

struct Outcome {
  int status = -1;  // exit status, -1 when the tool did not exit normally
  std::string err;
};

// Single quotes keep the shell from splitting or expanding the text. A single quote inside it
// would end the quoting early, so callers must pass text without one.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test its own directory with one decodable picture, one text file and one empty file.
// out_ is only a path: nothing here creates it.
class RtdofDemoErrors : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef ZQ_RTDOF_DEMO
    // GTEST_SKIP returns from SetUp, and GoogleTest then does not run the test body.
    GTEST_SKIP() << "rtdof_demo is not built (ZQ_BUILD_TOOLS=OFF)";
#endif
    cv::Mat picture(48, 64, CV_8UC3, cv::Scalar(40, 120, 200));
    ASSERT_TRUE(cv::imwrite(picture_, picture));
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the tool starts.
    std::ofstream(notAPicture_) << "plain text, no picture";
    // Opening the stream creates the file; the flush writes nothing. The member call makes this an
    // expression: without it the statement would declare a local stream named emptyFile_.
    std::ofstream(emptyFile_).flush();
  }

  Outcome Run(const std::vector<std::string>& args) {
    Outcome outcome;
#ifdef ZQ_RTDOF_DEMO
    std::string command = Quoted(ZQ_RTDOF_DEMO);
    for (const std::string& a : args) command += " " + Quoted(a);
    const std::string errFile = dir_.File("stderr.txt");
    // The redirection truncates the file on each run, so an outcome holds the errors of its own
    // run only.
    command += " >/dev/null 2>" + Quoted(errFile);
    const int raw = std::system(command.c_str());
    // std::system answers a wait status, not an exit status: on Linux an exit with 2 arrives as
    // 512, and WEXITSTATUS turns it back into 2. A raw value of -1 means that no child process
    // could be started.
    if (raw != -1 && WIFEXITED(raw)) outcome.status = WEXITSTATUS(raw);
    outcome.err = ReadAll(errFile);
#else
    (void)args;
#endif
    return outcome;
  }

  // Members are initialised in declaration order, so dir_ has to stay above the paths built from
  // it.
  zqtest::TempDir dir_;
  const std::string picture_ = dir_.File("frame.png");
  const std::string notAPicture_ = dir_.File("notes.txt");
  const std::string emptyFile_ = dir_.File("empty.bin");
  const std::string out_ = dir_.File("out");
};

TEST_F(RtdofDemoErrors, EachFailureNamesItsCause) {
  const std::string& dir = dir_.path();
  const std::string missing = dir_.File("missing.png");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string cause;  // expected on standard error
  };
  // The last case expects 0: a refused model directory is reported, yet the run still ends
  // normally. In the other cases the tool has to stop with 2.
  const Case cases[] = {
      {"main image is a directory",
       {"--main", dir, "--aux", picture_, "--out", out_},
       2,
       "cannot read the main image " + dir + ": is a directory, a file was expected"},
      {"raw aux image is a directory",
       {"--main", picture_, "--aux", dir, "--aux-size", "4x4", "--out", out_},
       2,
       "cannot read the aux image " + dir + ": is a directory, a file was expected"},
      {"aux image missing",
       {"--main", picture_, "--aux", missing, "--out", out_},
       2,
       "cannot read the aux image " + missing + ": No such file or directory"},
      {"main image not a picture",
       {"--main", notAPicture_, "--aux", picture_, "--out", out_},
       2,
       "cannot read the main image " + notAPicture_ + ": not a picture OpenCV can decode"},
      {"calibration is a directory",
       {"--main", picture_, "--aux", picture_, "--calib", dir, "--out", out_},
       2,
       "cannot read the calibration " + dir + ": is a directory, a file was expected"},
      {"configuration is a directory",
       {"--main", picture_, "--aux", picture_, "--config", dir, "--out", out_},
       2,
       "cannot read the configuration " + dir + ": is a directory, a file was expected"},
      {"calibration empty",
       {"--main", picture_, "--aux", picture_, "--calib", emptyFile_, "--out", out_},
       2,
       "cannot read the calibration " + emptyFile_ + ": the file is empty"},
      {"output directory is a file",
       {"--main", picture_, "--aux", picture_, "--out", picture_},
       2,
       "cannot use the output directory " + picture_ + ": exists and is not a directory"},
      {"f-number not a number",
       {"--main", picture_, "--aux", picture_, "--fnum", "nan", "--out", out_},
       2,
       "bad value for --fnum: nan"},
      {"model directory missing",
       {"--main", picture_, "--aux", picture_, "--model", missing, "--frames", "1", "--out", out_},
       0,
       "the library refused the model directory " + missing + ": No such file or directory"},
  };
  // The checks below are EXPECT, so one failing case does not hide the later ones, and the trace
  // adds the case name to each failure message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    // A substring search lets other output surround the message, while the prefix ties the cause
    // to the tool's own report.
    EXPECT_NE(outcome.err.find("rtdof_demo: " + c.cause), std::string::npos) << outcome.err;
    // libstdc++ prints this text when an exception goes uncaught.
    EXPECT_EQ(outcome.err.find("terminate called"), std::string::npos) << outcome.err;
  }
}

}  // namespace
