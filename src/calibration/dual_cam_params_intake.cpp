// zq::DualCamParams: calibration intake (calibration file, packed record,
// other makers' formats, the calibration plug-in).
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "base/logging.h"
#include "calibration/cali_params.h"
#include "calibration/calib_io.h"
#include "calibration/calib_plugin_api.h"
#include "calibration/dual_cam_params.h"
#include "calibration/transform.h"

namespace zq {
namespace {

// Turns calibration bytes or the calibration file into a CCaliParams, and writes or packs one
// back. The methods check arguments, choose the converter and correct the rotation, while
// Transform does the conversions and CalibIO the file access. File reads and packed-record parses
// end by storing values in the holder; ConvertCalibData leaves those values alone. The plug-in
// handle and name are shared state, set by the first plug-in conversion or an explicit load and
// reused by later conversions.
constexpr char kTag[] = "NDCamera";

// Calibration data formats of RECT_CALIB_DATA_MODE.
constexpr int kFormatZeft = 2;
constexpr int kFormatRaxo = 3;
constexpr int kFormatCustomer = 4;
constexpr int kFormatPlugin = 5;

// The packed record out of the caller's bytes; false for fewer than 419.
bool CopyPackedRecord(const char* data, int size, OursCaliData* record) {
  // The cast keeps the comparison signed, so a negative size is refused too. A longer buffer
  // passes: of 500 bytes, the first 419 are copied.
  if (data == nullptr || size < static_cast<int>(OursCaliData::kSize)) {
    ZQ_LOGE(kTag, "<cvt> calib data size(%d) less than %d", size,
            static_cast<int>(OursCaliData::kSize));
    return false;
  }
  std::memcpy(record->bytes, data, OursCaliData::kSize);
  return true;
}

}  // namespace

bool DualCamParams::IsCalibFileEnabled() { return GetCalibSaveToFile() > 0; }

// Matches the four values exactly, without wrapping: 360 and -90 both become 0. The record must
// not be null.
bool DualCamParams::NormalizeCalibRotation(CCaliParams* calibration) {
  const int r = calibration->rotation;
  if (r == 0 || r == 90 || r == 180 || r == 270) return false;
  ZQ_LOGW(kTag, "WARNING: invalid calib rotation(%d), use 0.", r);
  calibration->rotation = 0;
  return true;
}

// True does not prove that `calibration` was filled: the disabled case returns before the null
// check and leaves the record untouched. A caller that needs data has to test IsCalibFileEnabled
// as well.
bool DualCamParams::LoadCalibFile(CCaliParams* calibration) {
  if (!IsCalibFileEnabled()) {
    ZQ_LOGD(kTag, "Do not read calib data from local file according to config");
    return true;
  }
  if (calibration == nullptr) {
    ZQ_LOGE(kTag, "ERROR: null calib parms obj.");
    return false;
  }
  if (calib_path_.empty()) {
    ZQ_LOGW(kTag, "<load> Calib path is null");
    return false;
  }
  ZQ_LOGD(kTag, "Calib path: %s", calib_path_.c_str());
  if (!CalibIO::ReadCaliFile(calibration, calib_path_.c_str(), 0)) return false;
  // Must come before TakeCalibrationIn, which remembers the rotation; in the other order the
  // holder would keep the rejected value while the caller's record says 0.
  NormalizeCalibRotation(calibration);
  TakeCalibrationIn(*calibration);
  return true;
}

// Unlike LoadCalibFile, the disabled case gives false, so false alone does not mean that a write
// was tried and failed.
bool DualCamParams::SaveCalibFile(const CCaliParams* calibration) {
  if (!IsCalibFileEnabled()) {
    ZQ_LOGD(kTag, "Do not write calib data to local file according to config");
    return false;
  }
  if (calib_path_.empty()) {
    ZQ_LOGE(kTag, "Calib path is null");
    return false;
  }
  return CalibIO::WriteCaliFile(calibration, calib_path_.c_str(), 0);
}

// The holder takes the values in only after the copy and the conversion have both succeeded, so a
// refused record leaves the earlier ones in place.
bool DualCamParams::ParseCaliData(const char* data, int size, CCaliParams* calibration) {
  OursCaliData record;
  if (!CopyPackedRecord(data, size, &record)) return false;
  if (!Transform::CvtOursToCCaliParams(&record, calibration, false)) return false;
  NormalizeCalibRotation(calibration);
  TakeCalibrationIn(*calibration);
  return true;
}

bool DualCamParams::ConvertCalibData(const char* data, int size, int format,
                                     const ModuleParams* moduleParams,
                                     const CaliExtractParams* extract, CCaliParams* calibration) {
  if (data == nullptr || size < 1) {
    ZQ_LOGE(kTag, "<cvt> Calib data is nullptr");
    return false;
  }
  if (calibration == nullptr) {
    ZQ_LOGE(kTag, "<cvt> Calib object is nullptr");
    return false;
  }
  bool ok = false;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
  switch (format) {
    case kFormatZeft:
      ok = Transform::CvtZeftToCCaliParams(bytes, size, calibration);
      break;
    case kFormatRaxo:
      if (moduleParams == nullptr) {
        ZQ_LOGE(kTag, "<cvt> Calib object is nullptr");
        return false;
      }
      ok = Transform::CvtRaxoToCCaliParams(bytes, size, moduleParams, calibration);
      break;
    case kFormatCustomer:
      // No module check here as in the neighbouring cases, because ConvertCustomerData makes its
      // own.
      ok = ConvertCustomerData(bytes, size, moduleParams, extract, calibration);
      break;
    case kFormatPlugin:
      if (moduleParams == nullptr) {
        ZQ_LOGE(kTag, "<cvt> CamParams object is nullptr");
        return false;
      }
      ok = RunCalibPlugin(data, size, moduleParams, calibration);
      break;
    // An unknown format is not an error in itself: 0, 1, 7 or a negative number is read as a
    // packed record and fails only if that copy or conversion fails.
    default: {
      OursCaliData record;
      if (!CopyPackedRecord(data, size, &record)) return false;
      ok = Transform::CvtOursToCCaliParams(&record, calibration, false);
      break;
    }
  }
  // Skipped on failure, when the record may hold a partial plug-in result that the caller must not
  // use.
  if (ok) NormalizeCalibRotation(calibration);
  return ok;
}

// Extraction fills the scratch record and the conversion then reworks it, so the order is fixed.
// Because scratch starts as a copy of the caller's record, whatever neither step sets keeps the
// caller's value. `calibration` is dereferenced at once; ConvertCalibData has already checked it.
bool DualCamParams::ConvertCustomerData(const uint8_t* data, int size,
                                        const ModuleParams* moduleParams,
                                        const CaliExtractParams* extract,
                                        CCaliParams* calibration) {
  if (moduleParams == nullptr) {
    ZQ_LOGE(kTag, "<cvt> Calib object is nullptr");
    return false;
  }
  // Both steps work on a copy (they replace matrices, never write into the
  // shared ones), which becomes the record only when both succeed.
  CCaliParams scratch(*calibration);
  // Without the extraction settings nothing tells where the blocks are.
  if (extract == nullptr ||
      !Transform::ExtractCustomerCaliData(data, size, moduleParams, extract->main_addr_offset,
                                          extract->aux_addr_offset, extract->extrinsic_addr_offset,
                                          &scratch)) {
    ZQ_LOGE(kTag, "<cvt> Extract cali data fail!");
    return false;
  }
  // The conversion exchanges the two size pairs with the cameras: copies.
  int32_t mainSize[2] = {extract->main_size[0], extract->main_size[1]};
  int32_t auxSize[2] = {extract->aux_size[0], extract->aux_size[1]};
  if (!Transform::CvtCustomerToCCaliParams(moduleParams, mainSize, auxSize, &scratch,
                                           extract->main_crop_size, extract->aux_crop_size,
                                           extract->exchange_origin_center)) {
    ZQ_LOGE(kTag, "<cvt> cvt oem cali data to ours fail!");
    return false;
  }
  *calibration = scratch;
  return true;
}

bool DualCamParams::CvtModuleToCCaliParams(const ModuleParams* moduleParams,
                                           CCaliParams* calibration) {
  if (moduleParams == nullptr) {
    ZQ_LOGE(kTag, "<cvt> camPara is nullptr");
    return false;
  }
  if (calibration == nullptr) {
    ZQ_LOGE(kTag, "<cvt> Calib object is nullptr");
    return false;
  }
  return Transform::CvtModuleToCCaliParams(moduleParams, calibration);
}

// Only `out` is checked at this level; the two inputs go on as given.
bool DualCamParams::CombineCalibData(const CCaliParams* first, const CCaliParams* second,
                                     CCaliParams* out, int combineType, int rotationFirst,
                                     int rotationSecond) {
  if (out == nullptr) {
    ZQ_LOGE(kTag, "<cvt> Calib object is nullptr");
    return false;
  }
  return Transform::CombineCCaliParams(first, second, out, combineType, rotationFirst,
                                       rotationSecond);
}

bool DualCamParams::RunCalibPlugin(const char* data, int size, const ModuleParams* moduleParams,
                                   CCaliParams* calibration) {
  // A library already open is used whatever its name, so an earlier LoadCalibPlugin call decides
  // which plug-in runs; the default name is only for when none is open.
  if (plugin_handle_ == nullptr && !LoadCalibPlugin(kCalibPluginName)) {
    ZQ_LOGE(kTag, "<cvt> init calib plugin handle fail!");
    return false;
  }
  // Looked up on every call, so no function pointer outlives an unload or a change of library.
  auto getApis = reinterpret_cast<CalibPluginGetApis>(dlsym(plugin_handle_, kCalibPluginEntry));
  // Zeroed first, so an entry the library leaves unfilled is seen as null in the test below.
  CalibPluginApi api{};
  // A table with a missing entry is as unusable as no table.
  if (getApis == nullptr || !getApis(&api, kCalibPluginTableSize, kCalibPluginVersion) ||
      api.create == nullptr || api.release == nullptr || api.convert == nullptr) {
    std::printf("ERROR: failed for dynamic get api\n");
    std::fflush(stdout);
    return false;
  }
  void* handle = nullptr;
  api.create(&handle);
  CalibPluginInput input{};
  input.data = reinterpret_cast<const uint8_t*>(data);
  input.size = size;
  input.module = moduleParams;
  // The structures cross the library boundary as plain pointers with their sizes, so host and
  // plug-in must agree on the layout of ModuleParams and CCaliParams.
  input.module_size = static_cast<int32_t>(sizeof(ModuleParams));
  CalibPluginOutput output{};
  // The plug-in writes straight into the caller's record, with no scratch copy as in
  // ConvertCustomerData.
  output.calibration = calibration;
  output.calibration_size = static_cast<int32_t>(sizeof(CCaliParams));
  const bool ok = api.convert(&handle, &input, &output);
  if (!ok) ZQ_LOGE(kTag, "<cvt> cvt oem cali data to ours fail!");
  // Reached after a failed conversion too, which is why the result waits in `ok`; returning early
  // would leave the handle unreleased.
  api.release(&handle);
  return ok;
}

bool DualCamParams::PackCaliData(const CCaliParams* calibration, OursCaliData* record) {
  return Transform::CvtCCaliParamsToOurs(calibration, record, false);
}

bool DualCamParams::CheckCaliChecksum(const OursCaliData* record) {
  return CalibIO::CheckCaliChecksum(record);
}

// The old library is closed before the new one is opened, so a failed dlopen leaves none open and
// the next plug-in conversion tries kCalibPluginName.
bool DualCamParams::LoadCalibPlugin(const char* fileName) {
  if (fileName == nullptr) {
    ZQ_LOGE(kTag, "ERROR: input calib plugin name is null");
    return false;
  }
  // Compares the text only: the same library given by another path is closed and opened again.
  if (plugin_handle_ != nullptr && plugin_name_ == fileName) return true;
  UnloadCalibPlugin();
  void* handle = dlopen(fileName, RTLD_LAZY);
  if (handle == nullptr) {
    ZQ_LOGE(kTag, "ERROR: dlopen fail for library: %s", fileName);
    return false;
  }
  // Handle and name change together, here and in UnloadCalibPlugin, so the name is empty exactly
  // when no library is open.
  plugin_handle_ = handle;
  plugin_name_ = fileName;
  return true;
}

// Does nothing harmful when repeated, since dlclose is called only for an open handle. Code
// pointers obtained from the library must not be used afterwards.
void DualCamParams::UnloadCalibPlugin() {
  if (plugin_handle_ != nullptr) dlclose(plugin_handle_);
  plugin_handle_ = nullptr;
  plugin_name_.clear();
}

}  // namespace zq
