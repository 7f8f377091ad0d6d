// Synthetic calibration boards for the board, circle and ORB tests: checkerboards
// seen through a homography, with optional dark marker circles in white squares,
// sampled at 4 x 4 points per pixel and averaged, so that every inner corner
// lies where the homography puts it.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace boardtest {

constexpr int kSuper = 4;

struct BoardLayout {
  cv::Size inner{9, 6};  // inner corners along a row, along a column
  float square = 30.0f;  // square side in board units (pixels before warping)
  cv::Size image{640, 480};
  cv::Matx33d homography = cv::Matx33d::eye();  // board units -> image pixels
  uchar dark = 30;
  uchar light = 220;
  // Marker circles: centres in square units (column, row of the square,
  // fractional allowed, square (0, 0) the top-left one), radius in board units.
  std::vector<cv::Point2f> circles;
  float circleRadius = 8.0f;
  bool squares = true;  // false: circles only
};

// A light image with dark circles at pixel positions.
inline BoardLayout CirclesOnly(const std::vector<cv::Point2f>& centres, float radius,
                               cv::Size image = cv::Size(640, 480)) {
  BoardLayout layout;
  layout.square = 1.0f;
  layout.image = image;
  layout.circles = centres;
  layout.circleRadius = radius;
  layout.squares = false;
  return layout;
}

inline cv::Point2f Apply(const cv::Matx33d& h, const cv::Point2f& p) {
  const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
  return cv::Point2f(static_cast<float>(q[0] / q[2]), static_cast<float>(q[1] / q[2]));
}

// Homography of a board centred in the image, turned by `angle` radians,
// with a perspective tilt `tilt` (0 = none) along x.
inline cv::Matx33d CentredPose(const BoardLayout& layout, double angle, double tilt = 0.0) {
  const double bw = (layout.inner.width + 1) * layout.square;
  const double bh = (layout.inner.height + 1) * layout.square;
  const cv::Matx33d toCentre(1, 0, -bw / 2, 0, 1, -bh / 2, 0, 0, 1);
  const cv::Matx33d rot(std::cos(angle), -std::sin(angle), 0, std::sin(angle), std::cos(angle), 0,
                        0, 0, 1);
  const cv::Matx33d persp(1, 0, 0, 0, 1, 0, tilt, 0, 1);
  const cv::Matx33d toImage(1, 0, layout.image.width / 2.0, 0, 1, layout.image.height / 2.0, 0, 0,
                            1);
  return toImage * persp * rot * toCentre;
}

// Every canvas pixel is sampled at its centre through the inverse homography
// (canvas centre k sits at image coordinate (k - 1.5) / 4), so the reduced
// image is an exact 4 x 4 box average with no rasterisation convention.
inline cv::Mat DrawBoard(const BoardLayout& layout) {
  const cv::Matx33d inverse = layout.homography.inv();
  const int cols = layout.inner.width + 1;
  const int rows = layout.inner.height + 1;
  const float r2 = layout.circleRadius * layout.circleRadius;
  cv::Mat canvas(layout.image.height * kSuper, layout.image.width * kSuper, CV_8U);
  for (int y = 0; y < canvas.rows; ++y) {
    uchar* out = canvas.ptr<uchar>(y);
    for (int x = 0; x < canvas.cols; ++x) {
      const cv::Point2f image((x - 1.5f) / kSuper, (y - 1.5f) / kSuper);
      const cv::Point2f b = Apply(inverse, image);
      uchar value = layout.light;
      const int c = static_cast<int>(std::floor(b.x / layout.square));
      const int r = static_cast<int>(std::floor(b.y / layout.square));
      if (layout.squares && c >= 0 && r >= 0 && c < cols && r < rows && (r + c) % 2 == 0) {
        value = layout.dark;
      }
      for (const cv::Point2f& centre : layout.circles) {
        const cv::Point2f d = b - centre * layout.square;
        if (d.x * d.x + d.y * d.y <= r2) value = layout.dark;
      }
      out[x] = value;
    }
  }
  cv::Mat image;
  cv::resize(canvas, image, layout.image, 0, 0, cv::INTER_AREA);
  return image;
}

// Inner corner (row r, column c) at index r * w + c.
inline std::vector<cv::Point2f> TrueCorners(const BoardLayout& layout) {
  std::vector<cv::Point2f> corners;
  for (int r = 0; r < layout.inner.height; ++r) {
    for (int c = 0; c < layout.inner.width; ++c) {
      corners.push_back(
          Apply(layout.homography, cv::Point2f((c + 1) * layout.square, (r + 1) * layout.square)));
    }
  }
  return corners;
}

// Image position of a point given in square units.
inline cv::Point2f SquarePoint(const BoardLayout& layout, const cv::Point2f& squares) {
  return Apply(layout.homography, squares * layout.square);
}

// A 23 x 31 board with four marker circles in white squares (square units,
// column then row): a right-angled triangle (11.5, 16.5), (12.5, 17.5),
// (13.5, 16.5) and one more at (7.5, 14.5) that makes the first the chain's
// start. The circle detector hands them over in that order: the first two are
// diagonal neighbours whose midpoint is the board corner (12, 17); the corner
// one square to its right, (13, 17), carries the marker id 309, its right
// neighbour 310 and the one below 332.
inline BoardLayout MarkerBoard() {
  BoardLayout layout;
  layout.inner = cv::Size(23, 31);
  layout.square = 30.0f;
  layout.image = cv::Size(800, 1040);
  layout.circles = {{11.5f, 16.5f}, {12.5f, 17.5f}, {13.5f, 16.5f}, {7.5f, 14.5f}};
  layout.homography = CentredPose(layout, 0.05);
  return layout;
}

// The opencv-doc chessboards: leftNN.jpg and rightNN.jpg pairwise (9 x 6 inner
// corners), then chessboard.png (7 x 7).
inline std::vector<std::string> SampleBoards() {
  std::vector<std::string> names;
  for (int i = 1; i <= 14; ++i) {
    if (i == 10) continue;  // the sample set has no left10 / right10
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    names.push_back("left" + n + ".jpg");
    names.push_back("right" + n + ".jpg");
  }
  names.push_back("chessboard.png");
  return names;
}

inline std::string SamplePath(const std::string& name) {
  return std::string(ZQ_OPENCV_SAMPLES_DIR) + "/" + name;
}

}  // namespace boardtest
