// HpcRtBlur: the OpenCL real-time blur of the luma plane. Per frame it
// uploads the luma, the CoC map and the Poisson-disc pattern of one level,
// runs the kernel "doRtBlur" (engines/blur/opencl/rt_blur.cl) over every luma
// pixel and reads the blurred luma back into the destination.
//
//   HpcRtBlur blur;
//   blur.init(stride, rows * 3 / 2, 30);      // device, program, buffers, patterns
//   if (!blur.run(dstLuma, srcLuma, coc, 7)) { /* nothing usable was written */ }
//
// Transfers touch only the images' own bytes: the source and the CoC map are
// written from their first to their last pixel, and the read-back writes only
// the destination's width in every row. The device buffers are made for the
// size given to init and made again, larger, for a frame that needs more.
//
// Ownership: the object owns its program, kernel, buffers and patterns, and
// holds one user of the process-wide GPUDevice from init to release (the
// destructor releases). Threading: one thread at a time; it takes no lock and
// enqueues on the device's one in-order queue, which other users share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "engines/common/poisson_disc_pattern.h"
#include "gpu/gpu_device.h"
#include "gpu/opencl_api.h"

class HpcRtBlur {
 public:
  static constexpr int32_t kLevelCount = 10;

  HpcRtBlur() = default;
  ~HpcRtBlur();

  HpcRtBlur(const HpcRtBlur&) = delete;
  HpcRtBlur& operator=(const HpcRtBlur&) = delete;

  // Builds the patterns of levels 1 .. kLevelCount for `sampleCount`, takes
  // the device, builds the program (through the cache file "rt_blur.bin"),
  // makes the kernel and buffers of width x height bytes. False (logged)
  // when any step fails (the patterns stay, the device objects made so far
  // are released); run then fails until init succeeds. A second init
  // releases what the first made.
  bool init(int32_t width, int32_t height, int32_t sampleCount);

  // Blurs `src` (8-bit single channel) by `coc` (8-bit single channel, the
  // luma down-sampled by a whole ratio) with the pattern of `level` into
  // `dst` (8-bit single channel of src's size). True when the blurred luma
  // has been written; false (logged) otherwise, with dst untouched unless the
  // read-back itself failed.
  bool run(cv::Mat& dst, const cv::Mat& src, const cv::Mat& coc, int32_t level);

  // Sets the twelve kernel arguments, launches over width x height and waits
  // for the queue; answers the first OpenCL error (CL_SUCCESS when all went).
  cl_int runKernel(cl_mem dst, cl_mem src, cl_mem coc, cl_mem pattern, int32_t count, int32_t width,
                   int32_t height, int32_t dstStride, int32_t srcStride, int32_t cocStride,
                   int32_t level);

  // Rebuilds the pattern list alone: entry 0 empty, entry L the pattern of
  // level L for `sampleCount`.
  void initSamplePattern(int32_t sampleCount);

  // Releases the buffers, kernel and program, gives the device user back and
  // empties the pattern list; harmless when nothing was made.
  void release();

  // Views for tests and logs.
  bool ready() const { return kernel_ != nullptr && src_buffer_ != nullptr; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  size_t imageBufferBytes() const { return image_bytes_; }
  size_t patternBufferBytes() const { return pattern_bytes_; }
  const std::vector<zq::LevelPattern>& patterns() const { return patterns_; }

 private:
  // Makes the three image buffers of `bytes` each and the pattern buffer.
  bool createBuffers(size_t imageBytes);
  void releaseBuffers();
  // Buffers, kernel, program and the device user.
  void releaseDeviceObjects();

  cl_program program_ = nullptr;
  GPUDevice* device_ = nullptr;
  cl_kernel kernel_ = nullptr;
  cl_mem src_buffer_ = nullptr;
  cl_mem coc_buffer_ = nullptr;
  cl_mem dst_buffer_ = nullptr;
  cl_mem pattern_buffer_ = nullptr;
  size_t local_size_[2] = {0, 0};
  int32_t width_ = 1920;
  int32_t height_ = 1080;
  int32_t level_count_ = kLevelCount;
  int32_t sample_count_ = 0;
  std::vector<zq::LevelPattern> patterns_;
  size_t image_bytes_ = 0;    // bytes of each image buffer
  size_t pattern_bytes_ = 0;  // bytes of the pattern buffer
  cv::Mat coc_copy_;          // gapless copy of a CoC map stored with gaps
  cv::Mat read_back_;         // read-back of a destination stored with gaps
};
