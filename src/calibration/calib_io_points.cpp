// Point matrix files: one point a line (x, y, id and an optional fourth
// value), each value fixed with 5 decimals in 13 characters.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "base/atomic_file_writer.h"
#include "base/logging.h"
#include "calibration/calib_io.h"
#include "calibration/calib_io_internal.h"

namespace zq {
namespace {

// Writes a matrix of points as text and reads such text back into a float matrix. Writing builds
// the whole text in memory before it opens the output; reading collects the numbers first, works
// out the row width from their values and changes the destination after the checks have passed.
// Line breaks carry no meaning on reading.
constexpr const char* kTag = internal::kCalibTag;

// A third value of a row of three farther than this from an integer is no id.
constexpr float kIdTolerance = 0.01f;

}  // namespace

bool CalibIO::WritePointFile(const cv::Mat& points, const char* path) {
  if (points.empty() || points.data == nullptr || points.dims != 2 || points.channels() != 1 ||
      (points.cols != 3 && points.cols != 4)) {
    ZQ_LOGE(kTag, "[IO][%d] points[%d,%d] error!", __LINE__, points.rows, points.cols);
    return false;
  }
  cv::Mat values;
  // Brings other depths to CV_32F; without this ptr<float> below would misread their elements.
  points.convertTo(values, CV_32F, 1.0, 0.0);
  std::ostringstream text;
  text.imbue(std::locale::classic());
  for (int r = 0; r < values.rows; ++r) {
    const float* row = values.ptr<float>(r);
    for (int c = 0; c < values.cols; ++c) WriteFixedFloat(13, 5, row[c], &text);
    text << '\n';
  }
  const std::string bytes = text.str();
  AtomicFileWriter writer(path != nullptr ? path : "");
  if (path == nullptr || !writer.Open() || !writer.Write(bytes.data(), bytes.size()) ||
      !writer.Commit()) {
    ZQ_LOGE(kTag, "[IO][%d] open fail, path(%s).\n", __LINE__, path != nullptr ? path : "(null)");
    return false;
  }
  return true;
}

bool CalibIO::ReadPointFile(cv::Mat* dst, const char* path) {
  std::ifstream in;
  if (path != nullptr) in.open(path);
  if (!in.is_open()) {
    ZQ_LOGE(kTag, "[IO][%d] open point fail, path(%s).\n", __LINE__,
            path != nullptr ? path : "(null)");
    return false;
  }
  if (dst == nullptr) return false;
  in.imbue(std::locale::classic());
  std::vector<float> values;
  std::string token;
  while (in >> token) {
    float v = 0.0f;
    if (!ParseFloat(token, &v)) {
      ZQ_LOGE(kTag, "[IO][%d] point value %zu of %s is not a number.\n", __LINE__, values.size(),
              path);
      return false;
    }
    values.push_back(v);
  }
  if (in.bad()) {
    // A read error (a directory, a failing device): not the end of a file.
    ZQ_LOGE(kTag, "[IO][%d] read point fail, path(%s).\n", __LINE__, path);
    return false;
  }
  const size_t n = values.size();
  if (n % 3 != 0 && n % 4 != 0) {
    ZQ_LOGE(kTag, "[IO][%d] data 0/0 [3, 4] != 0.\n", __LINE__);
    return false;
  }
  int cols = 3;
  // With 12 values the tested indices are 2, 5, 8 and 11. If index 5 holds 10.5 it cannot be an
  // id, so it is taken as the y of the second row of four, and the result is 3 rows of 4.
  for (size_t k = 2; k < n; k += 3) {
    if (std::fabs(values[k] - std::round(values[k])) > kIdTolerance) {
      cols = 4;
      break;
    }
  }
  // Holds the count to the chosen width: 9 values with 0.5 at index 2 pick four columns and are
  // refused. The second test keeps the row count within an int.
  if (n % static_cast<size_t>(cols) != 0 || n / static_cast<size_t>(cols) > INT32_MAX) {
    ZQ_LOGE(kTag, "[IO][%d] data 0/0 [3, 4] != 0.\n", __LINE__);
    return false;
  }
  const int rows = static_cast<int>(n / static_cast<size_t>(cols));
  // An empty file reaches this point and gives 0 rows of 3 columns.
  dst->create(rows, cols, CV_32F);
  for (int r = 0; r < rows; ++r) {
    float* row = dst->ptr<float>(r);
    for (int c = 0; c < cols; ++c) row[c] = values[static_cast<size_t>(r) * cols + c];
  }
  return true;
}

}  // namespace zq
