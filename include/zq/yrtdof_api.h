/* Exported function table of libzq_rtdof.so: real-time depth of field over
 * opaque handles, for callers that cannot use the class zq::RTDof.
 *
 *   YRTDofApis apis;
 *   if (zyr_rtdof_get_apis_lite(&apis, (int32_t)sizeof(apis), ZYR_APIS_VERSION) != 1) ...;
 *   _YRTDofHandle* dof = NULL;
 *   apis.create(&dof);
 *   apis.init(dof, &config);
 *   per frame: apis.run(dof, &params, main, aux, out);   (YImage handles, yimage_api.h)
 *   apis.release(&dof);                                  (dof is NULL afterwards)
 *
 * Every handle owns a pipeline of its own; it shares neither the lock nor the
 * run token of zq::RTDof. The pipeline's channels and its configuration are
 * process-wide, so only one pipeline of a kind (dual or single camera, chosen
 * by the configuration) can be live in a process: create answers 1 while
 * another handle or zq::RTDof runs it.
 *
 * Results (yapi_common.h): 0 success; 1 failure reported by the pipeline (and
 * what getDetectStatus answers for an invalid handle); 10 invalid image handle
 * or parameter; 11 invalid or null handle, or create on a handle that is still
 * live. No entry throws or ends the process.
 *
 * Thread-safety: create, release, init and run of all handles are serialised
 * (one run holds up the others until its frame is done). onFocused,
 * getDetectStatus and getVersion do not wait for a running frame; a release
 * waits until an onFocused or getDetectStatus of the same handle has returned.
 * Images handed to run must not be changed by another thread during the call.
 *
 * Plain C (C99 and C++), little-endian, natural alignment, 64-bit pointers. */
#pragma once

#include <stdint.h>

#include "zq/rtdof_types.h"
#include "zq/yapi_common.h"
#include "zq/yimage_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The object behind a handle; its layout is private. */
typedef struct _YRTDofHandle _YRTDofHandle;

/* Most face records run reads from YRTDofRunParams::faces; a larger faceCount
 * is refused with 10. */
#define YRTDOF_MAX_FACES 256

/* Per-frame parameters of run (48 bytes).
 *   offset  0  fNumber     f-number of the simulated aperture, clamped into [1, 16]
 *                            (NaN is refused with 10)
 *   offset  4  focusX      focus point in pixels of the main image; a point
 *   offset  8  focusY        outside the output image becomes its centre
 *   offset 12  reserved0   not read
 *   offset 16  faceCount   number of records in faces, 0 to YRTDOF_MAX_FACES
 *   offset 24  faces       face rectangles (borrowed for the call); NULL when
 *                            faceCount is 0
 *   offset 32  reserved2   not read
 *   offset 40  phoneAngle  orientation of the phone: 0, 90, 180 or 270 degrees */
typedef struct YRTDofRunParams {
  float fNumber;
  int32_t focusX;
  int32_t focusY;
  int32_t reserved0;
  int32_t faceCount;
  int32_t reserved1; /* padding */
  const YFace* faces;
  int64_t reserved2;
  int32_t phoneAngle;
} YRTDofRunParams;

/* The table (56 bytes: seven function pointers, in this order). */
typedef struct YRTDofApis {
  /* A new handle into *out. 11 for a null out or when *out is a live handle
   * (release it first; it stays valid); 1, with *out untouched, when the
   * handle cannot be made or another live handle or zq::RTDof runs the
   * pipeline of the configured kind. Any other value of *out is overwritten. */
  int32_t (*create)(_YRTDofHandle** out);
  /* Stops the handle's pipeline, frees the handle and sets *handle to NULL.
   * 11 for a null pointer, a null handle or one that is not live. */
  int32_t (*release)(_YRTDofHandle** handle);
  /* Hands over the packed configuration, the calibration and the model
   * directory (all three always tried; the pointers are borrowed for the call).
   * Answers what the model step gave: 0 or 1. 11 for an invalid handle, 10 for
   * a null config. */
  int32_t (*init)(_YRTDofHandle* handle, const YRTDofConfig* config);
  /* Renders the refocused main frame into the planes of `out` (the main frame
   * unblurred while no refocused frame exists yet). 0 or 1 from the pipeline;
   * 11 for an invalid handle; 10 for a null params, a NaN fNumber, an empty
   * image handle, an image the pipeline cannot take (main, aux and out must
   * be 8-bit NV12, NV21, I420 or YV12, out of main's type, each with a
   * rotation of 0, 90, 180 or 270), or invalid faces (faceCount negative or
   * above YRTDOF_MAX_FACES, faces NULL with a positive count) or phone angle. */
  int32_t (*run)(_YRTDofHandle* handle, const YRTDofRunParams* params, YImage* main, YImage* aux,
                 YImage* out);
  /* Tells the pipeline that the camera focused. 0, or 11 for an invalid handle. */
  int32_t (*onFocused)(_YRTDofHandle* handle);
  /* Scene detection status: 0 normal, 2 auxiliary camera occluded, 3 subject
   * too far, 4 subject too near (the single-camera pipeline answers 0); 1 for
   * an invalid handle. */
  int32_t (*getDetectStatus)(_YRTDofHandle* handle);
  /* The library's version text ("v0.0.0" for NULL); valid until the library
   * is unloaded. The handle is not read. */
  const char* (*getVersion)(_YRTDofHandle* handle);
} YRTDofApis;

/* Fills `apis` when size is sizeof(YRTDofApis) (56) and version is
 * ZYR_APIS_VERSION; answers 1 when filled, else 0 and leaves it untouched. */
ZYR_EXPORT int32_t zyr_rtdof_get_apis_lite(YRTDofApis* apis, int32_t size, const char* version);

#ifdef __cplusplus
}
#endif
