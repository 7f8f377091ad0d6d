// libFuzzer target: the ZEFT calibration converter on arbitrary bytes, as
// they come and padded or cut to the format's 3946 bytes so that the value
// checks are reached too. A refusal must leave the record as it was; a
// conversion must give finite matrices of the record's shapes and the
// format's marks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "calib_fuzz_checks.h"
#include "calibration/cali_params.h"
#include "calibration/transform.h"

namespace {

void Run(const uint8_t* data, size_t size) {
  CCaliParams cali;
  const CCaliParams before = zqfuzz::Snapshot(cali);
  const int n = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
  if (!Transform::CvtZeftToCCaliParams(data, n, &cali)) {
    zqfuzz::Check(zqfuzz::SameRecord(cali, before));
    return;
  }
  zqfuzz::Check(n == 3946);
  zqfuzz::Check(zqfuzz::WellShaped(cali));
  zqfuzz::Check(zqfuzz::FiniteMat(cali.k_main) && zqfuzz::FiniteMat(cali.k_aux) &&
                zqfuzz::FiniteMat(cali.d_main) && zqfuzz::FiniteMat(cali.d_aux) &&
                zqfuzz::FiniteMat(cali.t_main_aux));
  zqfuzz::Check(cali.module_params.MODULE_SUPPLIER_ID == 255);
  zqfuzz::Check(std::strcmp(cali.version_tag, "0x201905") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run(data, size);
  if (size != 3946) {
    std::vector<uint8_t> block(3946, 0);
    std::memcpy(block.data(), data, size < block.size() ? size : block.size());
    Run(block.data(), block.size());
  }
  return 0;
}
