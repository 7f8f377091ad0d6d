// libFuzzer target: the calibration text readers on arbitrary text. The
// input is written to a file (the readers take paths), read into tokens that
// go to the calibration text reader (ParseCaliText's work after its file
// read) and to the module, calibration and golden block readers, and read as
// a point file. A refusal must leave its destination as it
// was; an acceptance must give matrices of the record's shapes and a point
// matrix of 3 or 4 columns.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "calibration/cali_params.h"
#include "calibration/calib_board_params.h"
#include "calibration/calib_control_params.h"
#include "calibration/calib_io.h"
#include "calibration/golden_params.h"
#include "calibration/module_params.h"

namespace {

using zq::CalibIO;

// Works in every build, unlike assert, which NDEBUG compiles out.
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The file the inputs go through, one per process.
const std::string& InputPath() {
  // The initializer runs on the first call only; later calls return the same path, so each input
  // reuses one file.
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/zq_calib_text_fuzz_XXXXXX";
    // mkstemp writes the chosen name over the six X's, so it needs a writable, null-terminated
    // copy of the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) __builtin_trap();
    // Only the name is kept; each input reopens the file by path.
    close(fd);
    const std::string made = name.data();
    std::atexit([] { std::remove(InputPath().c_str()); });
    return made;
  }();
  return path;
}

// Bytes are compared, not float values: a NaN equals itself when its bits match, while 0.0 and
// -0.0 differ. Size and type come first so that one byte count fits both, e.g. 3x3 floats give 9 *
// 4 = 36. Empty matrices return before memcmp sees their data pointers. The single memcmp needs
// rows stored without gaps.
bool SameMat(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  const size_t bytes = a.total() * a.elemSize();
  return bytes == 0 || std::memcmp(a.data, b.data, bytes) == 0;
}

// Copying a cv::Mat shares its buffer. Without the clones, a reader writing in place would change
// the snapshot too, and SameRecord would miss it.
CCaliParams Snapshot(const CCaliParams& c) {
  CCaliParams s(c);
  s.k_main = c.k_main.clone();
  s.k_aux = c.k_aux.clone();
  s.d_main = c.d_main.clone();
  s.d_aux = c.d_aux.clone();
  s.r_main_aux = c.r_main_aux.clone();
  s.t_main_aux = c.t_main_aux.clone();
  return s;
}

// The module part reads 64 raw bytes from MODULE_DIRCTION on, so it depends on the order and size
// of the members there.
bool SameRecord(const CCaliParams& a, const CCaliParams& b) {
  return SameMat(a.k_main, b.k_main) && SameMat(a.k_aux, b.k_aux) && SameMat(a.d_main, b.d_main) &&
         SameMat(a.d_aux, b.d_aux) && SameMat(a.r_main_aux, b.r_main_aux) &&
         SameMat(a.t_main_aux, b.t_main_aux) && a.rotation == b.rotation &&
         std::memcmp(a.quality, b.quality, sizeof(a.quality)) == 0 &&
         a.module_params.MODULE_NAME == b.module_params.MODULE_NAME &&
         std::memcmp(&a.module_params.MODULE_DIRCTION, &b.module_params.MODULE_DIRCTION, 64) == 0 &&
         std::memcmp(&a.board_params, &b.board_params, sizeof(a.board_params)) == 0 &&
         std::memcmp(&a.control_params, &b.control_params, sizeof(a.control_params)) == 0 &&
         std::memcmp(a.version_tag, b.version_tag, sizeof(a.version_tag)) == 0;
}

bool Shaped(const cv::Mat& m, int rows, int cols) {
  return m.rows == rows && m.cols == cols && m.type() == CV_32FC1;
}

void ParseCalibration(const std::vector<std::string>& tokens, const std::vector<int>& marks) {
  CCaliParams cali;
  const CCaliParams before = Snapshot(cali);
  if (!CalibIO::ParseCaliTokens(tokens, marks, &cali)) {
    Check(SameRecord(cali, before));
    return;
  }
  Check(Shaped(cali.k_main, 3, 3) && Shaped(cali.k_aux, 3, 3) && Shaped(cali.d_main, 1, 8) &&
        Shaped(cali.d_aux, 1, 8) && Shaped(cali.r_main_aux, 3, 3) && Shaped(cali.t_main_aux, 3, 1));
  // With its default bounds checkRange fails on NaN and infinity.
  Check(cv::checkRange(cali.k_main) && cv::checkRange(cali.d_aux) &&
        cv::checkRange(cali.t_main_aux));
  // The last byte must be the terminator, so the tag can be read as a C string.
  Check(cali.version_tag[CCaliParams::kVersionTagBytes - 1] == '\0');
}

void ParseBlocks(const std::vector<std::string>& tokens, const std::vector<int>& marks) {
  const int n = static_cast<int>(tokens.size());
  // The caller has checked that marks is not empty, so front() is valid. With 10 tokens, the fixed
  // starts are 0 and 5; with none, both are 0.
  for (int start : {marks.front(), 0, n / 2}) {
    zq::ModuleParams module;
    const zq::ModuleParams moduleBefore = module;
    int end = n;
    if (!CalibIO::ParseModuleText(tokens, start, &end, &module)) {
      Check(end == n && module.MODULE_NAME == moduleBefore.MODULE_NAME &&
            std::memcmp(&module.MODULE_DIRCTION, &moduleBefore.MODULE_DIRCTION, 64) == 0);
    } else {
      // An accepted module block must use at least one token.
      Check(end > start && end <= n);
    }
    zq::CalibBoardParams board;
    zq::CalibControlParams control;
    const zq::CalibBoardParams boardBefore = board;
    const zq::CalibControlParams controlBefore = control;
    // Set again because the module reader may have moved it.
    end = n;
    if (!CalibIO::ParseCalibControlText(tokens, start, &end, &board, &control)) {
      Check(end == n && std::memcmp(&board, &boardBefore, sizeof(board)) == 0 &&
            std::memcmp(&control, &controlBefore, sizeof(control)) == 0);
    } else {
      // Unlike the module check, this range goes down to -2 and does not require end to pass
      // start.
      Check(end >= -2 && end <= n);
    }
    zq::GoldenParams golden;
    // A second default-built object is the reference, so two fresh ones must match byte for byte.
    const zq::GoldenParams goldenBefore;
    if (!CalibIO::ParseGoldenText(tokens, start, n, &golden)) {
      Check(std::memcmp(&golden, &goldenBefore, sizeof(golden)) == 0);
    }
  }
  // The value-group test on every index the groups can name, and past them.
  for (int i = -1; i <= n && i < 64; ++i) CalibIO::CheckValueGroup(tokens, i, i % 3);
}

void ParsePoints(const std::string& path) {
  // A 1x1 byte matrix can't pass for an accepted result, which is float with 3 or 4 columns, so a
  // refusal that touched its shape or type shows.
  cv::Mat points = cv::Mat::ones(1, 1, CV_8U);
  if (!CalibIO::ReadPointFile(&points, path.c_str())) {
    Check(points.rows == 1 && points.cols == 1 && points.type() == CV_8U);
    return;
  }
  Check(points.type() == CV_32F && (points.cols == 3 || points.cols == 4));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = InputPath();
  // Mode "wb" truncates, so nothing of a longer earlier input remains.
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) __builtin_trap();
  // An empty input skips the write but still leaves an empty file to read.
  if (size > 0 && std::fwrite(data, 1, size, file) != size) __builtin_trap();
  // Closing flushes the data before the readers open the path.
  std::fclose(file);

  // The tokens ParseCaliText reads the file into.
  std::vector<std::string> tokens;
  std::vector<int> marks;
  // Tokenizing must succeed on any bytes, even none; only the parsers after it may refuse.
  Check(CalibIO::ReadTextTokens(path.c_str(), &tokens, &marks));
  // The last mark equals the token count, and ParseBlocks relies on there being a first one.
  Check(!marks.empty() && marks.back() == static_cast<int>(tokens.size()));
  ParseCalibration(tokens, marks);
  ParseBlocks(tokens, marks);
  ParsePoints(path);
  return 0;
}
