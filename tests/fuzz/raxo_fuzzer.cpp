// libFuzzer target: the RAXO calibration converter on arbitrary bytes, as
// they come and cut or padded to the format's 768 bytes with a module record
// taken from the input (see calib_fuzz_input.h). A refusal must leave the
// record as it was; a conversion must give finite matrices of the record's
// shapes and the format's marks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "calib_fuzz_checks.h"
#include "calib_fuzz_input.h"
#include "calibration/cali_params.h"
#include "calibration/module_params.h"
#include "calibration/transform.h"

namespace {

void Run(const uint8_t* data, size_t size, const zq::ModuleParams& module) {
  CCaliParams cali;
  const CCaliParams before = zqfuzz::Snapshot(cali);
  const int n = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
  if (!Transform::CvtRaxoToCCaliParams(data, n, &module, &cali)) {
    zqfuzz::Check(zqfuzz::SameRecord(cali, before));
    return;
  }
  zqfuzz::Check(n == 768);
  zqfuzz::Check(zqfuzz::WellShaped(cali));
  zqfuzz::Check(zqfuzz::FiniteMat(cali.k_main) && zqfuzz::FiniteMat(cali.k_aux) &&
                zqfuzz::FiniteMat(cali.d_main) && zqfuzz::FiniteMat(cali.d_aux) &&
                zqfuzz::FiniteMat(cali.r_main_aux) && zqfuzz::FiniteMat(cali.t_main_aux));
  zqfuzz::Check(cali.module_params.MODULE_SUPPLIER_ID == 255);
  zqfuzz::Check(std::strcmp(cali.version_tag, "0x201909") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zq::ModuleParams module;
  const zqfuzz::ModuleTail defaults;
  module.MODULE_DIRCTION = defaults.direction;
  module.IMG_WID_MAIN = defaults.mainWidth;
  module.IMG_HEI_MAIN = defaults.mainHeight;
  module.IMG_WID_AUX = defaults.auxWidth;
  module.IMG_HEI_AUX = defaults.auxHeight;
  Run(data, size, module);

  std::vector<uint8_t> block(zqfuzz::kRaxoBytes + zqfuzz::kRaxoModuleBytes, 0);
  std::memcpy(block.data(), data, std::min(size, block.size()));
  if (size >= block.size()) {
    const zqfuzz::ModuleTail m = zqfuzz::ReadModuleTail(block.data() + zqfuzz::kRaxoBytes);
    module.MODULE_DIRCTION = m.direction;
    module.IMG_WID_MAIN = m.mainWidth;
    module.IMG_HEI_MAIN = m.mainHeight;
    module.IMG_WID_AUX = m.auxWidth;
    module.IMG_HEI_AUX = m.auxHeight;
  }
  Run(block.data(), zqfuzz::kRaxoBytes, module);
  return 0;
}
