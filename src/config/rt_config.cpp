/*
 * Loads a named JSON document and turns its two sections into plain records that callers receive
 * as copies. A load passes through reload_, which is given a callback that fills text_ from the
 * packed buffer or the built-in registry; after a fresh parse both records are refilled from
 * parser_. Public methods take mutex_ and then call the Locked variants. The mutex is not
 * recursive, so a Locked method must never call back into a public one.
 */
#include "config/rt_config.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <new>

#include "base/logging.h"
#include "config/json_parser.h"
#include "config/local_config_wrapper.h"
#include "config/mecp_format.h"
#include "config/mecp_helper.h"
#include "config/wrapper_registry.h"

namespace {

constexpr char kTag[] = "RtConfig";
constexpr char kDefaultName[] = "rt_vur_config";

// "default" and null stand for the default document.
bool IsDefaultName(const char* name) {
  return name == nullptr || std::strcmp(name, "default") == 0;
}

const char* DocumentName(const char* name) { return IsDefaultName(name) ? kDefaultName : name; }

const char* Printable(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace

// Load locks mutex_ and writes the records, which works here because every member is constructed
// before the body runs.
RtConfig::RtConfig() : reload_(kTag, "name") { Load(kDefaultName); }

RtConfig::~RtConfig() = default;

RtConfig& RtConfig::Instance() {
  static RtConfig config;
  return config;
}

bool RtConfig::Load(const char* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return LoadLocked(DocumentName(name));
}

template <typename Record>
bool RtConfig::CopyRecord(Record* out, const Record& held, const char* kind, const char* name) {
  // Checked before any loading, so a null target leaves the held document and records as they
  // were.
  if (out == nullptr) {
    ZQ_LOGE(kTag, "ERROR: null %s config obj.", kind);
    return false;
  }
  if (IsDefaultName(name)) ZQ_LOGD(kTag, "Load default(%s) config", kDefaultName);
  const char* document = DocumentName(name);
  // Held from the load until the copy is finished; otherwise another thread could load a different
  // document in between and the caller would get that one's values, or a half-written record.
  std::lock_guard<std::mutex> lock(mutex_);
  // On failure the caller's record is left untouched, so it keeps whatever defaults the caller put
  // there.
  if (!LoadLocked(document)) {
    ZQ_LOGW(kTag, "WARNING: find name(%s) config failure", document);
    return false;
  }
  *out = held;
  return true;
}

bool RtConfig::GetVurConfig(VurConfig* config, const char* name) {
  return CopyRecord(config, vur_config_, "vur", name);
}

bool RtConfig::GetAlgoConfig(AlgoConfig* config, const char* name) {
  return CopyRecord(config, algo_config_, "algo", name);
}

void RtConfig::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  reload_.Reset();
  // Until the next load, the public Parse methods find no document and answer false.
  parser_.reset();
  text_.clear();
}

// Fetches the text without parsing it, so the records do not change. The lock ends on return, so a
// load or Reset on another thread can invalidate the pointer while the caller still reads it.
const char* RtConfig::GetLocalConfigText(const char* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return LocalConfigTextLocked(DocumentName(name));
}

bool RtConfig::ParseVurConfig() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ParseVurConfigLocked();
}

bool RtConfig::ParseAlgoConfig() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ParseAlgoConfigLocked();
}

bool RtConfig::LoadLocked(const char* name) {
  using Result = zq::internal::DocumentReload::Result;
  try {
    // Answers only whether a text was found; the text itself is left in text_.
    const auto fetch = [&] { return LocalConfigTextLocked(name) != nullptr; };
    const Result result = reload_.Load(parser_, name, text_, fetch);
    // A kept document counts as success and the records stay as they are; any other result short
    // of a parse is a failure.
    if (result != Result::kParsed) return result == Result::kKept;
    ZQ_LOGD(kTag, "Init json parser done: name '%s' desc: %s, %s, %s, %s", name,
            Printable(parser_->GetString("Product")), Printable(parser_->GetString("id")),
            Printable(parser_->GetString("version")), Printable(parser_->GetString("Timestamp")));
    // Both sections are parsed before the answers are combined. Joining the calls directly with &&
    // would skip the algo section whenever the vur section is missing, leaving old algo values
    // beside a new document.
    const bool vur = ParseVurConfigLocked();
    const bool algo = ParseAlgoConfigLocked();
    return vur && algo;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

const char* RtConfig::LocalConfigTextLocked(const char* name) {
  try {
    bool isDefault = true;
    const MecpHelper::CopyResult copied =
        MecpHelper::Instance().CopyDecodedData(name, kMecpTypeRtConfig, true, &isDefault, &text_);
    if (copied == MecpHelper::CopyResult::kCopied) return text_.data();
    // Only a failed copy is logged; any other result that is not a copy falls through to the
    // built-in document silently.
    if (copied == MecpHelper::CopyResult::kFailed) {
      ZQ_LOGE("", "[Parse] get mecp preview (%s) params failed! use default.", name);
    }
    const char* builtin =
        zq::internal::GetConfig(zq::internal::WrapperRegistry(), GetLocalConfigTag(), name);
    if (builtin == nullptr) return nullptr;
    // Copied because the registry may answer a pointer into a wrapper's decode buffer, which the
    // next lookup there replaces. The extra 1 takes in the terminator: a text of 5 characters
    // fills 6 bytes.
    text_.assign(builtin, builtin + std::strlen(builtin) + 1);
    return text_.data();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool RtConfig::ParseVurConfigLocked() {
  // parser_ is empty before the first successful load and after Reset; that case is handled like a
  // missing section.
  const cJSON* vur = parser_ ? parser_->GetObject("VUR_CONFIG") : nullptr;
  if (vur == nullptr) {
    ZQ_LOGW(kTag, "WARNING: vur config obj not be founded!");
    return false;
  }
  const zq::JsonParser& p = *parser_;
  // Filled locally and assigned whole at the end, so no field survives from the previous document.
  VurConfig c;
  // Read as integers: a missing flag reads -1, which turns it on.
  c.USE_ENV_CTRL_PAUSE = p.GetInt(vur, "USE_ENV_CTRL_PAUSE") != 0;
  c.WORK_DEPENDSON_DISTANCE = p.GetInt(vur, "WORK_DEPENDSON_DISTANCE") != 0;
  c.IMG_ROTATE_WITH_PHONE = p.GetInt(vur, "IMG_ROTATE_WITH_PHONE") != 0;
  // The plain integers keep the -1 that GetInt gives for a missing key, so they do not fall back
  // to the 0 of the struct's initialiser.
  c.KESTRIN_STAGE_RUN_MODE = p.GetInt(vur, "KESTRIN_STAGE_RUN_MODE");
  c.RTDOF_VERSION = p.GetInt(vur, "RTDOF_VERSION");
  c.WORK_INTERVAL_FRAMES = p.GetInt(vur, "WORK_INTERVAL_FRAMES");
  c.HUMAN_SCENE_THRESHOLD = static_cast<float>(p.GetDouble(vur, "HUMAN_SCENE_THRESHOLD"));
  c.BLUR_THRESHOLD = static_cast<float>(p.GetDouble(vur, "BLUR_THRESHOLD"));
  c.DEPTH_MODE = p.GetInt(vur, "DEPTH_MODE");
  c.DETECT_MODE = p.GetInt(vur, "DETECT_MODE");
  c.OUTPUT_MASK = p.GetBool(vur, "OUTPUT_MASK");
  vur_config_ = c;
  return true;
}

bool RtConfig::ParseAlgoConfigLocked() {
  const cJSON* algo = parser_ ? parser_->GetObject("ALGO_CONFIG") : nullptr;
  // A missing section leaves algo_config_ with its earlier values.
  if (algo == nullptr) {
    ZQ_LOGW(kTag, "WARNING: algo config obj not be founded!");
    return false;
  }
  const zq::JsonParser& p = *parser_;
  // Narrows the parser's double to the record's float.
  auto real = [&](const char* key) { return static_cast<float>(p.GetDouble(algo, key)); };
  AlgoConfig c;
  // As in the vur section, a missing integer key is stored as -1.
  c.BLUR_VERSION = p.GetInt(algo, "BLUR_VERSION");
  c.RECTIFICATION_MODE = p.GetInt(algo, "RECTIFICATION_MODE");
  c.CALIBRATION_MODE = p.GetInt(algo, "CALIBRATION_MODE");
  c.DISTANCE_MEASURE_MODE = p.GetInt(algo, "DISTANCE_MEASURE_MODE");
  c.CORRECTION_MODE = p.GetInt(algo, "CORRECTION_MODE");
  c.STEREO_MATCH_VERSION = p.GetInt(algo, "STEREO_MATCH_VERSION");
  c.MAX_DEPTH_SIDE = p.GetInt(algo, "MAX_DEPTH_SIDE");
  c.MAX_DISTANCE_MEASURE_SIDE = p.GetInt(algo, "MAX_DISTANCE_MEASURE_SIDE");
  c.BLUR_LEVEL = real("BLUR_LEVEL");
  c.DIST_FAR_TIP = real("DIST_FAR_TIP");
  c.DIST_NEAR_TIP = real("DIST_NEAR_TIP");
  c.DEPTH_WID_RATIO = real("DEPTH_WID_RATIO");
  c.DEPTH_HEI_RATIO = real("DEPTH_HEI_RATIO");
  c.KFRAME_START_FRAME = p.GetInt(algo, "KFRAME_START_FRAME");
  c.KFRAME_WAIT_FRAME = p.GetInt(algo, "KFRAME_WAIT_FRAME");
  c.KFRAME_SMALL_FRAME = p.GetInt(algo, "KFRAME_SMALL_FRAME");
  c.KFRAME_FEATURES_COUNT = p.GetInt(algo, "KFRAME_FEATURES_COUNT");
  c.KFRAME_IMAGE_RATIO = real("KFRAME_IMAGE_RATIO");
  c.KFRAME_MOVE_DISTANCE = real("KFRAME_MOVE_DISTANCE");
  algo_config_ = c;
  return true;
}
