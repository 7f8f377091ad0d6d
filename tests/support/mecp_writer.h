// Writer of packed configuration buffers (MECP) for tests and fuzz seeds:
// sections of named entries in every field encoding, history records, both
// compression codes, and deliberate corruption of any marker, length, count
// or digest. The RC4 and AES keys are those of the build settings.
//
//   zqtest::MecpWriter w;
//   size_t s = w.AddSection(zqtest::MecpWriter::TypeCode(6), kMecpFieldAes);
//   w.AddEntry(s, "rt_vur_config", text);
//   std::vector<uint8_t> buffer = w.Build();
//
// Sections are laid out in the order they were added, one index entry each,
// and the history follows the last one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zqtest {

enum class MecpFault {
  kSopMarker,       // SOP kind byte
  kVerMarker,       // VER kind byte
  kInfoMarker,      // INFO kind byte
  kIndexMarker,     // INDEX head kind byte
  kSectionMarker,   // kind byte of the head of `section`
  kHistoryMarker,   // HISTORY head kind byte
  kChecksumMarker,  // CHECKSUM kind byte
  kBlockStartTag,   // start tag of block `record` of `section`
  kBlockEndTag,     // end tag of that block
  kBlockLength,     // the block's length field becomes `value`
  kRecordSize,      // the record's block size field becomes `value`
  kRecordDigest,    // the record's MD5 text names other bytes
  kBodyDigest,      // the CHECKSUM text names other bytes
  kIndexCount,      // INDEX head count becomes `value`
  kSectionOffset,   // packet offset of index entry `section` becomes `value`
  kRecordCount,     // record count of the head of `section` becomes `value`
  kHistoryCount,    // HISTORY count becomes `value`
  kInflatedLength,  // VER inflated body length becomes `value`
};

struct MecpCorruption {
  MecpFault fault;
  size_t section = 0;
  size_t record = 0;
  uint32_t value = 0;
};

struct MecpInfoFields {
  uint32_t buildTime = 20240603;
  uint16_t platform = 0x0102;  // QCOM
  uint16_t sdk = 0x0201;
  std::string chipset = "SM8250";
  std::string manufacturer = "ZQ";
  std::string model = "ZQ-1";
  std::string commitId = "a1b2c3d4";
};

class MecpWriter {
 public:
  MecpWriter();

  MecpWriter& SetVersion(uint8_t first, uint8_t second);
  // 0x0700 stores the body, 0x0701 compresses it; any other code stores it
  // under that code.
  MecpWriter& SetCompression(uint16_t code);
  MecpWriter& SetInfo(const MecpInfoFields& info);

  // A section of type code `typeCode` whose entries use `encoding`; answers
  // its number (also its index entry's).
  size_t AddSection(uint16_t typeCode, uint16_t encoding);
  // An entry whose text is encoded with the section's encoding (an unknown
  // encoding stores the text as it stands).
  MecpWriter& AddEntry(size_t section, const std::string& name, const std::string& text);
  // An entry whose data bytes are stored exactly as given.
  MecpWriter& AddRawEntry(size_t section, const std::string& name, const std::string& data);
  // A history record: the bytes padded with zeros or cut to 115.
  MecpWriter& AddHistory(const std::string& bytes);
  MecpWriter& Corrupt(const MecpCorruption& corruption);

  // The whole packet.
  std::vector<uint8_t> Build() const;
  // The plain body (before compression), corruptions applied.
  std::vector<uint8_t> BuildBody() const;

  // The data bytes of `text` under a field encoding, with the build-setting keys.
  static std::string Encode(uint16_t encoding, const std::string& text);
  // Data-type code of a type index 0..23.
  static uint16_t TypeCode(int32_t index);

 private:
  struct Entry {
    std::string name;
    std::string data;  // as stored
  };
  struct Section {
    uint16_t typeCode;
    uint16_t encoding;
    std::vector<Entry> entries;
  };

  bool Has(MecpFault fault, size_t section = SIZE_MAX, size_t record = SIZE_MAX,
           uint32_t* value = nullptr) const;

  uint8_t versionFirst_ = 1;
  uint8_t versionSecond_ = 0;
  uint16_t compression_ = 0x0700;
  MecpInfoFields info_;
  std::vector<Section> sections_;
  std::vector<std::string> history_;
  std::vector<MecpCorruption> corruptions_;
};

// A stored buffer with one plain entry of type index `typeIndex`.
std::vector<uint8_t> MecpWithEntry(int32_t typeIndex, const std::string& name,
                                   const std::string& text);

}  // namespace zqtest
