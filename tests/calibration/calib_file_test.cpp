// The calibration file "dualcam_cali.bin": round trip, byte form, checksum
// queries, refusal of damaged, short and missing files, and the replacement of
// the file in one step.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calibration/cali_params.h"
#include "calibration/calib_io.h"
#include "calibration/transform.h"
#include "log_match.h"
#include "packed_record_builder.h"
#include "support/scoped_log_capture.h"
#include "support/temp_dir.h"

namespace {

using zq::CalibIO;
using zq::OursCaliData;
using zqtest::HasLineMessage;

// Runs the calibration file reader and writer on real files in a temporary directory and checks
// the bytes on disk, the fields read back and the log lines. The helpers move whole files and
// records as byte vectors, so contents compare with a plain ==; a file that cannot be opened reads
// as empty. Many tests write a good file first, then damage, shorten or block it and look at what
// the next call returns and leaves behind. Records made from 1 and 5 show by their BOARD_TYPE
// which write survived.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so shorter content leaves no old tail. The stream is flushed when it goes out
// of scope, before the caller reads the file again.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> RecordBytes(const OursCaliData& record) {
  return std::vector<uint8_t>(record.bytes, record.bytes + OursCaliData::kSize);
}

// Subdirectories count too, so a directory standing in for the target adds one. Gives 0 when the
// directory cannot be opened.
size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return 0;
  while (dirent* e = readdir(d.get())) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
  }
  return n;
}

// Compares the file with an in-memory pack of the same source, then reads it back. The tag sits at
// bytes 374 to 381 with its zero at 382, behind 372 data bytes and a 2-byte checksum.
TEST(CalibFile, WriteThenReadGivesTheCarriedFields) {
  zqtest::TempDir dir;
  const std::string path = dir.File("dualcam_cali.bin");
  const CCaliParams source = zqtest::DistinctCaliParams(1);
  ASSERT_TRUE(CalibIO::WriteCaliFile(&source, path.c_str(), 0));

  const std::vector<uint8_t> bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), OursCaliData::kSize);
  EXPECT_EQ(std::string(bytes.begin() + 374, bytes.begin() + 382), "1x201911");
  EXPECT_EQ(bytes[382], 0);
  // The file is exactly the packed record of the same calibration.
  OursCaliData record{};
  ASSERT_TRUE(Transform::CvtCCaliParamsToOurs(&source, &record, false));
  EXPECT_EQ(bytes, RecordBytes(record));

  CCaliParams back;
  ASSERT_TRUE(CalibIO::ReadCaliFile(&back, path.c_str(), 0));
  // The difference must be exactly zero: floats have to survive storing and reading without
  // rounding.
  EXPECT_EQ(cv::norm(back.k_main, source.k_main, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(back.d_aux, source.d_aux, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(back.r_main_aux, source.r_main_aux, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(back.t_main_aux, source.t_main_aux, cv::NORM_INF), 0.0);
  EXPECT_EQ(back.rotation, source.rotation);
  EXPECT_EQ(back.module_params.MODULE_NAME, "MOD_A1");
  EXPECT_EQ(back.module_params.BASELINE_X, source.module_params.BASELINE_X);
  EXPECT_EQ(back.control_params.CROP_IMG_HEI_AUX, source.control_params.CROP_IMG_HEI_AUX);
  EXPECT_EQ(std::string(back.version_tag), "1x201911");
  EXPECT_EQ(static_cast<uint16_t>(back.checksum), zqtest::StoredChecksum(record));
}

// The old file is longer than the new one, 1000 bytes against 64 + 419 = 483, so the exact size
// shows that no old tail remains.
TEST(CalibFile, RecordAtAnOffsetFollowsZeroBytes) {
  zqtest::TempDir dir;
  const std::string path = dir.File("dualcam_cali.bin");
  WriteBytes(path, std::vector<uint8_t>(1000, 0xAB));  // emptied by the write
  const CCaliParams source = zqtest::DistinctCaliParams(5);
  ASSERT_TRUE(CalibIO::WriteCaliFile(&source, path.c_str(), 64));
  const std::vector<uint8_t> bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 64 + OursCaliData::kSize);
  for (size_t k = 0; k < 64; ++k) ASSERT_EQ(bytes[k], 0) << k;
  CCaliParams back;
  ASSERT_TRUE(CalibIO::ReadCaliFile(&back, path.c_str(), 64));
  EXPECT_EQ(back.board_params.BOARD_TYPE, 5);
  // At offset 0 the reader meets the 64 zero bytes first and the real fields are shifted, so the
  // record is refused.
  EXPECT_FALSE(CalibIO::ReadCaliFile(&back, path.c_str(), 0));
}

TEST(CalibFile, AllInitialRecordIsNeitherWrittenNorRead) {
  zqtest::TempDir dir;
  const std::string path = dir.File("dualcam_cali.bin");
  const std::vector<uint8_t> previous = {1, 2, 3, 4, 5};
  WriteBytes(path, previous);
  CCaliParams initial;
  // A changed quality value alone does not make a calibration: the record still counts as all
  // initial.
  initial.quality[2] = 0.5f;
  {
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(CalibIO::WriteCaliFile(&initial, path.c_str(), 0));
    EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] write cali memory all are init number.\n"));
  }
  EXPECT_EQ(ReadBytes(path), previous);

  OursCaliData record{};
  // Packing with true succeeds here, which gives the reader a file that WriteCaliFile refuses to
  // produce.
  ASSERT_TRUE(Transform::CvtCCaliParamsToOurs(&initial, &record, true));
  WriteBytes(path, RecordBytes(record));
  CCaliParams p;
  p.rotation = 9;
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(CalibIO::ReadCaliFile(&p, path.c_str(), 0));
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] read cali memory all are init number.\n"));
  EXPECT_EQ(p.rotation, 9);
}

// get_cs must give the checksum of the opened data, calc_cs that of the bytes as they lie in the
// file. For a ciphered record the two differ, so a mix-up would show.
TEST(CalibFile, ChecksumQueries) {
  zqtest::TempDir dir;
  const std::string path = dir.File("dualcam_cali.bin");
  const CCaliParams source = zqtest::DistinctCaliParams(1);
  ASSERT_TRUE(CalibIO::WriteCaliFile(&source, path.c_str(), 0));
  const std::vector<uint8_t> bytes = ReadBytes(path);
  OursCaliData record{};
  std::memcpy(record.bytes, bytes.data(), OursCaliData::kSize);

  const zqtest::PlainRecord plain = zqtest::OpenRecord(record);
  uint8_t plainData[OursCaliData::kDataBytes];
  CalibIO::StoreFloats(plain.data.data(), plainData, OursCaliData::kDataFloats);
  EXPECT_EQ(CalibIO::get_cs(path.c_str(), 0), CalibIO::CaliChecksum(plainData, 372));
  EXPECT_EQ(CalibIO::calc_cs(path.c_str(), 0), CalibIO::CaliChecksum(bytes.data(), 372));
  EXPECT_NE(CalibIO::get_cs(path.c_str(), 0), CalibIO::calc_cs(path.c_str(), 0));

  zqtest::ScopedLogCapture logs;
  const std::string missing = dir.File("missing.bin");
  // Both give 0 when the file cannot be opened, and the log line tells why. It names
  // dualcam_cali.bin whatever path was passed.
  EXPECT_EQ(CalibIO::get_cs(missing.c_str(), 0), 0);
  EXPECT_EQ(CalibIO::calc_cs(missing.c_str(), 0), 0);
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] get_cs dualcam_cali.bin file.\n"));
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] calc_cs dualcam_cali.bin file.\n"));
}

// A record must pass both in ciphered form and in plain form, where the tag starts with '0' and
// the data is summed without deciphering.
TEST(CalibFile, RecordChecksumInMemory) {
  zqtest::PlainRecord plain = zqtest::TypicalFullRecord();
  const OursCaliData ciphered = zqtest::BuildRecord(plain);
  EXPECT_TRUE(CalibIO::CheckCaliChecksum(&ciphered));
  plain.tag = "0x201911";
  const OursCaliData clear = zqtest::BuildRecord(plain);
  EXPECT_TRUE(CalibIO::CheckCaliChecksum(&clear));

  // The ciphered bytes under a plain tag are summed as they stand.
  OursCaliData relabelled = ciphered;
  relabelled.bytes[OursCaliData::kTagOffset] = '0';
  const OursCaliData before = relabelled;
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(CalibIO::CheckCaliChecksum(&relabelled));
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] checksum is error.\n"));
  // The check must not decipher in place: the caller's record stays the same byte for byte.
  EXPECT_EQ(std::memcmp(relabelled.bytes, before.bytes, OursCaliData::kSize), 0);
  EXPECT_FALSE(CalibIO::CheckCaliChecksum(nullptr));
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] the input cali pointer is null.\n"));
}

// The directory in the path does not exist, hence ENOENT. The line with the system's reason must
// come before the caller's summary; as a found line has an index of 0 or more, the last comparison
// also proves that the summary was logged.
TEST(CalibFile, MissingFileNamesTheSystemError) {
  zqtest::TempDir dir;
  const std::string path = dir.File("none/dualcam_cali.bin");
  CCaliParams p;
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(CalibIO::ReadCaliFile(&p, path.c_str(), 0));
  const int detail = zqtest::LineMessageIndex(
      logs, "[IO][",
      std::string("] read dualcam_cali.bin file, detail: ") + std::strerror(ENOENT) + "\n");
  const int caller = zqtest::LineMessageIndex(logs, "[IO][", "] read dualcam_cali.bin file.\n");
  EXPECT_GE(detail, 0);
  EXPECT_GT(caller, detail);
}

// Mode 0444 lets everybody read, yet the call fails with EACCES: the reader needs write permission
// as well, so a calibration file has to stay writable for its user.
TEST(CalibFile, ReadOnlyFileCannotBeRead) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  zqtest::TempDir dir;
  const std::string path = dir.File("dualcam_cali.bin");
  const CCaliParams source = zqtest::DistinctCaliParams(1);
  ASSERT_TRUE(CalibIO::WriteCaliFile(&source, path.c_str(), 0));
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  CCaliParams p;
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(CalibIO::ReadCaliFile(&p, path.c_str(), 0));
  EXPECT_TRUE(HasLineMessage(
      logs, "[IO][",
      std::string("] read dualcam_cali.bin file, detail: ") + std::strerror(EACCES) + "\n"));
}

// Tries each length from 0 to 418 for a record of 419 bytes, so the end also falls on every field
// border. ASSERT stops at the first bad length instead of repeating the failure hundreds of times.
TEST(CalibFile, EveryTruncationIsRefused) {
  zqtest::TempDir dir;
  const std::string path = dir.File("dualcam_cali.bin");
  const OursCaliData record = zqtest::BuildRecord(zqtest::TypicalFullRecord());
  const std::vector<uint8_t> whole = RecordBytes(record);
  for (size_t len = 0; len < whole.size(); ++len) {
    WriteBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + len));
    CCaliParams p;
    zqtest::ScopedLogCapture logs;
    ASSERT_FALSE(CalibIO::ReadCaliFile(&p, path.c_str(), 0)) << "length " << len;
    ASSERT_TRUE(HasLineMessage(logs, "[IO][",
                               "] read dualcam_cali.bin file, detail: unexpected end of file\n"))
        << "length " << len;
    ASSERT_TRUE(HasLineMessage(logs, "[IO][", "] read dualcam_cali.bin file.\n"));
    ASSERT_EQ(p.checksum, 0);
  }
  WriteBytes(path, whole);
  CCaliParams p;
  EXPECT_TRUE(CalibIO::ReadCaliFile(&p, path.c_str(), 0));
  // Longer files are fine: only the record's bytes are read.
  std::vector<uint8_t> longer = whole;
  longer.push_back(0x11);
  WriteBytes(path, longer);
  EXPECT_TRUE(CalibIO::ReadCaliFile(&p, path.c_str(), 0));
}

// Byte 100 lies within the 372 data bytes. Flipping one bit is sure to change it and keeps the
// file length, so reading succeeds and the refusal has to come from the checksum test in the
// unpack.
TEST(CalibFile, DamagedDataIsRefusedByTheUnpack) {
  zqtest::TempDir dir;
  const std::string path = dir.File("dualcam_cali.bin");
  const CCaliParams source = zqtest::DistinctCaliParams(1);
  ASSERT_TRUE(CalibIO::WriteCaliFile(&source, path.c_str(), 0));
  std::vector<uint8_t> bytes = ReadBytes(path);
  bytes[100] ^= 0x40;
  WriteBytes(path, bytes);
  CCaliParams p;
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(CalibIO::ReadCaliFile(&p, path.c_str(), 0));
  const int cause = zqtest::LineMessageIndex(logs, "[ERROR][", "] dualcamCali.bin check_sum.\n");
  const int caller = zqtest::LineMessageIndex(logs, "[IO][", "] read data pointer to cali.\n");
  EXPECT_GE(cause, 0);
  EXPECT_GT(caller, cause);
  EXPECT_EQ(p.checksum, 0);
}

TEST(CalibFile, FailedWriteKeepsThePreviousFileAndLeavesNoTemporary) {
  zqtest::TempDir dir;
  const CCaliParams source = zqtest::DistinctCaliParams(1);
  // The target is a directory: the rename fails after the data was written.
  const std::string blocked = dir.File("dualcam_cali.bin");
  ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
  {
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(CalibIO::WriteCaliFile(&source, blocked.c_str(), 0));
    // Only the start is matched, which leaves the system's reason open.
    EXPECT_TRUE(logs.Find("] write dualcam_cali.bin file, detail: ", 6) != nullptr);
    EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] write dualcam_cali.bin file.\n"));
  }
  // The blocking directory is the one entry, so a count of 1 means the temporary was removed.
  EXPECT_EQ(FilesIn(dir.path()), 1u);

  // A missing directory: nothing can be created.
  const std::string nowhere = dir.File("none/dualcam_cali.bin");
  EXPECT_FALSE(CalibIO::WriteCaliFile(&source, nowhere.c_str(), 0));
  EXPECT_FALSE(CalibIO::WriteCaliFile(&source, nullptr, 0));
  EXPECT_FALSE(CalibIO::WriteCaliFile(nullptr, nowhere.c_str(), 0));
}

// The file itself stays writable, but mode 0555 on its directory forbids new entries. The write
// must fail then, not fall back to overwriting the old file in place.
TEST(CalibFile, FailedWriteInReadOnlyDirectoryKeepsThePreviousCalibration) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  zqtest::TempDir dir;
  const std::string sub = dir.File("cam");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  const std::string path = sub + "/dualcam_cali.bin";
  const CCaliParams first = zqtest::DistinctCaliParams(1);
  ASSERT_TRUE(CalibIO::WriteCaliFile(&first, path.c_str(), 0));
  const std::vector<uint8_t> previous = ReadBytes(path);
  ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
  const CCaliParams second = zqtest::DistinctCaliParams(5);
  EXPECT_FALSE(CalibIO::WriteCaliFile(&second, path.c_str(), 0));
  // Gives write permission back before the temporary directory is cleaned up. The check above is
  // an EXPECT, so even a failure there gets to this line.
  chmod(sub.c_str(), 0755);
  EXPECT_EQ(ReadBytes(path), previous);
  CCaliParams back;
  EXPECT_TRUE(CalibIO::ReadCaliFile(&back, path.c_str(), 0));
  EXPECT_EQ(back.board_params.BOARD_TYPE, 1);
}

// A write cut short (here by a file-size limit, which binds every user) is
// detected; the previous calibration stays readable and no temporary remains.
TEST(CalibFile, ShortWriteKeepsThePreviousCalibration) {
  zqtest::TempDir dir;
  const std::string path = dir.File("dualcam_cali.bin");
  const CCaliParams first = zqtest::DistinctCaliParams(1);
  ASSERT_TRUE(CalibIO::WriteCaliFile(&first, path.c_str(), 0));
  const std::vector<uint8_t> previous = ReadBytes(path);

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // 200 bytes is less than the 419 of a record, so the write stops partway. Only the soft limit
  // drops; an ordinary process may raise it again up to the hard limit.
  small.rlim_cur = 200;
  // By default SIGXFSZ ends the process. When it is ignored the write fails with EFBIG instead, so
  // this has to precede the limit.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const CCaliParams second = zqtest::DistinctCaliParams(5);
  bool written;
  {
    zqtest::ScopedLogCapture logs;
    // The result is kept and checked later: an ASSERT here could leave the test with the limit
    // still on for the whole process.
    written = CalibIO::WriteCaliFile(&second, path.c_str(), 0);
    EXPECT_TRUE(HasLineMessage(
        logs, "[IO][",
        std::string("] write dualcam_cali.bin file, detail: ") + std::strerror(EFBIG) + "\n"));
  }
  // The limit goes first: with the old handler back under the small limit, a longer write could
  // end the process.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(written);
  EXPECT_EQ(ReadBytes(path), previous);
  EXPECT_EQ(FilesIn(dir.path()), 1u);
  CCaliParams back;
  EXPECT_TRUE(CalibIO::ReadCaliFile(&back, path.c_str(), 0));
  EXPECT_EQ(back.board_params.BOARD_TYPE, 1);
}

// Writes through a link and looks at both ends: lstat sees the link, stat the file behind it.
// Renaming onto the link's own path would replace the link with a regular file, so the replacement
// has to land on its target.
TEST(CalibFile, ReplacementKeepsPermissionsAndSymbolicLinks) {
  zqtest::TempDir dir;
  const std::string real = dir.File("real_cali.bin");
  const std::string link = dir.File("dualcam_cali.bin");
  WriteBytes(real, {0});
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  const CCaliParams source = zqtest::DistinctCaliParams(1);
  ASSERT_TRUE(CalibIO::WriteCaliFile(&source, link.c_str(), 0));
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_size, static_cast<off_t>(OursCaliData::kSize));
  // The link and its target; a third entry would be a leftover temporary.
  EXPECT_EQ(FilesIn(dir.path()), 2u);
}

// Pins each field to its place: 372 data bytes, 2 checksum bytes, 9 tag bytes and 36 extra bytes,
// 419 in all. The checksum is whatever the caller passes.
TEST(CalibFile, RawWriterAndReaderAgreeOnTheFieldOrder) {
  zqtest::TempDir dir;
  const std::string path = dir.File("raw.bin");
  uint8_t data[372];
  uint8_t extra[36];
  for (int k = 0; k < 372; ++k) data[k] = static_cast<uint8_t>(k);
  for (int k = 0; k < 36; ++k) extra[k] = static_cast<uint8_t>(200 + k);
  // Ends in 7 to show that the ninth tag byte is stored as given, not replaced by a terminating
  // zero.
  const char tag[9] = {'0', 'x', '1', '2', '3', '4', '5', '6', 7};
  ASSERT_TRUE(CalibIO::WriteCaliFileRaw(path.c_str(), 0, data, extra, tag, 0xBEEF));
  const std::vector<uint8_t> bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 419u);
  EXPECT_EQ(bytes[371], 371 & 0xFF);
  // The checksum is stored low byte first: 0xBEEF becomes EF, BE.
  EXPECT_EQ(bytes[372], 0xEF);
  EXPECT_EQ(bytes[373], 0xBE);
  EXPECT_EQ(bytes[382], 7);
  EXPECT_EQ(bytes[383], 200);

  uint8_t d2[372];
  uint8_t e2[36];
  char t2[9];
  uint16_t cs = 0;
  ASSERT_TRUE(CalibIO::ReadCaliFileRaw(path.c_str(), 0, d2, e2, t2, &cs));
  EXPECT_EQ(std::memcmp(d2, data, 372), 0);
  EXPECT_EQ(std::memcmp(e2, extra, 36), 0);
  EXPECT_EQ(std::memcmp(t2, tag, 9), 0);
  EXPECT_EQ(cs, 0xBEEF);
  EXPECT_FALSE(CalibIO::ReadCaliFileRaw(path.c_str(), -1, d2, e2, t2, &cs));
  EXPECT_FALSE(CalibIO::WriteCaliFileRaw(path.c_str(), -1, data, extra, tag, 0));
}

}  // namespace
