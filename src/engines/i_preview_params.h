// Reader of the preview parameters that configure the depth engine and the
// CoC and blur engines. An operation that answers false has written nothing
// into the record, so the caller's own defaults stay.
#pragma once

struct NNDepthInitParams;
struct NNDepthRuntimeParams;

namespace zq {

class KRTBokehInitParams;
class KRTBokehRuntimeParams;

namespace rtdofparams {

class IPreviewParams {
 public:
  virtual ~IPreviewParams() = default;

  // The two OpenCL levels from "Kestrin"/"RTDOF_Depth"; the model directory is
  // left alone. A null name or "default" stands for "preview_params".
  virtual bool GetDepthInitParams(NNDepthInitParams* params, const char* name) = 0;
  // The four keyed fields from the document already held (no load).
  virtual bool GetDepthRuntimeParams(NNDepthRuntimeParams* params) = 0;
  // All fifteen fields from "Kestrin"/"RTDOF_Bokeh", laid out by "version".
  virtual bool GetBlurInitParams(zq::KRTBokehInitParams* params, const char* name,
                                 const char* ratioKey) = 0;
  // Nothing to read for this generation; true for a record.
  virtual bool GetBlurRuntimeParams(zq::KRTBokehRuntimeParams* params) = 0;
  // Forgets the document.
  virtual void Reset() = 0;
};

}  // namespace rtdofparams
}  // namespace zq
