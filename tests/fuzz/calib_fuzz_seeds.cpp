// Writes the seed corpus of one calibration format fuzz target from the
// byte-built fixtures of the calibration tests: valid blocks, truncated and
// corrupted copies, and (RAXO, offset table) module records that turn the
// calibration each way.
//
//   zq_calib_fuzz_seeds <zeft|raxo|offset_table> <seed dir> <work dir>
// Both folders are emptied first; the work folder receives what the fuzzer
// finds during the run.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "calib_fuzz_input.h"
#include "calibration/format_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Seeds {
  std::filesystem::path dir;
  int n = 0;
  bool ok = true;
  void Add(const Bytes& bytes) {
    std::ofstream out(dir / ("seed_" + std::to_string(n++)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ok &= static_cast<bool>(out);
  }
};

Bytes WithFloat(Bytes b, size_t at, float v) {
  if (at + 4 <= b.size()) std::memcpy(b.data() + at, &v, 4);
  return b;
}

Bytes Cut(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + std::min(n, b.size())); }

const float kNan = std::numeric_limits<float>::quiet_NaN();

void Zeft(Seeds& s) {
  const Bytes good = zqtest::ZeftFixture().Build();
  s.Add(good);
  s.Add(Cut(good, 3945));
  s.Add(WithFloat(good, 63, 99.f));
  s.Add(WithFloat(good, 1592, kNan));
  zqtest::ZeftFixture zero;
  zero.rvec[0] = zero.rvec[1] = zero.rvec[2] = 0.f;
  zero.fill = 0;
  s.Add(zero.Build());
}

Bytes RaxoInput(const zqtest::RaxoFixture& f, const zqfuzz::ModuleTail& m) {
  Bytes b = f.Build();
  b.resize(zqfuzz::kRaxoBytes + zqfuzz::kRaxoModuleBytes);
  zqfuzz::WriteModuleTail(m, b.data() + zqfuzz::kRaxoBytes);
  return b;
}

void Raxo(Seeds& s) {
  const zqtest::RaxoFixture f;
  s.Add(f.Build());
  s.Add(Cut(f.Build(), 767));
  for (int direction : {0, 1}) {
    for (bool portrait : {false, true}) {
      zqfuzz::ModuleTail m;
      m.direction = direction;
      if (portrait) std::swap(m.mainWidth, m.mainHeight);
      s.Add(RaxoInput(f, m));
    }
  }
  zqtest::RaxoFixture bad = f;
  bad.sizes[1] = 0;
  s.Add(RaxoInput(bad, zqfuzz::ModuleTail()));
}

Bytes OffsetInput(const zqtest::CustomerFixture& f, const zqfuzz::OffsetHeader& h) {
  Bytes b(zqfuzz::kOffsetHeaderBytes);
  zqfuzz::WriteOffsetHeader(h, b.data());
  const Bytes area = f.Build();
  b.insert(b.end(), area.begin(), area.end());
  return b;
}

void Offset(Seeds& s) {
  zqtest::CustomerFixture f;
  zqfuzz::OffsetHeader h;
  s.Add(OffsetInput(f, h));
  zqtest::CustomerFixture negative = f;
  negative.offsets[0] = 40;
  negative.addresses[0] = -16;
  zqfuzz::OffsetHeader hn = h;
  hn.offsets[0] = 40;
  s.Add(OffsetInput(negative, hn));
  zqfuzz::OffsetHeader crop = h;
  crop.mainCrop[0] = 4000;
  crop.mainCrop[1] = 2250;
  crop.exchange = 1;
  crop.module.direction = 1;
  s.Add(OffsetInput(f, crop));
  zqtest::CustomerFixture wide = f;
  wide.aux = zqtest::AuxBlock();  // the wider camera is named main: exchanged
  s.Add(OffsetInput(wide, h));
  zqtest::CustomerFixture cut = f;
  cut.size = 300;  // the extrinsic block runs past the end
  s.Add(OffsetInput(cut, h));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <zeft|raxo|offset_table> <seed dir> <work dir>\n", argv[0]);
    return 2;
  }
  for (int i = 2; i <= 3; ++i) {
    std::filesystem::remove_all(argv[i]);
    std::filesystem::create_directories(argv[i]);
  }
  Seeds seeds{argv[2]};
  const std::string format = argv[1];
  if (format == "zeft") {
    Zeft(seeds);
  } else if (format == "raxo") {
    Raxo(seeds);
  } else if (format == "offset_table") {
    Offset(seeds);
  } else {
    std::fprintf(stderr, "unknown format %s\n", argv[1]);
    return 2;
  }
  return seeds.ok ? 0 : 1;
}
