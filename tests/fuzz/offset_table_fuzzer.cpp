// libFuzzer target: the customer offset-table extraction and conversion on
// arbitrary bytes: a header with the offsets, sizes, crops, exchange flag and
// module record, then the byte area (see calib_fuzz_input.h). Every offset and
// address comes from the input. A refused extraction must leave the record as
// it was; an extraction must give finite matrices of the record's shapes, and
// so must a conversion that succeeds, with the format's marks.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "calib_fuzz_checks.h"
#include "calib_fuzz_input.h"
#include "calibration/cali_params.h"
#include "calibration/module_params.h"
#include "calibration/transform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < zqfuzz::kOffsetHeaderBytes || size - zqfuzz::kOffsetHeaderBytes > 0x7FFFFFFF) {
    return 0;
  }
  const zqfuzz::OffsetHeader h = zqfuzz::ReadOffsetHeader(data);
  const uint8_t* area = data + zqfuzz::kOffsetHeaderBytes;
  const int areaSize = static_cast<int>(size - zqfuzz::kOffsetHeaderBytes);

  CCaliParams cali;
  const CCaliParams before = zqfuzz::Snapshot(cali);
  if (!Transform::ExtractCustomerCaliData(area, areaSize, nullptr, h.offsets[0], h.offsets[1],
                                          h.offsets[2], &cali)) {
    zqfuzz::Check(zqfuzz::SameRecord(cali, before));
    return 0;
  }
  zqfuzz::Check(zqfuzz::WellShaped(cali));
  zqfuzz::Check(zqfuzz::FiniteMat(cali.k_main) && zqfuzz::FiniteMat(cali.k_aux) &&
                zqfuzz::FiniteMat(cali.d_main) && zqfuzz::FiniteMat(cali.d_aux) &&
                zqfuzz::FiniteMat(cali.r_main_aux) && zqfuzz::FiniteMat(cali.t_main_aux));

  zq::ModuleParams module;
  module.MODULE_DIRCTION = h.module.direction;
  module.IMG_WID_MAIN = h.module.mainWidth;
  module.IMG_HEI_MAIN = h.module.mainHeight;
  module.IMG_WID_AUX = h.module.auxWidth;
  module.IMG_HEI_AUX = h.module.auxHeight;
  int32_t mainSize[2] = {h.mainSize[0], h.mainSize[1]};
  int32_t auxSize[2] = {h.auxSize[0], h.auxSize[1]};
  const CCaliParams extracted = zqfuzz::Snapshot(cali);
  if (!Transform::CvtCustomerToCCaliParams(&module, mainSize, auxSize, &cali, h.mainCrop, h.auxCrop,
                                           h.exchange)) {
    // Refused before any change, or converted with the baseline the wrong way.
    zqfuzz::Check(zqfuzz::SameRecord(cali, extracted) || cali.t_main_aux.at<float>(0) > 0.0f);
    return 0;
  }
  zqfuzz::Check(zqfuzz::WellShaped(cali));
  zqfuzz::Check(zqfuzz::FiniteMat(cali.k_main) && zqfuzz::FiniteMat(cali.k_aux) &&
                zqfuzz::FiniteMat(cali.r_main_aux) && zqfuzz::FiniteMat(cali.t_main_aux));
  zqfuzz::Check(cali.module_params.MODULE_SUPPLIER_ID == 255);
  zqfuzz::Check(std::strcmp(cali.version_tag, "0x201909") == 0);
  return 0;
}
