/* Records shared by the exported class zq::RTDof and the exported C function
 * tables. Plain C structures: little-endian, natural alignment. */
#ifndef ZQ_RTDOF_TYPES_H_
#define ZQ_RTDOF_TYPES_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Configuration handed to init. Every pointer is borrowed for the call.
 *   offset  0  mecpData   packed configuration buffer (MECP), may be null
 *   offset  8  mecpSize   its size in bytes
 *   offset 16  calibData  calibration bytes of the camera pair, may be null
 *   offset 24  calibSize  their size in bytes
 *   offset 32  modelPath  directory of the depth model (zero-terminated) */
typedef struct YRTDofConfig {
  const uint8_t* mecpData;
  int32_t mecpSize;
  char* calibData;
  int32_t calibSize;
  const char* modelPath;
} YRTDofConfig;

/* A face rectangle by its corners, in pixels of the main image
 * (width = right - left, height = bottom - top). 16 bytes. */
typedef struct YFace {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} YFace;

#ifdef __cplusplus
}
#endif

#endif /* ZQ_RTDOF_TYPES_H_ */
