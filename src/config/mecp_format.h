// Byte layout of the packed configuration buffer (MECP): segment sizes,
// markers, codes and the fixed-size segment records the decoder copies out.
//
// All multi-byte integers of the format are little-endian. A segment record
// holds the segment's bytes as read; its accessors decode the fields.
// Plain data; thread-compatible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/byte_reader.h"

// Field encodings of the entries of one section (SECTION head offset 8).
enum MecpFieldEncoding : uint16_t {
  kMecpFieldPlain = 0x0600,
  kMecpFieldBase64 = 0x0601,
  kMecpFieldRc4 = 0x0602,
  kMecpFieldAes = 0x0603,
};

// Compression codes of the body (VER offset 4).
enum MecpCompression : uint16_t {
  kMecpBodyStored = 0x0700,
  kMecpBodyZlib = 0x0701,
};

// Data-type indexes the system reads (codes: see zq::mecp::DataTypeCodeOfIndex).
enum MecpDataType : int32_t {
  kMecpTypeCameraParams = 0,  // code 0x0401, camera-module documents
  kMecpTypeRtConfig = 6,      // code 0x0405, real-time configuration
  kMecpTypePreview = 18,      // code 0x0413, preview parameters
  kMecpTypeCount = 24,        // indexes 0..23 name types; 24 stands for none
};

namespace zq {
namespace mecp {

// Segment sizes in bytes.
constexpr size_t kSopSize = 2;
constexpr size_t kVerSize = 12;
constexpr size_t kInfoSize = 112;
constexpr size_t kIndexHeadSize = 8;
constexpr size_t kIndexEntrySize = 8;
constexpr size_t kSectionHeadSize = 16;
constexpr size_t kRecordSize = 296;
constexpr size_t kHistoryHeadSize = 12;
constexpr size_t kHistoryRecordSize = 115;
constexpr size_t kChecksumSize = 38;
constexpr size_t kEopSize = 2;
// SOP + VER before the body, CHECKSUM + EOP after it.
constexpr size_t kPacketOverhead = kSopSize + kVerSize + kChecksumSize + kEopSize;
// Packet offset of body offset 0; section offsets of the index count from here.
constexpr size_t kBodyPacketOffset = kSopSize + kVerSize;
// Framed block: start tag, length, data, end tag.
constexpr size_t kBlockFrameSize = 8;

// Segment markers: 0xFF followed by a kind byte.
constexpr uint8_t kMarkerLead = 0xFF;
constexpr uint8_t kSopKind = 0xDB;
constexpr uint8_t kVerKind = 0xE4;
constexpr uint8_t kInfoKind = 0xE0;
constexpr uint8_t kIndexKind = 0xE1;
constexpr uint8_t kSectionKind = 0xE2;
constexpr uint8_t kHistoryKind = 0xFE;
constexpr uint8_t kChecksumKind = 0xDC;
constexpr uint8_t kEopKind = 0xDE;
constexpr uint16_t kBlockStartTag = 0x00F6;
constexpr uint16_t kBlockEndTag = 0x00F8;

// Widths of the text fields.
constexpr size_t kNameFieldSize = 255;
constexpr size_t kRecordDigestFieldSize = 33;
constexpr size_t kChecksumTextFieldSize = 34;
constexpr size_t kChipsetFieldSize = 15;
constexpr size_t kManufacturerFieldSize = 15;
constexpr size_t kModelFieldSize = 10;
constexpr size_t kCommitIdFieldSize = 9;

// The text of a fixed-width field: its bytes up to the first zero.
std::string FieldText(const uint8_t* field, size_t width);

}  // namespace mecp
}  // namespace zq

struct MecpVer {
  uint8_t bytes[zq::mecp::kVerSize];
  uint8_t major() const { return bytes[2]; }
  uint8_t minor() const { return bytes[3]; }
  uint16_t compression() const { return zq::LoadLe16(bytes + 4); }
  uint32_t bodyLength() const { return zq::LoadLe32(bytes + 8); }
};

struct MecpInfo {
  uint8_t bytes[zq::mecp::kInfoSize];
  uint32_t buildTime() const { return zq::LoadLe32(bytes + 8); }
  uint16_t platform() const { return zq::LoadLe16(bytes + 12); }
  const uint8_t* chipset() const { return bytes + 14; }
  const uint8_t* manufacturer() const { return bytes + 29; }
  const uint8_t* model() const { return bytes + 44; }
  uint16_t sdk() const { return zq::LoadLe16(bytes + 54); }
  const uint8_t* commitId() const { return bytes + 56; }
};

struct MecpIndexHead {
  uint8_t bytes[zq::mecp::kIndexHeadSize];
  uint32_t count() const { return zq::LoadLe32(bytes + 4); }
};

struct MecpIndexEntry {
  uint8_t bytes[zq::mecp::kIndexEntrySize];
  uint16_t typeCode() const { return zq::LoadLe16(bytes); }
  uint32_t offset() const { return zq::LoadLe32(bytes + 4); }
};

struct MecpSectionHead {
  uint8_t bytes[zq::mecp::kSectionHeadSize];
  uint16_t encoding() const { return zq::LoadLe16(bytes + 8); }
  uint32_t count() const { return zq::LoadLe32(bytes + 12); }
};

struct MecpRecord {
  uint8_t bytes[zq::mecp::kRecordSize];
  std::string name() const { return zq::mecp::FieldText(bytes, zq::mecp::kNameFieldSize); }
  std::string digest() const {
    return zq::mecp::FieldText(bytes + 255, zq::mecp::kRecordDigestFieldSize);
  }
  uint32_t blockSize() const { return zq::LoadLe32(bytes + 288); }
};

struct MecpHistoryHead {
  uint8_t bytes[zq::mecp::kHistoryHeadSize];
  uint32_t count() const { return zq::LoadLe32(bytes + 8); }
};

struct MecpHistoryRecord {
  uint8_t bytes[zq::mecp::kHistoryRecordSize];
};

struct MecpChecksum {
  uint8_t bytes[zq::mecp::kChecksumSize];
  std::string digest() const {
    return zq::mecp::FieldText(bytes + 4, zq::mecp::kChecksumTextFieldSize);
  }
};

// One framed block: the caller sets `length` (the data length L the record
// announces) and `data` (where the L bytes go); the reader fills the tags.
struct MecpEncryptBlock {
  uint16_t startTag = 0;
  uint32_t length = 0;
  uint16_t endTag = 0;
  std::string* data = nullptr;
};
