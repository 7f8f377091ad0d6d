// Readers of the calibration text and of its module, calibration and golden
// blocks. The calibration text is read by token position and exact label;
// the blocks by scanning for the bracketed value groups of the label
// writers. Every reader works on a copy and stores nothing until the whole
// text it reads has been checked.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "base/logging.h"
#include "calibration/cali_params.h"
#include "calibration/calib_board_params.h"
#include "calibration/calib_control_params.h"
#include "calibration/calib_io.h"
#include "calibration/calib_io_internal.h"
#include "calibration/golden_params.h"
#include "calibration/module_params.h"

namespace zq {
namespace {

using Tokens = std::vector<std::string>;

// Turns the tokens of a calibration text into parameter structs. ParseCaliText gets the tokens and
// a list of bracket marks; ParseCaliTokens reads the core at fixed positions and then uses the
// marks to hand token ranges to ParseModuleText and ParseCalibControlText. Each block reader first
// collects the indices of value tokens and then stores them through a table whose order matches
// the writer's, so block labels are not compared one by one. An end pointer carries the limit in
// and the stopping place out, which is how the control block starts where the module block
// stopped.
constexpr const char* kTag = internal::kCalibTag;

// Radians per degree in single precision.
constexpr float kRadiansPerDegree = 0.01745329238474369f;

// Token counts of the calibration text: through the "oc_shift:" values, the
// ID lines, the rotation line.
constexpr int kCoreTokens = 76;
// Tokens 76 to 79 are the ID label, the tag, the after-sales label and its value; 80 and 81 are
// the rotation label and its value.
constexpr int kIdTokens = 80;
constexpr int kRotationTokens = 82;

constexpr int kModuleValues = 16;
constexpr int kControlValues = 32;
constexpr int kControlRequired = 24;
constexpr int kGoldenValues = 24;

// One value of a block: a float (divided by `divisor`) or an int (the float
// truncated toward zero).
struct Slot {
  // One of the two pointers is set and the other is null. Store looks at real first, and the
  // divisor has no effect on an integer.
  float* real = nullptr;
  int32_t* integer = nullptr;
  float divisor = 1.0f;
};

Slot Real(float* f, float divisor = 1.0f) { return {f, nullptr, divisor}; }
Slot Int(int32_t* i) { return {nullptr, i, 1.0f}; }

bool ReadFloat(const Tokens& tokens, int index, float* out) {
  if (index < 0 || index >= static_cast<int>(tokens.size())) {
    ZQ_LOGE(kTag, "[IO][%d] the text ends before token %d", __LINE__, index);
    return false;
  }
  if (!CalibIO::ParseFloat(tokens[static_cast<size_t>(index)], out)) {
    ZQ_LOGE(kTag, "[IO][%d] token %d \"%.32s\" is not a number", __LINE__, index,
            tokens[static_cast<size_t>(index)].c_str());
    return false;
  }
  return true;
}

bool ReadInt(const Tokens& tokens, int index, int32_t* out) {
  int v = 0;
  // Unlike ReadFloat this does not test the index, and neither does Label; callers compare the
  // token count first.
  if (!CalibIO::ParseInt(tokens[static_cast<size_t>(index)], &v)) {
    ZQ_LOGE(kTag, "[IO][%d] token %d \"%.32s\" is not an integer", __LINE__, index,
            tokens[static_cast<size_t>(index)].c_str());
    return false;
  }
  *out = v;
  return true;
}

// The value token `index` into `slot`.
bool Store(const Tokens& tokens, int index, const Slot& slot) {
  float v = 0.0f;
  if (!ReadFloat(tokens, index, &v)) return false;
  if (slot.real != nullptr) {
    *slot.real = v / slot.divisor;
    return true;
  }
  // Integers of a block pass through a float, so 4.9 gives 4, and 16777217 gives 16777216 because
  // a float cannot hold it exactly.
  if (!internal::FitsInt32(v)) {
    ZQ_LOGE(kTag, "[IO][%d] token %d does not fit an int", __LINE__, index);
    return false;
  }
  *slot.integer = static_cast<int32_t>(v);
  return true;
}

bool Label(const Tokens& tokens, int index, const char* label) {
  if (tokens[static_cast<size_t>(index)] == label) return true;
  ZQ_LOGE(kTag, "[IO][%d] token %d is not \"%s\"", __LINE__, index, label);
  return false;
}

// `count` value tokens from `first` into consecutive floats.
bool Floats(const Tokens& tokens, int first, int count, float* out) {
  for (int k = 0; k < count; ++k) {
    if (!ReadFloat(tokens, first + k, out + k)) return false;
  }
  return true;
}

// A new CV_32F matrix holding `v` row by row.
cv::Mat Matrix(int rows, int cols, const float* v) {
  // The inner Mat merely points at v. The clone gives the result its own storage, without which it
  // would refer to the caller's local arrays after they are gone.
  return cv::Mat(rows, cols, CV_32F, const_cast<float*>(v)).clone();
}

// The value groups of a block: a group starts at a token holding "(", with
// one value when the token two on holds ")", else two values when the token
// four on does. Reads the group at `i` (pairs only when `pairs`) into
// `values`, the indices of the value tokens, up to `limit` values in all;
// returns the token after the group, or i + 1 when no group starts at i.
int ReadGroup(const Tokens& tokens, int i, bool pairs, size_t limit, std::vector<int>* values) {
  if (CalibIO::CheckValueGroup(tokens, i, 1)) {
    values->push_back(i + 1);
    return i + 3;
  }
  // A pair at token 10 has its values at 11 and 13 and its closing bracket at 14, so the scan goes
  // on at 15. If only one place is left below the limit, the second value is dropped.
  if (pairs && CalibIO::CheckValueGroup(tokens, i, 2)) {
    values->push_back(i + 1);
    if (values->size() < limit) values->push_back(i + 3);
    return i + 5;
  }
  // The result is larger than i on each path, which is what ends the callers' loops.
  return i + 1;
}

bool TooShort(const Tokens& tokens, int end) {
  if (static_cast<int64_t>(tokens.size()) >= end) return false;
  ZQ_LOGE(kTag, "[IO][%d] input strings is not enough!", __LINE__);
  return true;
}

// The first token in [start, end) that contains `tag`, -1 when none does.
int FindTag(const Tokens& tokens, int start, int end, const char* tag) {
  // The token needs to contain the tag, not equal it. A negative start counts as 0, and end must
  // not pass the token count, which the callers test with TooShort.
  for (int i = start < 0 ? 0 : start; i < end; ++i) {
    if (tokens[static_cast<size_t>(i)].find(tag) != std::string::npos) return i;
  }
  return -1;
}

}  // namespace

bool CalibIO::ParseCaliText(CCaliParams* dst, const char* path) {
  std::vector<std::string> tokens;
  std::vector<int> marks;
  if (!ReadTextTokens(path, &tokens, &marks)) return false;
  return ParseCaliTokens(tokens, std::move(marks), dst);
}

bool CalibIO::ParseCaliTokens(const std::vector<std::string>& tokens, std::vector<int> marks,
                              CCaliParams* dst) {
  if (dst == nullptr) {
    ZQ_LOGE(kTag, "[IO][%d] input cali params is nullptr", __LINE__);
    return false;
  }
  const int n = static_cast<int>(tokens.size());
  if (n < kCoreTokens) {
    ZQ_LOGE(kTag, "[IO][%d] the calibration text has %d tokens, fewer than %d", __LINE__, n,
            kCoreTokens);
    return false;
  }
  if (marks.empty() || marks.back() != n) {
    ZQ_LOGE(kTag, "[IO][%d] the bracket list does not end with the token count", __LINE__);
    return false;
  }
  // Repeats the end mark so that a text whose last block runs to the end still has three marks.
  // With n tokens, {a, n} becomes {a, n, n}: the module block starts at a, and both limits are n.
  // {n} becomes {n, n}, which is too short for the blocks to be read.
  marks.push_back(marks.back());

  float kMain[9], kAux[9], angles[3], t[3], dMain[8], dAux[8];
  CCaliParams work(*dst);
  // The quality values go straight into the copy. Elements 4 and 8 to 11 have no place in the text
  // and keep what dst held.
  float* q = work.quality;
  // The chain stops at the first mismatch, so one message is logged. Tokens 20 to 29, where the
  // writer puts the R matrix, are skipped without a check; the rotation is rebuilt from the angles
  // instead.
  const bool core =
      Label(tokens, 0, "KL:") && Floats(tokens, 1, 9, kMain) && Label(tokens, 10, "KR:") &&
      Floats(tokens, 11, 9, kAux) && Label(tokens, 30, "OurAngle(degree):") &&
      Floats(tokens, 31, 3, angles) && Label(tokens, 34, "T:") && Floats(tokens, 35, 3, t) &&
      Label(tokens, 38, "distortL:") && Floats(tokens, 39, 8, dMain) &&
      Label(tokens, 47, "distortR:") && Floats(tokens, 48, 8, dAux) &&
      Label(tokens, 56, "linearity:") && Floats(tokens, 57, 4, q + 14) &&
      Label(tokens, 61, "distance:") && Floats(tokens, 62, 1, q + 7) &&
      Label(tokens, 63, "projErr:") && Floats(tokens, 64, 1, q + 2) &&
      Label(tokens, 65, "deteY:") && Floats(tokens, 66, 1, q + 3) && Floats(tokens, 67, 1, q + 5) &&
      Label(tokens, 68, "fovRatio:") && Floats(tokens, 69, 2, q + 0) &&
      Label(tokens, 71, "blind:") && Floats(tokens, 72, 1, q + 6) &&
      Label(tokens, 73, "oc_shift:") && Floats(tokens, 74, 2, q + 12);
  if (!core) return false;

  if (n > kCoreTokens) {
    // A text that goes on past the core carries the whole ID lines.
    if (n < kIdTokens) {
      ZQ_LOGE(kTag, "[IO][%d] the calibration text ends within its ID lines", __LINE__);
      return false;
    }
    if (!Label(tokens, 76, "---------ID:") || !Label(tokens, 78, "after-sales:") ||
        !ReadInt(tokens, 79, &work.control_params.after_sales)) {
      return false;
    }
    // The tag: up to eight characters of the token, zeros after them.
    const std::string& tag = tokens[77];
    std::memset(work.version_tag, 0, sizeof(work.version_tag));
    // Longer tokens are cut at kTagChars. The clearing before it removes what a longer earlier tag
    // would leave behind.
    std::memcpy(work.version_tag, tag.data(), std::min(tag.size(), OursCaliData::kTagChars));
    // The rotation line is optional: with another token here, or none, work.rotation keeps the
    // value from dst.
    if (n > kIdTokens && tokens[kIdTokens] == "---rotation:") {
      if (n < kRotationTokens) {
        ZQ_LOGE(kTag, "[IO][%d] the calibration text ends within its rotation line", __LINE__);
        return false;
      }
      if (!ReadInt(tokens, 81, &work.rotation)) return false;
    }
  }

  if (marks.size() >= 3) {
    // Goes in as the limit of the module block and comes back as the token after its last group,
    // where the search for the control block begins.
    int moduleEnd = marks[1];
    if (!ParseModuleText(tokens, marks[0], &moduleEnd, &work.module_params)) return false;
    // The control block has an after-sales value of its own, which replaces the one read from the
    // ID lines.
    int controlEnd = marks[2];
    if (!ParseCalibControlText(tokens, moduleEnd, &controlEnd, &work.board_params,
                               &work.control_params)) {
      return false;
    }
  }

  // The angles are a rotation vector in degrees, not three separate turns: (0, 0, 90) becomes (0,
  // 0, 1.5708), a quarter turn about z. Editing the R matrix in the text therefore changes
  // nothing.
  cv::Mat rvec = Matrix(3, 1, angles) * kRadiansPerDegree;
  cv::Mat r;
  cv::Rodrigues(rvec, r);
  // New matrices are assigned instead of writing into the old ones, so data that work may share
  // with dst is not altered.
  work.k_main = Matrix(3, 3, kMain);
  work.k_aux = Matrix(3, 3, kAux);
  work.r_main_aux = r;
  work.t_main_aux = Matrix(3, 1, t);
  work.d_main = Matrix(1, 8, dMain);
  work.d_aux = Matrix(1, 8, dAux);
  *dst = work;
  return true;
}

bool CalibIO::ParseModuleText(const std::vector<std::string>& tokens, int start, int* end,
                              ModuleParams* dst) {
  if (end == nullptr || dst == nullptr) {
    ZQ_LOGE(kTag, "[IO][%d] input camera params is nullptr", __LINE__);
    return false;
  }
  if (TooShort(tokens, *end)) return false;
  const int n = static_cast<int>(tokens.size());
  const std::string* head =
      (start >= 0 && start < n) ? &tokens[static_cast<size_t>(start)] : nullptr;
  if (head == nullptr || head->find('[') == std::string::npos ||
      head->find(']') == std::string::npos) {
    ZQ_LOGE(kTag, "[IO][%d] input project index is error!", __LINE__);
    return false;
  }

  std::vector<int> values;
  int i = start + 1;
  while (i < *end && values.size() < kModuleValues) {
    i = ReadGroup(tokens, i, true, kModuleValues, &values);
  }
  if (values.size() < kModuleValues) {
    ZQ_LOGE(kTag, "[IO][%d] the camera data is not enough!", __LINE__);
    return false;
  }

  ModuleParams m(*dst);
  // Drops the first and the last character: "[AB12]" gives "AB12". The test above found both
  // brackets, so the token has at least two characters and the length cannot wrap.
  m.MODULE_NAME = head->substr(1, head->size() - 2);
  // The order is that of WriteModuleParams, with a size pair filling two slots. The pixel size is
  // written multiplied by 1000, hence the divisor: 1.12 in the text is stored as 0.00112.
  const Slot slots[kModuleValues] = {
      Real(&m.FOCUS_MAIN),     Real(&m.CCD_MAIN, 1000.0f), Int(&m.ORDER_MAIN),
      Real(&m.SHARP_MAIN),     Int(&m.IMG_WID_MAIN),       Int(&m.IMG_HEI_MAIN),
      Real(&m.FOCUS_AUX),      Real(&m.CCD_AUX, 1000.0f),  Int(&m.ORDER_AUX),
      Real(&m.SHARP_AUX),      Int(&m.IMG_WID_AUX),        Int(&m.IMG_HEI_AUX),
      Int(&m.MODULE_DIRCTION), Real(&m.BASELINE_X),        Real(&m.BASELINE_Y),
      Real(&m.BASELINE_Z),
  };
  for (int k = 0; k < kModuleValues; ++k) {
    if (!Store(tokens, values[static_cast<size_t>(k)], slots[k])) return false;
  }
  if (!IsSameSizeDirection(m.IMG_WID_MAIN, m.IMG_HEI_MAIN, m.IMG_WID_AUX, m.IMG_HEI_AUX)) {
    ZQ_LOGE(kTag, "[IO][%d] main size direction != aux size direction", __LINE__);
    return false;
  }
  *dst = m;
  *end = i;
  return true;
}

bool CalibIO::ParseCalibControlText(const std::vector<std::string>& tokens, int start, int* end,
                                    CalibBoardParams* board, CalibControlParams* control) {
  if (end == nullptr || board == nullptr || control == nullptr) {
    ZQ_LOGE(kTag, "[IO][%d] input control params is nullptr", __LINE__);
    return false;
  }
  if (TooShort(tokens, *end)) return false;
  const int tag = FindTag(tokens, start, *end, "<calibration>");
  // Without the tag the scan begins one token after start.
  int i = (tag >= 0 ? tag : start) + 1;
  if (i < 0) i = 0;

  std::vector<int> values;
  int newEnd = *end;
  while (i < *end) {
    if (tokens[static_cast<size_t>(i)].find("<rectification>") != std::string::npos) {
      // The stopping place depends on how the scan ends: two tokens before this label, at the last
      // value token once 32 are found, or at the unchanged limit.
      newEnd = i - 2;
      break;
    }
    i = ReadGroup(tokens, i, true, kControlValues, &values);
    if (values.size() >= kControlValues) {
      newEnd = values.back();
      break;
    }
  }
  if (values.size() < kControlRequired) {
    ZQ_LOGE(kTag, "[IO][%d] the control data < 24!", __LINE__);
    return false;
  }

  CalibBoardParams b(*board);
  CalibControlParams c(*control);
  // The first 24 slots are required. The last eight, from OPTICAL_ANGLE on, are stored as a whole
  // or not at all.
  const Slot slots[kControlValues] = {
      Int(&b.BOARD_TYPE),
      Real(&b.BOARD_LEN),
      Int(&b.BOARD_COL),
      Int(&b.BOARD_ROW),
      Real(&b.CALIB_DIST),
      Real(&c.DIST_RANGE),
      Int(&b.CALIB_IMG_WID),
      Int(&b.CALIB_IMG_HEI),
      Real(&b.SPACE_A),
      Real(&b.SPACE_B),
      Real(&b.SPACE_C),
      Int(&c.after_sales),
      Int(&c.ROTATION_FLAG),
      Int(&c.SPACE_D),
      Int(&c.CALIB_IMG_SIZE_FLAG),
      Int(&c.INPUT_CALIB_IMG_WID_MAIN),
      Int(&c.INPUT_CALIB_IMG_HEI_MAIN),
      Int(&c.INPUT_CALIB_IMG_WID_AUX),
      Int(&c.INPUT_CALIB_IMG_HEI_AUX),
      Int(&c.CALIB_CROP_FLAG),
      Int(&c.CROP_IMG_WID_MAIN),
      Int(&c.CROP_IMG_HEI_MAIN),
      Int(&c.CROP_IMG_WID_AUX),
      Int(&c.CROP_IMG_HEI_AUX),
      Real(&c.OPTICAL_ANGLE),
      Real(&c.BLIND_AREAS),
      Real(&c.OC_SHIFT),
      Real(&c.PHONE_SLANT_ANGLE),
      Real(&c.PROJECT_RESID),
      Real(&c.LINEAR_CONTROL),
      Real(&c.LINE_POLAR_CONTROL),
      Real(&c.BOARD_RATIO_CONTROL),
  };
  // With 28 values found, 24 are stored and the last eight fields keep their old values; with 32
  // the whole table is stored.
  const size_t stored = values.size() == kControlValues ? kControlValues : kControlRequired;
  for (size_t k = 0; k < stored; ++k) {
    if (!Store(tokens, values[k], slots[k])) return false;
  }
  *board = b;
  *control = c;
  *end = newEnd;
  return true;
}

bool CalibIO::ParseGoldenText(const std::vector<std::string>& tokens, int start, int end,
                              GoldenParams* dst) {
  if (dst == nullptr) {
    ZQ_LOGE(kTag, "[IO][%d] input golden params is nullptr", __LINE__);
    return false;
  }
  if (TooShort(tokens, end)) return false;
  std::vector<int> values;
  const int tag = FindTag(tokens, start, end, "<golden>");
  if (tag >= 0) {
    // Pairs are switched off, so a bracket group of two values adds nothing to the count.
    for (int i = tag + 1; i < end && values.size() < kGoldenValues;) {
      i = ReadGroup(tokens, i, false, kGoldenValues, &values);
    }
  }
  // The golden block is optional. A missing tag or fewer than 24 values returns true with dst
  // unchanged, so success does not tell the caller that values were read. A value that is not a
  // number does fail.
  if (values.size() != kGoldenValues) return true;

  GoldenParams g(*dst);
  float* const fields[kGoldenValues] = {
      &g.GOLDEN_MAIN_FX, &g.GOLDEN_MAIN_FY, &g.GOLDEN_MAIN_U,  &g.GOLDEN_MAIN_V,  &g.GOLDEN_MAIN_K1,
      &g.GOLDEN_MAIN_K2, &g.GOLDEN_MAIN_K3, &g.GOLDEN_MAIN_K4, &g.GOLDEN_MAIN_K5, &g.GOLDEN_MAIN_K6,
      &g.GOLDEN_MAIN_P1, &g.GOLDEN_MAIN_P2, &g.GOLDEN_AUX_FX,  &g.GOLDEN_AUX_FY,  &g.GOLDEN_AUX_U,
      &g.GOLDEN_AUX_V,   &g.GOLDEN_AUX_K1,  &g.GOLDEN_AUX_K2,  &g.GOLDEN_AUX_K3,  &g.GOLDEN_AUX_K4,
      &g.GOLDEN_AUX_K5,  &g.GOLDEN_AUX_K6,  &g.GOLDEN_AUX_P1,  &g.GOLDEN_AUX_P2,
  };
  for (size_t k = 0; k < kGoldenValues; ++k) {
    if (!Store(tokens, values[k], Real(fields[k]))) return false;
  }
  *dst = g;
  return true;
}

bool CalibIO::IsSameSizeDirection(int width1, int height1, int width2, int height2) {
  // Widened to 64 bits so that the subtraction cannot overflow. 4000x3000 matches 1600x1200 but
  // not 1200x1600, and a square size matches both.
  const int64_t a = static_cast<int64_t>(width1) - height1;
  const int64_t b = static_cast<int64_t>(width2) - height2;
  return (a >= 0 && b >= 0) || (a <= 0 && b <= 0);
}

int CalibIO::GoldenToCameraMatrices(const float* golden, cv::Mat* k, cv::Mat* d, bool force) {
  if (golden == nullptr) return 0;
  const float fx = golden[0], fy = golden[1], u = golden[2], v = golden[3];
  const float* radial = golden + 4;  // k1..k6
  const float p1 = golden[10], p2 = golden[11];
  const float kv[9] = {fx, 0.0f, u, 0.0f, fy, v, 0.0f, 0.0f, 1.0f};
  // OpenCV expects k1, k2, p1, p2, k3 to k6, while golden holds k1 to k6 before p1 and p2.
  const float dv[8] = {radial[0], radial[1], p1, p2, radial[2], radial[3], radial[4], radial[5]};
  float kSum = 0.0f;
  for (float x : kv) kSum += std::fabs(x);
  float dSum = 0.0f;
  for (float x : dv) dSum += std::fabs(x);
  // Takes off the fixed 1 in the matrix corner. The other magnitudes have to add up to more than
  // 0.5, as cvRound turns 0.5 into 0.
  const bool kContent = cvRound(kSum - 1.0f) != 0;
  const bool dContent = dSum > 0.00001f;
  if (k != nullptr && (force || kContent)) *k = Matrix(3, 3, kv);
  if (d != nullptr && (force || dContent)) *d = Matrix(1, 8, dv);
  // Bit 1 stands for the camera matrix and bit 2 for the distortion. They describe the content of
  // golden, so force changes what is written but not this result.
  return (kContent ? 1 : 0) | (dContent ? 2 : 0);
}

}  // namespace zq
