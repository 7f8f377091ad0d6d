/*
 * Takes a packed buffer apart segment by segment, each read going on where the last one stopped.
 * The fixed-size segments all pass through ReadSegment, which checks the marker and copies;
 * ReadEncryptData handles the framed data blocks, whose length varies. Nothing here checks the
 * order of the segments, so the caller has to ask for them in the order of the format or Seek
 * first. The bytes given to SetBuffer must outlive the reads.
 */
#include "config/mecp_decoder.h"

#include <cstring>

#include "base/logging.h"

namespace zq {
namespace mecp {
namespace {

constexpr char kTag[] = "MecpDecoder";

}  // namespace

bool IsMecpSop(const uint8_t* bytes, size_t size) {
  return bytes != nullptr && size >= 2 && bytes[0] == kMarkerLead && bytes[1] == kSopKind;
}

MecpDecoder::MecpDecoder() = default;
MecpDecoder::~MecpDecoder() = default;

bool MecpDecoder::SetBuffer(const uint8_t* data, size_t size) {
  if (data == nullptr) {
    ZQ_LOGE("", "mecp buffer can't be null");
    return false;
  }
  if (size == 0) {
    ZQ_LOGE("", "mecp buffer length can't be zero");
    return false;
  }
  reader_ = ByteReader(data, size);
  return true;
}

bool MecpDecoder::ReadSegment(uint8_t* out, size_t size, uint8_t kind) {
  const uint8_t* bytes = reader_.ReadSpan(size);
  if (bytes == nullptr) return false;
  // Kind 0 means a segment without a marker, which works because no marker kind is 0. On a wrong
  // marker the span is already consumed: a failed ReadVer leaves the reader 12 bytes further on,
  // so the same segment can't be tried again without a Seek. The caller's record is untouched.
  if (kind != 0 && (bytes[0] != kMarkerLead || bytes[1] != kind)) return false;
  std::memcpy(out, bytes, size);
  return true;
}

bool MecpDecoder::ReadSop(uint16_t* sop) {
  uint8_t bytes[kSopSize];
  if (!ReadSegment(bytes, kSopSize, kSopKind)) return false;
  // Little-endian, so the marker bytes 0xFF 0xDB are answered as 0xDBFF.
  if (sop != nullptr) *sop = LoadLe16(bytes);
  return true;
}

bool MecpDecoder::ReadEop(uint16_t* eop) {
  uint8_t bytes[kEopSize];
  if (!ReadSegment(bytes, kEopSize, kEopKind)) return false;
  if (eop != nullptr) *eop = LoadLe16(bytes);
  return true;
}

bool MecpDecoder::ReadVer(MecpVer* ver) { return ReadSegment(ver->bytes, kVerSize, kVerKind); }

bool MecpDecoder::ReadInfo(MecpInfo* info) {
  return ReadSegment(info->bytes, kInfoSize, kInfoKind);
}

bool MecpDecoder::ReadIndexHead(MecpIndexHead* head) {
  return ReadSegment(head->bytes, kIndexHeadSize, kIndexKind);
}

bool MecpDecoder::ReadSectionHead(MecpSectionHead* head) {
  return ReadSegment(head->bytes, kSectionHeadSize, kSectionKind);
}

bool MecpDecoder::ReadHistoryHead(MecpHistoryHead* head) {
  return ReadSegment(head->bytes, kHistoryHeadSize, kHistoryKind);
}

bool MecpDecoder::ReadChecksum(MecpChecksum* checksum) {
  return ReadSegment(checksum->bytes, kChecksumSize, kChecksumKind);
}

bool MecpDecoder::ReadIndexEntries(std::vector<MecpIndexEntry>* entries, uint32_t count) {
  // The product needs 64 bits: a count of 0x20000000 times 8 is 0x100000000, which would wrap to 0
  // in 32 bits and pass the check below.
  const uint64_t bytes = static_cast<uint64_t>(count) * kIndexEntrySize;
  if (bytes > Remaining()) {
    // Moves to the end, as a short read does, so that no later segment is read from the middle of
    // the entries.
    reader_.Skip(Remaining());
    return false;
  }
  std::vector<MecpIndexEntry> read(count);
  for (MecpIndexEntry& entry : read) {
    if (!ReadSegment(entry.bytes, kIndexEntrySize, 0)) return false;
  }
  // A count of 0 also gets here and leaves *entries empty.
  entries->swap(read);
  return true;
}

bool MecpDecoder::ReadRecord(MecpRecord* record) {
  return ReadSegment(record->bytes, kRecordSize, 0);
}

bool MecpDecoder::ReadHistoryRecord(MecpHistoryRecord* record) {
  return ReadSegment(record->bytes, kHistoryRecordSize, 0);
}

bool MecpDecoder::ReadEncryptData(MecpEncryptBlock* block) {
  if (block == nullptr || block->data == nullptr) {
    ZQ_LOGE(kTag, "encrypt data need pre malloc buffer");
    return false;
  }
  const uint32_t expected = block->length;
  const uint16_t start = reader_.ReadU16();
  if (start != kBlockStartTag) {
    ZQ_LOGE(kTag, "encrypt data start tag wrong. expect: %x not %x", kBlockStartTag, start);
    return false;
  }
  const uint32_t length = reader_.ReadU32();
  // The length in the frame has to repeat the one the caller took from the record; a mismatch
  // means the two don't belong together.
  if (length != expected) {
    ZQ_LOGE(kTag, "encrypt data size wrong. expect: %d not %d", static_cast<int>(expected),
            static_cast<int>(length));
    return false;
  }
  // A length beyond the body fails like a short read, without sizing the
  // destination for it.
  if (expected > Remaining()) {
    const size_t got = Remaining();
    reader_.Skip(got);
    ZQ_LOGE(kTag, "encrypt data size wrong. expect:%u not %zu", expected, got);
    return false;
  }
  // From here on *block->data is overwritten, even if the end tag then proves wrong, so the caller
  // may use it only after true. With a length of 0, element 0 of the empty string is still a valid
  // address.
  block->data->resize(expected);
  const size_t got = Read(&(*block->data)[0], expected);
  if (got != expected) {
    ZQ_LOGE(kTag, "encrypt data size wrong. expect:%u not %zu", expected, got);
    return false;
  }
  const uint16_t end = reader_.ReadU16();
  if (end != kBlockEndTag) {
    ZQ_LOGE(kTag, "encrypt data end tag wrong. expect: %x not %x", kBlockEndTag, end);
    return false;
  }
  block->startTag = start;
  block->endTag = end;
  return true;
}

size_t MecpDecoder::Read(void* dst, size_t n) { return reader_.ReadBytes(dst, n) ? n : 0; }

bool MecpDecoder::Seek(size_t pos) { return reader_.Seek(pos); }

}  // namespace mecp
}  // namespace zq
