// Writers of the calibration text and of its module, calibration and golden
// blocks. Every label, separator and line break is part of the format: the
// readers (calib_io_text_reader.cpp) find the values by token position and
// by bracketed group.

#include <cstring>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "base/atomic_file_writer.h"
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

// Formats calibration parameters as the text that the readers parse. WriteCaliText first copies
// the matrices into plain float arrays and stops there if one has the wrong element count; then it
// builds the core, the ID lines and the module and control blocks in a string stream, and finally
// passes the finished text to an AtomicFileWriter. The golden block has its own function and is
// not part of that text. The core is read back by token position and the blocks by value order, so
// adding, dropping or moving an output call changes what later values mean.
constexpr const char* kTag = internal::kCalibTag;

// Degrees per radian as the angles are written.
constexpr float kDegreesPerRadian = 57.29578f;

// std::endl also flushes. That costs little on the string stream of WriteCaliText, but a file
// stream passed to one of the block writers is flushed at each line.
void NewLine(std::ostream* os) { *os << std::endl; }

// The elements of `m` as floats, row by row; false unless it holds exactly
// `count` of them in one channel.
bool Elements(const cv::Mat& m, int count, float* out) {
  // The count is compared, not the shape, so a vector may be a row or a column.
  if (m.empty() || m.channels() != 1 || m.total() != static_cast<size_t>(count)) return false;
  cv::Mat f;
  m.convertTo(f, CV_32F);
  // convertTo has put the elements into new continuous storage, so they can be seen as one row
  // even when m is a view into a larger matrix.
  f = f.reshape(1, 1);
  if (!f.isContinuous()) f = f.clone();
  std::memcpy(out, f.ptr<float>(), sizeof(float) * static_cast<size_t>(count));
  return true;
}

// Rows of `cols` fixed values, one row per line.
void WriteRows(const float* v, int rows, int cols, int decimals, std::ostream* os) {
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) CalibIO::WriteFixedFloat(13, decimals, v[r * cols + c], os);
    NewLine(os);
  }
}

struct CaliFloats {
  float kMain[9];
  float kAux[9];
  float r[9];
  float t[3];
  float dMain[8];
  float dAux[8];
};

// Stops at the first matrix that does not fit, leaving the later arrays unset, so f is usable only
// after true.
bool Gather(const CCaliParams& c, CaliFloats* f) {
  return Elements(c.k_main, 9, f->kMain) && Elements(c.k_aux, 9, f->kAux) &&
         Elements(c.r_main_aux, 9, f->r) && Elements(c.t_main_aux, 3, f->t) &&
         Elements(c.d_main, 8, f->dMain) && Elements(c.d_aux, 8, f->dAux);
}

}  // namespace

bool CalibIO::WriteCaliText(const CCaliParams* cali, const char* path) {
  if (cali == nullptr || path == nullptr) {
    ZQ_LOGE(kTag, "[IO][%d] input cali params is nullptr", __LINE__);
    return false;
  }
  CaliFloats f;
  if (!Gather(*cali, &f)) {
    ZQ_LOGE(kTag, "[IO][%d] cali matrices are not 3x3, 1x8 and 3x1", __LINE__);
    return false;
  }
  cv::Mat angles;
  // The Mat is a header over f.r without a copy. Rodrigues turns the rotation matrix into a vector
  // of three angles in radians.
  cv::Rodrigues(cv::Mat(3, 3, CV_32F, f.r), angles);
  angles.convertTo(angles, CV_32F);

  std::ostringstream text;
  text.imbue(std::locale::classic());
  std::ostream* os = &text;
  const float* q = cali->quality;

  *os << "KL:";
  NewLine(os);
  WriteRows(f.kMain, 3, 3, 5, os);
  *os << "KR:";
  NewLine(os);
  WriteRows(f.kAux, 3, 3, 5, os);
  NewLine(os);
  *os << "R:";
  NewLine(os);
  // The reader skips these numbers, but they still have to be there: without the label and its
  // nine values "OurAngle(degree):" would move from token 30 to token 20 and be refused.
  WriteRows(f.r, 3, 3, 5, os);
  NewLine(os);
  *os << "OurAngle(degree):";
  NewLine(os);
  for (int k = 0; k < 3; ++k) {
    // The reader rebuilds the rotation from these angles, so they get 8 decimals where the matrix
    // above has 5. An angle of 0.1 radians is written as about 5.729578.
    WriteFixedFloat(13, 8, angles.at<float>(k) * kDegreesPerRadian, os);
    NewLine(os);
  }
  *os << "T:";
  NewLine(os);
  WriteRows(f.t, 1, 3, 5, os);
  NewLine(os);
  *os << "distortL:";
  NewLine(os);
  WriteRows(f.dMain, 1, 8, 7, os);
  *os << "distortR:";
  NewLine(os);
  WriteRows(f.dAux, 1, 8, 7, os);
  NewLine(os);
  *os << "linearity:";
  NewLine(os);
  // Elements 14 to 17 of quality. The indices used from here to oc_shift must match those in
  // ParseCaliTokens, where the same elements are filled.
  WriteRows(q + 14, 1, 4, 3, os);
  NewLine(os);
  WriteLabelFixedFloat("distance:", 13, 3, q[7], os);
  NewLine(os);
  // The leading space lines the labels up; the reader compares with "projErr:" without it.
  WriteLabelFixedFloat(" projErr:", 13, 3, q[2], os);
  NewLine(os);
  WriteLabelFixedFloat("   deteY:", 13, 3, q[3], os);
  WriteFixedFloat(13, 3, q[5], os);
  NewLine(os);
  WriteLabelFixedFloat("fovRatio:", 13, 3, q[0], os);
  WriteFixedFloat(13, 3, q[1], os);
  NewLine(os);
  WriteLabelFixedFloat("   blind:", 13, 3, q[6], os);
  NewLine(os);
  WriteLabelFixedFloat("oc_shift:", 13, 3, q[12], os);
  WriteFixedFloat(13, 3, q[13], os);
  NewLine(os);
  NewLine(os);
  // The length is bounded by kTagChars, so a tag that fills its characters without a closing zero
  // is not read past them.
  const std::string tag(cali->version_tag, strnlen(cali->version_tag, OursCaliData::kTagChars));
  WriteLabelText("---------ID:", tag, 13, os);
  NewLine(os);
  // Written without decimals because the reader parses this token as an integer. The detour
  // through a float is exact up to 16777216.
  WriteLabelFixedFloat("after-sales:", 13, 0, static_cast<float>(cali->control_params.after_sales),
                       os);
  NewLine(os);
  WriteLabelFixedFloat("---rotation:", 13, 0, static_cast<float>(cali->rotation), os);
  NewLine(os);
  NewLine(os);
  // The results of both block writers can be ignored, since they fail on null pointers alone and
  // the addresses passed here are not null.
  WriteModuleParams(&cali->module_params, os);
  WriteCalibControlParams(&cali->board_params, &cali->control_params, os);

  const std::string bytes = text.str();
  AtomicFileWriter writer(path);
  // The steps run in order and stop at the first failure, so Commit is reached only after a
  // complete Write.
  return writer.Open() && writer.Write(bytes.data(), bytes.size()) && writer.Commit();
}

bool CalibIO::WriteModuleParams(const ModuleParams* module, std::ostream* os) {
  if (module == nullptr || os == nullptr) {
    ZQ_LOGE(kTag, "[IO][%d] input camera params is nullptr", __LINE__);
    return false;
  }
  const std::string dashes(58, '-');
  *os << dashes << dashes;
  NewLine(os);
  *os << "[" << module->MODULE_NAME << "]";
  NewLine(os);
  NewLine(os);
  WriteLabelFloat("main : f", "mm", module->FOCUS_MAIN, os);
  // Multiplied by 1000 to match the um label: 0.00112 is written as 1.12, and ParseModuleText
  // divides by 1000 again.
  WriteLabelFloat("ccd", "um", module->CCD_MAIN * 1000.0f, os);
  WriteLabelInt("order", module->ORDER_MAIN, nullptr, os);
  WriteLabelFloat("sharp", nullptr, module->SHARP_MAIN, os);
  // One call, but two values for the reader, which counts width and height separately towards its
  // 16.
  WriteLabelIntPair("size", module->IMG_WID_MAIN, module->IMG_HEI_MAIN, os);
  NewLine(os);
  WriteLabelFloat(" aux : f", "mm", module->FOCUS_AUX, os);
  WriteLabelFloat("ccd", "um", module->CCD_AUX * 1000.0f, os);
  WriteLabelInt("order", module->ORDER_AUX, nullptr, os);
  WriteLabelFloat("sharp", nullptr, module->SHARP_AUX, os);
  WriteLabelIntPair("size", module->IMG_WID_AUX, module->IMG_HEI_AUX, os);
  NewLine(os);
  NewLine(os);
  WriteLabelInt("module direction", module->MODULE_DIRCTION, nullptr, os);
  NewLine(os);
  WriteLabelFloat("Tx", "mm", module->BASELINE_X, os);
  WriteLabelFloat("Ty", "mm", module->BASELINE_Y, os);
  WriteLabelFloat("Tz", "mm", module->BASELINE_Z, os);
  NewLine(os);
  NewLine(os);
  return true;
}

bool CalibIO::WriteCalibControlParams(const CalibBoardParams* board,
                                      const CalibControlParams* control, std::ostream* os) {
  if (board == nullptr || control == nullptr || os == nullptr) {
    ZQ_LOGE(kTag, "[IO][%d] input control params is nullptr", __LINE__);
    return false;
  }
  const CalibBoardParams& b = *board;
  const CalibControlParams& c = *control;
  *os << "<calibration>";
  NewLine(os);
  NewLine(os);
  // The reader finds the values of this block by their order, not by these labels. A label may
  // change its wording as long as it does not look like a value group, while a new value in the
  // middle shifts the fields after it.
  WriteLabelInt("  board type", b.BOARD_TYPE, nullptr, os);
  WriteLabelFloat("grid length", "mm", b.BOARD_LEN, os);
  WriteLabelIntPair(" board size", b.BOARD_COL, b.BOARD_ROW, os);
  NewLine(os);
  WriteLabelFloat("calib dist", "mm", b.CALIB_DIST, os);
  WriteLabelFloat("dist control", "mm", c.DIST_RANGE, os);
  WriteLabelIntPair(" calib size", b.CALIB_IMG_WID, b.CALIB_IMG_HEI, os);
  NewLine(os);
  WriteLabelFloat("spaceA spaceA", nullptr, b.SPACE_A, os);
  WriteLabelFloat("spaceB spaceB", nullptr, b.SPACE_B, os);
  WriteLabelFloat("spaceC spaceC", nullptr, b.SPACE_C, os);
  NewLine(os);
  NewLine(os);
  // The same value is also in the ID lines. On reading, this one is stored last and wins, so both
  // must come from the same field.
  WriteLabelInt("  after-sales", c.after_sales, nullptr, os);
  WriteLabelInt("rotation flag", c.ROTATION_FLAG, nullptr, os);
  WriteLabelInt("spaceD spaceD", c.SPACE_D, nullptr, os);
  NewLine(os);
  NewLine(os);
  WriteLabelInt("checker flag", c.CALIB_IMG_SIZE_FLAG, nullptr, os);
  WriteLabelIntPair("main size", c.INPUT_CALIB_IMG_WID_MAIN, c.INPUT_CALIB_IMG_HEI_MAIN, os);
  WriteLabelIntPair("aux size", c.INPUT_CALIB_IMG_WID_AUX, c.INPUT_CALIB_IMG_HEI_AUX, os);
  NewLine(os);
  WriteLabelInt("cropped flag", c.CALIB_CROP_FLAG, nullptr, os);
  WriteLabelIntPair("main size", c.CROP_IMG_WID_MAIN, c.CROP_IMG_HEI_MAIN, os);
  // The height written here is value 24, the last one the reader insists on.
  WriteLabelIntPair("aux size", c.CROP_IMG_WID_AUX, c.CROP_IMG_HEI_AUX, os);
  NewLine(os);
  NewLine(os);
  // These last eight values count for the reader as a set: if one is missing, none of them is
  // stored.
  WriteLabelFloat("optical angle", nullptr, c.OPTICAL_ANGLE, os);
  WriteLabelFloat("rectify blind", nullptr, c.BLIND_AREAS, os);
  WriteLabelFloat("optical shift", nullptr, c.OC_SHIFT, os);
  WriteLabelFloat("  slant angle", nullptr, c.PHONE_SLANT_ANGLE, os);
  NewLine(os);
  WriteLabelFloat("project resid", nullptr, c.PROJECT_RESID, os);
  WriteLabelFloat("linearity control", nullptr, c.LINEAR_CONTROL, os);
  WriteLabelFloat("linepolar control", nullptr, c.LINE_POLAR_CONTROL, os);
  WriteLabelFloat("board ratio", nullptr, c.BOARD_RATIO_CONTROL, os);
  NewLine(os);
  NewLine(os);
  return true;
}

bool CalibIO::WriteGoldenParams(const GoldenParams* golden, std::ostream* os) {
  if (golden == nullptr || os == nullptr) {
    ZQ_LOGE(kTag, "[IO][%d] input golden params is nullptr", __LINE__);
    return false;
  }
  const GoldenParams& g = *golden;
  struct Camera {
    const char* prefix;
    const float* values[12];
  };
  // Each pointer list follows the order of kNames, so a value and its name share an index. The
  // reader expects the main camera's 12 values before those of the aux camera.
  const Camera cameras[2] = {
      {"m_",
       {&g.GOLDEN_MAIN_FX, &g.GOLDEN_MAIN_FY, &g.GOLDEN_MAIN_U, &g.GOLDEN_MAIN_V, &g.GOLDEN_MAIN_K1,
        &g.GOLDEN_MAIN_K2, &g.GOLDEN_MAIN_K3, &g.GOLDEN_MAIN_K4, &g.GOLDEN_MAIN_K5,
        &g.GOLDEN_MAIN_K6, &g.GOLDEN_MAIN_P1, &g.GOLDEN_MAIN_P2}},
      {"a_",
       {&g.GOLDEN_AUX_FX, &g.GOLDEN_AUX_FY, &g.GOLDEN_AUX_U, &g.GOLDEN_AUX_V, &g.GOLDEN_AUX_K1,
        &g.GOLDEN_AUX_K2, &g.GOLDEN_AUX_K3, &g.GOLDEN_AUX_K4, &g.GOLDEN_AUX_K5, &g.GOLDEN_AUX_K6,
        &g.GOLDEN_AUX_P1, &g.GOLDEN_AUX_P2}},
  };
  static const char* const kNames[12] = {"fx", "fy", "u0", "v0", "k1", "k2",
                                         "k3", "k4", "k5", "k6", "p1", "p2"};
  // Values per line: fx..v0, k1..k3, k4..k6, p1 p2.
  static const int kLineEnds[4] = {4, 7, 10, 12};
  *os << "<golden>";
  NewLine(os);
  NewLine(os);
  for (const Camera& camera : cameras) {
    int k = 0;
    for (int end : kLineEnds) {
      // k is not reset between lines, so the ends 4, 7, 10 and 12 give lines of 4, 3, 3 and 2
      // values.
      for (; k < end; ++k) {
        const std::string label = std::string(camera.prefix) + kNames[k];
        // Each value gets a call of its own because the golden reader collects groups of one value
        // and ignores pairs.
        WriteLabelFloatPrecision(label.c_str(), 10, *camera.values[k], os);
      }
      NewLine(os);
    }
    NewLine(os);
  }
  return true;
}

}  // namespace zq
