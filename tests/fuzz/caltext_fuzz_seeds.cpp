// Writes the seed corpus of a calibration text or Kovani fuzz target.
//
//   zq_caltext_fuzz_seeds <calib_text|kovani> <seed dir> <work dir>
//
// calib_text: calibration texts written by the library's writer (a sample
// record, a fresh one, cuts at the boundaries the reader checks, one without
// its rotation line, one whose calibration block ends at a
// "<rectification>" tag), the module, calibration and golden blocks alone,
// point files of 3 and 4 columns and an empty file.
// kovani: the test records for every module orientation with their module,
// calibration size, distortion table and map size (kovani_fuzz_input.h), a
// short and an implausible record.
// Both folders are emptied first; the work folder receives what the fuzzer
// finds during the run.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "calibration/cali_params.h"
#include "calibration/cali_text_fixture.h"
#include "calibration/calib_io.h"
#include "calibration/golden_params.h"
#include "kovani_fuzz_input.h"
#include "support/kovani_record.h"

namespace {

namespace fs = std::filesystem;
using zq::CalibIO;

bool Write(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool WriteBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
  return Write(file, std::string(bytes.begin(), bytes.end()));
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first `count` whitespace-separated tokens of `text`, one a line.
std::string FirstTokens(const std::string& text, size_t count) {
  std::istringstream in(text);
  std::string out;
  std::string token;
  for (size_t k = 0; k < count && in >> token; ++k) out += token + "\n";
  return out;
}

std::string CaliText(const CCaliParams& c, const fs::path& scratch) {
  if (!CalibIO::WriteCaliText(&c, scratch.c_str())) return std::string();
  return ReadFile(scratch);
}

bool TextSeeds(const fs::path& seeds, const fs::path& work) {
  const fs::path scratch = work / "scratch.txt";
  const std::string sample = CaliText(zqtest::SampleCaliParams(), scratch);
  const std::string fresh = CaliText(CCaliParams(), scratch);
  if (sample.empty() || fresh.empty()) return false;
  bool ok = Write(seeds / "cali_sample", sample) && Write(seeds / "cali_fresh", fresh);
  for (size_t count : {75, 76, 79, 80, 81, 82, 100, 140}) {
    ok &= Write(seeds / ("cali_cut_" + std::to_string(count)), FirstTokens(sample, count));
  }
  std::string noRotation = sample;
  const size_t at = noRotation.find("---rotation:");
  noRotation.erase(at, noRotation.find('\n', at) - at + 1);
  ok &= Write(seeds / "cali_no_rotation", noRotation);
  std::string tagged = sample;
  tagged.insert(tagged.find("optical angle"), "x y <rectification> ");
  ok &= Write(seeds / "cali_rectification_tag", tagged);

  const CCaliParams c = zqtest::SampleCaliParams();
  std::ostringstream blocks;
  CalibIO::WriteModuleParams(&c.module_params, &blocks);
  CalibIO::WriteCalibControlParams(&c.board_params, &c.control_params, &blocks);
  ok &= Write(seeds / "blocks", blocks.str());
  zq::GoldenParams g;
  float* v = &g.GOLDEN_MAIN_FX;
  for (int k = 0; k < 24; ++k) v[k] = 0.5f + 101.25f * k;
  std::ostringstream golden;
  CalibIO::WriteGoldenParams(&g, &golden);
  ok &= Write(seeds / "golden", golden.str());

  cv::Mat three(5, 3, CV_32F);
  cv::Mat four(3, 4, CV_32F);
  for (int k = 0; k < 15; ++k) three.at<float>(k / 3, k % 3) = k % 3 == 2 ? k : 10.5f * k;
  for (int k = 0; k < 12; ++k) four.at<float>(k / 4, k % 4) = 0.25f * k + 0.125f;
  ok &= CalibIO::WritePointFile(three, (seeds / "points_3").c_str());
  ok &= CalibIO::WritePointFile(four, (seeds / "points_4").c_str());
  ok &= Write(seeds / "empty", "");
  fs::remove(scratch);
  return ok;
}

bool KovaniSeeds(const fs::path& seeds) {
  struct Module {
    int direction, mainW, mainH, auxW, auxH;
  } modules[] = {
      {0, 4000, 3000, 4000, 3000},
      {0, 3000, 4000, 1200, 1600},
      {1, 4000, 3000, 1600, 1200},
      {1, 3000, 4000, 3000, 4000},
  };
  bool ok = true;
  int n = 0;
  for (const Module& m : modules) {
    const bool portrait = m.mainW < m.mainH;
    zqfuzz::KovaniInput in;
    in.calibWidth = portrait ? m.mainH : m.mainW;
    in.calibHeight = portrait ? m.mainW : m.mainH;
    const zqtest::KovaniRecord record = zqtest::TypicalKovaniRecord(in.calibWidth, in.calibHeight);
    std::memcpy(in.record, record.v, sizeof(in.record));
    in.module.direction = m.direction;
    in.module.mainWidth = m.mainW;
    in.module.mainHeight = m.mainH;
    in.module.auxWidth = m.auxW;
    in.module.auxHeight = m.auxH;
    for (int k = 0; k < 11; ++k) in.table[k] = n % 2 == 0 ? 1.0f : 2.0f * k;
    in.mapWidth = 64;
    in.mapHeight = 48;
    ok &= WriteBytes(seeds / ("record_" + std::to_string(n++)), zqfuzz::WriteKovaniInput(in));
  }
  const std::vector<uint8_t> typical = zqtest::TypicalKovaniRecord().Bytes();
  ok &=
      WriteBytes(seeds / "record_short", std::vector<uint8_t>(typical.begin(), typical.end() - 1));
  zqtest::KovaniRecord bad = zqtest::TypicalKovaniRecord();
  bad.v[zq::KovaniCaliData::kAuxFx] = 9.99;
  ok &= WriteBytes(seeds / "record_implausible", bad.Bytes());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <calib_text|kovani> <seed dir> <work dir>\n", argv[0]);
    return 2;
  }
  const std::string target = argv[1];
  for (int i = 2; i <= 3; ++i) {
    fs::remove_all(argv[i]);
    fs::create_directories(argv[i]);
  }
  bool ok = false;
  if (target == "calib_text") {
    ok = TextSeeds(argv[2], argv[3]);
  } else if (target == "kovani") {
    ok = KovaniSeeds(argv[2]);
  } else {
    std::fprintf(stderr, "unknown target %s\n", argv[1]);
    return 2;
  }
  return ok ? 0 : 1;
}
