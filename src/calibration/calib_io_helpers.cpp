// File and text helpers of the calibration I/O: whole-file reads and writes,
// matrix and P010 files, the tokenizer, number texts, the label writers and
// the value-group test.

#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <vector>

#include <zlib.h>
#include <opencv2/core.hpp>

#include "base/atomic_file_writer.h"
#include "base/byte_reader.h"
#include "base/logging.h"
#include "calibration/calib_io.h"
#include "calibration/calib_io_internal.h"

namespace zq {
namespace {

constexpr const char* kTag = internal::kCalibTag;

// The folder name of this source tree, looked for by FindTestDataPath.
constexpr char kSourceTreeRoot[] = "zq_rtdof";

const char* Shown(const char* path) { return path != nullptr ? path : "(null)"; }

// Reads the first `size` bytes; a longer file is accepted and its rest ignored. The "rb+" mode
// needs an existing file that may also be written. With size 0 the call only tests that the file
// opens. After a short read the buffer may be partly filled although the result is false.
bool ReadBytes(const char* path, void* buffer, int size) {
  FILE* file = path != nullptr ? std::fopen(path, "rb+") : nullptr;
  if (file == nullptr) {
    ZQ_LOGE(kTag, "[IO][%d] open file %s", __LINE__, Shown(path));
    return false;
  }
  // A negative size becomes 0 here, so it cannot turn into a huge size_t; the test after the read
  // then refuses it.
  const size_t want = size > 0 ? static_cast<size_t>(size) : 0;
  const size_t got = (buffer != nullptr && want > 0) ? std::fread(buffer, 1, want, file) : 0;
  std::fclose(file);
  if (size < 0 || (want > 0 && buffer == nullptr) || got < want) {
    ZQ_LOGE(kTag, "[IO][%d] open file size", __LINE__);
    return false;
  }
  return true;
}

// A null buffer is accepted only with size 0. The target is replaced through Commit, which runs
// only after the whole buffer was accepted.
bool WriteBytes(const char* path, const void* buffer, int size) {
  if (path == nullptr || size < 0 || (size > 0 && buffer == nullptr)) {
    ZQ_LOGE(kTag, "[IO][%d] open file %s", __LINE__, Shown(path));
    return false;
  }
  AtomicFileWriter writer(path);
  if (!writer.Open()) {
    ZQ_LOGE(kTag, "[IO][%d] open file %s", __LINE__, path);
    return false;
  }
  if (!writer.Write(buffer, static_cast<size_t>(size)) || !writer.Commit()) {
    ZQ_LOGE(kTag, "[IO][%d] write file %s: %s", __LINE__, path, std::strerror(writer.error()));
    return false;
  }
  return true;
}

// Count of `needle` in `s`.
size_t Occurrences(const std::string& s, const std::string& needle) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aaa" holds
  // "aa" twice.
  for (size_t pos = s.find(needle); pos != std::string::npos; pos = s.find(needle, pos + 1)) ++n;
  return n;
}

bool Contains(const std::string& s, const std::string& needle) {
  return s.find(needle) != std::string::npos;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  // The length test comes first, because the unsigned subtraction would wrap for a text shorter
  // than the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// `text` as a gzip stream, the form FileStorage writes to a ".gz" file.
bool Gzip(const std::string& text, std::string* out) {
  // The zeroed struct leaves the allocator hooks null, which makes zlib use its own defaults.
  z_stream z{};
  // 15 window bits plus 16: a gzip header and trailer.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  // deflateBound gives the worst-case size, so one deflate call with Z_FINISH has room to
  // complete. Any result other than Z_STREAM_END is reported as failure.
  out->assign(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  // avail_in is narrower than size_t on 64-bit systems; SaveMat limits the text to INT_MAX before
  // calling, so the cast loses nothing there.
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(&(*out)[0]);
  z.avail_out = static_cast<uInt>(out->size());
  const int result = deflate(&z, Z_FINISH);
  // Cuts the worst-case buffer down to the bytes really produced.
  out->resize(z.total_out);
  deflateEnd(&z);
  return result == Z_STREAM_END;
}

}  // namespace

// ---- Files ---------------------------------------------------------------------

bool CalibIO::ReadFileData(const char* path, char* buffer, int size) {
  return ReadBytes(path, buffer, size);
}

bool CalibIO::ReadFileData(const char* path, uint8_t* buffer, int size) {
  return ReadBytes(path, buffer, size);
}

bool CalibIO::WriteFileData(const char* path, const char* buffer, int size) {
  return WriteBytes(path, buffer, size);
}

bool CalibIO::WriteFileData(const char* path, const uint8_t* buffer, int size) {
  return WriteBytes(path, buffer, size);
}

// Reads into a local matrix and assigns *dst last, so an exception leaves the caller's matrix as
// it was. OpenCV does not treat a missing node as an error: m stays empty and the result is still
// true.
bool CalibIO::LoadMat(cv::Mat* dst, const char* path, const char* node) {
  if (dst == nullptr) {
    ZQ_LOGE(kTag, "[IO][%d] input empty matrix nullptr.", __LINE__);
    return false;
  }
  if (path == nullptr || node == nullptr) {
    ZQ_LOGE(kTag, "[IO][%d] open file %s", __LINE__, Shown(path));
    return false;
  }
  try {
    cv::FileStorage fs(path, cv::FileStorage::READ);
    if (!fs.isOpened()) {
      ZQ_LOGE(kTag, "[IO][%d] open file %s", __LINE__, path);
      return false;
    }
    cv::Mat m;
    fs[node] >> m;
    fs.release();
    *dst = m;
  } catch (const cv::Exception&) {
    // A file OpenCV cannot parse.
    ZQ_LOGE(kTag, "[IO][%d] open file %s", __LINE__, path);
    return false;
  }
  return true;
}

// Serialises in memory, compresses if the name ends in ".gz", and hands the finished bytes to
// WriteBytes. A matrix that cannot be written therefore fails before the target file is touched.
bool CalibIO::SaveMat(const cv::Mat& m, const char* path, const char* node) {
  if (m.empty()) {
    ZQ_LOGE(kTag, "[IO][%d] input empty matrix.", __LINE__);
    return false;
  }
  if (path == nullptr || node == nullptr) {
    ZQ_LOGE(kTag, "[IO][%d] open file %s", __LINE__, Shown(path));
    return false;
  }
  std::string text;
  try {
    // Written to memory first; the file name only chooses the format.
    cv::FileStorage fs(path, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    if (!fs.isOpened()) {
      ZQ_LOGE(kTag, "[IO][%d] open file %s", __LINE__, path);
      return false;
    }
    fs << node << m;
    // This call also closes the storage, which completes the document, so it must follow the last
    // write.
    text = fs.releaseAndGetString();
  } catch (const cv::Exception&) {
    // A node name FileStorage refuses, or a matrix it cannot write.
    ZQ_LOGE(kTag, "[IO][%d] open file %s", __LINE__, path);
    return false;
  }
  // Text written to memory is never compressed: a ".gz" file is compressed
  // here, as FileStorage compresses the files it writes itself.
  if (EndsWith(path, ".gz")) {
    std::string packed;
    // The size is tested before Gzip runs, since Gzip narrows the length for zlib.
    if (text.size() > static_cast<size_t>(INT_MAX) || !Gzip(text, &packed)) {
      ZQ_LOGE(kTag, "[IO][%d] open file %s", __LINE__, path);
      return false;
    }
    text.swap(packed);
  }
  // WriteBytes takes an int length; this covers the compressed text as well as the plain one.
  if (text.size() > static_cast<size_t>(INT_MAX)) return false;
  return WriteBytes(path, text.data(), static_cast<int>(text.size()));
}

// P010 holds a full-size plane of 16-bit luma samples followed by a half-height plane of
// interleaved chroma. Both go into one single-channel matrix with 3/2 of the height: a 4 x 2 frame
// is 24 bytes and gives 3 rows of 4 samples. *dst is replaced only on success.
bool CalibIO::ReadP010File(const char* path, int width, int height, cv::Mat* dst) {
  FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (file == nullptr) {
    ZQ_LOGE(kTag, "[IO][%d] open P010 file %s", __LINE__, Shown(path));
    return false;
  }
  const int64_t w = width;
  const int64_t h = height;
  // 1 << 26 pixels (about 200 MB of samples) is far above any camera frame.
  constexpr int64_t kMaxPixels = int64_t{1} << 26;
  // h is known to be at least 1 when the division runs, and dividing the limit avoids multiplying
  // sizes that have not been checked yet.
  if (dst == nullptr || w < 1 || h < 1 || w > kMaxPixels / h) {
    ZQ_LOGE(kTag, "[IO][%d] P010 size %d x %d is refused", __LINE__, width, height);
    std::fclose(file);
    return false;
  }
  // The product is halved before it is doubled, so the result is a whole number of two-byte
  // samples even when h * w * 3 is odd.
  const int64_t bytes = (h * w * 3) / 2 * 2;
  std::vector<uint8_t> buffer(static_cast<size_t>(bytes));
  const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
  std::fclose(file);
  if (got < buffer.size()) {
    ZQ_LOGE(kTag, "[IO][%d] P010 file %s holds %zu of %lld bytes", __LINE__, path, got,
            static_cast<long long>(bytes));
    return false;
  }
  // Rounds down for an odd height: 3 rows of 4 pixels give 18 samples in the buffer but 4 matrix
  // rows, 16 samples. The loop below thus never needs more than was read.
  const int rows = static_cast<int>((h * 3) / 2);
  cv::Mat frame(rows, width, CV_16UC1);
  ByteReader in(buffer.data(), buffer.size());
  for (int y = 0; y < rows; ++y) {
    uint16_t* row = frame.ptr<uint16_t>(y);
    for (int x = 0; x < width; ++x) row[x] = in.ReadU16();
  }
  *dst = frame;
  return true;
}

// Splits the file at whitespace. If marks is given, it receives the index of each token containing
// '[' and then the token count, so neighbouring marks enclose one section: "[a] 1 [b] 2" gives 0,
// 2, 4. tokens is cleared first, while marks is appended to and keeps its earlier entries.
bool CalibIO::ReadTextTokens(const char* path, std::vector<std::string>* tokens,
                             std::vector<int>* marks) {
  if (tokens == nullptr) return false;
  tokens->clear();
  std::ifstream in;
  if (path != nullptr) in.open(path);
  if (!in.is_open()) {
    ZQ_LOGE(kTag, "[IO][%d] open file %s.\n", __LINE__, Shown(path));
    return false;
  }
  // The classic locale keeps the global locale from changing what counts as whitespace.
  in.imbue(std::locale::classic());
  std::string token;
  while (in >> token) tokens->push_back(token);
  if (in.bad()) {
    // A read error (a directory, a failing device): not the end of a text.
    ZQ_LOGE(kTag, "[IO][%d] read file %s.\n", __LINE__, path);
    tokens->clear();
    return false;
  }
  if (marks != nullptr) {
    for (size_t k = 0; k < tokens->size(); ++k) {
      if ((*tokens)[k].find('[') != std::string::npos) marks->push_back(static_cast<int>(k));
    }
    marks->push_back(static_cast<int>(tokens->size()));
  }
  return true;
}

// ---- Numbers and texts -------------------------------------------------------------

int CalibIO::StringToInt(const std::string& text) {
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// As lenient as StringToInt, but a value beyond the float range becomes an infinity of the same
// sign. A NaN passes both comparisons and is returned as NaN. strtod follows the C locale's
// decimal point, whereas ParseFloat fixes the classic one.
float CalibIO::StringToFloat(const std::string& text) {
  const double v = std::strtod(text.c_str(), nullptr);
  if (v > FLT_MAX) return HUGE_VALF;
  if (v < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(v);
}

// Accepts only a text that is a number from end to end: "12" passes, " 12" and "12px" do not. *out
// is written only on success.
bool CalibIO::ParseInt(const std::string& text, int* out) {
  if (out == nullptr || text.empty()) return false;
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  long long v = 0;
  in >> std::noskipws >> v;
  // fail() has to be asked before peek(), because peeking at a stream already at its end sets the
  // fail bit as well.
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return false;
  if (v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

// Follows the same whole-text rule as ParseInt. The value is read as a double so that its range
// can be tested before narrowing: "1e39" is refused, not turned into infinity.
bool CalibIO::ParseFloat(const std::string& text, float* out) {
  if (out == nullptr || text.empty()) return false;
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double v = 0.0;
  in >> std::noskipws >> v;
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return false;
  if (!std::isfinite(v) || std::fabs(v) > FLT_MAX) return false;
  *out = static_cast<float>(v);
  return true;
}

// The classic locale prevents digit grouping, so 12345 never comes out as "12,345".
std::string CalibIO::IntToString(int value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

// Uses the stream's default of six significant digits: 1234567 becomes "1.23457e+06", so the text
// does not always give back the same float.
std::string CalibIO::FloatToString(float value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

// ---- Label writers --------------------------------------------------------------------

namespace {

// std::fixed stays set on a stream after use. Each writer calls this first, so that the notation
// left by the previous one does not change its own output. The precision is not reset here.
void ClearNotation(std::ostream* os) { os->unsetf(std::ios::floatfield); }

const char* Text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

// setw affects only the next item written, so the label is not padded and the text is
// right-aligned within `width`. A longer text is written in full. std::fixed remains set on the
// stream afterwards.
bool CalibIO::WriteLabelText(const char* label, const std::string& text, int width,
                             std::ostream* os) {
  if (os == nullptr) return false;
  ClearNotation(os);
  *os << std::fixed << Text(label) << std::right << std::setw(width) << text;
  return true;
}

bool CalibIO::WriteLabelInt(const char* label, int value, const char* comment, std::ostream* os) {
  if (os == nullptr) return false;
  ClearNotation(os);
  *os << Text(label) << " ( " << value << " ) " << Text(comment) << '\t';
  return true;
}

// With the notation cleared, precision 3 means three significant digits, not three decimals:
// 12.345 is written as 12.3 and 1234.5 as 1.23e+03.
bool CalibIO::WriteLabelFloat(const char* label, const char* comment, float x, std::ostream* os) {
  if (os == nullptr) return false;
  ClearNotation(os);
  *os << std::setprecision(3) << Text(label) << " ( " << x << " ) " << Text(comment) << '\t';
  return true;
}

// `digits` counts significant digits, as in WriteLabelFloat; WriteFixedFloat is the one that
// counts decimals.
bool CalibIO::WriteLabelFloatPrecision(const char* label, int digits, float x, std::ostream* os) {
  if (os == nullptr) return false;
  ClearNotation(os);
  *os << std::setprecision(digits) << Text(label) << " ( " << x << " ) " << '\t';
  return true;
}

// The blanks around the brackets and the comma make each a token of its own when the text is split
// at whitespace, which is the spacing CheckValueGroup counts on.
bool CalibIO::WriteLabelIntPair(const char* label, int a, int b, std::ostream* os) {
  if (os == nullptr) return false;
  ClearNotation(os);
  *os << Text(label) << " ( " << a << " , " << b << " ) " << '\t';
  return true;
}

bool CalibIO::WriteLabelFloatPair(const char* label, float a, float b, std::ostream* os) {
  if (os == nullptr) return false;
  ClearNotation(os);
  *os << std::setprecision(3) << Text(label) << " ( " << a << " , " << b << " ) " << '\t';
  return true;
}

// Under std::fixed the precision counts decimals: 1.5 with width 8 and 3 decimals is written as
// "1.500" after three blanks.
bool CalibIO::WriteFixedFloat(int width, int decimals, float x, std::ostream* os) {
  if (os == nullptr) return false;
  ClearNotation(os);
  *os << std::fixed << std::setprecision(decimals) << std::right << std::setw(width) << x;
  return true;
}

bool CalibIO::WriteLabelFixedFloat(const char* label, int width, int decimals, float x,
                                   std::ostream* os) {
  if (os == nullptr) return false;
  ClearNotation(os);
  *os << Text(label);
  return WriteFixedFloat(width, decimals, x, os);
}

// Tests that `count` values stand between brackets with one separator token between neighbours.
// For "( a , b )" with index 0 and count 2 the closing bracket is expected at 0 + 2 * 2 = 4. Only
// the two bracket tokens are examined, not the values or separators.
bool CalibIO::CheckValueGroup(const std::vector<std::string>& tokens, int index, int count) {
  const int64_t n = static_cast<int64_t>(tokens.size());
  if (index < 0 || index >= n) return false;
  // Computed in 64 bits, so a large count cannot overflow before the range test.
  const int64_t close = static_cast<int64_t>(index) + 2 * static_cast<int64_t>(count);
  if (close < 0 || close >= n) return false;
  const std::string& open = tokens[static_cast<size_t>(index)];
  const std::string& end = tokens[static_cast<size_t>(close)];
  return !open.empty() && Contains(open, "(") && !end.empty() && Contains(end, ")");
}

// ---- Test-data folder ------------------------------------------------------------------

std::string CalibIO::FindTestDataPath(const std::string& subPath) {
  char cwd[512] = {0};
  // getcwd fails if the path and its terminator do not fit the buffer; the search then goes on
  // with an empty folder name.
  if (getcwd(cwd, sizeof(cwd)) == nullptr) cwd[0] = '\0';
  return FindTestDataPath(subPath, cwd);
}

// Works on the text alone and never looks at the disk. The working folder is first shortened, then
// the part of "/core/dualcamera/<subPath>/test/" it still lacks is appended. An empty result means
// that no known folder was recognised or that the path already contains the test folder.
std::string CalibIO::FindTestDataPath(const std::string& subPath, const std::string& workingDir) {
  static const std::string kTool = "CalibrationTool";
  // 511 characters is also the most that the buffer in the other overload can hold.
  std::string s = workingDir.substr(0, 511);
  if (Contains(s, "factory") && Contains(s, kTool)) {
    s = s.substr(0, s.rfind(kTool));
  } else if (Occurrences(s, kTool) >= 2) {
    s = s.substr(0, s.rfind(kTool));
  } else {
    // Without the tool folder, the path is cut after its last backslash; one with no backslash
    // becomes empty and ends in an empty result.
    const size_t slash = s.rfind('\\');
    s = slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
  }
  const std::string module = "/core/dualcamera/" + subPath;
  // The tests run from the longest match to the shortest. A path containing the module's test
  // folder also contains the module and "/core/dualcamera", so a shorter test placed earlier would
  // take over and append parts already present.
  if (Contains(s, module + "/test")) return std::string();
  if (Contains(s, module)) return s + "/test/";
  const std::string root = kSourceTreeRoot;
  // Holds the folders missing between the recognised part and subPath: a path that only contains
  // the source root needs "/core/dualcamera/", one that reaches "/core/dualcamera" needs just a
  // slash.
  const char* middle = nullptr;
  if (Contains(s, "/core/dualcamera")) {
    middle = "/";
  } else if (Contains(s, root + "/core")) {
    middle = "/dualcamera/";
  } else if (Contains(s, root)) {
    middle = "/core/dualcamera/";
  }
  if (middle == nullptr) return std::string();
  return s + middle + subPath + "/test/";
}

}  // namespace zq
