// Stand-in calibration plug-in (off-device builds only).
//
// It speaks the plug-in's binary interface (calibration/calib_plugin_api.h)
// and converts one format, the 288-byte Kovani calibration record
// (calibration/kovani_cali_data.h), the way the library's own Kovani
// converter does, but written apart from it, so that the two can be held
// against each other:
//   - the record's matrices, turned by the module's orientation (180 for a
//     MODULE_DIRCTION other than 0, plus 90 for a portrait main image) and
//     scaled to the module's image sizes by the ratio of the long sides;
//   - the module record copied with module id 255, after-sales 0, quality
//     elements 2 and 3 at 0.1 and the version tag "0x201909"; the rotation
//     field, the board block, the other control and quality fields and the
//     checksum are not written.
// The interface carries no calibration image size: the stand-in takes the
// caller's main image size before the turn (its landscape form).
//
// convert answers false and writes nothing for any other length, for record
// sizes that are not those of this build (the sizeof of the records, which
// the static_asserts below tie to their layouts), for values that are not
// finite or beyond float, for focal lengths below 10 pixels and for principal
// points more than 500 pixels from the image centre.
//
// zyr_calib_standin_counts reports how often each entry ran (for the tests of
// the loader); zyr_calib_standin_reset sets the counts back to 0.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "base/byte_reader.h"
#include "calibration/cali_params.h"
#include "calibration/calib_plugin_api.h"
#include "calibration/kovani_cali_data.h"
#include "calibration/module_params.h"

#define ZQ_STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using zq::KovaniCaliData;

// The records the stand-in reads and writes in place, as this build lays
// them out: the module record is an id, padding, the name string and 16
// four-byte fields; the calibration record an int and padding, six matrices,
// 18 floats, the module record, the 40-byte board and 92-byte control
// blocks, the 16-bit checksum, the 9-byte tag and one padding byte. On the
// 64-bit Android target (24-byte string, 96-byte cv::Mat) these are the 96
// and 896 bytes of the interface.
static_assert(sizeof(KovaniCaliData) == 288, "the Kovani record has 288 bytes");
static_assert(sizeof(zq::ModuleParams) == 8 + sizeof(std::string) + 16 * 4,
              "module record: id, padding, name, 16 fields");
static_assert(sizeof(CCaliParams) ==
                  8 + 6 * sizeof(cv::Mat) + 18 * 4 + sizeof(zq::ModuleParams) + 40 + 92 + 2 + 9 + 1,
              "calibration record layout");
static_assert(sizeof(std::string) != 24 || sizeof(cv::Mat) != 96 ||
                  (sizeof(zq::ModuleParams) == 96 && sizeof(CCaliParams) == 896),
              "the interface's 96- and 896-byte records");

constexpr char kTag[] = "0x201909";

std::atomic<int> g_getApis{0};
std::atomic<int> g_creates{0};
std::atomic<int> g_releases{0};
std::atomic<int> g_converts{0};
int g_handleToken = 0;  // the handle the stand-in gives out

int Create(void** handle) {
  g_creates.fetch_add(1);
  if (handle != nullptr) *handle = &g_handleToken;
  return 0;
}

int Release(void** handle) {
  g_releases.fetch_add(1);
  if (handle != nullptr) *handle = nullptr;
  return 0;
}

// Camera matrix of the image turned by `turn`, from fx, cx, fy, cy of the
// unturned w x h image.
cv::Mat TurnedCamera(float fx, float cx, float fy, float cy, float w, float h, int turn) {
  switch (turn) {
    case 90:
      return (cv::Mat_<float>(3, 3) << fy, 0.0f, cy, 0.0f, fx, w - cx, 0.0f, 0.0f, 1.0f);
    case 180:
      return (cv::Mat_<float>(3, 3) << fx, 0.0f, w - cx, 0.0f, fy, h - cy, 0.0f, 0.0f, 1.0f);
    case 270:
      return (cv::Mat_<float>(3, 3) << fy, 0.0f, h - cy, 0.0f, fx, cx, 0.0f, 0.0f, 1.0f);
    default:
      return (cv::Mat_<float>(3, 3) << fx, 0.0f, cx, 0.0f, fy, cy, 0.0f, 0.0f, 1.0f);
  }
}

// First two rows times the ratio of the long sides.
void ScaleCamera(cv::Mat& k, int fromW, int fromH, int toW, int toH) {
  const float ratio =
      static_cast<float>(std::max(toW, toH)) / static_cast<float>(std::max(fromW, fromH));
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 3; ++c) k.at<float>(r, c) *= ratio;
  }
}

// (a, b) of a turned pair: p1 p2 of a distortion vector, tx ty, or the
// first two components of a rotation vector.
void TurnPair(float* a, float* b, int turn) {
  const float x = *a;
  const float y = *b;
  switch (turn) {
    case 90:
      *a = y;
      *b = -x;
      break;
    case 180:
      *a = -x;
      *b = -y;
      break;
    case 270:
      *a = -y;
      *b = x;
      break;
    default:
      break;
  }
}

cv::Mat Distortion(const double* d, size_t first, int turn) {
  cv::Mat m(1, 8, CV_32F);
  for (int k = 0; k < 8; ++k) m.at<float>(k) = static_cast<float>(d[first + k]);
  // (p1, p2) turn to (-p2, p1), (-p1, -p2), (p2, -p1).
  const float p1 = m.at<float>(2);
  const float p2 = m.at<float>(3);
  switch (turn) {
    case 90:
      m.at<float>(2) = -p2;
      m.at<float>(3) = p1;
      break;
    case 180:
      m.at<float>(2) = -p1;
      m.at<float>(3) = -p2;
      break;
    case 270:
      m.at<float>(2) = p2;
      m.at<float>(3) = -p1;
      break;
    default:
      break;
  }
  return m;
}

bool Convert(void** handle, const zq::CalibPluginInput* input, zq::CalibPluginOutput* output) {
  g_converts.fetch_add(1);
  if (handle == nullptr || *handle != &g_handleToken || input == nullptr || output == nullptr) {
    return false;
  }
  if (input->data == nullptr || input->size != static_cast<int>(KovaniCaliData::kSize) ||
      input->module == nullptr ||
      input->module_size != static_cast<int>(sizeof(zq::ModuleParams)) ||
      output->calibration == nullptr ||
      output->calibration_size != static_cast<int>(sizeof(CCaliParams))) {
    return false;
  }
  const zq::ModuleParams& m = *input->module;
  if (m.IMG_WID_MAIN < 1 || m.IMG_HEI_MAIN < 1 || m.IMG_WID_AUX < 1 || m.IMG_HEI_AUX < 1) {
    return false;
  }

  double d[KovaniCaliData::kDoubles];
  zq::ByteReader in(input->data, KovaniCaliData::kSize);
  for (double& v : d) {
    v = in.ReadDouble();
    if (!std::isfinite(v) || std::fabs(v) > FLT_MAX) return false;
  }
  if (in.overflowed()) return false;

  // The calibration images: the main image before the turn.
  const bool portrait = m.IMG_WID_MAIN < m.IMG_HEI_MAIN;
  const int calibW = portrait ? m.IMG_HEI_MAIN : m.IMG_WID_MAIN;
  const int calibH = portrait ? m.IMG_WID_MAIN : m.IMG_HEI_MAIN;
  const float w = static_cast<float>(calibW);
  const float h = static_cast<float>(calibH);
  const double halfW = w * 0.5f;
  const double halfH = h * 0.5f;
  using K = KovaniCaliData;
  for (size_t f : {K::kMainFx, K::kMainFy, K::kAuxFx, K::kAuxFy}) {
    if (!(d[f] >= 10.0)) return false;
  }
  for (size_t c : {K::kMainCx, K::kAuxCx}) {
    if (!(std::fabs(d[c] - halfW) <= 500.0)) return false;
  }
  for (size_t c : {K::kMainCy, K::kAuxCy}) {
    if (!(std::fabs(d[c] - halfH) <= 500.0)) return false;
  }

  const int turn = (m.MODULE_DIRCTION != 0 ? 180 : 0) + (portrait ? 90 : 0);
  auto f = [&d](size_t k) { return static_cast<float>(d[k]); };
  cv::Mat kMain =
      TurnedCamera(f(K::kMainFx), f(K::kMainCx), f(K::kMainFy), f(K::kMainCy), w, h, turn);
  cv::Mat kAux = TurnedCamera(f(K::kAuxFx), f(K::kAuxCx), f(K::kAuxFy), f(K::kAuxCy), w, h, turn);
  ScaleCamera(kMain, calibW, calibH, m.IMG_WID_MAIN, m.IMG_HEI_MAIN);
  ScaleCamera(kAux, calibW, calibH, m.IMG_WID_AUX, m.IMG_HEI_AUX);

  cv::Mat r(3, 3, CV_32F);
  for (int k = 0; k < 9; ++k) r.at<float>(k / 3, k % 3) = f(K::kRotation + k);
  cv::Mat v;
  cv::Rodrigues(r, v);
  TurnPair(&v.at<float>(0), &v.at<float>(1), turn);
  cv::Mat rTurned;
  cv::Rodrigues(v, rTurned);

  cv::Mat t =
      (cv::Mat_<float>(3, 1) << f(K::kTranslation), f(K::kTranslation + 1), f(K::kTranslation + 2));
  TurnPair(&t.at<float>(0), &t.at<float>(1), turn);

  CCaliParams& c = *output->calibration;
  c.k_main = kMain;
  c.k_aux = kAux;
  c.d_main = Distortion(d, K::kMainDistortion, turn);
  c.d_aux = Distortion(d, K::kAuxDistortion, turn);
  c.r_main_aux = rTurned;
  c.t_main_aux = t;
  if (&c.module_params != &m) c.module_params = m;
  c.module_params.MODULE_SUPPLIER_ID = 255;
  c.control_params.after_sales = 0;
  c.quality[2] = 0.1f;
  c.quality[3] = 0.1f;
  std::memcpy(c.version_tag, kTag, sizeof(kTag));
  return true;
}

}  // namespace

ZQ_STANDIN_EXPORT bool zyr_calib_get_apis_lite(void* table, int tableSize, const char* version) {
  g_getApis.fetch_add(1);
  if (table == nullptr || tableSize != zq::kCalibPluginTableSize || version == nullptr ||
      std::strcmp(version, zq::kCalibPluginVersion) != 0) {
    return false;
  }
  auto* api = static_cast<zq::CalibPluginApi*>(table);
  api->create = &Create;
  api->release = &Release;
  api->convert = &Convert;
  return true;
}

ZQ_STANDIN_EXPORT void zyr_calib_standin_counts(int* getApis, int* creates, int* releases,
                                                int* converts) {
  if (getApis != nullptr) *getApis = g_getApis.load();
  if (creates != nullptr) *creates = g_creates.load();
  if (releases != nullptr) *releases = g_releases.load();
  if (converts != nullptr) *converts = g_converts.load();
}

ZQ_STANDIN_EXPORT void zyr_calib_standin_reset() {
  g_getApis.store(0);
  g_creates.store(0);
  g_releases.store(0);
  g_converts.store(0);
}
