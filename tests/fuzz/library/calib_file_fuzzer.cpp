// libFuzzer target: the calibration file "dualcam_cali.bin" on any bytes.
//
// The input is the file's content. It is read as a calibration file at
// offset 0, and at the offset where its last 419 bytes start; its stored and
// computed checksums are queried; its first 419 bytes go to the record
// checksum test and, as a caller's calibration bytes, to the packed-record
// intake of zq::DualCamParams. A copy whose stored checksum is made to match
// its (deciphered) data block is read as well, so the value checks behind the
// checksum are reached.
//
// Checks: the checksum queries answer what the file holds; a record read from
// the file passes the checksum test; the file reader and the in-memory intake
// agree; a record read has the record's matrix shapes and finite values, and
// can be written to a file and read back from it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "calibration/cali_params.h"
#include "calibration/calib_io.h"
#include "calibration/dual_cam_params.h"
#include "calibration/ours_cali_data.h"
#include "fuzz_support.h"

namespace {

using zq::CalibIO;
using zq::OursCaliData;
using zqfuzz::Check;

constexpr size_t kRecord = OursCaliData::kSize;

bool Shaped(const cv::Mat& m, int rows, int cols) {
  return m.rows == rows && m.cols == cols && m.type() == CV_32FC1 && cv::checkRange(m);
}

void CheckRecord(const CCaliParams& c) {
  Check(Shaped(c.k_main, 3, 3) && Shaped(c.k_aux, 3, 3) && Shaped(c.r_main_aux, 3, 3));
  Check(c.d_main.total() == 8 && c.d_aux.total() == 8 && c.t_main_aux.total() == 3);
  Check(cv::checkRange(c.d_main) && cv::checkRange(c.d_aux) && cv::checkRange(c.t_main_aux));
}

uint16_t StoredChecksum(const uint8_t* record) {
  return static_cast<uint16_t>(record[OursCaliData::kChecksumOffset] |
                               record[OursCaliData::kChecksumOffset + 1] << 8);
}

// One holder for the run: its construction reads the built-in document.
zq::DualCamParams& Holder() {
  static zq::DualCamParams* holder = new zq::DualCamParams;
  return *holder;
}

// Reads the file at `path` and checks what a successful read promises.
bool ReadAndCheck(const std::string& path, int offset, const uint8_t* record) {
  CCaliParams c;
  if (!CalibIO::ReadCaliFile(&c, path.c_str(), offset)) return false;
  CheckRecord(c);
  OursCaliData copy;
  std::memcpy(copy.bytes, record, kRecord);
  Check(CalibIO::CheckCaliChecksum(&copy));
  Check(c.checksum == static_cast<int16_t>(StoredChecksum(record)));

  // What was read can be written and read again.
  const std::string& again = zqfuzz::ScratchPath("calib_file_again");
  if (CalibIO::WriteCaliFile(&c, again.c_str(), 0)) {
    CCaliParams back;
    Check(CalibIO::ReadCaliFile(&back, again.c_str(), 0));
    CheckRecord(back);
  }
  return true;
}

// The file as given.
void ReadFile(const uint8_t* data, size_t size) {
  const std::string& path = zqfuzz::ScratchPath("calib_file");
  zqfuzz::WriteScratch(path, data, size);

  const bool whole = size >= kRecord;
  const uint16_t stored = CalibIO::get_cs(path.c_str(), 0);
  const uint16_t summed = CalibIO::calc_cs(path.c_str(), 0);
  if (whole) {
    Check(stored == StoredChecksum(data));
    Check(summed == CalibIO::CaliChecksum(data, static_cast<int>(OursCaliData::kDataBytes)));
  } else {
    Check(stored == 0 && summed == 0);
  }

  const bool read = whole ? ReadAndCheck(path, 0, data) : false;
  if (!whole) {
    CCaliParams c;
    Check(!CalibIO::ReadCaliFile(&c, path.c_str(), 0));
  }
  if (size > kRecord) ReadAndCheck(path, static_cast<int>(size - kRecord), data + size - kRecord);
  // Past the end and before the start.
  CCaliParams c;
  Check(!CalibIO::ReadCaliFile(&c, path.c_str(), static_cast<int>(size) + 1));
  Check(!CalibIO::ReadCaliFile(&c, path.c_str(), -1));

  // The same bytes handed in by a caller.
  CCaliParams fromBytes;
  const bool parsed = Holder().ParseCaliData(reinterpret_cast<const char*>(data),
                                             static_cast<int>(size), &fromBytes);
  Check(parsed == read);
  if (parsed) {
    CheckRecord(fromBytes);
    Check(fromBytes.rotation == 0 || fromBytes.rotation == 90 || fromBytes.rotation == 180 ||
          fromBytes.rotation == 270);
  }
}

// The first record with its stored checksum made to match.
void ReadRepaired(const uint8_t* data, size_t size) {
  if (size < kRecord) return;
  std::vector<uint8_t> record(data, data + kRecord);
  uint8_t block[OursCaliData::kDataBytes];
  std::memcpy(block, record.data() + OursCaliData::kDataOffset, sizeof(block));
  if (CalibIO::IsCipheredTag(
          reinterpret_cast<const char*>(record.data() + OursCaliData::kTagOffset))) {
    CalibIO::CipherCaliData(block, block, static_cast<int>(sizeof(block)));
  }
  const uint16_t sum = CalibIO::CaliChecksum(block, static_cast<int>(sizeof(block)));
  record[OursCaliData::kChecksumOffset] = static_cast<uint8_t>(sum & 0xFF);
  record[OursCaliData::kChecksumOffset + 1] = static_cast<uint8_t>(sum >> 8);
  if (std::memcmp(record.data(), data, kRecord) == 0) return;  // read already

  const std::string& path = zqfuzz::ScratchPath("calib_file_repaired");
  zqfuzz::WriteScratch(path, record.data(), record.size());
  const bool read = ReadAndCheck(path, 0, record.data());
  CCaliParams fromBytes;
  Check(Holder().ParseCaliData(reinterpret_cast<const char*>(record.data()),
                               static_cast<int>(record.size()), &fromBytes) == read);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zqfuzz::LogEverything();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadFile(data, size);
  ReadRepaired(data, size);
  return 0;
}
