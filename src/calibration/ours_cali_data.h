// The system's own packed calibration record: 419 bytes, also the content of
// the calibration file "dualcam_cali.bin" at offset 0.
//
//   offset 0    372 bytes  data block: 93 little-endian float32
//   offset 372    2 bytes  checksum: uint16 byte sum of the plain data block
//   offset 374    8 bytes  version tag ("1x201911": both blocks enciphered)
//   offset 382    1 byte   tag terminator
//   offset 383   36 bytes  extra block: 9 little-endian float32 (unaligned)
//
// A tag starting with "1x" means that both blocks are stored RC4-enciphered.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq {

struct OursCaliData {
  static constexpr size_t kDataFloats = 93;
  static constexpr size_t kExtraFloats = 9;
  static constexpr size_t kDataBytes = kDataFloats * 4;
  static constexpr size_t kExtraBytes = kExtraFloats * 4;
  static constexpr size_t kTagChars = 8;
  static constexpr size_t kTagBytes = kTagChars + 1;  // with the terminator

  static constexpr size_t kDataOffset = 0;
  static constexpr size_t kChecksumOffset = 372;
  static constexpr size_t kTagOffset = 374;
  static constexpr size_t kTerminatorOffset = 382;
  static constexpr size_t kExtraOffset = 383;
  static constexpr size_t kSize = 419;

  // The tag of every record the system packs.
  static constexpr char kOwnTag[] = "1x201911";

  uint8_t bytes[kSize];
};

// The fields of a record as they are stored (blocks still enciphered when the
// tag says so), in record order: a reader takes them one after the other.
struct OursCaliFields {
  uint8_t data[OursCaliData::kDataBytes];
  uint16_t checksum = 0;
  char tag[OursCaliData::kTagBytes];  // 8 characters and the terminator byte
  uint8_t extra[OursCaliData::kExtraBytes];
};

static_assert(sizeof(OursCaliData) == OursCaliData::kSize, "the packed record has 419 bytes");
static_assert(OursCaliData::kDataOffset == 0 &&
                  OursCaliData::kChecksumOffset ==
                      OursCaliData::kDataOffset + OursCaliData::kDataBytes &&
                  OursCaliData::kTagOffset == OursCaliData::kChecksumOffset + 2 &&
                  OursCaliData::kTerminatorOffset ==
                      OursCaliData::kTagOffset + OursCaliData::kTagChars &&
                  OursCaliData::kExtraOffset == OursCaliData::kTagOffset + OursCaliData::kTagBytes,
              "the fields follow one another in record order");
static_assert(OursCaliData::kExtraOffset + OursCaliData::kExtraBytes == OursCaliData::kSize,
              "the extra block ends the record");
static_assert(OursCaliData::kOwnTag[0] == '1' && OursCaliData::kOwnTag[1] == 'x' &&
                  sizeof(OursCaliData::kOwnTag) == OursCaliData::kTagBytes,
              "the system's records are enciphered");

}  // namespace zq
