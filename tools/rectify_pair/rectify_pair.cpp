// rectify_pair: runs the rectification manager on stereo pairs of images with
// a calibration, as the depth stage does, and reports how well the rectified
// views share their rows.
//
//   rectify_pair --calib FILE --main LEFT --aux RIGHT [--main L2 --aux R2 ...]
//                [--mode calibrated|uncalibrated] [--size WxH] [--frames N]
//                [--board WxH] [--out DIR] [--correction 0..3] [--epipolar-flag 0|1]
//                [--log-level N]
//
// --calib   the library's packed calibration record (419 bytes, as in
//           "dualcam_cali.bin") or a calibration text file. Its module block
//           is used when it names focal lengths and image sizes; otherwise a
//           module is derived from the calibration and the first image's size.
// --mode    calibrated (rectify mode 0, calibrated distortion) or
//           uncalibrated (rectify mode 1, the auxiliary distortion estimated
//           online by the self-calibration); default calibrated.
// --size    working (rectified) size; default the module's image size. The
//           pictures are resized to it.
// --frames  runs the list of pairs this many times on one manager (default 1).
// --board   inner corners of a chessboard: OpenCV's corner finder runs on both
//           rectified views of every pair and the row differences of the
//           corners are reported.
// --correction  RECT_CORRECTION_MODE (default 1; 0 takes the calibration as
//           it stands).
// --epipolar-flag  1 (the default) returns the rectified views to the
//           cameras' own orientation; 0 keeps the in-plane turn that levels
//           the baseline, so the rows agree along a sloping baseline too.
// --log-level  the library's log level (default 6, errors only).
// --out     writes the rectified views of the last pass as
//           rect_main_NN.png / rect_aux_NN.png (NN the pair's number from 1).
//
// Reports: with several frames a progress line per frame; then the mean and
// largest |dy| of the matched points of the feature step in the rectified
// views (through the output homographies) and, with --board, of the corners.
// Exit status 0 when every frame rectified, 1 when any failed, 2 for bad
// arguments or unreadable input.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "calibration/cali_params.h"
#include "calibration/calib_io.h"
#include "calibration/dual_cam_params.h"
#include "rectification/rectify_config.h"
#include "rectification/rectify_input_images.h"
#include "rectification/rectify_manager.h"
#include "rectification/rectify_output_params.h"
#include "rectification/rectify_run_params.h"

namespace {

struct Options {
  std::string calib;
  std::vector<std::string> mains;
  std::vector<std::string> auxes;
  bool uncalibrated = false;
  cv::Size size;
  int frames = 1;
  cv::Size board;
  std::string out;
  int correction = 1;
  int epipolar = 1;
  float lastParams = 0.0f;
  float ransacF = 2.0f;
  float ransacH = 3.0f;
  int lkflow = 1;
  int logLevel = 6;
};

void Usage(const char* name) {
  std::fprintf(stderr,
               "usage: %s --calib FILE --main LEFT --aux RIGHT [--main L2 --aux R2 ...]\n"
               "          [--mode calibrated|uncalibrated] [--size WxH] [--frames N]\n"
               "          [--board WxH] [--out DIR] [--correction 0..3] [--epipolar-flag 0|1]\n"
               "          [--log-level N]\n",
               name);
}

bool ParseSize(const char* text, cv::Size* size) {
  int w = 0;
  int h = 0;
  char tail = 0;
  if (std::sscanf(text, "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0 || w > 16384 ||
      h > 16384) {
    return false;
  }
  *size = cv::Size(w, h);
  return true;
}

bool ParseInt(const char* text, int lo, int hi, int* value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < lo || v > hi) return false;
  *value = static_cast<int>(v);
  return true;
}

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "--calib") {
      o->calib = v;
    } else if (a == "--main") {
      o->mains.push_back(v);
    } else if (a == "--aux") {
      o->auxes.push_back(v);
    } else if (a == "--mode") {
      const std::string m = v;
      if (m != "calibrated" && m != "uncalibrated") return false;
      o->uncalibrated = m == "uncalibrated";
    } else if (a == "--size") {
      if (!ParseSize(v, &o->size)) return false;
    } else if (a == "--frames") {
      if (!ParseInt(v, 1, 100000, &o->frames)) return false;
    } else if (a == "--board") {
      if (!ParseSize(v, &o->board)) return false;
    } else if (a == "--out") {
      o->out = v;
    } else if (a == "--correction") {
      if (!ParseInt(v, 0, 3, &o->correction)) return false;
    } else if (a == "--epipolar-flag") {
      if (!ParseInt(v, 0, 1, &o->epipolar)) return false;
    } else if (a == "--last-params") {
      char* end = nullptr;
      o->lastParams = std::strtof(v, &end);
      if (end == v || *end != '\0' || !(std::fabs(o->lastParams) <= 100.0f)) return false;
    } else if (a == "--ransac") {
      char tail = 0;
      if (std::sscanf(v, "%f,%f%c", &o->ransacF, &o->ransacH, &tail) != 2 ||
          !(o->ransacF > 0.0f && o->ransacF < 100.0f && o->ransacH > 0.0f && o->ransacH < 100.0f)) {
        return false;
      }
    } else if (a == "--lkflow") {
      if (!ParseInt(v, 0, 1, &o->lkflow)) return false;
    } else if (a == "--log-level") {
      if (!ParseInt(v, 0, 8, &o->logLevel)) return false;
    } else {
      return false;
    }
  }
  return !o->calib.empty() && !o->mains.empty() && o->mains.size() == o->auxes.size();
}

// The packed record first (it starts with binary floats), then the text form.
bool LoadCalibration(const std::string& path, CCaliParams* cali) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (static_cast<int>(bytes.size()) == zq::DualCamParams::GetCaliDataSize() &&
      zq::DualCamParams::GetInstance().ParseCaliData(bytes.data(), static_cast<int>(bytes.size()),
                                                     cali)) {
    return true;
  }
  return zq::CalibIO::ParseCaliText(cali, path.c_str());
}

// The calibration's module block when it is usable, else one derived from the
// calibration: focal lengths on 0.001 mm pixels, the picture size, and the
// calibrated baseline in the main camera's frame.
zq::ModuleParams ModuleOf(const CCaliParams& c, const cv::Size& pictureSize) {
  zq::ModuleParams m = c.module_params;
  if (m.FOCUS_MAIN >= 0.2f && m.FOCUS_AUX >= 0.2f && m.CCD_MAIN > 0.0f && m.CCD_AUX > 0.0f &&
      m.IMG_WID_MAIN > 0 && m.IMG_HEI_MAIN > 0 && m.IMG_WID_AUX > 0 && m.IMG_HEI_AUX > 0) {
    return m;
  }
  m.MODULE_NAME = "TOOL";
  m.CCD_MAIN = m.CCD_AUX = 0.001f;
  m.FOCUS_MAIN = c.k_main.at<float>(0, 0) * 0.001f;
  m.FOCUS_AUX = c.k_aux.at<float>(0, 0) * 0.001f;
  m.IMG_WID_MAIN = m.IMG_WID_AUX = pictureSize.width;
  m.IMG_HEI_MAIN = m.IMG_HEI_AUX = pictureSize.height;
  cv::Mat r;
  cv::Mat t;
  c.r_main_aux.convertTo(r, CV_64F);
  c.t_main_aux.convertTo(t, CV_64F);
  const cv::Mat b = r.t() * t.reshape(1, 3);
  m.BASELINE_X = static_cast<float>(b.at<double>(0));
  m.BASELINE_Y = static_cast<float>(b.at<double>(1));
  m.BASELINE_Z = static_cast<float>(b.at<double>(2));
  return m;
}

zq::RectifyRunParams RunParams(const Options& o, const zq::ModuleParams& m) {
  zq::RectifyRunParams p;
  zq::RatioParams& r = p.ratio_params_;
  r.RECT_CROP_FLAG = 0;
  r.CROP_IMG_WID_MAIN = m.IMG_WID_MAIN;
  r.CROP_IMG_HEI_MAIN = m.IMG_HEI_MAIN;
  r.CROP_IMG_WID_AUX = m.IMG_WID_AUX;
  r.CROP_IMG_HEI_AUX = m.IMG_HEI_AUX;
  r.RECT_IMG_WID = o.size.width;
  r.RECT_IMG_HEI = o.size.height;
  r.RECT_IMG_WID_RATIO = 1.0f;
  r.RECT_IMG_HEI_RATIO = 1.0f;
  zq::RectifyParams& s = p.rectify_params_;
  s.VERSION_NAME = "tool";
  s.RECT_RECTIFY_MODE = o.uncalibrated ? 1 : 0;
  s.RECT_UNDISTORTED_MODE = o.uncalibrated ? 1 : 0;
  s.RECT_CORRECTION_MODE = o.correction;
  s.epipolar_flag = o.epipolar;
  s.RECT_LAST_PARAMS = o.lastParams;
  s.RECT_RANSAC_FPOLAR = o.ransacF;
  s.RECT_RANSAC_HPOLAR = o.ransacH;
  s.RECT_LKFLOW_MODE = o.lkflow;
  s.RECT_CALIB_DATA_MODE = 1;  // outside calibration data: focal ratios checked only
  return p;
}

struct RowStats {
  double sum = 0.0;
  double max = 0.0;
  long count = 0;
  void Add(double dy) {
    sum += dy;
    max = std::max(max, dy);
    ++count;
  }
  void Add(const RowStats& o) {
    sum += o.sum;
    max = std::max(max, o.max);
    count += o.count;
  }
  double Mean() const { return count > 0 ? sum / static_cast<double>(count) : 0.0; }
};

// |dy| of the matched points in the rectified views: each set through the
// homography from which its remap table was built.
RowStats PointRows(const zq::RectifyOutputParams& out) {
  RowStats s;
  const cv::Mat& pm = out.points_main_;
  const cv::Mat& pa = out.points_aux_;
  if (pm.empty() || pm.rows != pa.rows || pm.cols < 2) return s;
  cv::Mat hm;
  cv::Mat ha;
  out.camera_params_.rectify_main_.convertTo(hm, CV_64F);
  out.camera_params_.rectify_aux_.convertTo(ha, CV_64F);
  if (hm.size() != cv::Size(3, 3) || ha.size() != cv::Size(3, 3)) return s;
  auto row = [](const cv::Mat& h, double x, double y) {
    const double w = h.at<double>(2, 0) * x + h.at<double>(2, 1) * y + h.at<double>(2, 2);
    return (h.at<double>(1, 0) * x + h.at<double>(1, 1) * y + h.at<double>(1, 2)) / w;
  };
  for (int i = 0; i < pm.rows; ++i) {
    const double ym = row(hm, pm.at<float>(i, 0), pm.at<float>(i, 1));
    const double ya = row(ha, pa.at<float>(i, 0), pa.at<float>(i, 1));
    s.Add(std::fabs(ym - ya));
  }
  return s;
}

bool Corners(const cv::Mat& view, const cv::Size& board, std::vector<cv::Point2f>* corners) {
  cv::Mat gray = view;
  if (view.channels() != 1) cv::cvtColor(view, gray, cv::COLOR_BGR2GRAY);
  if (!cv::findChessboardCorners(gray, board, *corners,
                                 cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
    return false;
  }
  cv::cornerSubPix(gray, *corners, cv::Size(11, 11), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01));
  return true;
}

// Both views through the output remap tables.
void Rectify(const cv::Mat& main, const cv::Mat& aux, const zq::RectifyOutputParams& out,
             cv::Mat* rectMain, cv::Mat* rectAux) {
  cv::remap(main, *rectMain, out.map_table_.map_main_, cv::noArray(), cv::INTER_LINEAR,
            cv::BORDER_CONSTANT);
  cv::remap(aux, *rectAux, out.map_table_.map_aux_, cv::noArray(), cv::INTER_LINEAR,
            cv::BORDER_CONSTANT);
}

// |dy| of the chessboard corners found in both rectified views; no corners
// when either view shows no board.
RowStats BoardRows(const cv::Mat& rectMain, const cv::Mat& rectAux, const cv::Size& board) {
  RowStats s;
  std::vector<cv::Point2f> cm;
  std::vector<cv::Point2f> ca;
  if (Corners(rectMain, board, &cm) && Corners(rectAux, board, &ca)) {
    for (size_t i = 0; i < cm.size(); ++i) s.Add(std::fabs(cm[i].y - ca[i].y));
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, &o)) {
    Usage(argv[0]);
    return 2;
  }
  zq::logging::SetLogLevel(o.logLevel);

  std::vector<cv::Mat> mains;
  std::vector<cv::Mat> auxes;
  for (size_t i = 0; i < o.mains.size(); ++i) {
    cv::Mat m = cv::imread(o.mains[i], cv::IMREAD_COLOR);
    cv::Mat a = cv::imread(o.auxes[i], cv::IMREAD_GRAYSCALE);
    if (m.empty() || a.empty()) {
      std::fprintf(stderr, "cannot read %s / %s\n", o.mains[i].c_str(), o.auxes[i].c_str());
      return 2;
    }
    if (m.size() != a.size()) {
      std::fprintf(stderr, "%s and %s differ in size\n", o.mains[i].c_str(), o.auxes[i].c_str());
      return 2;
    }
    mains.push_back(m);
    auxes.push_back(a);
  }

  zq::RectifyConfig config;
  if (!LoadCalibration(o.calib, &config.cali_params_)) {
    std::fprintf(stderr, "cannot read the calibration %s\n", o.calib.c_str());
    return 2;
  }
  config.module_params_ = ModuleOf(config.cali_params_, mains[0].size());
  if (o.size.area() == 0) {
    o.size = cv::Size(config.module_params_.IMG_WID_MAIN, config.module_params_.IMG_HEI_MAIN);
  }
  for (size_t i = 0; i < mains.size(); ++i) {
    if (mains[i].size() != o.size) {
      cv::resize(mains[i], mains[i], o.size, 0, 0, cv::INTER_AREA);
      cv::resize(auxes[i], auxes[i], o.size, 0, 0, cv::INTER_AREA);
    }
  }
  const zq::RectifyRunParams params = RunParams(o, config.module_params_);

  const std::shared_ptr<zq::IRectificationManager> manager = zq::MakeRectifyJacobianManager();
  if (zq::RectifyManagerInit(manager, &config) != 0) {
    std::fprintf(stderr, "the rectification refused the calibration\n");
    return 1;
  }
  const int pairs = static_cast<int>(mains.size());
  const int total = o.frames * pairs;
  int failed = 0;
  RowStats points;
  RowStats corners;
  int boardPairs = 0;
  std::vector<zq::RectifyOutputParams> last(static_cast<size_t>(pairs));
  std::vector<int> lastCode(static_cast<size_t>(pairs), -1);
  for (int frame = 0; frame < total; ++frame) {
    const int k = frame % pairs;
    zq::RectifyInputImages in;
    in.main_ = mains[static_cast<size_t>(k)];
    in.aux_ = auxes[static_cast<size_t>(k)];
    zq::RectifyOutputParams out;
    const int64_t start = cv::getTickCount();
    const int code = zq::RectifyManagerRun(manager, &in, &params, &out);
    const double ms =
        static_cast<double>(cv::getTickCount() - start) * 1000.0 / cv::getTickFrequency();
    const RowStats frameRows = code == 0 ? PointRows(out) : RowStats();
    if (total > 1) {
      std::printf("frame %d/%d %s: code %d, %ld points, |dy| %.3f px, error %.3f, %.1f ms",
                  frame + 1, total, o.mains[static_cast<size_t>(k)].c_str(), code, frameRows.count,
                  frameRows.Mean(), static_cast<double>(out.epipolar_error_), ms);
      if (o.board.area() > 0 && code == 0 && !out.map_table_.map_main_.empty()) {
        cv::Mat rectMain;
        cv::Mat rectAux;
        Rectify(mains[static_cast<size_t>(k)], auxes[static_cast<size_t>(k)], out, &rectMain,
                &rectAux);
        const RowStats b = BoardRows(rectMain, rectAux, o.board);
        if (b.count > 0) {
          std::printf(", board |dy| %.3f px", b.Mean());
        } else {
          std::printf(", board not found");
        }
      }
      std::printf("\n");
      std::fflush(stdout);
    }
    if (code != 0 || out.map_table_.map_main_.empty()) ++failed;
    last[static_cast<size_t>(k)] = out;
    lastCode[static_cast<size_t>(k)] = code;
  }

  // The figures come from the last pass over the pairs.
  for (int k = 0; k < pairs; ++k) {
    const zq::RectifyOutputParams& out = last[static_cast<size_t>(k)];
    if (lastCode[static_cast<size_t>(k)] != 0 || out.map_table_.map_main_.empty()) continue;
    points.Add(PointRows(out));
    cv::Mat rectMain;
    cv::Mat rectAux;
    Rectify(mains[static_cast<size_t>(k)], auxes[static_cast<size_t>(k)], out, &rectMain, &rectAux);
    if (!o.out.empty()) {
      char name[64];
      std::snprintf(name, sizeof(name), "/rect_main_%02d.png", k + 1);
      const bool ok = cv::imwrite(o.out + name, rectMain);
      std::snprintf(name, sizeof(name), "/rect_aux_%02d.png", k + 1);
      if (!ok || !cv::imwrite(o.out + name, rectAux)) {
        std::fprintf(stderr, "cannot write the rectified views into %s\n", o.out.c_str());
        return 2;
      }
    }
    if (o.board.area() > 0) {
      const RowStats b = BoardRows(rectMain, rectAux, o.board);
      if (b.count > 0) {
        corners.Add(b);
        ++boardPairs;
      }
    }
  }

  std::printf("%s mode, %d pair(s) at %dx%d, %d frame(s), %d failed\n",
              o.uncalibrated ? "uncalibrated" : "calibrated", pairs, o.size.width, o.size.height,
              total, failed);
  std::printf("matched points: %ld pairs, mean |dy| %.3f px, max %.3f px\n", points.count,
              points.Mean(), points.max);
  if (o.board.area() > 0) {
    std::printf("chessboard %dx%d: %d pair(s), %ld corners, mean |dy| %.3f px, max %.3f px\n",
                o.board.width, o.board.height, boardPairs, corners.count, corners.Mean(),
                corners.max);
  }
  return failed == 0 ? 0 : 1;
}
