// Reader of the marked segments of a packed configuration buffer over one
// bounded reader (base/byte_reader.h).
//
// Every segment reader answers true only when it got the segment's full length
// and, where the segment has one, the right marker; only then are the bytes
// copied into the caller's record. A short read leaves the reader at its end,
// overflowed: every later read of the buffer fails until SetBuffer. A decoder
// without a buffer (before SetBuffer) reads nothing.
//
// Not thread-safe: one reader per decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/byte_reader.h"
#include "config/mecp_format.h"

namespace zq {
namespace mecp {

// True when the bytes begin with the SOP marker 0xFF 0xDB.
bool IsMecpSop(const uint8_t* bytes, size_t size);

class MecpDecoder {
 public:
  MecpDecoder();
  ~MecpDecoder();
  MecpDecoder(const MecpDecoder&) = delete;
  MecpDecoder& operator=(const MecpDecoder&) = delete;

  // Replaces the reader by one over the bytes (borrowed, not copied). A null
  // pointer or a size of 0 is refused with a message and keeps the old one.
  bool SetBuffer(const uint8_t* data, size_t size);

  bool ReadSop(uint16_t* sop);
  bool ReadEop(uint16_t* eop);
  bool ReadVer(MecpVer* ver);
  bool ReadInfo(MecpInfo* info);
  bool ReadIndexHead(MecpIndexHead* head);
  bool ReadSectionHead(MecpSectionHead* head);
  bool ReadHistoryHead(MecpHistoryHead* head);
  bool ReadChecksum(MecpChecksum* checksum);
  // count x 8 bytes, checked against what remains before anything is reserved;
  // the entries replace *entries only on success.
  bool ReadIndexEntries(std::vector<MecpIndexEntry>* entries, uint32_t count);
  bool ReadRecord(MecpRecord* record);
  bool ReadHistoryRecord(MecpHistoryRecord* record);
  // One framed block of block->length data bytes into *block->data. The data
  // length is checked against what remains before the destination is sized.
  bool ReadEncryptData(MecpEncryptBlock* block);

  // Copies n bytes to dst and answers n; 0 (nothing copied) when fewer remain.
  size_t Read(void* dst, size_t n);
  // Moves to `pos`; a position past the end fails every later read.
  bool Seek(size_t pos);
  // Bytes left after the position (0 without a buffer or after a short read).
  size_t Remaining() const { return reader_.remaining(); }
  bool HasStream() const { return reader_.size() != 0; }

 private:
  // Reads `size` bytes into `out` when they all remain and (kind != 0) the
  // first two are 0xFF, kind.
  bool ReadSegment(uint8_t* out, size_t size, uint8_t kind);

  ByteReader reader_;
};

}  // namespace mecp
}  // namespace zq
