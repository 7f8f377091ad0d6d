/*
 * Unpacks a configuration packet and serves its entries by type code and name. The outer decoder
 * reads the packet's start, version, body and checksum in sequence; the body, inflated if needed,
 * goes to a second decoder that follows the index to each section. Each section yields records
 * first and then their data blocks, which are checked against MD5 digests and decoded into texts.
 * Everything is gathered in a context local to the call and moved into context_ at the end, so the
 * getters see either the previous table or a complete new one. SetBuffer must come before
 * DecodePacket.
 */
#include "config/mecp_decode.h"

#include <exception>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/logging.h"
#include "base/md5.h"
#include "config/mecp_field_codec.h"
#include "config/mecp_zlib.h"

namespace {

using zq::mecp::MecpDecoder;

constexpr char kTag[] = "MecpDecode";

// Digests are compared as hex text because records and the checksum segment deliver theirs in that
// form.
std::string Md5HexOf(const void* data, size_t len) {
  uint8_t digest[16];
  zq::Md5Sum(data, len, digest);
  return zq::Md5ToHex(digest);
}

}  // namespace

MecpDecode::MecpDecode()
    : decoder_(std::make_shared<MecpDecoder>()), field_encoding_(std::make_unique<uint16_t>(0)) {}

MecpDecode::~MecpDecode() = default;

bool MecpDecode::SetBuffer(const uint8_t* data, size_t size) {
  // The decoder refuses (and reports) a null or empty buffer.
  if (!decoder_->SetBuffer(data, size)) return false;
  // Stored only after the decoder accepted the bytes, so the size always belongs to the buffer it
  // reads; DecodePacketInto derives the body length from it.
  buffer_size_ = size;
  return true;
}

bool MecpDecode::DecodePacket() {
  try {
    MecpContext fresh;
    if (!DecodePacketInto(&fresh)) return false;
    // Reached only after the checksum matched; until then context_ has not been touched.
    context_ = std::move(fresh);
    return true;
  } catch (const std::exception& e) {
    ZQ_LOGE(kTag, "[Decode] out of memory (%s)", e.what());
    return false;
  }
}

bool MecpDecode::DecodePacketInto(MecpContext* ctx) {
  if (!decoder_->ReadSop(&ctx->sop_)) {
    ZQ_LOGE(kTag, "dst data sop fail.");
    return false;
  }
  if (!decoder_->ReadVer(&ctx->ver_)) {
    ZQ_LOGE(kTag, "dst data ver fail.");
    return false;
  }
  // Must precede the subtraction below, which would wrap to a huge unsigned length for a short
  // buffer.
  if (buffer_size_ < zq::mecp::kPacketOverhead) {
    ZQ_LOGE(kTag, "dst data body fail.");
    return false;
  }
  // The body has no length of its own here: it is whatever the fixed parts of the packet leave
  // over.
  const size_t bodyLength = buffer_size_ - zq::mecp::kPacketOverhead;
  std::vector<uint8_t> body(bodyLength, 0);
  if (decoder_->Read(body.data(), bodyLength) != bodyLength) {
    ZQ_LOGE(kTag, "dst data body fail.");
    return false;
  }

  MecpDecoder inner;
  // Holds the inflated bytes for as long as inner reads them, so it has to live until DecodeBody
  // returns.
  std::vector<char> plain;
  const uint16_t compression = ctx->ver_.compression();
  if (compression == kMecpBodyZlib) {
    if (!zq::mecp::MecpZlibUncompress(body.data(), body.size(), &plain, ctx->ver_.bodyLength())) {
      return false;
    }
    inner.SetBuffer(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
  } else if (compression == kMecpBodyStored) {
    inner.SetBuffer(body.data(), body.size());
  }
  // Any other compression code leaves the inner decoder without a stream: the
  // body then fails at its first read.
  if (!DecodeBody(inner, ctx)) {
    ZQ_LOGE(kTag, "read data by decoder fail.");
    return false;
  }

  if (!decoder_->ReadChecksum(&ctx->checksum_)) {
    ZQ_LOGE(kTag, "dst data read checksum fail.");
    return false;
  }
  // The digest covers the body as it stands in the packet, before inflation, so it is taken over
  // body and not plain. On a mismatch the caller drops the context with everything decoded into
  // it.
  if (Md5HexOf(body.data(), body.size()) != ctx->checksum_.digest()) {
    ZQ_LOGE(kTag, "dst data checksum fail.");
    return false;
  }
  return true;
}

bool MecpDecode::Decode(MecpDecoder& inner) {
  try {
    MecpContext fresh;
    if (!DecodeBody(inner, &fresh)) return false;
    // Members are taken over one by one because a bare body has no packet frame: sop_, ver_ and
    // checksum_ keep their values.
    context_.info_ = fresh.info_;
    context_.index_head_ = fresh.index_head_;
    context_.index_entries_ = std::move(fresh.index_entries_);
    context_.map_data_ = std::move(fresh.map_data_);
    context_.name_order_ = std::move(fresh.name_order_);
    context_.his_head_ = fresh.his_head_;
    context_.vec_his_body_ = std::move(fresh.vec_his_body_);
    return true;
  } catch (const std::exception& e) {
    ZQ_LOGE(kTag, "[Decode] out of memory (%s)", e.what());
    return false;
  }
}

bool MecpDecode::DecodeBody(MecpDecoder& inner, MecpContext* ctx) {
  if (!inner.ReadInfo(&ctx->info_)) {
    ZQ_LOGE(kTag, "dst data info fail.");
    return false;
  }
  ZQ_LOGD(kTag, "[Decode] sdk: %d, buildTime: %d, commitId: %s", ctx->info_.sdk(),
          static_cast<int>(ctx->info_.buildTime()),
          zq::mecp::FieldText(ctx->info_.commitId(), zq::mecp::kCommitIdFieldSize).c_str());
  if (!inner.ReadIndexHead(&ctx->index_head_)) {
    ZQ_LOGE(kTag, "dst data index head fail.");
    return false;
  }
  // The entries directly follow the index head, so both must be read before the first section
  // moves the reader.
  if (!inner.ReadIndexEntries(&ctx->index_entries_, ctx->index_head_.count())) {
    ZQ_LOGE(kTag, "dst data index data fail.");
    return false;
  }
  ctx->map_data_.clear();
  ctx->name_order_.clear();
  // Index order matters twice: it decides which section wins when a type code repeats, and the
  // last section leaves the reader where the history starts.
  for (const MecpIndexEntry& entry : ctx->index_entries_) {
    if (!DecodeSection(inner, entry, ctx)) return false;
  }

  // The history follows the blocks of the last section, without a seek.
  if (!inner.ReadHistoryHead(&ctx->his_head_)) {
    ZQ_LOGE(kTag, "dst data read his head fail.");
    return false;
  }
  const uint32_t historyCount = ctx->his_head_.count();
  ctx->vec_his_body_.clear();
  // The product is formed in 64 bits, as a large count would wrap in 32 and pass. Checking before
  // the resize keeps a bad count from reserving memory for records the body cannot contain.
  if (static_cast<uint64_t>(historyCount) * zq::mecp::kHistoryRecordSize > inner.Remaining()) {
    ZQ_LOGE(kTag, "dst data read his body fail.");
    return false;
  }
  ctx->vec_his_body_.resize(historyCount);
  for (MecpHistoryRecord& record : ctx->vec_his_body_) {
    if (!inner.ReadHistoryRecord(&record)) {
      ZQ_LOGE(kTag, "dst data read his body fail.");
      return false;
    }
  }
  return true;
}

bool MecpDecode::DecodeSection(MecpDecoder& inner, const MecpIndexEntry& entry, MecpContext* ctx) {
  // Packet offset to body offset, with 32-bit wrap: an offset below 14 or past
  // the body leaves the reader at the end.
  const uint32_t bodyOffset = entry.offset() - static_cast<uint32_t>(zq::mecp::kBodyPacketOffset);
  // With a body offset of 14, packet offset 20 seeks to 6, while 10 wraps to 4294967292, far past
  // the end.
  inner.Seek(bodyOffset);
  MecpSectionHead head;
  if (!inner.ReadSectionHead(&head)) {
    ZQ_LOGE(kTag, "dst data read head fail.");
    return false;
  }
  *field_encoding_ = head.encoding();

  const uint32_t count = head.count();
  // Same guard as for the history: the records must fit in the remaining bytes before the vector
  // is sized.
  if (static_cast<uint64_t>(count) * zq::mecp::kRecordSize > inner.Remaining()) {
    ZQ_LOGE(kTag, "dst data read index fail.");
    return false;
  }
  std::vector<MecpRecord> records(count);
  std::unordered_map<std::string, std::string> digests;
  // All records stand before the first data block, so they are read in full here and the blocks
  // are then taken in the same order by the second loop.
  for (MecpRecord& record : records) {
    if (!inner.ReadRecord(&record)) {
      ZQ_LOGE(kTag, "dst data read index fail.");
      return false;
    }
    digests.emplace(record.name(), record.digest());  // the first record of a name wins
  }

  MecpContext::EntryTable table;
  std::vector<std::string> order;
  for (const MecpRecord& record : records) {
    const std::string name = record.name();
    const uint32_t blockSize = record.blockSize();
    // The block size includes its framing, so a smaller value would wrap in the subtraction below;
    // an equal one gives a block of length 0.
    if (blockSize < zq::mecp::kBlockFrameSize) {
      ZQ_LOGE(kTag, "[Decode] block size %u of this name is too small: %s", blockSize,
              name.c_str());
      ZQ_LOGE(kTag, "dst data read body fail.");
      return false;
    }
    std::string data;
    MecpEncryptBlock block;
    block.length = blockSize - static_cast<uint32_t>(zq::mecp::kBlockFrameSize);
    block.data = &data;
    if (!inner.ReadEncryptData(&block)) {
      ZQ_LOGE(kTag, "dst data read body fail.");
      return false;
    }
    // Checks the block as ReadEncryptData delivered it, before DecodeField. For a repeated name
    // the expected digest is that of the first record, so a later block passes only with the same
    // digest.
    if (Md5HexOf(data.data(), data.size()) != digests[name]) {
      ZQ_LOGE(kTag, "[Decode] checksum fail of this name: %s", name.c_str());
      return false;
    }
    std::string text;
    if (!zq::mecp::DecodeField(field_encoding_.get(), data.data(), data.size(), &text)) {
      return false;
    }
    // For a repeated name the first text stays and the name is listed once, so order and table
    // have the same entries.
    if (table.emplace(name, std::move(text)).second) order.push_back(name);
  }
  // A second section with the same type code is read and checked in full, but its table is
  // discarded; the name order is stored only along with its table.
  if (ctx->map_data_.emplace(entry.typeCode(), std::move(table)).second) {
    ctx->name_order_.emplace(entry.typeCode(), std::move(order));
  }
  return true;
}

size_t MecpDecode::GetDataSize(uint16_t code, const char* name) const {
  if (name == nullptr) {
    ZQ_LOGE(kTag, "[GetDataSize] dataName can't be null.");
    return 0;
  }
  const auto type = context_.map_data_.find(code);
  if (type == context_.map_data_.end()) {
    ZQ_LOGE(kTag, "[GetDataSize] not find data of this type. %x", code);
    return 0;
  }
  const auto entry = type->second.find(name);
  if (entry == type->second.end()) {
    ZQ_LOGE(kTag, "[GetDataSize] not find data of this name (%s) and type (%d)", name, code);
    return 0;
  }
  // An entry with an empty text also answers 0; only the log lines above tell it from an absent
  // one.
  return entry->second.size();
}

bool MecpDecode::GetData(uint16_t code, const char* name, std::vector<char>* out) const {
  if (name == nullptr) {
    ZQ_LOGE(kTag, "[GetData] dataName can't be null.");
    return false;
  }
  if (out == nullptr) {
    ZQ_LOGE(kTag, "[GetData] data can't be null.");
    return false;
  }
  // Besides refusing empty entries, this proves that both keys exist, so the at() calls below
  // cannot throw. It also logs which key was missing.
  if (GetDataSize(code, name) == 0) return false;
  const std::string& text = context_.map_data_.at(code).at(name);
  try {
    out->insert(out->end(), text.begin(), text.end());
    // The terminator is not part of GetDataSize: a 5-byte text adds 6 bytes. Since a text may
    // contain zeros, use the size rather than strlen to find its end.
    out->push_back('\0');
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
