// zq::DualCamParams: the process-wide holder of the camera-module parameter
// document, one JSON document per camera module. The document comes from the
// packed configuration buffer when one was decoded (a document is loaded
// again after every successful decode), else from the built-in wrapper
// registered under the tag "sdk_camera_params".
//
// The pivot managers read their module, golden, ratio and rectification
// records through the section readers below whenever the parameters are
// reloaded. A four-board calibration taken in (BOARD_TYPE 4) makes the
// module, golden and ratio readers use the calibration's own values.
//
// Calibration intake: the caller's calibration bytes (the system's packed
// record, another maker's format or a format of the calibration plug-in) or
// the calibration file become a CCaliParams; a file read or packed-record
// parse also takes the calibration in (module, control, board-type and
// rotation values). The plug-in library is opened on its first use and kept
// open until UnloadCalibPlugin or the holder's destruction.
//
// Thread-safety: document loads are serialised by mutex_; the section readers
// and the calibration intake work on the holder unlocked and rely on their
// callers being serialised (the pipeline's API lock). Messages go to the log
// under the tag "NDCamera".
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "calibration/cali_extract_params.h"
#include "calibration/calib_board_params.h"
#include "calibration/calib_control_params.h"
#include "calibration/golden_params.h"
#include "calibration/module_params.h"
#include "calibration/ours_cali_data.h"
#include "calibration/ratio_params.h"
#include "calibration/rectify_params.h"

struct cJSON;
class CCaliParams;

namespace zq {

class JsonParser;

class DualCamParams {
 public:
  // Document name used for a null module name and for "default".
  static constexpr char kDefaultConfigName[] = "camera_params_v2";
  // Ratio key used when none is given, and the fall-back entry of the map.
  static constexpr char kDefaultRatioKey[] = "0.7500";
  static constexpr char kAutoRatioName[] = "Auto_Ratio";

  // The process-wide holder, created on first use.
  static DualCamParams& GetInstance();

  // Loads the default document and reads its calibration settings. Public
  // for tests, which build holders of their own.
  DualCamParams();
  virtual ~DualCamParams();
  DualCamParams(const DualCamParams&) = delete;
  DualCamParams& operator=(const DualCamParams&) = delete;

  // ---- Document loading ----------------------------------------------------

  // "camera_params_v2" for a null name or "default", else the name itself.
  static std::string ResolveConfigName(const char* moduleName);
  // Makes sure that the named document is held.
  bool LoadConfig(const std::string& docName);
  // The text of the named document from the packed buffer (first entry of the
  // module type when no entry has that label) or from the built-in wrapper
  // (its default entry when no entry has that name). False when none exists.
  static bool GetModuleConfigText(const std::string& docName, std::string* text);
  // Parses a caller's document text into the holder; while such a text is
  // held, loads are skipped.
  bool LoadConfigText(const char* text);
  // Reads CALIB_SAVE_TO_FILE and CALIB_DUALCAM_DATA_PATH from the document.
  void ParseCalibSettings();

  // ---- Section readers -------------------------------------------------------

  bool GetModuleParams(ModuleParams* params, const char* moduleName);
  bool GetGoldenParams(GoldenParams* params, const char* moduleName);
  bool GetCalibBoardParams(CalibBoardParams* params, const char* moduleName);
  bool GetCalibControlParams(CalibControlParams* params, const char* moduleName);
  // Algorithm type 0 "DOF_Rectify", 1 "RTDOF_Rectify" (others: warning, 0).
  bool GetRectifyParams(RectifyParams* params, const char* moduleName, int algoType);
  // Algorithm type 0 "DOF_Rectify", 1 "RTDOF_Rectify", 2 "SAT_Rectify".
  // `ratioKey` is FormatImageRatio of the frame, or null ("0.7500").
  bool GetRatioParams(RatioParams* params, const char* moduleName, const char* ratioKey,
                      int algoType);

  // Crop-entry name that the ratio map of `rectifyParams` ("Rectify_Params")
  // gives for the key (null and "default" read as "0.7500"); null when absent.
  const char* FindRatioEntry(const char* ratioKey, const cJSON* rectifyParams) const;
  // A crop of ratio r (short side / long side) fitted into the size.
  static cv::Size FitSizeToRatio(cv::Size size, double ratio);

  // ---- Module helpers ----------------------------------------------------------

  // Module name of the built-in entry "s<id>_<name>_v2" of that id; empty
  // when none matches.
  std::string GetModuleName(uint8_t moduleId);
  static bool MatchModuleId(int moduleId, std::string* name);
  // The matching rule over a list of entry names.
  static bool MatchModuleName(int moduleId, const std::vector<std::string>& entryNames,
                              std::string* name);
  // Ratio key of a frame size: "%.4f" of short / long side (4000 x 3000 gives
  // "0.7500"); empty for a side below 1.
  static std::string FormatImageRatio(int width, int height);

  // ---- Holder values -------------------------------------------------------------

  cv::Size GetRectSize() const { return rect_size_; }
  cv::Size2f GetRectRatio() const { return rect_ratio_; }
  int GetModuleDirection() const { return module_direction_; }
  const std::string& GetCalibPath() const { return calib_path_; }
  const std::string& GetDocName() const { return doc_name_; }
  void ResetRectInfo();

  // The process-wide CALIB_SAVE_TO_FILE value (0 or above).
  static int GetCalibSaveToFile();

  // Remembers the module, control, board-type and rotation values of a
  // calibration taken in (after a successful file read or packed-record parse).
  void TakeCalibrationIn(const CCaliParams& calibration);

  // ---- Calibration intake ----------------------------------------------------------

  // File name of the calibration plug-in library.
  static constexpr char kCalibPluginName[] = "libzyr_dc_plugin_kovani_v2.so";

  // True when the CALIB_SAVE_TO_FILE value is above 0.
  static bool IsCalibFileEnabled();
  // Reads the calibration file into `calibration` and takes it in; true
  // without reading anything while the file is disabled.
  bool LoadCalibFile(CCaliParams* calibration);
  // Writes `calibration` to the calibration file; false while it is disabled.
  bool SaveCalibFile(const CCaliParams* calibration);
  // The system's packed record (at least 419 bytes) into `calibration`, which
  // is then taken in.
  bool ParseCaliData(const char* data, int size, CCaliParams* calibration);
  // Bytes of calibration data format `format` into `calibration` (nothing is
  // taken in): 2 ZEFT, 3 RAXO (needs `moduleParams`), 4 customer offset
  // table (needs `moduleParams` and `extract`), 5 the plug-in (needs
  // `moduleParams`), any other value the packed record. The converters of
  // formats 2 to 4 refuse bad bytes before writing; the plug-in may leave
  // `calibration` partly written when it fails.
  bool ConvertCalibData(const char* data, int size, int format, const ModuleParams* moduleParams,
                        const CaliExtractParams* extract, CCaliParams* calibration);
  // The nominal calibration of a module record (no measured data).
  static bool CvtModuleToCCaliParams(const ModuleParams* moduleParams, CCaliParams* calibration);
  // Two calibrations sharing a camera into the calibration of the other two
  // (see Transform::CombineCCaliParams).
  static bool CombineCalibData(const CCaliParams* first, const CCaliParams* second,
                               CCaliParams* out, int combineType, int rotationFirst,
                               int rotationSecond);
  // `calibration` as a packed record tagged "1x201911".
  static bool PackCaliData(const CCaliParams* calibration, OursCaliData* record);
  static int GetCaliDataSize() { return static_cast<int>(OursCaliData::kSize); }
  // Whether the record's stored checksum matches its data block.
  static bool CheckCaliChecksum(const OursCaliData* record);
  // Opens the plug-in library (lazy binding); the name already open answers
  // true without reopening, another name closes the open library first.
  bool LoadCalibPlugin(const char* fileName);
  void UnloadCalibPlugin();
  // The name of the open plug-in library, empty when none is open.
  const std::string& GetCalibPluginName() const { return plugin_name_; }

  // Rotations other than 0, 90, 180 and 270 are replaced by 0 with a
  // warning; true when the record was changed.
  static bool NormalizeCalibRotation(CCaliParams* calibration);

  // ---- Readers of the document held (they load nothing) -----------------------

  // diag(a/b, a/b, 1) from FOCUS_L, CCD_L, IMG_R_WID, IMG_L_WID, FOCUS_R,
  // CCD_R; empty without a document.
  cv::Mat GetFocalScaleMatrix() const;
  cv::Size GetLeftImageSize() const;
  cv::Size GetRightImageSize() const;
  // 0..3 from MODULE_DIRCTION and the main image's orientation; -1 without a
  // document or for another direction.
  int GetModuleOrientation() const;

  // Drops the document and resets the rectification and calibration
  // settings; a caller's text, the calibration taken in and the plug-in stay.
  void Reset();

 private:
  bool HasDocument() const;
  void ReadCalibSettings(const cJSON* calibParams);
  // The preamble of the section readers: resolves the module name into
  // `name` and makes sure its document is held; false, with a warning, when
  // it cannot be loaded.
  bool LoadModuleDocument(const char* moduleName, std::string* name);
  // LoadModuleDocument, then the document's top-level object `section`; null,
  // with the warning text `missing`, when the document or the section is
  // absent.
  const cJSON* LoadSection(const char* moduleName, const char* section, const char* missing);
  bool LoadRectifySection(const char* moduleName, int algoType, bool allowSat,
                          const cJSON** rectifyParams, const cJSON** algoSection);
  void ReadCropObject(RatioParams* params, const cJSON* crop);
  bool RunCalibPlugin(const char* data, int size, const ModuleParams* moduleParams,
                      CCaliParams* calibration);
  // Format 4: extraction of the blocks, then the conversion to the system's
  // conventions.
  static bool ConvertCustomerData(const uint8_t* data, int size, const ModuleParams* moduleParams,
                                  const CaliExtractParams* extract, CCaliParams* calibration);

  std::shared_ptr<JsonParser> parser_;
  std::string doc_name_;
  std::string calib_path_;
  std::mutex mutex_;  // serialises document loads
  // MecpHelper generation of the buffer the document came from; 0 while it
  // came from no buffer.
  uint64_t mecp_generation_ = 0;
  std::atomic<bool> text_loaded_{false};
  cv::Size rect_size_{0, 0};
  cv::Size2f rect_ratio_{1.0f, 1.0f};
  int32_t module_direction_ = 0;
  int32_t board_type_ = 1;
  int32_t rotation_ = 0;
  ModuleParams module_params_;
  CalibControlParams control_params_;
  void* plugin_handle_ = nullptr;
  std::string plugin_name_;
};

}  // namespace zq
