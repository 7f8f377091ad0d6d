// Interface of the CoC and blur engines. The records that travel are the
// K-records of engines/engine_records.h; an engine checks the dynamic
// type of what it is given. The stage that holds an engine owns it and deletes
// it through the virtual destructor.
//
// Thread-safety: an engine is used by one thread at a time (its stage).
#pragma once

#include "base/ref_counter.h"
#include "engines/engine_records.h"

namespace zq {

class IRealtimeBokehEngine : public RefCounter {
 public:
  ~IRealtimeBokehEngine() override = default;

  // 0 on success.
  virtual int Init(RTBokehInitParams* params) = 0;
  // 0 on success.
  virtual int Run(RTBokehInputImgs* input, RTBokehRuntimeParams* params,
                  RTBokehOutputImgs* output) = 0;
};

}  // namespace zq
