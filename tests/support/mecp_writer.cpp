/*
 * Gathers sections, named entries, history records and requested corruptions, then serialises them
 * into one byte packet. Entry text is encoded when it is added, while corruptions are only stored
 * and looked up during the build, so they may be registered before or after the data they affect.
 * Build takes the plain body from BuildBody, optionally compresses it, and puts a 14-byte header
 * in front and a digest trailer and end marker behind. Both build steps are const and leave the
 * collected state unchanged, so one writer can build repeatedly.
 */
#include "support/mecp_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/aes.h"
#include "base/base64.h"
#include "base/md5.h"
#include "base/rc4.h"
#include "build_settings.h"

namespace zqtest {
namespace {

constexpr size_t kInfoSize = 112;
constexpr size_t kIndexHeadSize = 8;
constexpr size_t kIndexEntrySize = 8;
constexpr size_t kSectionHeadSize = 16;
constexpr size_t kRecordSize = 296;
constexpr size_t kHistoryHeadSize = 12;
constexpr size_t kHistoryRecordSize = 115;
// Length of the header that Build puts before the body; section offsets count from the packet
// start, so BuildBody adds this to its own positions.
constexpr size_t kBodyPacketOffset = 14;

// Position in the table is the type index. The codes do not follow numeric order (index 1 gives
// 0x0411, index 6 gives 0x0405), so they cannot be computed from the index.
constexpr uint16_t kDataTypeCodes[] = {
    0x0401, 0x0411, 0x0412, 0x0403, 0x0402, 0x0404, 0x0405, 0x0406, 0x0407, 0x0408, 0x0409, 0x040A,
    0x040B, 0x040C, 0x040D, 0x040F, 0x0410, 0x040E, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418,
};

void PutU16(std::vector<uint8_t>* out, size_t at, uint16_t v) {
  (*out)[at] = static_cast<uint8_t>(v);
  (*out)[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Least significant byte first: 296 (0x128) becomes 28 01 00 00. The bytes must already exist,
// since nothing here grows the vector.
void PutU32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Longer text is cut at the width and no terminator is written; shorter text ends in zeros only
// because callers zero-fill the field first.
void PutText(std::vector<uint8_t>* out, size_t at, size_t width, const std::string& text) {
  std::memcpy(out->data() + at, text.data(), std::min(width, text.size()));
}

void AppendZeros(std::vector<uint8_t>* out, size_t n) { out->insert(out->end(), n, 0); }

std::string Md5Hex(const void* data, size_t len) {
  uint8_t digest[16];
  zq::Md5Sum(data, len, digest);
  return zq::Md5ToHex(digest);
}

// A well-formed MD5 text of unrelated bytes, so a digest fault shows up as a mismatch and not as
// malformed text.
const std::string& WrongDigest() {
  static const std::string digest = Md5Hex("not these bytes", 15);
  return digest;
}

}  // namespace

MecpWriter::MecpWriter() = default;

MecpWriter& MecpWriter::SetVersion(uint8_t first, uint8_t second) {
  versionFirst_ = first;
  versionSecond_ = second;
  return *this;
}

MecpWriter& MecpWriter::SetCompression(uint16_t code) {
  compression_ = code;
  return *this;
}

MecpWriter& MecpWriter::SetInfo(const MecpInfoFields& info) {
  info_ = info;
  return *this;
}

size_t MecpWriter::AddSection(uint16_t typeCode, uint16_t encoding) {
  sections_.push_back(Section{typeCode, encoding, {}});
  return sections_.size() - 1;
}

// Encoding happens here, so an AES failure throws from this call, as does a section number that
// AddSection never returned.
MecpWriter& MecpWriter::AddEntry(size_t section, const std::string& name, const std::string& text) {
  Section& s = sections_.at(section);
  s.entries.push_back(Entry{name, Encode(s.encoding, text)});
  return *this;
}

MecpWriter& MecpWriter::AddRawEntry(size_t section, const std::string& name,
                                    const std::string& data) {
  sections_.at(section).entries.push_back(Entry{name, data});
  return *this;
}

MecpWriter& MecpWriter::AddHistory(const std::string& bytes) {
  std::string record = bytes.substr(0, kHistoryRecordSize);
  record.resize(kHistoryRecordSize, '\0');
  history_.push_back(record);
  return *this;
}

MecpWriter& MecpWriter::Corrupt(const MecpCorruption& corruption) {
  corruptions_.push_back(corruption);
  return *this;
}

// SIZE_MAX for section or record means that field is not compared. The first matching corruption
// wins, and value is written only on a match, so callers read it only when the result is true. A
// corruption naming a section or record that does not exist never matches and has no effect.
bool MecpWriter::Has(MecpFault fault, size_t section, size_t record, uint32_t* value) const {
  for (const MecpCorruption& c : corruptions_) {
    if (c.fault != fault) continue;
    if (section != SIZE_MAX && c.section != section) continue;
    if (record != SIZE_MAX && c.record != record) continue;
    if (value != nullptr) *value = c.value;
    return true;
  }
  return false;
}

std::string MecpWriter::Encode(uint16_t encoding, const std::string& text) {
  std::string data = text;
  switch (encoding) {
    case 0x0601:
      zq::Base64EncodeString(text, &data);
      break;
    case 0x0602: {
      zq::Rc4State state;
      // The state is keyed afresh for each text, so entries do not depend on the order in which
      // they were encoded.
      zq::Rc4SetKey(&state, zq::settings::kMecpRc4KeyLength, zq::settings::kMecpRc4Key);
      zq::Rc4Crypt(&state, data.size(), reinterpret_cast<const uint8_t*>(text.data()),
                   reinterpret_cast<uint8_t*>(&data[0]));
      break;
    }
    case 0x0603:
      // Whole 16-byte blocks only; the tail stays as it stands.
      if (zq::AesCbcEncrypt(zq::settings::kMecpAesKey, zq::settings::kMecpAesIv,
                            reinterpret_cast<uint8_t*>(&data[0]), data.size()) != 0) {
        throw std::runtime_error("AES key schedule failed");
      }
      break;
    default:
      break;
  }
  return data;
}

// The index is not range-checked; it must be 0 to 23.
uint16_t MecpWriter::TypeCode(int32_t index) { return kDataTypeCodes[index]; }

std::vector<uint8_t> MecpWriter::BuildBody() const {
  std::vector<uint8_t> body(kInfoSize, 0);
  uint32_t value = 0;
  body[0] = 0xFF;
  body[1] = Has(MecpFault::kInfoMarker) ? 0xE1 : 0xE0;
  PutU32(&body, 8, info_.buildTime);
  PutU16(&body, 12, info_.platform);
  PutText(&body, 14, 15, info_.chipset);
  PutText(&body, 29, 15, info_.manufacturer);
  PutText(&body, 44, 10, info_.model);
  PutU16(&body, 54, info_.sdk);
  PutText(&body, 56, 9, info_.commitId);

  const size_t indexHead = body.size();
  // The whole index is reserved before any section is written, because its entries are filled in
  // as the sections' positions become known. With two sections it takes 8 + 2 * 8 = 24 bytes, so
  // the first section head lands at body offset 136, packet offset 150.
  AppendZeros(&body, kIndexHeadSize + kIndexEntrySize * sections_.size());
  body[indexHead] = 0xFF;
  body[indexHead + 1] = Has(MecpFault::kIndexMarker) ? 0xE2 : 0xE1;
  PutU32(&body, indexHead + 4,
         Has(MecpFault::kIndexCount, SIZE_MAX, SIZE_MAX, &value)
             ? value
             : static_cast<uint32_t>(sections_.size()));

  for (size_t s = 0; s < sections_.size(); ++s) {
    const Section& section = sections_[s];
    const size_t entryAt = indexHead + kIndexHeadSize + kIndexEntrySize * s;
    PutU16(&body, entryAt, section.typeCode);
    // Must run before the section head is appended, while the body size is still the head's
    // position. The offset refers to the uncompressed layout even when the body is later
    // compressed.
    PutU32(&body, entryAt + 4,
           Has(MecpFault::kSectionOffset, s, SIZE_MAX, &value)
               ? value
               : static_cast<uint32_t>(body.size() + kBodyPacketOffset));

    const size_t head = body.size();
    AppendZeros(&body, kSectionHeadSize);
    body[head] = 0xFF;
    body[head + 1] = Has(MecpFault::kSectionMarker, s) ? 0xE3 : 0xE2;
    PutU16(&body, head + 8, section.encoding);
    PutU32(&body, head + 12,
           Has(MecpFault::kRecordCount, s, SIZE_MAX, &value)
               ? value
               : static_cast<uint32_t>(section.entries.size()));

    // The section's records all come first and its data blocks follow in the same order, hence two
    // passes over the entries.
    for (size_t r = 0; r < section.entries.size(); ++r) {
      const Entry& entry = section.entries[r];
      const size_t at = body.size();
      AppendZeros(&body, kRecordSize);
      PutText(&body, at, 255, entry.name);
      // The digest covers the data as stored, after encoding, not the original text.
      const std::string digest = Has(MecpFault::kRecordDigest, s, r)
                                     ? WrongDigest()
                                     : Md5Hex(entry.data.data(), entry.data.size());
      PutText(&body, at + 255, 33, digest);
      // The block size counts the framing too: 2 bytes of start tag, 4 of length and 2 of end tag.
      // 100 data bytes give 108 here but 100 in the block's own length field.
      PutU32(&body, at + 288,
             Has(MecpFault::kRecordSize, s, r, &value)
                 ? value
                 : static_cast<uint32_t>(entry.data.size() + 8));
    }
    for (size_t r = 0; r < section.entries.size(); ++r) {
      const Entry& entry = section.entries[r];
      const size_t at = body.size();
      AppendZeros(&body, 6);
      PutU16(&body, at, Has(MecpFault::kBlockStartTag, s, r) ? 0x00F7 : 0x00F6);
      PutU32(&body, at + 2,
             Has(MecpFault::kBlockLength, s, r, &value) ? value
                                                        : static_cast<uint32_t>(entry.data.size()));
      body.insert(body.end(), entry.data.begin(), entry.data.end());
      const size_t end = body.size();
      AppendZeros(&body, 2);
      PutU16(&body, end, Has(MecpFault::kBlockEndTag, s, r) ? 0x00F9 : 0x00F8);
    }
  }

  const size_t historyHead = body.size();
  // The history head is written even when there are no records, with a count of 0.
  AppendZeros(&body, kHistoryHeadSize);
  body[historyHead] = 0xFF;
  body[historyHead + 1] = Has(MecpFault::kHistoryMarker) ? 0xFD : 0xFE;
  PutU32(&body, historyHead + 8,
         Has(MecpFault::kHistoryCount, SIZE_MAX, SIZE_MAX, &value)
             ? value
             : static_cast<uint32_t>(history_.size()));
  for (const std::string& record : history_) body.insert(body.end(), record.begin(), record.end());
  return body;
}

std::vector<uint8_t> MecpWriter::Build() const {
  const std::vector<uint8_t> plain = BuildBody();
  std::vector<uint8_t> stored = plain;
  if (compression_ == 0x0701) {
    // compress needs room for the worst case on entry and replaces size with the actual length, to
    // which the buffer is then cut.
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    stored.assign(size, 0);
    if (compress(stored.data(), &size, plain.data(), static_cast<uLong>(plain.size())) != Z_OK) {
      throw std::runtime_error("compress failed");
    }
    stored.resize(size);
  }

  std::vector<uint8_t> packet(kBodyPacketOffset, 0);
  uint32_t value = 0;
  packet[0] = 0xFF;
  packet[1] = Has(MecpFault::kSopMarker) ? 0xDA : 0xDB;
  packet[2] = 0xFF;
  packet[3] = Has(MecpFault::kVerMarker) ? 0xE5 : 0xE4;
  packet[4] = versionFirst_;
  packet[5] = versionSecond_;
  PutU16(&packet, 6, compression_);
  // The length before compression, written for uncompressed bodies as well.
  PutU32(&packet, 10,
         Has(MecpFault::kInflatedLength, SIZE_MAX, SIZE_MAX, &value)
             ? value
             : static_cast<uint32_t>(plain.size()));
  packet.insert(packet.end(), stored.begin(), stored.end());

  const size_t checksum = packet.size();
  AppendZeros(&packet, 38);
  packet[checksum] = 0xFF;
  packet[checksum + 1] = Has(MecpFault::kChecksumMarker) ? 0xDD : 0xDC;
  // Hashes the body as it sits in the packet, after compression and with its corruptions, so a
  // fault inside the body leaves this digest matching unless kBodyDigest is also requested.
  PutText(&packet, checksum + 4, 34,
          Has(MecpFault::kBodyDigest) ? WrongDigest() : Md5Hex(stored.data(), stored.size()));
  packet.push_back(0xFF);
  packet.push_back(0xDE);
  return packet;
}

std::vector<uint8_t> MecpWithEntry(int32_t typeIndex, const std::string& name,
                                   const std::string& text) {
  MecpWriter writer;
  // Encode has no case for 0x0600, so the text is stored unchanged.
  const size_t s = writer.AddSection(MecpWriter::TypeCode(typeIndex), 0x0600);
  writer.AddEntry(s, name, text);
  return writer.Build();
}

}  // namespace zqtest
