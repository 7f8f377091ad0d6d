/*
 * Turns the preview parameter document into the engines' init and runtime records. A getter that
 * loads takes mutex_, has the reload helper refresh parser_ if needed, finds its section under
 * "Kestrin" and only then writes fields, so a false answer leaves the record as it was.
 * GetDepthRuntimeParams skips the load and reads whatever document is held. Bokeh parameters come
 * in two layouts, chosen by the document's "version" string. The text itself is copied into text_
 * by GetPreviewConfigText, from the decoded packed buffer or the built-in document.
 */
#include "engines/kestrin_preview_params.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <new>

#include "base/logging.h"
#include "config/json_parser.h"
#include "config/mecp_format.h"
#include "config/mecp_helper.h"
#include "config/preview_config_wrapper.h"
#include "config/wrapper_registry.h"
#include "engines/engine_params.h"
#include "engines/engine_records.h"

namespace zq {
namespace rtdofparams {
namespace {

constexpr char kTag[] = "DRTParams";
constexpr char kDefaultName[] = "preview_params";
// A member name in the ratio map, matched as text and not as a number: "0.75" would be a different
// key.
constexpr char kDefaultRatio[] = "0.7500";
constexpr char kNoDepthSection[] = "WARNING: depth params obj not be founded.";
constexpr char kNoBokehSection[] =
    "WARNING: Kestrin bokeh params obj not be founded, use default one.";

// Exact, case-sensitive match. An empty string is not a default name and is looked up as it
// stands.
bool IsDefaultName(const char* name) {
  return name == nullptr || std::strcmp(name, "default") == 0;
}

// Passing null to a %s conversion is undefined, so optional strings go through here before they
// are logged.
const char* Printable(const char* text) { return text != nullptr ? text : "(null)"; }

// The values are printed in the order of the argument list, not of the record: b_blur_fg comes
// fourth and blur_version stands before blur_level. The format and the arguments must be changed
// together.
void LogBokehParams(const zq::KRTBokehInitParams& p) {
  ZQ_LOGD(kTag, "Kestrin refocus init params: %d-%d-%d-%d-%f-%f-%f-%f-%d-%d-%d-%d-%d-%d-%d",
          p.max_blur_size, p.edge_filter_size, p.track_motion, p.b_blur_fg, p.bg_cut_ratio,
          p.bg_pow_ratio, p.last_coc_ratio, p.max_weight, p.b_smooth_coc, p.blur_version,
          p.blur_level, p.downsample_ratio, p.sample_num, p.b_blur_uv, p.erode_fg);
}

}  // namespace

// The body runs after all members are constructed, so LoadConfig can already lock mutex_ although
// it is declared after reload_.
KestrinPreviewParams::KestrinPreviewParams() : reload_(kTag, "module") { LoadConfig(kDefaultName); }

KestrinPreviewParams::~KestrinPreviewParams() = default;

KestrinPreviewParams& KestrinPreviewParams::Instance() {
  // Initialisation of a function-local static is thread-safe, so concurrent first callers wait for
  // one constructor and its load.
  static KestrinPreviewParams params;
  return params;
}

bool KestrinPreviewParams::LoadConfig(const char* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Null and "default" are resolved here, because LoadConfigLocked takes the name literally.
  return LoadConfigLocked(IsDefaultName(name) ? kDefaultName : name);
}

// Needs mutex_ held by the caller. std::mutex is not recursive, so code that already holds it must
// call this and not LoadConfig.
bool KestrinPreviewParams::LoadConfigLocked(const char* name) {
  try {
    // Handed over as a callback, so the text is fetched only when the reload helper asks for it. A
    // null text is reported to the helper as false.
    const auto fetch = [&] { return GetPreviewConfigText(name, &text_) != nullptr; };
    // Only kFailed counts as failure; a document that was kept without a new parse is a success
    // too.
    return reload_.Load(parser_, name, text_, fetch) != internal::DocumentReload::Result::kFailed;
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes an ordinary false, which the getters pass on to their callers.
    return false;
  }
}

// Needs mutex_ held, and keeps it held for the caller, so that no other thread can swap the
// document between this load and the reads that follow.
bool KestrinPreviewParams::LoadForRead(const char* name) {
  const char* document = name;
  if (IsDefaultName(name)) {
    ZQ_LOGD(kTag, "Load default(%s) config", kDefaultName);
    document = kDefaultName;
  }
  if (!LoadConfigLocked(document)) {
    ZQ_LOGW(kTag, "WARNING: find module(%s) config failure", document);
    return false;
  }
  return true;
}

// Callers use the answer only while they hold mutex_, since a reload or Reset on another thread
// can replace parser_.
const cJSON* KestrinPreviewParams::KestrinSection(const char* section, const char* missingText) {
  // parser_ is null after Reset; this test turns that state into the same warning and null answer
  // as a document without "Kestrin".
  const cJSON* kestrin = parser_ ? parser_->GetObject("Kestrin") : nullptr;
  if (kestrin == nullptr) {
    ZQ_LOGW(kTag, "WARNING: Kestrin params obj not be founded, use default one.");
    return nullptr;
  }
  const cJSON* found = parser_->GetObject(kestrin, section);
  if (found == nullptr) ZQ_LOGW(kTag, "%s", missingText);
  return found;
}

bool KestrinPreviewParams::GetDepthInitParams(NNDepthInitParams* params, const char* name) {
  if (params == nullptr) {
    ZQ_LOGE(kTag, "ERROR: null depth init params obj.");
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!LoadForRead(name)) return false;
  const cJSON* depth = KestrinSection("RTDOF_Depth", kNoDepthSection);
  // Last exit before the record is touched. Past this point both levels are overwritten without a
  // check per key, so the caller's values survive only a false answer.
  if (depth == nullptr) return false;
  params->qcom_perf_level = parser_->GetInt(depth, "qcom_perf_level");
  params->qcom_priority_level = parser_->GetInt(depth, "qcom_priority_level");
  ZQ_LOGD(kTag, "Kestrin depth init params: qcom_perf:%d, qcom_priority:%d",
          params->qcom_perf_level, params->qcom_priority_level);
  return true;
}

// Depends on an earlier load, by the constructor or another getter, and reads the document loaded
// last, whatever its name. After Reset it answers false until something loads again.
bool KestrinPreviewParams::GetDepthRuntimeParams(NNDepthRuntimeParams* params) {
  if (params == nullptr) {
    ZQ_LOGE(kTag, "ERROR: null depth runtime params obj.");
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // No load: the document held since the depth-init read.
  const cJSON* depth = KestrinSection("RTDOF_Depth", kNoDepthSection);
  if (depth == nullptr) return false;
  // Four fields are written; frame_num, input_num and reserved keep what the caller put there.
  params->pow_ratio_ = static_cast<float>(parser_->GetDouble(depth, "pow_ratio_"));
  params->depth_erode_filter = parser_->GetInt(depth, "depth_erode_filter");
  params->mask_erode_filter = parser_->GetInt(depth, "mask_erode_filter");
  params->mask_score_thresh = static_cast<float>(parser_->GetDouble(depth, "mask_score_thresh"));
  ZQ_LOGD(kTag,
          "Kestrin depth runtime params: pow_ratio_(%.2f), mask_fsize:%d, depth_fsize:%d, "
          "mask_thresh:(%.2f)",
          params->pow_ratio_, params->mask_erode_filter, params->depth_erode_filter,
          params->mask_score_thresh);
  return true;
}

bool KestrinPreviewParams::GetBlurInitParams(zq::KRTBokehInitParams* params, const char* name,
                                             const char* ratioKey) {
  if (params == nullptr) {
    ZQ_LOGE(kTag, "ERROR: null blur init params obj.");
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!LoadForRead(name)) return false;
  // May be null when the document has no such string, hence the null tests before strstr and the
  // Printable calls in the logs.
  const char* version = parser_->GetString("version");
  ZQ_LOGD(kTag, "Module '%s' desc: %s, %s, %s, %s", reload_.name().c_str(),
          Printable(parser_->GetString("Product")), Printable(parser_->GetString("id")),
          Printable(version), Printable(parser_->GetString("Timestamp")));
  const cJSON* bokeh = KestrinSection("RTDOF_Bokeh", kNoBokehSection);
  if (bokeh == nullptr) return false;
  bool read = false;
  // A substring test that includes the dots: "3.0.2" selects the per-ratio layout and "3.1.7" the
  // flat one, while "3.10.1" contains neither pattern and is refused.
  if (version != nullptr && std::strstr(version, "3.0.") != nullptr) {
    ZQ_LOGD(kTag, "Set Kestrin bokeh V3.0.x init params.");
    read = ReadBokehV30(bokeh, ratioKey, params);
  } else if (version != nullptr && std::strstr(version, "3.1.") != nullptr) {
    ZQ_LOGD(kTag, "Set Kestrin bokeh V3.1.x init params.");
    read = ReadBokehV31(bokeh, params);
  } else {
    ZQ_LOGE(kTag,
            "WARNING: Set Kestrin bokeh init params failed! Not a supported params version: %s",
            Printable(version));
    return false;
  }
  if (!read) {
    ZQ_LOGW(kTag, "WARNING: Set Kestrin bokeh init params failed!");
    return false;
  }
  return true;
}

// Both output pointers are set only when the answer is true; on false *refocus may still hold the
// caller's initial null.
bool KestrinPreviewParams::FindCocAndRefocus(const cJSON* bokeh, const cJSON** coc,
                                             const cJSON** refocus) {
  if (bokeh == nullptr) {
    ZQ_LOGW(kTag, "%s", kNoBokehSection);
    return false;
  }
  const zq::JsonParser& p = *parser_;
  *coc = p.GetObject(bokeh, "Coc");
  if (*coc == nullptr) {
    ZQ_LOGW(kTag, "WARNING: Kestrin coc params obj not be founded, use default one.");
    return false;
  }
  *refocus = p.GetObject(bokeh, "Refocus");
  if (*refocus == nullptr) {
    ZQ_LOGW(kTag, "WARNING: Kestrin refocus params obj not be founded, use default one.");
    return false;
  }
  return true;
}

// In the 3.0 layout some values sit directly in "Coc" and "Refocus" and the rest in a sub-object
// per image ratio. Both sub-objects are resolved before the first write, so a missing one leaves
// the record unchanged.
bool KestrinPreviewParams::ReadBokehV30(const cJSON* bokeh, const char* ratioKey,
                                        zq::KRTBokehInitParams* params) {
  const cJSON* coc = nullptr;
  const cJSON* refocus = nullptr;
  if (!FindCocAndRefocus(bokeh, &coc, &refocus)) return false;
  const zq::JsonParser& p = *parser_;
  const cJSON* cocRatio = GetImageRatioKey(p, coc, ratioKey);
  if (cocRatio == nullptr) {
    ZQ_LOGW(kTag, "WARNING: Kestrin coc ratio obj not be founded, use default one.");
    return false;
  }
  const cJSON* refocusRatio = GetImageRatioKey(p, refocus, ratioKey);
  if (refocusRatio == nullptr) {
    ZQ_LOGW(kTag, "WARNING: Kestrin refocus ratio obj not be founded, use default one.");
    return false;
  }
  auto real = [&](const cJSON* parent, const char* key) {
    return static_cast<float>(p.GetDouble(parent, key));
  };
  // Which parent each key is read from matters: b_blur_fg comes from "Coc" itself but b_smooth_coc
  // from its ratio object, and erode_fg and blur_version from "Refocus" itself.
  params->max_blur_size = p.GetInt(coc, "max_blur_size");
  params->edge_filter_size = p.GetInt(coc, "edge_filter_size");
  params->track_motion = p.GetInt(coc, "track_motion");
  params->bg_cut_ratio = real(cocRatio, "bg_cut_ratio");
  params->bg_pow_ratio = real(cocRatio, "bg_pow_ratio");
  params->last_coc_ratio = real(cocRatio, "last_coc_ratio");
  params->max_weight = real(cocRatio, "max_weight");
  params->b_smooth_coc = p.GetBool(cocRatio, "b_smooth_coc");
  params->b_blur_fg = p.GetBool(coc, "b_blur_fg");
  params->blur_level = p.GetInt(refocusRatio, "blur_level");
  params->downsample_ratio = p.GetInt(refocusRatio, "downsample_ratio");
  params->sample_num = p.GetInt(refocusRatio, "sample_num");
  params->b_blur_uv = p.GetBool(refocusRatio, "b_blur_uv");
  params->erode_fg = p.GetBool(refocus, "erode_fg");
  params->blur_version = p.GetInt(refocus, "blur_version");
  LogBokehParams(*params);
  return true;
}

// In the 3.1 layout all values sit directly in "Coc" and "Refocus", so the caller's ratio key
// plays no part.
bool KestrinPreviewParams::ReadBokehV31(const cJSON* bokeh, zq::KRTBokehInitParams* params) {
  const cJSON* coc = nullptr;
  const cJSON* refocus = nullptr;
  if (!FindCocAndRefocus(bokeh, &coc, &refocus)) return false;
  const zq::JsonParser& p = *parser_;
  auto real = [&](const char* key) { return static_cast<float>(p.GetDouble(coc, key)); };
  params->max_blur_size = p.GetInt(coc, "max_blur_size");
  params->edge_filter_size = p.GetInt(coc, "edge_filter_size");
  params->track_motion = p.GetInt(coc, "track_motion");
  params->bg_cut_ratio = real("bg_cut_ratio");
  params->bg_pow_ratio = real("bg_pow_ratio");
  params->last_coc_ratio = real("last_coc_ratio");
  params->max_weight = real("max_weight");
  params->b_smooth_coc = p.GetBool(coc, "b_smooth_coc");
  params->b_blur_fg = p.GetBool(coc, "b_blur_fg");
  params->blur_level = p.GetInt(refocus, "blur_level");
  params->downsample_ratio = p.GetInt(refocus, "downsample_ratio");
  params->sample_num = p.GetInt(refocus, "sample_num");
  params->b_blur_uv = p.GetBool(refocus, "b_blur_uv");
  params->erode_fg = p.GetBool(refocus, "erode_fg");
  params->blur_version = p.GetInt(refocus, "blur_version");
  LogBokehParams(*params);
  return true;
}

// Takes no lock because it reads no shared state; the record is left as it is.
bool KestrinPreviewParams::GetBlurRuntimeParams(zq::KRTBokehRuntimeParams* params) {
  if (params == nullptr) {
    ZQ_LOGE(kTag, "ERROR: null blur runtime params obj.");
    return false;
  }
  ZQ_LOGI(kTag, "Kestrin version, no need parse refocus runtime params.");
  return true;
}

void KestrinPreviewParams::Reset() {
  // The three members are cleared under one lock, so no reader sees a parser without its matching
  // name and text. The next load starts from nothing.
  std::lock_guard<std::mutex> lock(mutex_);
  reload_.Reset();
  parser_.reset();
  text_.clear();
}

// Takes two steps: the ratio key gives a string in the map, and that string names the sub-object.
// With a null key and a map entry "0.7500": "r43", the answer is the member "r43" of parent. This
// function takes no lock, so the caller must hold the one guarding the parser.
cJSON* GetImageRatioKey(const zq::JsonParser& parser, const cJSON* parent, const char* ratioKey) {
  const cJSON* map = parser.GetObject("IMAGE_RATIO_MAP");
  if (map == nullptr) {
    ZQ_LOGW(kTag, "WARNING: image ratio map not be founded.");
    return nullptr;
  }
  const char* key = IsDefaultName(ratioKey) ? kDefaultRatio : ratioKey;
  const char* sub = parser.GetString(map, key);
  if (sub == nullptr) {
    ZQ_LOGW(kTag, "WARNING: real image ratio not be founded.");
    return nullptr;
  }
  ZQ_LOGD(kTag, "current ratio: %s.", sub);
  // This last lookup can also give null, here without a warning; ReadBokehV30 logs that case
  // itself.
  return parent != nullptr ? parser.GetObject(parent, sub) : parser.GetObject(sub);
}

const char* GetPreviewConfigText(const char* name, std::vector<char>* copy) {
  if (copy == nullptr) return nullptr;
  try {
    bool isDefault = false;
    const MecpHelper::CopyResult copied =
        MecpHelper::Instance().CopyDecodedData(name, kMecpTypePreview, true, &isDefault, copy);
    if (copied == MecpHelper::CopyResult::kCopied) return copy->data();
    // A failed copy ends here and does not fall through to the built-in document; only the
    // remaining result goes on to it.
    if (copied == MecpHelper::CopyResult::kFailed) {
      ZQ_LOGE("", "[Parse] get mecp preview (%s) params failed!", Printable(name));
      return nullptr;
    }
    const char* builtin =
        zq::internal::GetConfig(zq::internal::WrapperRegistry(), GetPreviewConfigTag(), name);
    if (builtin == nullptr) return nullptr;
    // The + 1 copies the terminating NUL as well, so copy->data() can be read as a C string. The
    // answer stays valid only until the vector is next changed.
    copy->assign(builtin, builtin + std::strlen(builtin) + 1);
    return copy->data();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace rtdofparams
}  // namespace zq
