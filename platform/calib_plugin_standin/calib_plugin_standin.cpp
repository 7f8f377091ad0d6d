// Stand-in calibration plug-in (off-device builds only).
//
// It speaks the plug-in's binary interface (calibration/calib_plugin_api.h)
// and knows one made-up format: bytes that start with the eight characters
// "ZQPLUGIN". For such bytes convert writes a fixed conversion built from the
// caller's module record:
//   - camera matrices: focal length FOCUS / CCD pixels, principal point at
//     (IMG_WID / 2, IMG_HEI / 2), for main and auxiliary camera;
//   - no distortion, identity rotation, translation
//     (-BASELINE_X, -BASELINE_Y, -BASELINE_Z);
//   - the module record copied with module id 255, after-sales 0, quality
//     elements 2 and 3 at 0.1, rotation 0, checksum 1, version tag
//     "0x000000".
// Any other bytes, record sizes that do not match this build's, or matrices
// not of the record's own shapes make convert answer false and write nothing.
//
// zyr_calib_standin_counts reports how often each entry ran (for the tests of
// the loader); zyr_calib_standin_reset sets the counts back to 0.
#include <atomic>
#include <cstring>

#include "calibration/cali_params.h"
#include "calibration/calib_plugin_api.h"
#include "calibration/module_params.h"

#define ZQ_STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char kMagic[] = "ZQPLUGIN";
constexpr int kMagicBytes = 8;

std::atomic<int> g_getApis{0};
std::atomic<int> g_creates{0};
std::atomic<int> g_releases{0};
std::atomic<int> g_converts{0};
int g_handleToken = 0;  // the handle the stand-in gives out

bool HasShape(const cv::Mat& m, int rows, int cols) {
  return m.rows == rows && m.cols == cols && m.type() == CV_32F && m.isContinuous();
}

void SetCamera(cv::Mat& k, float focus, float ccd, int width, int height) {
  float* p = k.ptr<float>();
  const float f = focus / ccd;
  const float values[9] = {f,   0.0f, width / 2.0f, 0.0f, f, height / 2.0f,
                           0.0f, 0.0f, 1.0f};
  std::memcpy(p, values, sizeof(values));
}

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

bool Convert(void** handle, const zq::CalibPluginInput* input, zq::CalibPluginOutput* output) {
  g_converts.fetch_add(1);
  if (handle == nullptr || *handle != &g_handleToken || input == nullptr || output == nullptr) {
    return false;
  }
  if (input->data == nullptr || input->size < kMagicBytes ||
      std::memcmp(input->data, kMagic, kMagicBytes) != 0) {
    return false;
  }
  if (input->module == nullptr || input->module_size != static_cast<int>(sizeof(zq::ModuleParams)) ||
      output->calibration == nullptr ||
      output->calibration_size != static_cast<int>(sizeof(CCaliParams))) {
    return false;
  }
  const zq::ModuleParams& m = *input->module;
  CCaliParams& c = *output->calibration;
  if (!HasShape(c.k_main, 3, 3) || !HasShape(c.k_aux, 3, 3) || !HasShape(c.d_main, 1, 8) ||
      !HasShape(c.d_aux, 1, 8) || !HasShape(c.r_main_aux, 3, 3) || !HasShape(c.t_main_aux, 3, 1) ||
      !(m.CCD_MAIN > 0.0f) || !(m.CCD_AUX > 0.0f)) {
    return false;
  }
  SetCamera(c.k_main, m.FOCUS_MAIN, m.CCD_MAIN, m.IMG_WID_MAIN, m.IMG_HEI_MAIN);
  SetCamera(c.k_aux, m.FOCUS_AUX, m.CCD_AUX, m.IMG_WID_AUX, m.IMG_HEI_AUX);
  std::memset(c.d_main.ptr<float>(), 0, 8 * sizeof(float));
  std::memset(c.d_aux.ptr<float>(), 0, 8 * sizeof(float));
  const float identity[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  std::memcpy(c.r_main_aux.ptr<float>(), identity, sizeof(identity));
  float* t = c.t_main_aux.ptr<float>();
  t[0] = -m.BASELINE_X;
  t[1] = -m.BASELINE_Y;
  t[2] = -m.BASELINE_Z;
  c.rotation = 0;
  c.module_params = m;
  c.module_params.MODULE_SUPPLIER_ID = 255;
  c.control_params.after_sales = 0;
  c.quality[2] = 0.1f;
  c.quality[3] = 0.1f;
  c.checksum = 1;
  std::memcpy(c.version_tag, "0x000000", CCaliParams::kVersionTagBytes);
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
