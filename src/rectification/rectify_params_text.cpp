/*
 * Converts the rectification settings and the ratio settings to labelled text and back from a list
 * of tokens. The writers emit the value groups in a fixed order; ScanGroups checks labels and
 * counts against a table in that same order and collects the indices of the value tokens, which
 * the parsers then convert by position. A change of order or label therefore has to be made in the
 * writer, the group table and the parser's pointer arrays together. Both parsers fill a copy and
 * assign it, along with *end, only after the last conversion, so a failed parse leaves the
 * caller's data as it was.
 */
#include "rectification/rectify_params_text.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <locale>
#include <ostream>
#include <sstream>

#include "base/logging.h"
#include "calibration/calib_io.h"

namespace zq {
namespace {

using Tokens = std::vector<std::string>;

constexpr char kTag[] = "dc_rectification";

constexpr size_t kRectifyValues = 16;
// Only the last group, the epipolar flag, may be absent.
constexpr size_t kRectifyRequired = 15;
// One crop flag and five pairs: 1 + 5 x 2.
constexpr size_t kRatioValues = 11;

// Significant digits of the floats that carry integer codes.
constexpr int kOutputMapsDigits = 5;
// Nine digits for a 32-bit float, enough for the decimal text to read back as the same value.
constexpr int kModelAngleDigits = std::numeric_limits<float>::max_digits10;

void NewLine(std::ostream* os) { *os << std::endl; }

// The C locale on a stream for the duration of one block.
class ClassicLocale {
 public:
  // imbue returns the locale it replaces, which is what the destructor puts back. Without the
  // classic locale a stream could write 0.5 as "0,5" or 1000 as "1,000", which would not read back
  // as the same number. The stream must not be null, so the writers test it before they build this
  // object.
  explicit ClassicLocale(std::ostream* os) : os_(os), saved_(os->imbue(std::locale::classic())) {}
  ~ClassicLocale() { os_->imbue(saved_); }

  // A copy would restore the stream's locale when it dies, while the block still writes.
  ClassicLocale(const ClassicLocale&) = delete;
  ClassicLocale& operator=(const ClassicLocale&) = delete;

 private:
  std::ostream* os_;
  std::locale saved_;
};

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// A token that opens the next block: a ratio key, a tagged block such as
// "<golden>", or a module header "[NAME]".
bool IsBlockHeader(const std::string& token) {
  // A brace counts anywhere in the token, the other two marks only as its first character. A
  // version name such as "<NAME>" also passes this test, so a scan has to start behind it.
  return Contains(token, "{") || (!token.empty() && (token[0] == '<' || token[0] == '['));
}

// A group of `count` values at tokens[index] that closes before `end`.
bool GroupAt(const Tokens& tokens, int index, int count, int end) {
  // Values and the tokens between them alternate, so the group's last token is index + 2 * count:
  // a pair opening at token 10 ends at 14. The bound is tested first, which keeps CheckValueGroup
  // away from groups that run past the end.
  return index + 2 * count < end && CalibIO::CheckValueGroup(tokens, index, count);
}

// One labelled group of a block: the label's words stand right before "(".
struct Group {
  const char* label;
  int count;
};

// The order is that of the text and of the conversion in ParseRectifyParams: seven truncated
// integers, seven floats, two rounded integers.
constexpr Group kRectifyGroups[] = {
    {"rectify mode", 1}, {"correct mode", 1},  {"distort mode", 1},     {"calibrate mode", 1},
    {"LKflow mode", 1},  {"texture mode", 1},  {"feature size", 1},     {"ransacF polar", 1},
    {"ransacH dist", 1}, {"rectify error", 1}, {"output maps", 1},      {"continuous", 1},
    {"check sales", 1},  {"model angle", 1},   {"undistort adjust", 1}, {"epipolar flag", 1},
};
constexpr Group kRatioGroups[] = {
    {"cropped flag", 1}, {"main size", 2},  {"aux size", 2},
    {"rect size", 2},    {"rect ratio", 2}, {"depth divisor", 2},
};
// ScanGroups receives kRectifyValues as the number of groups, so a shorter table would be read
// past its end.
static_assert(std::size(kRectifyGroups) == kRectifyValues, "one group per value");

// True when the words of `label` are the tokens right before `index`, at or
// after `first`.
bool LabelBefore(const Tokens& tokens, int first, int index, const char* label) {
  std::istringstream words(label);
  std::vector<std::string> w{std::istream_iterator<std::string>(words),
                             std::istream_iterator<std::string>()};
  // For "rectify mode" before a group at token 10, start is 8 and tokens 8 and 9 are compared.
  const int start = index - static_cast<int>(w.size());
  // Keeps the label inside the block, and a negative start from becoming a huge index in the cast
  // below.
  if (start < first) return false;
  for (size_t k = 0; k < w.size(); ++k) {
    if (tokens[static_cast<size_t>(start) + k] != w[k]) return false;
  }
  return true;
}

// The value groups of a block from tokens[first] on, in the order of
// `groups`: the indices of their value tokens go to `values`. The scan ends
// at `end`, at the next block's header or after the last group; `stop` is
// where it ended. A group whose label or value count is not the one expected
// next (a key missing or changed) fails with a message.
bool ScanGroups(const Tokens& tokens, int first, int end, const Group* groups, size_t groupCount,
                const char* block, std::vector<int>* values, int* stop) {
  size_t found = 0;
  int i = first;
  while (i < end && found < groupCount) {
    // A header ends the scan without an error; the caller decides from the number of values
    // whether the block is complete.
    if (IsBlockHeader(tokens[static_cast<size_t>(i)])) break;
    const int count = GroupAt(tokens, i, 1, end) ? 1 : (GroupAt(tokens, i, 2, end) ? 2 : 0);
    // No group opens at this token, as with the words of a label, so the scan moves on by one.
    if (count == 0) {
      ++i;
      continue;
    }
    const Group& expected = groups[found];
    // Without this test a missing key would shift the later values into the wrong fields. If
    // "texture mode" is gone, the group of "feature size" turns up in its place and is refused.
    // Keys missing at the end of a block only shorten the list.
    if (count != expected.count || !LabelBefore(tokens, first, i, expected.label)) {
      ZQ_LOGE(kTag, "[ERROR][%d] the %s block lacks \"%s\" before token %d!", __LINE__, block,
              expected.label, i);
      return false;
    }
    // For a pair opening at token 20 the value indices are 21 and 23, and the scan resumes at 25,
    // right behind the group.
    for (int k = 0; k < count; ++k) values->push_back(i + 1 + 2 * k);
    i += 1 + 2 * count;
    ++found;
  }
  *stop = i;
  return true;
}

// The range checks shared by both readers.
bool CheckRange(const Tokens& tokens, int start, int end) {
  // Once this holds, an index from 0 up to but excluding end is valid in tokens. A start at or
  // beyond end is not refused here; the searches then find nothing.
  if (static_cast<int64_t>(end) > static_cast<int64_t>(tokens.size())) {
    ZQ_LOGE(kTag, "[ERROR][%d] input strings is not enough!", __LINE__);
    return false;
  }
  if (start < 0) {
    ZQ_LOGE(kTag, "[ERROR][%d] input start index %d is negative!", __LINE__, start);
    return false;
  }
  return true;
}

// The index is not checked, so it must come from a scan within the tokens. The message prints at
// most 32 characters of the token.
bool ReadFloat(const Tokens& tokens, int index, float* out) {
  if (CalibIO::ParseFloat(tokens[static_cast<size_t>(index)], out)) return true;
  ZQ_LOGE(kTag, "[ERROR][%d] token %d \"%.32s\" is not a number!", __LINE__, index,
          tokens[static_cast<size_t>(index)].c_str());
  return false;
}

// The two rules differ for texts with a fraction: 2.7 becomes 2 when truncated and 3 when rounded,
// while 2.5 becomes 2 either way.
enum class IntRule { kTruncate, kRound };

// An integer text as it stands; any other number truncated toward zero or
// rounded to the nearest integer (halves to even), when that fits.
bool ReadInt(const Tokens& tokens, int index, IntRule rule, int32_t* out) {
  int exact = 0;
  // Integer texts skip the float path because a 32-bit float holds whole numbers exactly only up
  // to 2^24: 16777217 would come back as 16777216.
  if (CalibIO::ParseInt(tokens[static_cast<size_t>(index)], &exact)) {
    *out = exact;
    return true;
  }
  float v = 0.0f;
  if (!ReadFloat(tokens, index, &v)) return false;
  // Worked out in double, which represents both int32 limits exactly; float would round the upper
  // limit to 2147483648 and let that value through.
  const double whole = rule == IntRule::kRound ? std::nearbyint(static_cast<double>(v))
                                               : std::trunc(static_cast<double>(v));
  if (whole < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
      whole > static_cast<double>(std::numeric_limits<int32_t>::max())) {
    ZQ_LOGE(kTag, "[ERROR][%d] token %d does not fit an int!", __LINE__, index);
    return false;
  }
  *out = static_cast<int32_t>(whole);
  return true;
}

// The first token in [start, end) that contains `part`; -1 when none does.
int FindToken(const Tokens& tokens, int start, int end, const char* part) {
  for (int i = start; i < end; ++i) {
    if (Contains(tokens[static_cast<size_t>(i)], part)) return i;
  }
  return -1;
}

// The first token in [start, end) that holds a "{...}" key; -1 when none does.
int FindRatioKey(const Tokens& tokens, int start, int end) {
  // Both braces must be in the same token, so a key split over two tokens is not found.
  for (int i = start; i < end; ++i) {
    const std::string& t = tokens[static_cast<size_t>(i)];
    if (Contains(t, "{") && Contains(t, "}")) return i;
  }
  return -1;
}

// The ratio value of a key "W:H" as H / W; `ratio` stays as it is for a key
// without ":" ("Auto_Ratio").
bool RatioOfKey(const std::string& key, float* ratio) {
  // "4:3" gives 3 / 4 = 0.75 and "16:9" gives 0.5625, height over width.
  const size_t colon = key.find(':');
  if (colon == std::string::npos) return true;
  float w = 0.0f;
  float h = 0.0f;
  // A width of zero is ruled out before the division in the last test, which in turn refuses a
  // quotient that overflows.
  if (!CalibIO::ParseFloat(key.substr(0, colon), &w) ||
      !CalibIO::ParseFloat(key.substr(colon + 1), &h) || w == 0.0f || !std::isfinite(h / w)) {
    ZQ_LOGE(kTag, "[ERROR][%d] the ratio key \"%.32s\" is not W:H!", __LINE__, key.c_str());
    return false;
  }
  *ratio = h / w;
  return true;
}

}  // namespace

// The labels have to match kRectifyGroups word for word and in order, or ParseRectifyParams
// refuses the text. Returns false only for a null stream; the stream's own error state is not
// looked at.
bool WriteRectifyParams(const RectifyParams& params, std::ostream* os) {
  if (os == nullptr) {
    ZQ_LOGE(kTag, "[ERROR][%d] the file is nullptr", __LINE__);
    return false;
  }
  const ClassicLocale locale(os);
  const RectifyParams& p = params;
  *os << "<rectification>";
  NewLine(os);
  NewLine(os);
  // The angle brackets are required by the reader, which expects the name as the third token after
  // the block's header.
  CalibIO::WriteLabelText("version name ", "<" + p.VERSION_NAME + ">", 0, os);
  NewLine(os);
  CalibIO::WriteLabelInt("rectify mode", p.RECT_RECTIFY_MODE, nullptr, os);
  CalibIO::WriteLabelInt("correct mode", p.RECT_CORRECTION_MODE, nullptr, os);
  CalibIO::WriteLabelInt("distort mode", p.RECT_UNDISTORTED_MODE, nullptr, os);
  NewLine(os);
  CalibIO::WriteLabelInt("calibrate mode", p.RECT_CALIB_DATA_MODE, nullptr, os);
  CalibIO::WriteLabelInt("LKflow mode", p.RECT_LKFLOW_MODE, nullptr, os);
  CalibIO::WriteLabelInt("texture mode", p.RECT_TEXTURE_MODE, nullptr, os);
  CalibIO::WriteLabelInt("feature size", p.RECT_DISFLOW_SIZE, nullptr, os);
  NewLine(os);
  NewLine(os);
  CalibIO::WriteLabelFloat("ransacF polar", nullptr, p.RECT_RANSAC_FPOLAR, os);
  CalibIO::WriteLabelFloat("ransacH dist", nullptr, p.RECT_RANSAC_HPOLAR, os);
  CalibIO::WriteLabelFloat("rectify error", nullptr, p.RECT_ERROR, os);
  NewLine(os);
  CalibIO::WriteLabelFloatPrecision("output maps", kOutputMapsDigits, p.RECT_OUTPUT_MAPS, os);
  CalibIO::WriteLabelFloat("continuous", nullptr, p.RECT_LAST_PARAMS, os);
  CalibIO::WriteLabelFloat("check sales", nullptr, p.RECT_CHECK_SALES, os);
  NewLine(os);
  CalibIO::WriteLabelFloatPrecision("model angle", kModelAngleDigits, p.RECT_MODEL_ANGLE, os);
  CalibIO::WriteLabelInt("undistort adjust", p.RECT_MAIN_UNDISTORT_ADJUSTMANT, nullptr, os);
  CalibIO::WriteLabelInt("epipolar flag", p.epipolar_flag, nullptr, os);
  NewLine(os);
  NewLine(os);
  return true;
}

// The field ratio is not written. ParseRatioParams works it out again from a "W:H" name, and for a
// name without a colon it keeps the value the target already had.
bool WriteRatioParams(const RatioParams& ratio, std::ostream* os) {
  if (os == nullptr) {
    ZQ_LOGE(kTag, "[ERROR][%d] the file is nullptr", __LINE__);
    return false;
  }
  const ClassicLocale locale(os);
  const RatioParams& r = ratio;
  *os << "{" << r.name << "}";
  NewLine(os);
  CalibIO::WriteLabelInt("cropped flag", r.RECT_CROP_FLAG, nullptr, os);
  // Width comes before height in the pairs, as the pointer arrays of ParseRatioParams expect.
  CalibIO::WriteLabelIntPair("main size", r.CROP_IMG_WID_MAIN, r.CROP_IMG_HEI_MAIN, os);
  CalibIO::WriteLabelIntPair("aux size", r.CROP_IMG_WID_AUX, r.CROP_IMG_HEI_AUX, os);
  NewLine(os);
  CalibIO::WriteLabelIntPair("rect size", r.RECT_IMG_WID, r.RECT_IMG_HEI, os);
  CalibIO::WriteLabelFloatPair("rect ratio", r.RECT_IMG_WID_RATIO, r.RECT_IMG_HEI_RATIO, os);
  CalibIO::WriteLabelIntPair("depth divisor", r.DEPTH_DIVISOR_WID, r.DEPTH_DIVISOR_HEI, os);
  NewLine(os);
  NewLine(os);
  return true;
}

// On entry *end bounds the tokens that may be read; on success it becomes the index where the scan
// stopped: the next header, the token behind the last group, or the old bound.
bool ParseRectifyParams(RectifyParams* params, const std::vector<std::string>& tokens, int start,
                        int* end) {
  if (params == nullptr || end == nullptr) {
    ZQ_LOGE(kTag, "[ERROR][%d] input rectify params is nullptr", __LINE__);
    return false;
  }
  if (!CheckRange(tokens, start, *end)) return false;
  const int h = FindToken(tokens, start, *end, "<rectification>");
  if (h < 0) {
    ZQ_LOGE(kTag, "[ERROR][%d] input strings hold no <rectification> block!", __LINE__);
    return false;
  }
  // "version name <NAME>"
  const int nameIndex = h + 3;
  // A non-null name also proves that the two tokens before it lie within the bound, so the null
  // test has to come first below. With the header at token 5 the name is token 8, and *end must be
  // at least 9.
  const std::string* name = nameIndex < *end ? &tokens[static_cast<size_t>(nameIndex)] : nullptr;
  if (name == nullptr || tokens[static_cast<size_t>(h + 1)] != "version" ||
      tokens[static_cast<size_t>(h + 2)] != "name" || name->size() < 2 || name->front() != '<' ||
      name->back() != '>') {
    ZQ_LOGE(kTag, "[ERROR][%d] the rectification block has no version name!", __LINE__);
    return false;
  }

  std::vector<int> values;
  int newEnd = *end;
  // Starts at h + 4, behind the name, which would otherwise be taken for a header and end the scan
  // at once.
  if (!ScanGroups(tokens, h + 4, *end, kRectifyGroups, kRectifyValues, "rectification", &values,
                  &newEnd)) {
    return false;
  }
  // ScanGroups allows no gaps, so 15 values are certain to be the first 15 groups of the table.
  if (values.size() < kRectifyRequired) {
    ZQ_LOGE(kTag, "[ERROR][%d] the rectification data %d < %d!", __LINE__,
            static_cast<int>(values.size()), static_cast<int>(kRectifyRequired));
    return false;
  }

  // Starting from the caller's record keeps the fields that have no text in this block.
  RectifyParams r(*params);
  // Drops the brackets: "<V1>" has four characters and substr(1, 2) leaves "V1". The size test
  // above keeps the subtraction from wrapping around.
  r.VERSION_NAME = name->substr(1, name->size() - 2);
  // Entry i belongs to group i of kRectifyGroups; the floats below continue with group 7.
  int32_t* const ints[] = {&r.RECT_RECTIFY_MODE,     &r.RECT_CORRECTION_MODE,
                           &r.RECT_UNDISTORTED_MODE, &r.RECT_CALIB_DATA_MODE,
                           &r.RECT_LKFLOW_MODE,      &r.RECT_TEXTURE_MODE,
                           &r.RECT_DISFLOW_SIZE};
  float* const floats[] = {&r.RECT_RANSAC_FPOLAR, &r.RECT_RANSAC_HPOLAR, &r.RECT_ERROR,
                           &r.RECT_OUTPUT_MAPS,   &r.RECT_LAST_PARAMS,   &r.RECT_CHECK_SALES,
                           &r.RECT_MODEL_ANGLE};
  // Runs on through both loops: 0 to 6 for the integers, 7 to 13 for the floats, then 14 and 15
  // for the last two.
  size_t k = 0;
  for (int32_t* field : ints) {
    if (!ReadInt(tokens, values[k++], IntRule::kTruncate, field)) return false;
  }
  for (float* field : floats) {
    if (!ReadFloat(tokens, values[k++], field)) return false;
  }
  if (!ReadInt(tokens, values[k++], IntRule::kRound, &r.RECT_MAIN_UNDISTORT_ADJUSTMANT)) {
    return false;
  }
  // Set explicitly because r began as a copy of the caller's record: a text without the flag means
  // 1, not the previous value.
  r.epipolar_flag = 1;
  if (values.size() == kRectifyValues &&
      !ReadInt(tokens, values[k], IntRule::kRound, &r.epipolar_flag)) {
    return false;
  }
  *params = r;
  *end = newEnd;
  return true;
}

// On success *end is the index of the last value token rather than the one behind its group. A
// search for the next key can start there, since it passes over tokens without braces.
bool ParseRatioParams(RatioParams* ratio, const std::vector<std::string>& tokens, int start,
                      int* end) {
  if (ratio == nullptr || end == nullptr) {
    ZQ_LOGE(kTag, "[ERROR][%d] input ratio params is nullptr", __LINE__);
    return false;
  }
  if (!CheckRange(tokens, start, *end)) return false;
  const int h = FindRatioKey(tokens, start, *end);
  if (h < 0) {
    ZQ_LOGE(kTag, "[ERROR][%d] input strings hold no ratio block!", __LINE__);
    return false;
  }
  RatioParams r(*ratio);
  const std::string& header = tokens[static_cast<size_t>(h)];
  // "{4:3}" becomes "4:3", the form RatioOfKey splits at the colon.
  r.name = header.substr(1, header.size() - 2);
  if (!RatioOfKey(r.name, &r.ratio)) return false;

  std::vector<int> values;
  // Needed by ScanGroups only; the new *end is taken from the value indices instead.
  int stop = 0;
  if (!ScanGroups(tokens, h + 1, *end, kRatioGroups, std::size(kRatioGroups), "ratio", &values,
                  &stop)) {
    return false;
  }
  // The scan stops after the last group of the table, so a mismatch here means that groups are
  // missing at the end.
  if (values.size() != kRatioValues) {
    ZQ_LOGE(kTag, "[ERROR][%d] the ratio data %d != %d!", __LINE__, static_cast<int>(values.size()),
            static_cast<int>(kRatioValues));
    return false;
  }

  // Parallel to floats below: at each of the 11 positions exactly one of the two arrays holds a
  // pointer. Positions 7 and 8, the "rect ratio" pair, are the floats. A new value needs an entry
  // in both arrays, because the loop reads a null here as a float field and dereferences the other
  // array.
  int32_t* const ints[] = {&r.RECT_CROP_FLAG,
                           &r.CROP_IMG_WID_MAIN,
                           &r.CROP_IMG_HEI_MAIN,
                           &r.CROP_IMG_WID_AUX,
                           &r.CROP_IMG_HEI_AUX,
                           &r.RECT_IMG_WID,
                           &r.RECT_IMG_HEI,
                           nullptr,
                           nullptr,
                           &r.DEPTH_DIVISOR_WID,
                           &r.DEPTH_DIVISOR_HEI};
  float* const floats[] = {nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           &r.RECT_IMG_WID_RATIO,
                           &r.RECT_IMG_HEI_RATIO,
                           nullptr,
                           nullptr};
  for (size_t k = 0; k < kRatioValues; ++k) {
    const bool ok = ints[k] != nullptr ? ReadInt(tokens, values[k], IntRule::kTruncate, ints[k])
                                       : ReadFloat(tokens, values[k], floats[k]);
    if (!ok) return false;
  }
  *ratio = r;
  *end = values.back();
  return true;
}

}  // namespace zq
