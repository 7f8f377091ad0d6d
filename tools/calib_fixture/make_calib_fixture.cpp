// Calibrates the stereo camera pair of the opencv-doc sample images once and
// writes the result as a small YAML fixture for the calibration tests.
//
//   make_calib_fixture <opencv-doc data dir> <output .yml>
//
// The image list comes from stereo_calib.xml of the data folder (left, right,
// left, right, ...); the board has 9 x 6 inner corners and the square size is
// taken as 1 (the translation comes out in board squares). The camera model
// is OpenCV's rational one (k1 k2 p1 p2 k3 k4 k5 k6), the order of the
// calibration record's distortion vectors; the left camera is the main one.
// The pair is then rectified with cv::stereoRectify (zero disparity at
// infinity, default free scaling) at the calibration size, and its rotations,
// projections and disparity-to-depth matrix are written beside the
// calibration, so the map tests compare against exactly this rectification.
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

const cv::Size kBoard(9, 6);
constexpr float kSquareSize = 1.0f;

bool FindCorners(const cv::Mat& gray, std::vector<cv::Point2f>* corners) {
  if (!cv::findChessboardCorners(gray, kBoard, *corners,
                                 cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
    return false;
  }
  cv::cornerSubPix(gray, *corners, cv::Size(11, 11), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.01));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <opencv-doc data dir> <output .yml>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  cv::FileStorage list(dir + "/stereo_calib.xml", cv::FileStorage::READ);
  std::vector<std::string> names;
  if (!list.isOpened()) {
    std::fprintf(stderr, "cannot read %s/stereo_calib.xml\n", dir.c_str());
    return 1;
  }
  for (const auto& node : list["imagelist"]) names.push_back(static_cast<std::string>(node));
  if (names.empty() || names.size() % 2 != 0) {
    std::fprintf(stderr, "the image list must hold left/right pairs\n");
    return 1;
  }

  std::vector<std::vector<cv::Point2f>> left, right;
  std::vector<std::string> used;
  cv::Size imageSize;
  for (size_t k = 0; k < names.size(); k += 2) {
    const cv::Mat l = cv::imread(dir + "/" + names[k], cv::IMREAD_GRAYSCALE);
    const cv::Mat r = cv::imread(dir + "/" + names[k + 1], cv::IMREAD_GRAYSCALE);
    if (l.empty() || r.empty() || l.size() != r.size()) {
      std::fprintf(stderr, "skipping %s/%s: unreadable\n", names[k].c_str(), names[k + 1].c_str());
      continue;
    }
    if (imageSize.area() == 0) imageSize = l.size();
    if (l.size() != imageSize) continue;
    std::vector<cv::Point2f> cl, cr;
    if (!FindCorners(l, &cl) || !FindCorners(r, &cr)) {
      std::fprintf(stderr, "skipping %s/%s: board not found\n", names[k].c_str(),
                   names[k + 1].c_str());
      continue;
    }
    left.push_back(cl);
    right.push_back(cr);
    used.push_back(names[k]);
  }
  if (left.size() < 3) {
    std::fprintf(stderr, "too few usable pairs (%zu)\n", left.size());
    return 1;
  }

  std::vector<cv::Point3f> board;
  for (int y = 0; y < kBoard.height; ++y) {
    for (int x = 0; x < kBoard.width; ++x)
      board.emplace_back(x * kSquareSize, y * kSquareSize, 0.f);
  }
  const std::vector<std::vector<cv::Point3f>> objects(left.size(), board);

  cv::Mat k1 = cv::initCameraMatrix2D(objects, left, imageSize, 0);
  cv::Mat k2 = cv::initCameraMatrix2D(objects, right, imageSize, 0);
  cv::Mat d1, d2, rot, trans, essential, fundamental;
  const double rms = cv::stereoCalibrate(
      objects, left, right, k1, d1, k2, d2, imageSize, rot, trans, essential, fundamental,
      cv::CALIB_FIX_ASPECT_RATIO | cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_SAME_FOCAL_LENGTH |
          cv::CALIB_RATIONAL_MODEL | cv::CALIB_FIX_K4 | cv::CALIB_FIX_K5,
      cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-5));

  // The calibration record keeps eight coefficients; OpenCV answers up to 14.
  if (d1.total() < 8 || d2.total() < 8) {
    std::fprintf(stderr, "unexpected distortion model\n");
    return 1;
  }
  // Thin-prism and tilt terms beyond the first eight are not estimated (all zero).
  d1 = d1.reshape(1, 1).colRange(0, 8).clone();
  d2 = d2.reshape(1, 1).colRange(0, 8).clone();

  cv::FileStorage out(argv[2], cv::FileStorage::WRITE);
  if (!out.isOpened()) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  out.writeComment(
      "cv::stereoCalibrate of the opencv-doc chessboard pairs (9x6 inner corners, square size 1),\n"
      "made by tools/calib_fixture/make_calib_fixture. Left camera = main, right = auxiliary;\n"
      "X_right = R X_left + T; distortion k1 k2 p1 p2 k3 k4 k5 k6.");
  out << "image_width" << imageSize.width << "image_height" << imageSize.height;
  out << "square_size" << kSquareSize << "pairs_used" << static_cast<int>(left.size());
  out << "rms" << rms;
  out << "K_main" << k1 << "D_main" << d1 << "K_aux" << k2 << "D_aux" << d2;
  out << "R" << rot << "T" << trans;

  cv::Mat r1, r2, p1, p2, q;
  cv::Rect roi1, roi2;
  cv::stereoRectify(k1, d1, k2, d2, imageSize, rot, trans, r1, r2, p1, p2, q,
                    cv::CALIB_ZERO_DISPARITY, -1, imageSize, &roi1, &roi2);
  out.writeComment(
      "cv::stereoRectify of the pair above (CALIB_ZERO_DISPARITY, alpha -1, new size = image\n"
      "size): R1/R2 rotate each camera into the rectified frame, P1/P2 project into it.");
  out << "rectify_flags" << cv::CALIB_ZERO_DISPARITY << "rectify_alpha" << -1.0;
  out << "R1" << r1 << "R2" << r2 << "P1" << p1 << "P2" << p2 << "Q" << q;
  out << "valid_roi_main" << roi1 << "valid_roi_aux" << roi2;
  std::printf("calibrated %zu pairs, rms %.4f\n", left.size(), rms);
  return 0;
}
