// Parse state of one decode of a packed configuration buffer: the segments as
// read and the decoded table of entry texts.
//
// A text may hold any bytes, zeros included. Besides the table keyed by type
// code and entry name, the context keeps each type's entry names in buffer
// order, which fixes the order of label lists.
//
// Thread-compatible: const access from several threads is safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/mecp_format.h"

class MecpContext {
 public:
  using EntryTable = std::unordered_map<std::string, std::string>;

  MecpContext();

  // Copies the segments and replaces the history records and the table (and
  // name order) with the other's; the index is left alone. False only when
  // memory is short, leaving this context unchanged.
  bool CopyFrom(const MecpContext& other);
  // Replaces the table (and name order) only; false when memory is short.
  bool CopyDataFrom(const MecpContext& other);

  uint16_t sop_;
  MecpVer ver_;
  MecpInfo info_;
  MecpIndexHead index_head_;
  std::vector<MecpIndexEntry> index_entries_;
  MecpHistoryHead his_head_;
  std::vector<MecpHistoryRecord> vec_his_body_;
  MecpChecksum checksum_;
  std::map<uint16_t, EntryTable> map_data_;
  // Per type code, the names of map_data_'s entries in buffer order.
  std::map<uint16_t, std::vector<std::string>> name_order_;
};
