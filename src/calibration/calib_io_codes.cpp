// The codes of the packed calibration record: the checksum, the cipher layer,
// the version tag, the float blocks, the module name and the value pairs.

#include "calibration/calib_io.h"

#include <cmath>
#include <cstring>

#include "base/byte_reader.h"
#include "base/rc4.h"
#include "build_settings.h"
#include "calibration/calib_io_internal.h"

namespace zq {
namespace {

using internal::FitsInt32;
using internal::TruncToInt;

constexpr int kDataFloats = static_cast<int>(OursCaliData::kDataFloats);

// Decimal number of up to two characters at tag[pos], stopping at the first
// non-digit (a terminator included).
int TwoDigitNumber(const char* tag, int pos) {
  // "07" gives 7, "3x" gives 3 and "x3" gives 0.
  int value = 0;
  for (int k = pos; k < pos + 2; ++k) {
    const char c = tag[k];
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

// Keeps the low 16 bits of the byte sum: 300 bytes of 0xFF add up to 76500, which comes back as
// 10964. Null or empty input gives 0, as does a block of zeros.
uint16_t CalibIO::CaliChecksum(const uint8_t* bytes, int len) {
  if (bytes == nullptr || len < 1) return 0;
  uint32_t sum = 0;
  for (int k = 0; k < len; ++k) sum += bytes[k];
  return static_cast<uint16_t>(sum & 0xFFFFu);
}

// RC4 XORs a keystream onto the data, so the same call enciphers and deciphers. The key is set
// anew on each call, so a block must be passed whole, not in pieces.
bool CalibIO::CipherCaliData(const uint8_t* in, uint8_t* out, int len) {
  if (in == nullptr || out == nullptr || len < 1) return false;
  Rc4State state;
  Rc4SetKey(&state, settings::kCaliRc4KeyLength, settings::kCaliRc4Key);
  Rc4Crypt(&state, static_cast<size_t>(len), in, out);
  std::memset(&state, 0, sizeof(state));
  return true;
}

bool CalibIO::IsCipheredTag(const char* tag) {
  return tag != nullptr && tag[0] == '1' && tag[1] == 'x';
}

// "2107" at characters 4 to 7 gives 12 * 21 + 7 = 259. With only five or six characters the month
// counts as 0.
int CalibIO::TagGeneration(const char* tag) {
  if (tag == nullptr) return 0;
  // Characters 4..7 are read only while the text has not ended.
  const size_t len = strnlen(tag, OursCaliData::kTagChars);
  if (len < 5) return 0;
  const int year = TwoDigitNumber(tag, 4);
  const int month = len < 7 ? 0 : TwoDigitNumber(tag, 6);
  return 12 * year + month;
}

// Magnitudes are added so that opposite signs cannot cancel. A NaN makes the comparison false, so
// such a block does not count as initial. The array must hold at least 46 floats.
bool CalibIO::IsAllInitial(const float* dataFloats) {
  double sum = 0.0;
  for (int k = 0; k <= 45; ++k) sum += std::fabs(static_cast<double>(dataFloats[k]));
  return sum < kInitialSumLimit;
}

bool CalibIO::IsAllInitial(const uint8_t* dataBlock) {
  float floats[kDataFloats];
  LoadFloats(dataBlock, floats, OursCaliData::kDataFloats);
  return IsAllInitial(floats);
}

void CalibIO::LoadFloats(const uint8_t* bytes, float* out, size_t count) {
  ByteReader in(bytes, 4 * count);
  for (size_t k = 0; k < count; ++k) out[k] = in.ReadFloat();
}

void CalibIO::StoreFloats(const float* values, uint8_t* out, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    uint32_t u;
    std::memcpy(&u, &values[k], sizeof(float));
    StoreLe32(u, out + 4 * k);
  }
}

// Packs three characters per float as base-100 digits, lower case folded to upper: "ab1" becomes
// 65, 66, 49 and so 656649, small enough for a float to hold exactly. Characters after the twelfth
// are dropped.
void CalibIO::EncodeModuleName(const std::string& name, float out[4]) {
  for (size_t group = 0; group < 4; ++group) {
    out[group] = 0.0f;
    if (name.size() <= 3 * group) continue;
    float value = 0.0f;
    for (size_t k = 3 * group; k < 3 * group + 3 && k < name.size(); ++k) {
      const int c = static_cast<signed char>(name[k]);
      value = value * 100.0f + static_cast<float>(c < 97 ? c : c - 32);
    }
    out[group] = value;
  }
}

// Peels the digits off from the top: 656649 gives 65, then 66, then 49, so "ab1" comes back as
// "AB1". Zero digits are skipped, which is how short groups decode without padding.
std::string CalibIO::DecodeModuleName(const float in[4]) {
  std::string name;
  static const float kDivisors[3] = {10000.0f, 100.0f, 1.0f};
  for (int group = 0; group < 4; ++group) {
    float v = in[group];
    if (!(v > 0.0f) || !FitsInt32(v)) continue;
    for (float divisor : kDivisors) {
      const int32_t e = TruncToInt(v / divisor);
      if (e == 0) continue;
      name.push_back(static_cast<char>(e & 0xFF));
      v -= static_cast<float>(e) * divisor;
    }
  }
  return name;
}

void CalibIO::SplitPackedValue(int m, int n, float* a, float* b, float packed) {
  const float whole = std::trunc(packed);
  if (a != nullptr) *a = whole / static_cast<float>(m);
  if (b != nullptr) *b = (packed - whole) * static_cast<float>(n);
}

// With m = 10 and n = 100, a = 12.5 and b = 25 join to 125.25, and SplitPackedValue gets both
// back. The magnitude of b must stay below n, or it spills into the whole part.
void CalibIO::JoinPackedValue(int m, int n, float* packed, float a, float b) {
  if (packed == nullptr) return;
  *packed = std::trunc(static_cast<float>(m) * a) + b / static_cast<float>(n);
}
}  // namespace zq
