/*
 * Lets copies of an agent share one decoder and one flag saying that a decode has succeeded, and
 * translates between the callers' indexes and the codes of the format. Decode feeds the bytes to
 * the decoder, runs it and raises the flag; GetData, GetMecpHeadInfo and GetLabelList answer false
 * while the flag is down. Because this state is shared, a Decode through one copy changes what the
 * other copies answer.
 */
#include "config/mecp_decode_agent.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base/logging.h"
#include "base/ref_counter.h"
#include "config/mecp_code_tables.h"
#include "config/mecp_decode.h"
#include "config/mecp_format.h"

namespace zq {
namespace mecp {
namespace {

constexpr char kTag[] = "MecpDecodeAgent";

// The upper bound is exclusive: 23 passes, 24 (kMecpTypeCount) does not.
bool ValidIndex(int32_t index) { return index >= 0 && index < kMecpTypeCount; }

}  // namespace

MecpDecodeAgent::MecpDecodeAgent()
    : count_(new (std::nothrow) int32_t(1)), impl_(new (std::nothrow) Impl{1, nullptr, false}) {
  if (impl_ == nullptr) return;
  try {
    impl_->decode = new MecpDecode();
  } catch (const std::bad_alloc&) {
    // Building the MecpDecode can run out of memory; dropping impl_ then keeps the rule that a
    // non-null impl_ has a decoder, which is why the other methods test impl_ alone.
    delete impl_;
    impl_ = nullptr;
  }
}

MecpDecodeAgent::~MecpDecodeAgent() { Release(); }

MecpDecodeAgent::MecpDecodeAgent(const MecpDecodeAgent& other)
    : count_(other.count_), impl_(other.impl_) {
  if (count_ != nullptr) AtomicInc(count_);
  if (impl_ != nullptr) AtomicInc(&impl_->count);
}

MecpDecodeAgent& MecpDecodeAgent::operator=(const MecpDecodeAgent& other) {
  if (this == &other) return *this;
  // The new references are taken before the old ones go. If both agents already share one Impl
  // that only they hold, its count runs 2, 3, 2 and nothing is freed.
  if (other.count_ != nullptr) AtomicInc(other.count_);
  if (other.impl_ != nullptr) AtomicInc(&other.impl_->count);
  Release();
  count_ = other.count_;
  impl_ = other.impl_;
  return *this;
}

void MecpDecodeAgent::Release() {
  // The holder for which AtomicDec answers 1 deletes the object. The two counts are tested apart
  // because either allocation can have failed alone.
  if (count_ != nullptr && AtomicDec(count_) == 1) delete count_;
  if (impl_ != nullptr && AtomicDec(&impl_->count) == 1) {
    delete impl_->decode;
    delete impl_;
  }
  count_ = nullptr;
  impl_ = nullptr;
}

bool MecpDecodeAgent::Decode(const MecpBuffer* buffer) {
  if (buffer == nullptr || buffer->data == nullptr || buffer->size < 1) {
    ZQ_LOGE(kTag, "input data invalid");
    return false;
  }
  if (impl_ == nullptr) return false;
  if (!impl_->decode->SetBuffer(buffer->data, static_cast<size_t>(buffer->size))) {
    ZQ_LOGE(kTag, "set Mecp Buffer failed");
    return false;
  }
  if (!impl_->decode->DecodePacket()) {
    ZQ_LOGE(kTag, "decode failed");
    return false;
  }
  impl_->decoded = true;
  return true;
}

bool MecpDecodeAgent::GetData(const char* label, int32_t index, std::vector<char>* out) const {
  if (out == nullptr) {
    ZQ_LOGE(kTag, "outputData addr null");
    return false;
  }
  if (!ValidIndex(index)) {
    ZQ_LOGE(kTag, " data type invalid");
    return false;
  }
  if (impl_ == nullptr || !impl_->decoded) {
    ZQ_LOGW(kTag, "GetData, encoded data not set!!");
    return false;
  }
  // A null label is replaced for the log, since %s needs a string; the decoder gets the label as
  // it came.
  ZQ_LOGD(kTag, "label = %s", label != nullptr ? label : "(null)");
  if (!impl_->decode->GetData(DataTypeCodeOfIndex(index), label, out)) {
    ZQ_LOGE(kTag, "GetData() failed");
    return false;
  }
  ZQ_LOGD(kTag, "GetData() successfully, size = %zu", out->size());
  return true;
}

bool MecpDecodeAgent::GetMecpHeadInfo(MecpHeadInfo* info) const {
  if (impl_ == nullptr) {
    ZQ_LOGE(kTag, "impl_ is null");
    return false;
  }
  if (!impl_->decoded) {
    ZQ_LOGW(kTag, "GetMecpHeadInfo, encoded data not set!!");
    return false;
  }
  if (info == nullptr) return false;
  const MecpContext& ctx = impl_->decode->context();
  info->platform = PlatformIndexOfCode(ctx.info_.platform());
  info->sdk = SdkIndexOfCode(ctx.info_.sdk());
  info->buildTime = ctx.info_.buildTime();
  // The lengths come from the destination arrays, which equal the field widths 9, 10, 15 and 15; a
  // larger array would also pull in the bytes after its field.
  std::memcpy(info->commitId, ctx.info_.commitId(), sizeof(info->commitId));
  std::memcpy(info->model, ctx.info_.model(), sizeof(info->model));
  std::memcpy(info->chipset, ctx.info_.chipset(), sizeof(info->chipset));
  std::memcpy(info->manufacturer, ctx.info_.manufacturer(), sizeof(info->manufacturer));
  char version[16];
  std::snprintf(version, sizeof(version), "%d.%d", ctx.ver_.major(), ctx.ver_.minor());
  // Three characters and a zero fit: 1.2 stays whole, 1.12 becomes 1.1. Even the shortest text,
  // such as 0.0, has three characters, so no unset byte is copied.
  std::memcpy(info->version, version, sizeof(info->version) - 1);
  info->version[sizeof(info->version) - 1] = '\0';

  // The text fields may fill their width without a terminator.
  const std::string commit = FieldText(ctx.info_.commitId(), kCommitIdFieldSize);
  const std::string model = FieldText(ctx.info_.model(), kModelFieldSize);
  const std::string chipset = FieldText(ctx.info_.chipset(), kChipsetFieldSize);
  const std::string maker = FieldText(ctx.info_.manufacturer(), kManufacturerFieldSize);
  ZQ_LOGV(kTag, "mecp protocol version: %s", info->version);
  ZQ_LOGV(kTag,
          "mecp info platform: %d manufacturer: %s chipset: %s model: %s buildTime: %d "
          "commitId: %s sdk: %d ",
          info->platform, maker.c_str(), chipset.c_str(), model.c_str(),
          static_cast<int>(info->buildTime), commit.c_str(), info->sdk);
  return true;
}

bool MecpDecodeAgent::GetLabelList(std::vector<MecpLabel>* out, int32_t index) const {
  if (impl_ == nullptr) {
    ZQ_LOGE(kTag, "impl_ is null");
    return false;
  }
  if (out == nullptr) {
    ZQ_LOGE(kTag, "labelList is null");
    return false;
  }
  if (!impl_->decoded) {
    ZQ_LOGW(kTag, "GetLabelList, encoded data not set!!");
    return false;
  }
  // An index out of range, like a type the buffer lacks, is no failure: the answer is true and
  // *out gets nothing.
  if (!ValidIndex(index)) return true;
  const uint16_t code = DataTypeCodeOfIndex(index);
  const MecpContext& ctx = impl_->decode->context();
  const auto names = ctx.name_order_.find(code);
  if (names == ctx.name_order_.end()) return true;
  try {
    for (const std::string& name : names->second) out->push_back(MecpLabel{code, name, {}});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace mecp
}  // namespace zq
