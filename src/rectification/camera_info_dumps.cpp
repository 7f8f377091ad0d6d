// zq::CameraInfo: the debug dumps of the rectification: the camera and
// calibration settings as text, and the input, feature and rectified views
// as JPEG pictures, when the dump switches (or the name "dump") ask for them.
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/debug_draw.h"
#include "base/debug_dump.h"
#include "base/logging.h"
#include "calibration/calib_io.h"
#include "imagehelper/image_dump.h"
#include "mapper/mapper.h"
#include "rectification/camera_info.h"
#include "rectification/rectify_internal.h"
#include "rectification/rectify_params_text.h"

namespace zq {

namespace {

constexpr const char* kTag = internal::kRectifyTag;
// The name that forces the text dumps and adds the fixed-name pictures.
constexpr char kForceName[] = "dump";
constexpr size_t kMaxNameLength = 64;

// Dump switch ids and the feature id each sends its pictures under (the
// feature id's bits lie inside the switch id's).
struct DumpSwitch {
  int switchId;
  int featureId;
};
constexpr DumpSwitch kSwitches[] = {{47, 32}, {79, 64}, {527, 512}};
// Feature id of the fixed-name pictures.
constexpr int kFixedNameFeature = 32;
// Options of the picture writer: a new time stamp, no rotation, BGR data.
constexpr bool kRefreshTime = true;
constexpr int kRotation = 0;
constexpr int kImageTypeBgr = 2;

bool AnySwitchOn() {
  for (const DumpSwitch& s : kSwitches) {
    if (IsDumpEnabled(s.switchId)) return true;
  }
  return false;
}

bool Forced(const std::string& name) { return name == kForceName; }

// "<dump dir>/<file>", or "" when there is no dump directory.
std::string DumpFilePath(const std::string& file) {
  const std::string dir = GetDumpPath();
  if (dir.empty()) {
    ZQ_LOGE(kTag, "[dump] %d no dump directory.", __LINE__);
    return "";
  }
  return dir + "/" + file;
}

// A picture of a fixed name in the dump directory, written when the picture
// writer would accept the feature id.
void DumpFixedName(const cv::Mat& image, const char* file) {
  if (!IsDumpAllowed(kFixedNameFeature)) return;
  if (!IsDumpEnabled(kFixedNameFeature)) {
    ZQ_LOGE(kTag, "[dump] %d feature off to dump %s.", __LINE__, file);
    return;
  }
  const std::string path = DumpFilePath(file);
  if (path.empty() || image.empty()) return;
  if (!cv::imwrite(path, image)) ZQ_LOGE(kTag, "[dump] %d %s not written.", __LINE__, file);
}

// The pictures of one dump: the fixed names for "dump", then once per
// switch that is on, under its feature id.
void DumpPictures(const cv::Mat* images, const char* const* names, int count,
                  const std::string& name) {
  if (Forced(name)) {
    for (int i = 0; i < count; ++i) {
      DumpFixedName(images[i], (std::string(names[i]) + ".jpg").c_str());
    }
  }
  for (const DumpSwitch& s : kSwitches) {
    if (!IsDumpEnabled(s.switchId)) continue;
    for (int i = 0; i < count; ++i) {
      DumpMat(images[i], s.featureId, names[i], kRefreshTime, kRotation, kImageTypeBgr);
    }
  }
}

bool DumpTwoViews(const cv::Mat& main, const cv::Mat& aux, const std::string& name,
                  const char* left, const char* right) {
  if (main.empty() || aux.empty()) {
    ZQ_LOGE(kTag, "[dump] %d input images is nullptr.", __LINE__);
    return false;
  }
  const cv::Mat images[2] = {main, aux};
  const char* const names[2] = {left, right};
  try {
    DumpPictures(images, names, 2, name);
  } catch (const cv::Exception& e) {
    ZQ_LOGE(kTag, "[dump] %d %s", __LINE__, e.what());
  }
  return true;
}

bool Is3x3(const cv::Mat& m) { return m.rows == 3 && m.cols == 3 && m.channels() == 1; }

cv::Mat Product(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat fa, fb;
  a.convertTo(fa, CV_32F);
  b.convertTo(fb, CV_32F);
  return fa * fb;
}

// Points through a homography; an empty set stays empty.
cv::Mat MapPoints(const cv::Mat& points, const cv::Mat& h) {
  return points.empty() ? points : Mapper::TransformPoints(points, h);
}

}  // namespace

std::string CameraInfo::DumpFileName(const std::string& name) {
  bool usable =
      !name.empty() && name.size() <= kMaxNameLength && name.find("..") == std::string::npos;
  for (const char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.' || c == '-';
    usable = usable && plain;
  }
  if (usable) return name;
  ZQ_LOGE(kTag, "[dump] %d version name of %zu characters is no file name, \"%s\" used.", __LINE__,
          name.size(), kDefaultDumpName);
  return kDefaultDumpName;
}

bool CameraInfo::DumpCameraText(const ModuleParams& module, const GoldenParams& golden,
                                const RatioParams& ratio, const RectifyParams& rectify,
                                const std::string& name) {
  if (!AnySwitchOn() && !Forced(name)) return false;
  const std::string path = DumpFilePath(DumpFileName(name) + "_camera.txt");
  if (path.empty()) return false;
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  if (!file.is_open()) return false;
  CalibIO::WriteModuleParams(&module, &file);
  WriteRectifyParams(rectify, &file);
  WriteRatioParams(ratio, &file);
  CalibIO::WriteGoldenParams(&golden, &file);
  file.close();
  return true;
}

bool CameraInfo::DumpCaliText(const CCaliParams& cali, const std::string& name) {
  if (!AnySwitchOn() && !Forced(name)) return false;
  const std::string path = DumpFilePath(DumpFileName(name) + "_cali.txt");
  if (path.empty()) return false;
  return CalibIO::WriteCaliText(&cali, path.c_str());
}

bool CameraInfo::DumpInputImages(const cv::Mat& main, const cv::Mat& aux, const std::string& name) {
  return DumpTwoViews(main, aux, name, "input_left", "input_right");
}

bool CameraInfo::DumpFeatureImages(const cv::Mat& main, const cv::Mat& aux,
                                   const std::string& name) {
  return DumpTwoViews(main, aux, name, "feature_left", "feature_right");
}

bool CameraInfo::DumpRectifyImages(const RectifyOutputParams& output, const cv::Mat& main,
                                   const cv::Mat& aux, const std::string& name) {
  if (main.empty() || aux.empty()) {
    ZQ_LOGE(kTag, "[dump] %d output params is nullptr.", __LINE__);
    return false;
  }
  if (!AnySwitchOn() && !Forced(name)) return false;
  const RectifyMapTable& table = output.map_table_;
  if (table.map_main_.empty() || table.map_aux_.empty()) return false;
  // A debug picture must not end the run: drawing and writing errors are
  // logged.
  try {
    cv::Mat left, right;
    cv::remap(main, left, table.map_main_, cv::Mat(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar::all(0));
    cv::remap(aux, right, table.map_aux_, cv::Mat(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar::all(0));
    const RectifyCameraParams& camera = output.camera_params_;
    cv::Mat pointsLeft = MapPoints(output.points_main_, camera.rectify_main_);
    cv::Mat pointsRight = MapPoints(output.points_aux_, camera.rectify_aux_);
    if (camera.epipolar_flag_ == 1 && Is3x3(camera.map_scale_) && Is3x3(camera.turn_)) {
      const cv::Mat m = Product(camera.map_scale_, camera.turn_);
      left = Mapper::WarpPerspective(left, m);
      right = Mapper::WarpPerspective(right, m);
      pointsLeft = MapPoints(pointsLeft, m);
      pointsRight = MapPoints(pointsRight, m);
    }
    const cv::Mat features = DrawMatchedFeatures(left, right, pointsLeft, pointsRight,
                                                 output.baseline_, output.focal_length_);
    const cv::Mat images[3] = {left, right, features};
    const char* const names[3] = {"rectify_left", "rectify_right", "rectify_features"};
    DumpPictures(images, names, 3, name);
  } catch (const cv::Exception& e) {
    ZQ_LOGE(kTag, "[dump] %d %s", __LINE__, e.what());
    return false;
  }
  return true;
}

}  // namespace zq
