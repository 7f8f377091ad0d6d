// libFuzzer target: one configuration document, as any text, through every
// reader of the configuration documents.
//
// The input is the document text. It goes
//   - to zq::JsonParser directly: comment blanking, parse, every getter on
//     every member of the tree, and the printed tree parsed again;
//   - into one packed configuration buffer (a plain entry under each of the
//     three document types), decoded by MecpHelper as a caller's buffer would
//     be, and from there to fresh readers: RtConfig, the preview parameters
//     (zq::rtdofparams::KestrinPreviewParams) and the camera-module holder
//     (zq::DualCamParams), with every section reader each has. For a text of
//     odd length the camera-module holder has first taken in a four-board
//     calibration, whose values its readers then use.
//
// Checks: comment blanking only turns bytes into spaces (it is not
// idempotent: in "*/**///" the slash of a stray "*/" also opens a block
// comment, so the stray closer is met the first time only); a document the
// parser refuses fails every reader (the real-time one takes its built-in
// document for an empty entry); a reader that answers false leaves the
// caller's record exactly as it was; the ratio reader hands out positive
// rectified ratios; the module orientation is -1 to 3.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calibration/cali_params.h"
#include "calibration/calib_board_params.h"
#include "calibration/calib_control_params.h"
#include "calibration/dual_cam_params.h"
#include "calibration/golden_params.h"
#include "calibration/module_params.h"
#include "calibration/packed_record_builder.h"
#include "calibration/ratio_params.h"
#include "calibration/rectify_params.h"
#include "config/algo_config.h"
#include "config/json_parser.h"
#include "config/mecp_buffer.h"
#include "config/mecp_helper.h"
#include "config/rt_config.h"
#include "config/vur_config.h"
#include "engines/engine_params.h"
#include "engines/engine_records.h"
#include "engines/kestrin_preview_params.h"
#include "fuzz_support.h"
#include "support/mecp_writer.h"

namespace {

using zqfuzz::Check;

// The bytes of a plain record, to tell whether a reader wrote into it.
template <typename T>
std::vector<uint8_t> BytesOf(const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(p, p + sizeof(T));
}

// The plain fields from `first` to `last` of a record that also holds strings.
template <typename F, typename L>
std::vector<uint8_t> RangeOf(const F& first, const L& last) {
  const auto* from = reinterpret_cast<const uint8_t*>(&first);
  const auto* to = reinterpret_cast<const uint8_t*>(&last) + sizeof(L);
  return std::vector<uint8_t>(from, to);
}

std::vector<uint8_t> PlainPart(const zq::ModuleParams& m) {
  std::vector<uint8_t> bytes = RangeOf(m.MODULE_DIRCTION, m.BASELINE_Z);
  bytes.push_back(m.MODULE_SUPPLIER_ID);
  bytes.insert(bytes.end(), m.MODULE_NAME.begin(), m.MODULE_NAME.end());
  return bytes;
}

std::vector<uint8_t> PlainPart(const zq::RatioParams& r) {
  std::vector<uint8_t> bytes = RangeOf(r.ratio, r.DEPTH_DIVISOR_HEI);
  bytes.insert(bytes.end(), r.name.begin(), r.name.end());
  return bytes;
}

std::vector<uint8_t> PlainPart(const zq::RectifyParams& r) {
  std::vector<uint8_t> bytes = RangeOf(r.RECT_RECTIFY_MODE, r.spare_flag);
  bytes.insert(bytes.end(), r.VERSION_NAME.begin(), r.VERSION_NAME.end());
  return bytes;
}

// ---- The parser on its own ---------------------------------------------------------

// Every getter on every member below `item`; at most `budget` members.
void Walk(const zq::JsonParser& parser, const cJSON* item, int depth, int* budget) {
  for (const cJSON* child = item->child; child != nullptr && *budget > 0; child = child->next) {
    --*budget;
    if (child->string != nullptr) {
      const char* name = child->string;
      // The lookup ignores case and finds the first member of the name.
      Check(parser.GetObject(item, name) != nullptr);
      parser.GetInt(item, name);
      parser.GetBool(item, name);
      parser.GetDouble(item, name);
      const char* text = parser.GetString(item, name);
      Check(text == nullptr || cJSON_IsString(parser.GetObject(item, name)));
      if (depth == 0) {
        Check(parser.GetObject(name) != nullptr);
        parser.GetInt(name);
        parser.GetBool(name);
        parser.GetDouble(name);
        parser.GetString(name);
      }
    }
    if (depth < 64) Walk(parser, child, depth + 1, budget);
  }
}

// True when the text parses; checks the blanking and the printed tree.
bool ParseAlone(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  const size_t length = std::strlen(text.data());
  std::vector<char> blanked = text;
  zq::JsonParser::BlankComments(blanked.data());
  Check(std::strlen(blanked.data()) == length);
  for (size_t i = 0; i < text.size(); ++i) {
    Check(blanked[i] == text[i] || (i < length && blanked[i] == ' '));
  }

  zq::JsonParser parser;
  const bool parsed = parser.Parse(text.data());
  Check(parsed == !parser.IsEmpty());
  Check(text == blanked);  // Parse blanks in place
  if (!parsed) return false;
  Check(parser.GetObject(static_cast<const char*>(nullptr)) == nullptr);
  char* printed = parser.Print();
  Check(printed != nullptr);
  zq::JsonParser again;
  Check(again.Parse(printed));
  std::free(printed);
  // The reader hands out no root: walk a tree of the same (blanked) text, with
  // the reader's getters on its members and on its own root.
  cJSON* tree = cJSON_Parse(text.data());
  Check(tree != nullptr);
  int budget = 4000;
  Walk(parser, tree, 0, &budget);
  cJSON_Delete(tree);
  return true;
}

// ---- The readers ----------------------------------------------------------------------

// A calibration of board type 4, rotated a quarter turn, with crops of its own.
const CCaliParams& FourBoardCalibration() {
  static const CCaliParams* c = [] {
    auto* made = new CCaliParams(zqtest::DistinctCaliParams(4));
    made->rotation = 90;
    made->control_params.CALIB_CROP_FLAG = 1;
    made->control_params.CROP_IMG_WID_MAIN = 3001;
    made->control_params.CROP_IMG_HEI_MAIN = 3999;
    made->control_params.CROP_IMG_WID_AUX = 1201;
    made->control_params.CROP_IMG_HEI_AUX = 1599;
    return made;
  }();
  return *c;
}

// `held`: the buffer holds a real-time entry (an empty text is no entry, and
// the reader then takes its built-in document).
void ReadRealtime(bool parsed, bool held) {
  RtConfig config;  // parses the buffer's real-time entry
  VurConfig vur;
  vur.RTDOF_VERSION = 0x5A5A;
  AlgoConfig algo;
  algo.BLUR_VERSION = 0x5A5A;
  const std::vector<uint8_t> vurBefore = BytesOf(vur);
  const std::vector<uint8_t> algoBefore = BytesOf(algo);
  const bool gotVur = config.GetVurConfig(&vur, "default");
  const bool gotAlgo = config.GetAlgoConfig(&algo, nullptr);
  // The construction's load parsed; the copies keep what it holds.
  Check(gotVur == (parsed || !held) && gotAlgo == gotVur);
  if (!gotVur) Check(BytesOf(vur) == vurBefore);
  if (!gotAlgo) Check(BytesOf(algo) == algoBefore);
  Check(!config.GetVurConfig(nullptr, "default"));
}

void ReadPreview(bool parsed) {
  zq::rtdofparams::KestrinPreviewParams params;  // parses the buffer's preview entry
  for (const char* name : {static_cast<const char*>(nullptr), "S5K3L6XX03_GC2375H"}) {
    NNDepthInitParams init;
    init.qcom_perf_level = 0x5A5A;
    const std::vector<uint8_t> initBefore = BytesOf(init);
    const bool gotInit = params.GetDepthInitParams(&init, name);
    if (!gotInit) Check(BytesOf(init) == initBefore);
    if (!parsed) Check(!gotInit);

    NNDepthRuntimeParams runtime;
    const std::vector<uint8_t> runtimeBefore = BytesOf(runtime);
    if (!params.GetDepthRuntimeParams(&runtime)) Check(BytesOf(runtime) == runtimeBefore);
    Check(gotInit == params.GetDepthRuntimeParams(&runtime));

    for (const char* ratio : {"default", "0.5625"}) {
      zq::KRTBokehInitParams bokeh;
      bokeh.max_blur_size = 0x5A5A;
      const std::vector<uint8_t> bokehBefore = BytesOf(bokeh);
      const bool gotBokeh = params.GetBlurInitParams(&bokeh, name, ratio);
      if (!gotBokeh) Check(BytesOf(bokeh) == bokehBefore);
      if (!parsed) Check(!gotBokeh);
    }
  }
}

// `fourBoard`: a four-board calibration has been taken in, so the module,
// golden and ratio readers take the calibration's values.
void ReadCamera(bool parsed, bool fourBoard) {
  zq::DualCamParams holder;  // parses the buffer's camera-module entry
  holder.ParseCalibSettings();
  if (fourBoard) holder.TakeCalibrationIn(FourBoardCalibration());
  Check(zq::DualCamParams::GetCalibSaveToFile() >= 0);

  zq::ModuleParams module;
  module.MODULE_NAME = "before";
  const std::vector<uint8_t> moduleBefore = PlainPart(module);
  const bool gotModule = holder.GetModuleParams(&module, nullptr);
  if (!gotModule) Check(PlainPart(module) == moduleBefore);
  if (!parsed) Check(!gotModule || fourBoard);

  zq::GoldenParams golden;
  golden.GOLDEN_MAIN_FX = 12345.0f;
  const std::vector<uint8_t> goldenBefore = BytesOf(golden);
  if (!holder.GetGoldenParams(&golden, "default")) Check(BytesOf(golden) == goldenBefore);

  zq::CalibBoardParams board;
  board.BOARD_TYPE = 0x5A5A;
  const std::vector<uint8_t> boardBefore = BytesOf(board);
  if (!holder.GetCalibBoardParams(&board, nullptr)) Check(BytesOf(board) == boardBefore);

  zq::CalibControlParams control;
  control.after_sales = 7;
  const std::vector<uint8_t> controlBefore = BytesOf(control);
  if (!holder.GetCalibControlParams(&control, nullptr)) Check(BytesOf(control) == controlBefore);

  for (int algo : {0, 1, 2}) {
    zq::RectifyParams rectify;
    rectify.VERSION_NAME = "before";
    const std::vector<uint8_t> rectifyBefore = PlainPart(rectify);
    if (!holder.GetRectifyParams(&rectify, nullptr, algo)) {
      Check(PlainPart(rectify) == rectifyBefore);
    }
    for (const char* key : {static_cast<const char*>(nullptr), algo == 2 ? "1.0000" : "0.5625"}) {
      zq::RatioParams ratio;
      ratio.name = "before";
      const std::vector<uint8_t> ratioBefore = PlainPart(ratio);
      if (holder.GetRatioParams(&ratio, nullptr, key, algo)) {
        Check(ratio.RECT_IMG_WID_RATIO > 0.0f && ratio.RECT_IMG_HEI_RATIO > 0.0f);
        Check(holder.GetRectRatio().width > 0.0f && holder.GetRectRatio().height > 0.0f);
      } else {
        Check(PlainPart(ratio) == ratioBefore);
      }
    }
  }

  holder.GetFocalScaleMatrix();
  holder.GetLeftImageSize();
  holder.GetRightImageSize();
  const int orientation = holder.GetModuleOrientation();
  Check(orientation >= -1 && orientation <= 3);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zqfuzz::LogEverything();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool parsed = ParseAlone(data, size);

  const std::string text(reinterpret_cast<const char*>(data), size);
  zqtest::MecpWriter writer;
  writer.AddEntry(writer.AddSection(zqtest::MecpWriter::TypeCode(6), 0x0600), "rt_vur_config",
                  text);
  writer.AddEntry(writer.AddSection(zqtest::MecpWriter::TypeCode(18), 0x0600), "preview_params",
                  text);
  writer.AddEntry(writer.AddSection(zqtest::MecpWriter::TypeCode(0), 0x0600),
                  "s0_S5K3L6XX03_GC2375H_v2", text);
  const std::vector<uint8_t> bytes = writer.Build();
  const MecpBuffer buffer{bytes.data(), static_cast<int32_t>(bytes.size())};
  MecpHelper& mecp = MecpHelper::Instance();
  Check(mecp.SetData(&buffer));

  ReadRealtime(parsed, size > 0);
  ReadPreview(parsed);
  // Texts of odd length: with a four-board calibration taken in.
  ReadCamera(parsed, size % 2 == 1);
  mecp.Reset();
  return 0;
}
