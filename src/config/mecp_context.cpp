/*
 * Holds the results of a decode and copies them between contexts all or nothing. Both copy methods
 * first duplicate the containers into locals, the step that can run out of memory, and only then
 * change the members.
 */
#include "config/mecp_context.h"

#include <cstring>
#include <new>
#include <utility>

#include "base/logging.h"

namespace {

constexpr char kTag[] = "MecpContext";

}  // namespace

MecpContext::MecpContext() : sop_(0) {
  // These segments are filled by raw reads later; zeroing them gives a context that was never
  // decoded defined contents.
  std::memset(&ver_, 0, sizeof(ver_));
  std::memset(&info_, 0, sizeof(info_));
  std::memset(&index_head_, 0, sizeof(index_head_));
  std::memset(&his_head_, 0, sizeof(his_head_));
  std::memset(&checksum_, 0, sizeof(checksum_));
}

bool MecpContext::CopyFrom(const MecpContext& other) {
  try {
    std::vector<MecpHistoryRecord> history = other.vec_his_body_;
    std::map<uint16_t, EntryTable> data = other.map_data_;
    std::map<uint16_t, std::vector<std::string>> order = other.name_order_;
    // From here on, members take plain segments or moved containers, so a shortage of memory has
    // already shown itself above.
    sop_ = other.sop_;
    ver_ = other.ver_;
    info_ = other.info_;
    his_head_ = other.his_head_;
    checksum_ = other.checksum_;
    vec_his_body_ = std::move(history);
    ZQ_LOGD(kTag, "[CopyFrom] vec_his_body_->size: %zu", vec_his_body_.size());
    map_data_ = std::move(data);
    name_order_ = std::move(order);
    ZQ_LOGD(kTag, "[CopyFrom] map_data_->size: %zu", map_data_.size());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool MecpContext::CopyDataFrom(const MecpContext& other) {
  try {
    std::map<uint16_t, EntryTable> data = other.map_data_;
    std::map<uint16_t, std::vector<std::string>> order = other.name_order_;
    // Table and name order move together, since the order lists exactly the names in the table.
    map_data_ = std::move(data);
    name_order_ = std::move(order);
    ZQ_LOGD(kTag, "[CopyDataFrom] map_data_->size: %zu", map_data_.size());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
