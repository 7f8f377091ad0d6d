// The calibration file "dualcam_cali.bin": one packed record at an offset,
// read through the record reader and replaced in one step when written.

#include "calibration/calib_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/atomic_file_writer.h"
#include "base/byte_reader.h"
#include "base/logging.h"
#include "calibration/cali_params.h"
#include "calibration/calib_io_internal.h"

namespace zq {
namespace {

constexpr const char* kTag = internal::kCalibTag;

// The caller passes its own __LINE__, so the log names the check that failed and not this helper.
void LogReadDetail(int line, const char* detail) {
  ZQ_LOGE(kTag, "[IO][%d] read dualcam_cali.bin file, detail: %s\n", line, detail);
}

void LogWriteDetail(int line, const char* detail) {
  ZQ_LOGE(kTag, "[IO][%d] write dualcam_cali.bin file, detail: %s\n", line, detail);
}

// The record at `offset` of the file, as stored; "[IO][line] <what>
// dualcam_cali.bin file." when it cannot be read.
bool ReadFileFields(const char* what, const char* path, int offset, OursCaliFields* fields) {
  if (CalibIO::ReadCaliFileRaw(path, offset, fields->data, fields->extra, fields->tag,
                               &fields->checksum)) {
    return true;
  }
  ZQ_LOGE(kTag, "[IO][%d] %s dualcam_cali.bin file.\n", __LINE__, what);
  return false;
}

}  // namespace

// The outputs are filled only after a whole record has been read, so on failure the caller's
// buffers keep what they held. The arrays must be as large as the matching ones in OursCaliFields.
bool CalibIO::ReadCaliFileRaw(const char* path, int offset, uint8_t* data, uint8_t* extra,
                              char* tag, uint16_t* checksum) {
  if (path == nullptr || data == nullptr || extra == nullptr || tag == nullptr ||
      checksum == nullptr) {
    LogReadDetail(__LINE__, std::strerror(EINVAL));
    return false;
  }
  // Opened for reading and updating, as the calibration file always was.
  FILE* file = std::fopen(path, "rb+");
  if (file == nullptr) {
    LogReadDetail(__LINE__, std::strerror(errno));
    return false;
  }
  // A negative offset never reaches fseek, so errno says nothing about it; the log below reports
  // EINVAL for that case instead.
  const bool positioned = offset >= 0 && std::fseek(file, offset, SEEK_SET) == 0;
  if (!positioned) {
    LogReadDetail(__LINE__, offset < 0 ? std::strerror(EINVAL) : std::strerror(errno));
    std::fclose(file);
    return false;
  }
  uint8_t bytes[OursCaliData::kSize];
  const size_t got = std::fread(bytes, 1, sizeof(bytes), file);
  // The reader is limited to the bytes that fread delivered, so the unset rest of the buffer is
  // not taken for part of a short record.
  ByteReader in(bytes, got);
  OursCaliFields fields;
  const bool ok = ReadRecord(in, &fields);
  if (!ok) {
    LogReadDetail(__LINE__, std::ferror(file) ? std::strerror(errno) : "unexpected end of file");
  } else {
    std::memcpy(data, fields.data, sizeof(fields.data));
    std::memcpy(tag, fields.tag, sizeof(fields.tag));
    std::memcpy(extra, fields.extra, sizeof(fields.extra));
    *checksum = fields.checksum;
  }
  std::fclose(file);
  return ok;
}

// The new content is `offset` filler bytes and one record; nothing is copied from a file already
// at this path. The tag must supply a full fields.tag array, terminator included. The checksum is
// stored as given, not computed here.
bool CalibIO::WriteCaliFileRaw(const char* path, int offset, const uint8_t* data,
                               const uint8_t* extra, const char* tag, uint16_t checksum) {
  if (path == nullptr || data == nullptr || extra == nullptr || tag == nullptr || offset < 0) {
    LogWriteDetail(__LINE__, std::strerror(EINVAL));
    return false;
  }
  AtomicFileWriter writer(path);
  if (!writer.Open()) {
    LogWriteDetail(__LINE__, std::strerror(writer.error()));
    return false;
  }
  OursCaliFields fields;
  std::memcpy(fields.data, data, sizeof(fields.data));
  fields.checksum = checksum;
  std::memcpy(fields.tag, tag, sizeof(fields.tag));
  std::memcpy(fields.extra, extra, sizeof(fields.extra));
  uint8_t bytes[OursCaliData::kSize];
  StoreRecord(fields, bytes);
  // The bytes before the offset read back as zero, as in an emptied file.
  const bool written =
      writer.Skip(static_cast<size_t>(offset)) && writer.Write(bytes, sizeof(bytes));
  // Commit is reached only when the filler and the record were both accepted, so a partial record
  // is never committed.
  if (!written || !writer.Commit()) {
    LogWriteDetail(__LINE__, std::strerror(writer.error()));
    return false;
  }
  return true;
}

// The order matters: the cipher layer comes off first, because the all-initial test and
// UnpackCaliData work on plain floats. The test then turns away a blank record before dst is
// touched.
bool CalibIO::ReadCaliFile(CCaliParams* dst, const char* path, int offset) {
  ZQ_LOGD(kTag, "[%d] read cali path = %s.\n", __LINE__, path != nullptr ? path : "(null)");
  OursCaliFields fields;
  if (!ReadFileFields("read", path, offset, &fields)) return false;
  ApplyTagCipher(&fields);
  if (IsAllInitial(fields.data)) {
    ZQ_LOGE(kTag, "[IO][%d] read cali memory all are init number.\n", __LINE__);
    return false;
  }
  if (!UnpackCaliData(dst, fields.data, fields.extra, fields.tag, fields.checksum)) {
    ZQ_LOGE(kTag, "[IO][%d] read data pointer to cali.\n", __LINE__);
    return false;
  }
  return true;
}

// Packs, tags, enciphers and writes the record, then reads it back to check it. The checksum comes
// from PackCaliData, before the cipher step, so it belongs to the plain data.
bool CalibIO::WriteCaliFile(const CCaliParams* src, const char* path, int offset) {
  if (src == nullptr) {
    ZQ_LOGE(kTag, "[IO][%d] the input cali pointer is null.\n", __LINE__);
    return false;
  }
  OursCaliFields fields;
  {
    // The inner block ends the life of the copy before any file work begins.
    const CCaliParams copy(*src);
    if (!PackCaliData(copy, fields.data, fields.extra, &fields.checksum)) return false;
  }
  // Tested before the file is opened, so a blank parameter set cannot replace a stored record.
  if (IsAllInitial(fields.data)) {
    ZQ_LOGE(kTag, "[IO][%d] write cali memory all are init number.\n", __LINE__);
    return false;
  }
  // The tag has to be in place before ApplyTagCipher is called on the fields. The copy takes
  // kTagChars characters without a terminator, so the next line adds it.
  std::memcpy(fields.tag, OursCaliData::kOwnTag, OursCaliData::kTagChars);
  fields.tag[OursCaliData::kTagChars] = '\0';
  ApplyTagCipher(&fields);

  ZQ_LOGD(kTag, "[%d] write cali path = %s.\n", __LINE__, path != nullptr ? path : "(null)");
  if (!WriteCaliFileRaw(path, offset, fields.data, fields.extra, fields.tag, fields.checksum)) {
    ZQ_LOGE(kTag, "[IO][%d] write dualcam_cali.bin file.\n", __LINE__);
    return false;
  }

  OursCaliFields reload;
  // From here on the new file is already in place, so a false result no longer means that the old
  // content is still there.
  if (!ReadFileFields("reload", path, offset, &reload)) return false;
  ApplyTagCipher(&reload);
  // The reloaded data is summed after ApplyTagCipher, to match a checksum taken over plain data.
  if (reload.checksum != CaliChecksum(reload.data, static_cast<int>(sizeof(reload.data)))) {
    ZQ_LOGE(kTag, "[IO][%d] reload check dualcam_cali.bin params.\n", __LINE__);
    return false;
  }
  return true;
}

// Returns the checksum stored in the record, without computing anything. A failed read gives 0,
// which a stored checksum of 0 also gives, so only the log tells them apart.
uint16_t CalibIO::get_cs(const char* path, int offset) {
  ZQ_LOGD(kTag, "[%d] get_cs cali path = %s.\n", __LINE__, path != nullptr ? path : "(null)");
  OursCaliFields fields;
  return ReadFileFields("get_cs", path, offset, &fields) ? fields.checksum : 0;
}

// Sums the data block exactly as it lies in the file; ApplyTagCipher is not called here, unlike in
// the reload check of WriteCaliFile. A failed read gives 0.
uint16_t CalibIO::calc_cs(const char* path, int offset) {
  ZQ_LOGD(kTag, "[%d] calc_cs cali path = %s.\n", __LINE__, path != nullptr ? path : "(null)");
  OursCaliFields fields;
  if (!ReadFileFields("calc_cs", path, offset, &fields)) return 0;
  return CaliChecksum(fields.data, static_cast<int>(sizeof(fields.data)));
}

}  // namespace zq
