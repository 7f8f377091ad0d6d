/*
 * Drives the single-camera server frame by frame and falls back to the plain main image when a
 * frame cannot be rendered. setCalibData only parks the converted matrix, baseline and image size;
 * getRefocusRes hands them to the server with the next frame that gets past the occlusion check,
 * because the scaling needs that frame's size. Each frame passes the output check, the optional
 * occlusion check, the pending calibration, and then setImage and run. Only an unusable output
 * image makes getRefocusRes return false; a later refusal is answered with the original image and
 * true.
 */
#include "rtdof/pipeline/pivot_manager_low.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "base/logging.h"
#include "calibration/cali_extract_params.h"
#include "calibration/cali_params.h"
#include "calibration/dual_cam_params.h"
#include "calibration/module_params.h"
#include "calibration/rectify_params.h"
#include "config/rt_config.h"
#include "config/vur_config.h"
#include "imagehelper/mat_utils.h"
#include "imgproc/img_judge.h"
#include "rtdof/pipeline/rtdof_single_server.h"

namespace zq {

namespace {

constexpr const char* kTag = "KestrinLowMgr";

// The real-size luma of an image as an 8-bit matrix over its first plane,
// rows one stored row step apart (no copy); empty without planes.
cv::Mat LumaView(const Image& image) {
  if (image.empty() || image.realWidth() < 1 || image.realHeight() < 1) return cv::Mat();
  // Rows are stepped by the stored width and not the real one: with 1920 stored, 1900 real and an
  // element size of 1, rows start 1920 bytes apart and 1900 are read. The view is valid only while
  // the image's own buffer lives.
  const size_t step = static_cast<size_t>(image.width()) * static_cast<size_t>(image.elemSize());
  return cv::Mat(image.realHeight(), image.realWidth(), CV_8UC1, image.data1(), step);
}

}  // namespace

PivotManagerLow::PivotManagerLow()
    : single_server_(std::make_unique<RTDofSingleServer>(parallel_)) {
  updateStatus();
  ZQ_LOGD(kTag, "Create PivotManagerLow");
}

PivotManagerLow::~PivotManagerLow() {
  ZQ_LOGD(kTag, "Destroy PivotManagerLow");
  single_server_.reset();
  camera_matrix_.release();
}

void PivotManagerLow::updateStatus() {
  VurConfig vur;
  RtConfig::Instance().GetVurConfig(&vur, "default");
  occlusion_check_ = vur.DETECT_MODE == 2 || vur.DETECT_MODE == 3;
  clockwise_ = vur.IMG_ROTATE_WITH_PHONE;
  ZQ_LOGD(kTag, "update status, occ(%d), clockwise(%d)", occlusion_check_, clockwise_);
}

// The module name is ignored: only the two switches are read again. Calibration parameters are
// fetched from the "default" document when setCalibData runs.
bool PivotManagerLow::updateParams(const char*) {
  updateStatus();
  return true;
}

bool PivotManagerLow::setCalibData(char* data, int size) {
  // Checked before the calibration file switch, so a null or empty buffer fails even when the file
  // is enabled.
  if (data == nullptr || size < 1) {
    ZQ_LOGE(kTag, "invalid calibration data.");
    return false;
  }
  if (DualCamParams::IsCalibFileEnabled()) {
    ZQ_LOGD(kTag, "auto load calibration data.");
    return true;
  }
  DualCamParams& params = DualCamParams::GetInstance();
  RectifyParams rectify;
  params.GetRectifyParams(&rectify, "default", 1);
  calib_mode_ = rectify.RECT_CALIB_DATA_MODE;
  ZQ_LOGD(kTag, "current calibration mode(%d)", calib_mode_);

  CCaliParams calibration;
  bool converted;
  // The cast folds two tests into one: only 0 and 1 pass, and a negative mode such as -1 becomes a
  // huge unsigned value and takes the third-party branch.
  if (static_cast<unsigned>(calib_mode_) <= 1u) {
    converted = params.ParseCaliData(data, size, &calibration);
  } else {
    ZQ_LOGD(kTag, "3rd-party calibration data.");
    ModuleParams module;
    params.GetModuleParams(&module, "default");
    const CaliExtractParams extract;
    converted = params.ConvertCalibData(data, size, calib_mode_, &module, &extract, &calibration);
  }
  if (!converted) {
    ZQ_LOGE(kTag, "set calibration data failed.");
    return false;
  }
  // Members change only after a successful conversion, so a failed call leaves the earlier
  // calibration and its pending state alone. The clone gives the manager a matrix buffer of its
  // own.
  camera_matrix_ = calibration.k_main.clone();
  baseline_ = calibration.module_params.BASELINE_X;
  calib_w_ = calibration.module_params.IMG_WID_MAIN;
  calib_h_ = calibration.module_params.IMG_HEI_MAIN;
  calib_pending_ = true;
  return true;
}

bool PivotManagerLow::setModel(const char* path, const void*, int) {
  // Tests only that the path exists. The model pointer and size are not used; the model comes from
  // the path alone.
  if (path == nullptr || access(path, F_OK) != 0) {
    ZQ_LOGE(kTag, "NN model path(%s) is invalid!", path != nullptr ? path : "null");
    return false;
  }
  return single_server_->setModel(path);
}

cv::Mat PivotManagerLow::ScaleCameraMatrix(const cv::Mat& k, int calibW, int calibH, int w, int h) {
  const float w0 = static_cast<float>(calibW);
  const float h0 = static_cast<float>(calibH);
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  // Pairing long with long and short with short makes the result independent of the frame's
  // orientation. For a 4000x3000 calibration and a 1920x1080 frame, longRatio is 2.083 and
  // shortRatio 2.778, so fx 3000 becomes 1440 and fy 3000 becomes 1080; a 1080x1920 frame gives
  // the same. The sizes must be positive.
  const float longRatio = std::max(w0, h0) / std::max(fw, fh);
  const float shortRatio = std::min(w0, h0) / std::min(fw, fh);
  const float xRatio = w0 > h0 ? longRatio : shortRatio;
  const float yRatio = w0 > h0 ? shortRatio : longRatio;
  // The products are formed in double precision whatever the element type.
  cv::Mat scaled;
  k.convertTo(scaled, CV_64F);
  // Both row headers point into scaled, so multiplying them changes the matrix in place. The third
  // row is left alone.
  cv::Mat rowX = scaled.row(0);
  cv::Mat rowY = scaled.row(1);
  rowX *= 1.0 / static_cast<double>(xRatio);
  rowY *= 1.0 / static_cast<double>(yRatio);
  scaled.convertTo(scaled, k.type());
  return scaled;
}

bool PivotManagerLow::getRefocusRes(Image* out) {
  if (out == nullptr) {
    ZQ_LOGE(kTag, "get refocus failed, input out image object is null!");
    return false;
  }
  timer_.start();
  const Image& main = main_image_;
  // Done before anything else because returnOriginal writes into the same output: it must cover
  // the real size of the main image and share its type.
  if (out->realWidth() < main.realWidth() || out->realHeight() < main.realHeight() ||
      out->realWidth() < 1 || out->realHeight() < 1 || out->width() < 1 || out->height() < 1 ||
      out->imageType() != main.imageType()) {
    ZQ_LOGE(kTag,
            "output image is invalid! osize(%d, %d), orsize(%d, %d)mrsize(%d, %d), mtype(%d), "
            "otype(%d).",
            out->width(), out->height(), out->realWidth(), out->realHeight(), main.realWidth(),
            main.realHeight(), main.imageType(), out->imageType());
    return false;
  }

  if (occlusion_check_) {
    Timer timer;
    timer.start();
    const int result = ImgJudge::CenterOcclusionDetect(LumaView(main), LumaView(aux_image_));
    ZQ_LOGD(kTag, "occ done, ret: %d, run time: %.3f", result, timer.stop());
    if (result == 1) {
      occluded_ = true;
      // Leaves before the calibration step, so a pending calibration waits for an uncovered frame.
      return returnOriginal(out);
    }
    if (occluded_) {
      occluded_ = false;
      // Runs once, on the first frame no longer judged covered. The server received no images
      // while the camera was covered.
      single_server_->reset();
    }
  }

  if (calib_pending_) {
    if (calib_w_ < 1 || calib_h_ < 1 || camera_matrix_.rows != 3 || camera_matrix_.cols != 3) {
      // The matrix cannot be scaled to the frames: the pipeline goes on
      // without camera data.
      ZQ_LOGE(kTag, "calibration image size(%d, %d) is invalid, camera matrix not used.", calib_w_,
              calib_h_);
      // Dropping the flag keeps the same unusable matrix from being tried and logged on each
      // frame.
      calib_pending_ = false;
    } else {
      const cv::Mat scaled = ScaleCameraMatrix(camera_matrix_, calib_w_, calib_h_, main.realWidth(),
                                               main.realHeight());
      // A refusal leaves calib_pending_ set, so the hand-over is tried again on the next frame.
      if (!single_server_->setCalibInfo(scaled, baseline_)) return returnOriginal(out);
      calib_pending_ = false;
    }
  }

  const int rotation = cvtRotation4Board(0);
  if (single_server_->setImage(main, rotation) &&
      single_server_->run(f_number_, focus_x_, focus_y_, out)) {
    ZQ_LOGD(kTag, "getRefocusRes time: %.3f", timer_.stop());
    return true;
  }
  return returnOriginal(out);
}

bool PivotManagerLow::returnOriginal(Image* out) {
  ZQ_LOGW(kTag, "return original image!");
  const Image& main = main_image_;
  // When the stored sizes match, both aligned arguments are false whatever the alignedMode of the
  // images.
  const bool sizesDiffer = out->width() != main.width() || out->height() != main.height();
  cv::Mat original;
  MatUtils::imageToMat(main, original, sizesDiffer && main.alignedMode() != 0, 0);
  MatUtils::matToImage(original, *out, out->imageType(), sizesDiffer && out->alignedMode() != 0);
  ZQ_LOGD(kTag, "getRefocusRes(original) time: %.3f", timer_.stop());
  return true;
}

bool PivotManagerLow::getMask(Image* mask) { return single_server_->getMask(mask); }

bool PivotManagerLow::reset() { return single_server_->reset(); }

void PivotManagerLow::pause() { single_server_->pause(); }

void PivotManagerLow::resume() { single_server_->resume(); }

int PivotManagerLow::cvtRotation4Board(int imageRotation) {
  const int phone = phone_angle_;
  int offset = 90;
  // With the switch on and image rotation 0, phone angles 0, 90, 180 and 270 give 90, 0, 270 and
  // 180; with it off they give 90, 180, 270 and 0. An angle that is no multiple of 90 stays
  // uneven, is refused by setImage and ends in the original image.
  if (clockwise_ && (phone / 90) % 2 != 0) offset = -90;
  const int result = (phone + imageRotation + offset) % 360;
  ZQ_LOGD(kTag, "cvt rotation for 4board (img:%d phone:%d final:%d)", imageRotation, phone, result);
  return result;
}

}  // namespace zq
