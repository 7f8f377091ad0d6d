// zq::WarpImageWithCoff<T>: the OpenCL warp of the image step. It warps an
// 8-bit grey image into the rectified frame on the GPU, undoing the lens
// distortion with eight correction coefficients (k1 k2 p1 p2 k3 k4 k5 k6) on
// the way: the mapping of the CPU warp zq::Mapper::WarpRectBGR, kernels
// "warp_bilinear_and_correction_rectify" and
// "warp_nearest_neighbour_and_correction" of the program "stereo.bin"
// (rectification/opencl/stereo.cl).
//
//   WarpImageWithCoff<unsigned char> warp;
//   warp.init_gray(w, h, w, h, w, h, w, h, true);       // device, program, buffers
//   if (!warp.warpImgProcess(src, H, 0, dst, K, D)) { /* dst holds no warp */ }
//
// The image size (the first pair of init) is the size of the source and of
// the destination: both are width x height images, and each warp uploads
// and reads back exactly width x height pixels. The work size (the second
// pair) is the region of the destination the kernel covers, from its
// top-left corner, bounded by the image size; the pixels of a destination
// outside that region are undefined.
//
// Instantiated for unsigned char only (the kernels sample 8-bit pixels).
//
// Ownership: the object owns its program, kernel and three buffers and holds
// one user of the process-wide GPUDevice from a successful init_gray to
// release (the destructor releases). Threading: one thread at a time; no
// lock of its own. Every transfer is blocking and the kernel is waited for,
// so nothing of a call stays queued on the device's shared queue.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "gpu/gpu_device.h"
#include "gpu/opencl_api.h"

namespace zq {

template <typename T>
class WarpImageWithCoff {
 public:
  // Layouts.
  static constexpr int32_t kLayoutNone = 0;
  static constexpr int32_t kLayoutGray = 2;
  // Work items per kernel launch: four output pixels each, groups of 32 x 32.
  static constexpr int32_t kPixelsPerItem = 4;
  static constexpr size_t kLocalSize = 32;

  WarpImageWithCoff();
  ~WarpImageWithCoff();
  WarpImageWithCoff(const WarpImageWithCoff&) = delete;
  WarpImageWithCoff& operator=(const WarpImageWithCoff&) = delete;

  // Initialisation for grey images: releases what an earlier initialisation
  // made, sets the grey layout and the interpolation (bilinear, else
  // nearest), then init. False when the kernel cannot be made.
  bool init_gray(int32_t redunW, int32_t redunH, int32_t workW, int32_t workH, int32_t masterRedunW,
                 int32_t masterRedunH, int32_t masterWorkW, int32_t masterWorkH, bool bilinear);
  // Stores the sizes and makes device, program, kernel and buffers
  // (initKernel). The master image size must be the image size (a
  // cv::Exception otherwise). False (logged, nothing made) for an image size
  // of nothing or beyond the int range, or a work size outside the image.
  bool init(int32_t redunW, int32_t redunH, int32_t workW, int32_t workH, int32_t masterRedunW,
            int32_t masterRedunH, int32_t masterWorkW, int32_t masterWorkH);
  bool initKernel(int32_t width, int32_t height);

  // Keeps the camera matrix and the coefficients, writes the coefficients to
  // the device and takes fx, fy, cx, cy. K is 3 x 3 and coeffs 1 x 8, both
  // CV_32F (warpImgProcess makes them so). False when the coefficients could
  // not be written (no buffer, a failed transfer).
  bool setCamera(const cv::Mat& cameraMatrix, const cv::Mat& coeffs);

  // Warps `src` (continuous or not, of the image size, T samples, one
  // channel) through (K^-1 x H^-1) and the coefficients into `dst`, which is
  // (re)created at the image size unless it already has it. H and K are
  // 3 x 3, coeffs has eight elements (any depth: converted to 32-bit float).
  // A destination created here starts zero-filled. False (logged) when
  // nothing usable was written: empty source, not initialised, a source,
  // matrix or coefficient vector of another shape, a mapping the nearest
  // kernel cannot take, or a failed OpenCL step.
  bool warpImgProcess(const cv::Mat& src, const cv::Mat& homography, int32_t option, cv::Mat& dst,
                      const cv::Mat& cameraMatrix, const cv::Mat& coeffs);

  // Sets the kernel arguments, uploads width x height pixels of `src`, runs
  // the kernel over the work size and reads width x height pixels into
  // `dst`. The second planes are not used (grey images). False (logged) on
  // any failed OpenCL call (the kernel's enqueue included: a device that
  // refuses 32 x 32 groups gets a second launch with its own group size).
  bool runKernel(const T* src, const T* src2, int32_t width, int32_t height, int32_t workW,
                 int32_t workH, T* dst, T* dst2, const float* mapping);

  // Releases the buffers, the kernel and the program, then gives the device
  // user back; harmless when nothing is held.
  void release();

  // Views for the image step and tests.
  int32_t layout() const { return layout_; }
  bool bilinear() const { return bilinear_; }
  bool ready() const { return kernel_ != nullptr; }
  int32_t imageWidth() const { return redun_size_[0]; }
  int32_t imageHeight() const { return redun_size_[1]; }
  int32_t workWidth() const { return work_size_[0]; }
  int32_t workHeight() const { return work_size_[1]; }
  // Number of arguments the chosen kernel takes (19 bilinear, 18 nearest).
  int32_t kernelArgCount() const { return bilinear_ ? 19 : 18; }
  // The launch range of a work size: ceil(workW / 4) items per row (the last
  // may cover fewer than four pixels) and workH rows, each rounded up to
  // whole groups of kLocalSize; the kernels skip items outside the image.
  static void GlobalSize(int32_t workW, int32_t workH, size_t global[2]);

 private:
  GPUDevice* device_ = nullptr;
  cl_program program_ = nullptr;
  cl_kernel kernel_ = nullptr;
  cl_mem src_buffer_ = nullptr;            // read-only, image size
  cl_mem dst_buffer_ = nullptr;            // write-only, image size
  cl_mem coeff_buffer_ = nullptr;          // read-only, 8 floats
  int32_t redun_size_[2] = {0, 0};         // image size: pixels transferred per image
  int32_t work_size_[2] = {0, 0};          // region the kernel covers
  int32_t master_work_size_[2] = {0, 0};   // kept, not used
  int32_t master_redun_size_[2] = {0, 0};  // equals the image size
  cv::Mat camera_matrix_;                  // 3 x 3 CV_32F, last handed in
  cv::Mat coeffs_;                         // 1 x 8 CV_32F, last handed in
  float fx_ = 0.0f;
  float fy_ = 0.0f;
  float cx_ = 0.0f;
  float cy_ = 0.0f;
  const float* coeff_data_ = nullptr;  // coeffs_.data
  const float* map_data_ = nullptr;    // mapping of the current warp (9 floats)
  int32_t option_ = 0;                 // option of the current warp; stored, not used
  cv::Mat spare0_;                     // always empty
  cv::Mat spare1_;                     // always empty
  int32_t layout_ = kLayoutNone;
  bool bilinear_ = false;
};

extern template class WarpImageWithCoff<unsigned char>;

}  // namespace zq
