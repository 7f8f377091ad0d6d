// Quarter turns of images and point sets, plane crops and pads, disparity to
// depth and 16-bit to 8-bit reduction.

#include "imgproc/img_process.h"

#include "base/logging.h"
#include "cvhpc/hpc_utils.h"

namespace zq {

namespace {

constexpr char kTag[] = "dc_common";

// 0..360 (negative values are invalid) and divisible by 90.
bool IsValidRotation(int rotation) {
  // The cast turns a negative value into a very large one, so a single comparison rejects both -90
  // and 450.
  return static_cast<unsigned>(rotation) <= 360u && rotation % 90 == 0;
}

void LogInvalidRotation(int rotation) {
  ZQ_LOGE(kTag, "rotation should be 0, 90, 180, 270, 360. rotation:%d", rotation);
}

}  // namespace

void ImgProcess::RotateImage(const cv::Mat& src, int rotation, cv::Mat& dst) {
  if (!IsValidRotation(rotation)) {
    // `dst` keeps its former content on this path, and the caller gets no other sign than the log.
    LogInvalidRotation(rotation);
    return;
  }
  switch (rotation) {
    case 90:
      cvhpc::rotate90Clockwise(src, dst);
      break;
    case 180:
      // Code -1 flips around both axes, which equals a half turn.
      cvhpc::flip(src, dst, -1);
      break;
    case 270:
      cvhpc::rotate90CounterClockwise(src, dst);
      break;
    default:  // 0 and 360
      // Only the header is assigned, so `dst` shares its pixels with `src`, unlike a real copy.
      dst = src;
      break;
  }
}

void ImgProcess::RotateImageCounterClockwise(const cv::Mat& src, int angle, cv::Mat& dst) {
  // A counter-clockwise 90 is a clockwise 270. Angle 0 becomes 360, which is why RotateImage
  // accepts 360, and angles above 360 turn negative and are rejected.
  RotateImage(src, 360 - angle, dst);
}

void ImgProcess::RotatePoints(const cv::Mat& points, const cv::Size& size, int rotation,
                              cv::Mat& dst) {
  if (!IsValidRotation(rotation)) {
    LogInvalidRotation(rotation);
    return;
  }
  // Multi-channel sets cannot be rewritten column by column in one float
  // matrix; they are rejected like other malformed sets.
  if (points.data == nullptr || points.dims == 0 || points.empty() ||
      (points.cols != 2 && points.cols != 3) || points.channels() != 1) {
    ZQ_LOGE(kTag, "input points should be Nx2 or Nx3.");
    return;
  }
  // Kept so that the result returns to the input's depth. For integer types the final conversion
  // rounds and saturates.
  const int type = points.type();
  cv::Mat work;
  // The work is done on a converted copy, so the input is not altered while it is being read.
  points.convertTo(work, CV_32F, 1.0, 0.0);
  // `size` is the image size before the turn. A third column, if present, passes through
  // unchanged.
  const float w = static_cast<float>(size.width);
  const float h = static_cast<float>(size.height);
  for (int r = 0; r < work.rows; ++r) {
    float* p = work.ptr<float>(r);
    const float x = p[0];
    const float y = p[1];
    switch (rotation) {
      // For 640 x 480 the point (100, 50) moves to (430, 100) here, to (540, 430) at 180 and to
      // (50, 540) at 270.
      case 90:
        p[0] = h - y;
        p[1] = x;
        break;
      case 180:
        p[0] = w - x;
        p[1] = h - y;
        break;
      case 270:
        p[0] = y;
        p[1] = w - x;
        break;
      default:  // 0 and 360
        break;
    }
  }
  work.convertTo(dst, type, 1.0, 0.0);
}

void ImgProcess::RotatePointsCounterClockwise(const cv::Mat& points, const cv::Size& size,
                                              int angle, cv::Mat& dst) {
  RotatePoints(points, size, 360 - angle, dst);
}

void ImgProcess::CropPadYUVPlanes(cv::Mat& y, cv::Mat& u, cv::Mat& v, int width, int height) {
  const int rows = y.rows;
  const int cols = y.cols;
  // The chroma planes have half the luma size in each direction, so odd sizes cannot be split
  // evenly. Such calls return with the planes unchanged.
  if (width % 2 != 0 || height % 2 != 0 || rows % 2 != 0 || cols % 2 != 0 ||
      (cols == width && rows == height)) {
    return;
  }
  if (width <= cols && height <= rows) {
    // Cropping keeps the top-left corner, not the centre. Each clone gives the plane its own
    // buffer and releases its hold on the larger one.
    const cv::Rect luma(0, 0, width, height);
    const cv::Rect chroma(0, 0, width / 2, height / 2);
    y = y(luma).clone();
    u = u(chroma).clone();
    v = v(chroma).clone();
    return;
  }
  if (width >= cols && height >= rows) {
    const cv::Rect luma(0, 0, cols, rows);
    const cv::Rect chroma(0, 0, cols / 2, rows / 2);
    // The old picture stays at the top left, and the added columns and rows are zero in all three
    // planes.
    cv::Mat ny = cv::Mat::zeros(height, width, CV_8UC1);
    cv::Mat nu = cv::Mat::zeros(height / 2, width / 2, CV_8UC1);
    cv::Mat nv = cv::Mat::zeros(height / 2, width / 2, CV_8UC1);
    y.copyTo(ny(luma));
    u.copyTo(nu(chroma));
    v.copyTo(nv(chroma));
    y = ny;
    u = nu;
    v = nv;
  }
  // One side growing while the other shrinks: nothing changes.
}

void ImgProcess::CropBottomRight(cv::Mat& a, cv::Mat& b, cv::Mat& c, int cutRowsAB, int cutColsAB,
                                 int cutRowsC, int cutColsC) {
  // Rows come off the bottom and columns off the right: 480 rows with a cut of 8 keep rows 0 to
  // 471. A cut must not exceed the matrix, or the range becomes invalid.
  const auto cut = [](cv::Mat& m, int cutRows, int cutCols) {
    m = m(cv::Range(0, m.rows - cutRows), cv::Range(0, m.cols - cutCols)).clone();
  };
  cut(a, cutRowsAB, cutColsAB);
  cut(b, cutRowsAB, cutColsAB);
  cut(c, cutRowsC, cutColsC);
}

cv::Mat ImgProcess::DisparityToDepth(const cv::Mat& disparity, float focal, float baseline,
                                     float maxDepth) {
  if (disparity.cols < 1 || disparity.rows < 1 || disparity.channels() > 1) return cv::Mat();
  cv::Mat work;
  if (disparity.type() == CV_32FC1) {
    work = disparity;  // rewritten in place
  } else {
    disparity.convertTo(work, CV_32F, 1.0, 0.0);
  }
  const float k = focal * baseline;
  const double limit = static_cast<double>(maxDepth);
  for (int r = 0; r < work.rows; ++r) {
    float* p = work.ptr<float>(r);
    for (int c = 0; c < work.cols; ++c) {
      // With a focal length of 500 and a baseline of 0.1, a disparity of 10 gives depth 5. For a
      // positive product, zero disparity gives infinity, which the next line replaces by
      // `maxDepth`, as it does negative depths.
      float depth = k / p[c];
      if (depth < 0.0f || static_cast<double>(depth) > limit) depth = maxDepth;
      p[c] = depth;
    }
  }
  return work;
}

void ImgProcess::ConvertTo8Bit(const cv::Mat& src, cv::Mat& dst) {
  // Other types are copied as they are, so `dst` is 8-bit only if the source was 8-bit or
  // CV_16UC1.
  if (src.type() != CV_16UC1) {
    src.copyTo(dst);
    return;
  }
  cv::Mat high(src.size(), CV_8UC1);
  for (int r = 0; r < src.rows; ++r) {
    const uint16_t* in = src.ptr<uint16_t>(r);
    uint8_t* out = high.ptr<uint8_t>(r);
    // Keeps the high byte, which maps the full 16-bit range: 4660 becomes 18, and values below 256
    // become 0.
    for (int c = 0; c < src.cols; ++c) out[c] = static_cast<uint8_t>(in[c] >> 8);
  }
  high.copyTo(dst);
}

}  // namespace zq
