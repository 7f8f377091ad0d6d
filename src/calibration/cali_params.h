// CCaliParams: the in-memory dual-camera calibration record. Every calibration
// source (packed record, calibration file, other makers' formats, the
// calibration plug-in, nominal and golden calibrations) is converted into it.
//
// Geometry: X_aux = r_main_aux * X_main + t_main_aux. Camera matrices are 3x3
// CV_32F (fx 0 cx / 0 fy cy / 0 0 1), distortion vectors 1x8 CV_32F
// (k1 k2 p1 p2 k3 k4 k5 k6), the translation 3x1 CV_32F.
//
// The byte layout is shared with the calibration plug-in library, which fills
// a record in place; keep the member order and types. With OpenCV's 96-byte
// cv::Mat and a 24-byte std::string (the Android target) the record is 896
// bytes: rotation at 0, the six matrices from 8, quality at 584, the module
// record at 656, board at 752, control at 792, checksum at 884, version tag at
// 886.
//
// Copies share the matrix element buffers (cv::Mat handle copies): writing an
// element in place through one record changes the other, assigning a new
// matrix to one record's field does not. Everything else is copied by value.
//
// Not thread-safe; a record is used by one thread at a time.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "calibration/calib_board_params.h"
#include "calibration/calib_control_params.h"
#include "calibration/module_params.h"

class CCaliParams {
 public:
  static constexpr int kQualityCount = 18;
  static constexpr int kVersionTagBytes = 9;  // 8 characters and a terminator

  // Quality elements with a meaning of their own.
  static constexpr int kQualityFovRatio0 = 0;
  static constexpr int kQualityFovRatio1 = 1;
  // Projection residual; negative while the record holds no calibration.
  static constexpr int kQualityProjErr = 2;

  CCaliParams();
  CCaliParams(const CCaliParams& other) = default;
  CCaliParams& operator=(const CCaliParams& other) = default;
  ~CCaliParams() = default;

  // Puts every scalar field (rotation, quality, the three embedded records)
  // back to the values of a fresh record; the matrices, checksum and version
  // tag are kept.
  void ResetScalars();

  int32_t rotation;  // turn of the calibrated images, degrees
  cv::Mat k_main;
  cv::Mat k_aux;
  cv::Mat d_main;
  cv::Mat d_aux;
  cv::Mat r_main_aux;
  cv::Mat t_main_aux;
  float quality[kQualityCount];
  zq::ModuleParams module_params;
  zq::CalibBoardParams board_params;
  zq::CalibControlParams control_params;
  // Checksum of the packed record this calibration came from; 0: none.
  int16_t checksum;
  // Version tag ("1x201911", ...) and its terminator; empty in a fresh record.
  char version_tag[kVersionTagBytes];
};
