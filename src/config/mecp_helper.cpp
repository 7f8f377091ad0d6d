/*
 * Hands out texts of the last decoded buffer by label and type. The public operations take the
 * mutex and leave the work to the Locked functions, which expect it to be held and must not call
 * back into the public ones, as a std::mutex can't be locked twice by one thread. A text comes
 * from the agent on first use and is then kept in cache_; the pointers handed out point into that
 * cache, so SetData and Reset end their life.
 */
#include "config/mecp_helper.h"

#include <cstring>
#include <new>

#include "base/logging.h"
#include "config/mecp_code_tables.h"
#include "config/mecp_decode_agent.h"
#include "config/mecp_format.h"

namespace {

constexpr char kTag[] = "MecpHelper";

}  // namespace

MecpHelper::MecpHelper() = default;
MecpHelper::~MecpHelper() = default;

MecpHelper& MecpHelper::Instance() {
  static MecpHelper helper;
  return helper;
}

bool MecpHelper::SetData(const MecpBuffer* buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Both are dropped before anything can fail, so a return on any path without a new decode leaves
  // the helper empty, with no cached text of the earlier buffer.
  cache_.clear();
  decoded_ = false;
  try {
    if (!agent_) agent_ = std::make_shared<zq::mecp::MecpDecodeAgent>();
  } catch (const std::bad_alloc&) {
    return false;
  }
  decoded_ = agent_->Decode(buffer);
  // Reset leaves the number alone, so a value a reader has remembered never comes up again for a
  // newer buffer.
  if (decoded_) ++generation_;
  return decoded_;
}

void MecpHelper::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  cache_.clear();
  agent_.reset();
  decoded_ = false;
}

bool MecpHelper::IsEmpty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return IsEmptyLocked();
}

uint64_t MecpHelper::Generation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

const char* MecpHelper::GetData(const char* label, int32_t index, bool fallback, bool* is_default) {
  std::lock_guard<std::mutex> lock(mutex_);
  return GetDataLocked(label, index, fallback, is_default);
}

const char* MecpHelper::GetData(const char* label, int32_t index, bool* is_default) {
  return GetData(label, index, true, is_default);
}

const char* MecpHelper::GetData(const char* label, int32_t index) {
  // GetDataLocked refuses a null is_default, so a local one stands in; with the fall-back off it
  // stays false.
  bool is_default = false;
  return GetData(label, index, false, &is_default);
}

bool MecpHelper::GetData(const char* label, int32_t index, std::vector<char>* out) {
  if (out == nullptr) {
    ZQ_LOGE(kTag, "outData can't be null");
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  bool is_default = false;
  const char* text = GetDataLocked(label, index, false, &is_default);
  if (text == nullptr) return false;
  try {
    // The + 1 takes the terminating zero along: a text of 3 characters appends 4 bytes.
    out->insert(out->end(), text, text + std::strlen(text) + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool MecpHelper::CopyData(const char* label, int32_t index, bool fallback, bool* is_default,
                          std::vector<char>* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  return CopyDataLocked(label, index, fallback, is_default, out);
}

MecpHelper::CopyResult MecpHelper::CopyDecodedData(const char* label, int32_t index, bool fallback,
                                                   bool* is_default, std::vector<char>* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (IsEmptyLocked()) return CopyResult::kNoBuffer;
  return CopyDataLocked(label, index, fallback, is_default, out) ? CopyResult::kCopied
                                                                 : CopyResult::kFailed;
}

bool MecpHelper::CopyDataLocked(const char* label, int32_t index, bool fallback, bool* is_default,
                                std::vector<char>* out) {
  if (out == nullptr) {
    ZQ_LOGE(kTag, "outData can't be null");
    return false;
  }
  const char* text = GetDataLocked(label, index, fallback, is_default);
  if (text == nullptr) return false;
  try {
    out->assign(text, text + std::strlen(text) + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Checks the arguments, looks for the label among the names of the type, then answers from the
// cache or the agent. *is_default is written only once the checks have passed; before that, a null
// answer leaves the caller's value as it was.
const char* MecpHelper::GetDataLocked(const char* label, int32_t index, bool fallback,
                                      bool* is_default) {
  if (label == nullptr) {
    ZQ_LOGE(kTag, "label can't be null");
    return nullptr;
  }
  if (is_default == nullptr) {
    ZQ_LOGE(kTag, "is_default can't be null");
    return nullptr;
  }
  if (index < 0 || index >= kMecpTypeCount) {
    ZQ_LOGE(kTag, "data type out of range");
    return nullptr;
  }
  // After a failed SetData the agent still holds what an earlier buffer
  // decoded: none of it may be handed out.
  if (IsEmptyLocked()) {
    ZQ_LOGW(kTag, "GetData, encoded data not set!!");
    return nullptr;
  }
  *is_default = false;
  try {
    std::vector<MecpLabel> labels;
    agent_->GetLabelList(&labels, index);
    if (labels.empty()) {
      ZQ_LOGW(kTag, "GetData, the data type was not found");
      return nullptr;
    }
    bool found = false;
    for (const MecpLabel& entry : labels) {
      if (entry.name == label) {
        found = true;
        break;
      }
    }
    auto& typeCache = cache_[index];
    const auto cached = typeCache.find(label);
    // Map nodes don't move when others are added, so this pointer outlasts later insertions.
    if (cached != typeCache.end()) return cached->second.c_str();

    std::string key = label;
    if (!found && fallback) {
      // The text is cached under the name of the entry it belongs to, not the label asked for.
      // With entries a and b, a request for x stores a; were it stored under x, a later request
      // for x with the fall-back off would find it in the cache. A repeated x asks the agent
      // again, and emplace then keeps the string already stored, so earlier pointers hold.
      key = labels.front().name;
      *is_default = true;
    }
    std::vector<char> bytes;
    // The agent ends the bytes with a zero, which the string built from bytes.data() below relies
    // on to stop.
    if (!agent_->GetData(key.c_str(), index, &bytes)) return nullptr;
    // The text ends at its first zero byte.
    const auto stored = typeCache.emplace(key, std::string(bytes.data()));
    return stored.first->second.c_str();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::string MecpHelper::GetPlatformName() {
  std::lock_guard<std::mutex> lock(mutex_);
  MecpHeadInfo info;
  if (!agent_ || !agent_->GetMecpHeadInfo(&info)) return "UNKNOWN";
  return zq::mecp::PlatformNameOfIndex(info.platform);
}

std::string MecpHelper::GetChipset() {
  std::lock_guard<std::mutex> lock(mutex_);
  MecpHeadInfo info;
  if (!agent_ || !agent_->GetMecpHeadInfo(&info)) return "UNKNOWN";
  // The length is given because the field may be full and have no zero. The result therefore has
  // 15 characters even for a short name, and comparing it with a plain "abc" fails.
  return std::string(info.chipset, sizeof(info.chipset));
}
