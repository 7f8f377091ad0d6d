// libFuzzer target: the Kovani converters on arbitrary bytes.
//
// Layout of an input (kovani_fuzz_input.h): the record (288 bytes, zero
// padded when shorter), then five int32 of the module (direction, main width
// and height, aux width and height), two int32 of the calibration size, and
// eleven floats of a distortion table with two bytes of a small image size.
// The input as it comes is also tried as a record of its own length.
//
// A refused record must leave the output exactly as it was; a converted one
// must have the record's shapes and the format's marks, and its result
// record is taken as well. The distortion table is turned into a map of at
// most 64 x 64 pixels.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "calibration/cali_params.h"
#include "calibration/kovani_cali_data.h"
#include "calibration/module_params.h"
#include "calibration/transform.h"
#include "kovani_fuzz_input.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool SameMat(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  const size_t bytes = a.total() * a.elemSize();
  return bytes == 0 || std::memcmp(a.data, b.data, bytes) == 0;
}

bool Shaped(const cv::Mat& m, int rows, int cols) {
  return m.rows == rows && m.cols == cols && m.type() == CV_32FC1;
}

void Convert(const double* record, int length, const zq::ModuleParams& module,
             const cv::Size& calib) {
  CCaliParams cali;
  CCaliParams before(cali);
  before.k_main = cali.k_main.clone();
  before.t_main_aux = cali.t_main_aux.clone();
  before.r_main_aux = cali.r_main_aux.clone();
  if (!Transform::CvtKovaniToCCaliParams(record, length, &module, &cali, &calib)) {
    Check(SameMat(cali.k_main, before.k_main) && SameMat(cali.t_main_aux, before.t_main_aux) &&
          SameMat(cali.r_main_aux, before.r_main_aux) &&
          std::memcmp(cali.quality, before.quality, sizeof(cali.quality)) == 0 &&
          cali.module_params.MODULE_SUPPLIER_ID == before.module_params.MODULE_SUPPLIER_ID &&
          std::memcmp(cali.version_tag, before.version_tag, sizeof(cali.version_tag)) == 0);
    return;
  }
  Check(length == static_cast<int>(zq::KovaniCaliData::kSize));
  Check(Shaped(cali.k_main, 3, 3) && Shaped(cali.k_aux, 3, 3) && Shaped(cali.d_main, 1, 8) &&
        Shaped(cali.d_aux, 1, 8) && Shaped(cali.r_main_aux, 3, 3) && Shaped(cali.t_main_aux, 3, 1));
  Check(cv::checkRange(cali.d_main) && cv::checkRange(cali.t_main_aux));
  Check(cali.module_params.MODULE_SUPPLIER_ID == 255 && cali.quality[2] == 0.1f &&
        std::strcmp(cali.version_tag, "0x201909") == 0);
  float result[zq::KovaniResultData::kFloats];
  Check(Transform::CvtCCaliParamsToKovaniData(&cali, &cali.board_params, result));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zqfuzz::KovaniInput in = zqfuzz::ReadKovaniInput(data, size);
  zq::ModuleParams module;
  module.MODULE_DIRCTION = in.module.direction;
  module.IMG_WID_MAIN = in.module.mainWidth;
  module.IMG_HEI_MAIN = in.module.mainHeight;
  module.IMG_WID_AUX = in.module.auxWidth;
  module.IMG_HEI_AUX = in.module.auxHeight;
  const cv::Size calib(in.calibWidth, in.calibHeight);

  Convert(in.record, static_cast<int>(zq::KovaniCaliData::kSize), module, calib);
  if (size != zq::KovaniCaliData::kSize && size < 4096) {
    // The bytes as they came, as a record of their own length.
    std::vector<double> raw((size + 7) / 8 + 1, 0.0);
    std::memcpy(raw.data(), data, size);
    Convert(raw.data(), static_cast<int>(size), module, calib);
  }

  cv::Mat map;
  const cv::Size mapSize(in.mapWidth, in.mapHeight);
  if (Transform::CvtKovaniDistortToMap(in.table, &map, &mapSize,
                                       zq::KovaniDistortTable::kEntries)) {
    Check(map.type() == CV_32FC2 && map.cols == in.mapWidth / 2 * 2 &&
          map.rows == in.mapHeight / 2 * 2);
  }
  return 0;
}
