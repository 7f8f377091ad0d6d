/*
 * Blurs a luma image with one OpenCL kernel: init does the slow set-up once, and run does the
 * uploads, the launch and the read-back for each frame. The two meet in the members: init leaves a
 * kernel, four device buffers and a list of sample patterns, and run indexes that list by level
 * and refuses to start without the kernel and the source buffer. Sizes are carried as byte counts,
 * so row strides decide what is copied. createBuffers serves both, since run calls it again when a
 * frame outgrows the buffers.
 */
#include "engines/blur/hpc_rt_blur.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "base/descrambler.h"
#include "base/logging.h"
#include "base/timer.h"
#include "engines/blur/embedded_programs.h"
#include "gpu/opencl_utils.h"
#include "gpu/program_builder.h"

namespace {

constexpr const char* kDebugTag = "debug";
constexpr const char* kTimeTag = "time";
constexpr const char* kErrorTag = "";

// Luma sizes the kernel's int arithmetic is made for (16.16 CoC positions).
constexpr int kMaxSide = 32767;

// Bytes from the first to the last pixel of an 8-bit single-channel image.
size_t SpanBytes(const cv::Mat& m) {
  // The last row counts only its pixels, not its padding. With 3 rows, 5 columns and a step of 8
  // the span is 2 * 8 + 5 = 21 bytes, not 24; for a view that ends at the edge of its parent
  // image, 24 would run past the allocation.
  if (m.rows < 1 || m.cols < 1) return 0;
  return static_cast<size_t>(m.rows - 1) * m.step[0] + static_cast<size_t>(m.cols);
}

}  // namespace

HpcRtBlur::~HpcRtBlur() { release(); }

// Sizes the list one larger than the level count, 11 entries for 10 levels, so a level indexes its
// own pattern without an offset. Entry 0 stays default-built.
void HpcRtBlur::initSamplePattern(int32_t sampleCount) {
  patterns_.clear();
  patterns_.resize(static_cast<size_t>(level_count_) + 1);
  for (int32_t level = 1; level <= level_count_; ++level) {
    patterns_[level] = zq::BuildLevelPattern(sampleCount, level);
  }
}

// The patterns are built before the device is asked for, so they don't depend on it. The kernel
// needs the built program, and the buffers come last.
bool HpcRtBlur::init(int32_t width, int32_t height, int32_t sampleCount) {
  ZQ_LOGD(kDebugTag, "w=%d, h=%d, count=%d", width, height, sampleCount);
  release();
  // createBuffers casts this count to size_t, where a negative value would turn into a huge size.
  sample_count_ = std::max(sampleCount, 0);
  initSamplePattern(sampleCount);

  int status = kGPUDeviceOk;
  device_ = GPUDevice::getInstance(0, &status);
  if (device_ == nullptr) {
    ZQ_LOGE(kErrorTag, "no OpenCL device for the rt blur, status=%d", status);
    return false;
  }

  const zq::EmbeddedText& stored = zq::internal::kRtBlurProgramText;
  // At least one byte is allocated, so the pointer and length handed on are valid even for a
  // decoded size of zero or less.
  std::vector<uint8_t> text(static_cast<size_t>(std::max(stored.decodedSize, 1)), 0);
  if (zq::DecryptDataU8(stored.data, static_cast<size_t>(stored.storedSize), text.data(),
                        text.size()) == 0) {
    ZQ_LOGE(kErrorTag, "Descrypt failed");
  }
  // The builder descrambles once more: the plain text has no header, so that
  // pass hands it on unchanged.
  program_ = buildProgramFromBuffer(device_, zq::kRtBlurProgramName, text.data(),
                                    static_cast<int32_t>(text.size()), zq::RtBlurProgramVersion(),
                                    nullptr);
  if (program_ == nullptr) {
    ZQ_LOGE(kErrorTag, "build rt blur program failed");
    releaseDeviceObjects();
    return false;
  }
  cl_int error = CL_SUCCESS;
  kernel_ = device_->createKernel(program_, zq::kRtBlurKernelName, &error);
  if (kernel_ == nullptr || error < 0) {
    ZQ_LOGE(kErrorTag, "create doRtBlur kernel doRtBlur faile error=%d\n", error);
    releaseDeviceObjects();
    return false;
  }
  // The sides are tested first, so the division never sees a zero height. The quotient keeps width
  // * height within int: for a height of 1620 the widest accepted width is 1325607.
  if (width < 1 || height < 1 || width > INT_MAX / height) {
    ZQ_LOGE(kErrorTag, "rt blur buffers of %d x %d refused", width, height);
    releaseDeviceObjects();
    return false;
  }
  width_ = width;
  height_ = height;
  if (!createBuffers(static_cast<size_t>(width) * static_cast<size_t>(height))) {
    releaseDeviceObjects();
    return false;
  }
  return true;
}

// Frees the old buffers before making new ones, so the two sets are not held together. On failure
// there is no fallback to the previous set, and run needs a new init.
bool HpcRtBlur::createBuffers(size_t imageBytes) {
  releaseBuffers();
  size_t patternBytes = 0;
  // The largest pattern of all levels sets the size, so run can change level between frames
  // without a new buffer. A count of 30 gives a floor of 2 * 30 + 40 = 100 bytes, room for 50
  // points of two bytes.
  for (const zq::LevelPattern& p : patterns_) {
    patternBytes = std::max(patternBytes, p.offsets.size());
  }
  // Room for the configured count and its margin, and for the largest
  // pattern actually built (a Poisson-disc set may pass count + 20 points).
  patternBytes = std::max(patternBytes, 2 * static_cast<size_t>(sample_count_) + 40);
  // Each creation reports into its own slot, so a later success can't hide an earlier error.
  cl_int errors[4] = {CL_SUCCESS, CL_SUCCESS, CL_SUCCESS, CL_SUCCESS};
  src_buffer_ = device_->createBuffer(nullptr, imageBytes, &errors[0], CL_MEM_READ_ONLY);
  dst_buffer_ = device_->createBuffer(nullptr, imageBytes, &errors[1], CL_MEM_WRITE_ONLY);
  coc_buffer_ = device_->createBuffer(nullptr, imageBytes, &errors[2], CL_MEM_READ_ONLY);
  pattern_bytes_ = patternBytes;
  pattern_buffer_ = device_->createBuffer(nullptr, pattern_bytes_, &errors[3], CL_MEM_READ_ONLY);
  for (cl_int e : errors) {
    if (e != CL_SUCCESS) {
      ZQ_LOGE(kErrorTag, "create rt blur buffers of %zu bytes failed, error=%d", imageBytes, e);
      releaseBuffers();
      return false;
    }
  }
  // The capacity is recorded only after all four creations succeed; until then it keeps the 0 set
  // by releaseBuffers.
  image_bytes_ = imageBytes;
  return true;
}

void HpcRtBlur::releaseBuffers() {
  safeReleaseMem(&src_buffer_);
  safeReleaseMem(&dst_buffer_);
  safeReleaseMem(&coc_buffer_);
  safeReleaseMem(&pattern_buffer_);
  image_bytes_ = 0;
  pattern_bytes_ = 0;
}

// Objects made from the device go before the device user is given back. The null test pairs each
// releaseInstance with one successful getInstance, so a second call can't give back a user this
// object no longer holds.
void HpcRtBlur::releaseDeviceObjects() {
  releaseBuffers();
  safeReleaseKernel(&kernel_);
  safeReleaseProgram(&program_);
  if (device_ != nullptr) {
    GPUDevice::releaseInstance();
    device_ = nullptr;
  }
}

void HpcRtBlur::release() {
  releaseDeviceObjects();
  patterns_.clear();
}

bool HpcRtBlur::run(cv::Mat& dst, const cv::Mat& src, const cv::Mat& coc, int32_t level) {
  ZQ_LOGD(kDebugTag, "dst(%d,%d, %d), src(%d,%d,%d), coc(%d,%d,%d)", dst.cols, dst.rows,
          static_cast<int>(dst.step[0]), src.cols, src.rows, static_cast<int>(src.step[0]),
          coc.cols, coc.rows, static_cast<int>(coc.step[0]));
  zq::Timer timer;
  timer.start();
  if (src.empty() || src.type() != CV_8UC1) {
    ZQ_LOGE(kErrorTag, "SRC IS EMPTY OR TYPE IS NOT CV_8UC1");
    return false;
  }
  // Equal sizes matter beyond the check: the kernel gets one width and height, taken from the
  // source, for both images.
  if (dst.empty() || dst.type() != CV_8UC1 || dst.size() != src.size()) {
    ZQ_LOGE(kErrorTag, "DST MAT IS EMPTY OR TYPE IS NOT CV_8UC1");
    return false;
  }
  if (!ready()) {
    ZQ_LOGE(kErrorTag, "rt blur is not initialised");
    return false;
  }
  // The range tests stand before the index, because the list is empty after release.
  if (level < 1 || level > level_count_ || static_cast<size_t>(level) >= patterns_.size() ||
      patterns_[level].count < 1) {
    ZQ_LOGE(kErrorTag, "rt blur level %d has no pattern", level);
    return false;
  }
  // The kernel reads the CoC map as rows of cocStride bytes with as many
  // columns, at 16.16 positions; the map must cover every row it reaches.
  if (coc.empty() || coc.type() != CV_8UC1 || coc.cols > src.cols || src.cols > kMaxSide ||
      src.rows > kMaxSide || src.step[0] > static_cast<size_t>(INT_MAX / src.rows)) {
    ZQ_LOGE(kErrorTag, "COC MAP OR SRC SIZE NOT USABLE");
    return false;
  }
  // Ratio of CoC to luma width in 16.16 fixed point. A 480-wide map for a 1920-wide luma gives
  // (480 << 16) / 1920 = 16384, and 1080 luma rows give (1080 * 16384 >> 16) - 1 = 269, so a map
  // of 270 rows passes. The clamp to 0 covers a luma so short that the result would be -1.
  const int64_t scale = (static_cast<int64_t>(coc.cols) << 16) / src.cols;
  const int64_t lastRow = std::max<int64_t>(((src.rows * scale) >> 16) - 1, 0);
  if (lastRow >= coc.rows) {
    ZQ_LOGE(kErrorTag, "COC MAP (%d,%d) DOES NOT COVER THE LUMA (%d,%d)", coc.cols, coc.rows,
            src.cols, src.rows);
    return false;
  }
  const cv::Mat* cocMap = &coc;
  // The kernel is given the map's column count as its row stride, so gaps between rows would shift
  // every row after the first.
  if (!coc.isContinuous()) {
    coc.copyTo(coc_copy_);
    cocMap = &coc_copy_;
  }

  const size_t srcBytes = SpanBytes(src);
  // No stride here, unlike the source: the kernel is told that destination rows are dst.cols bytes
  // apart.
  const size_t dstBytes = static_cast<size_t>(dst.rows) * static_cast<size_t>(dst.cols);
  // Only the rows the kernel reaches.
  const size_t cocBytes = static_cast<size_t>(lastRow + 1) * static_cast<size_t>(cocMap->cols);
  const size_t need = std::max(srcBytes, std::max(dstBytes, cocBytes));
  // The three image buffers share one size, so the largest need decides. A source of 1920 x 1080
  // with step 2048 needs 1079 * 2048 + 1920 = 2211712 bytes, and the height recorded below rounds
  // that up to 1080 rows.
  if (need > image_bytes_) {
    ZQ_LOGW(kErrorTag, "rt blur frame needs %zu bytes, buffers hold %zu: made again", need,
            image_bytes_);
    if (!createBuffers(need)) return false;
    width_ = static_cast<int32_t>(src.step[0]);
    height_ = static_cast<int32_t>((need + src.step[0] - 1) / src.step[0]);
  }

  const zq::LevelPattern& pattern = patterns_[level];
  const size_t patternBytes = pattern.offsets.size();
  // OpenCL errors are negative, so or-ing the results keeps the sign bit of any failure and one
  // test below catches it. The writes are blocking, so the host data need not outlive them.
  const cl_int written =
      device_->writeBuffer(src_buffer_, src.data, srcBytes, CL_TRUE) |
      device_->writeBuffer(coc_buffer_, cocMap->data, cocBytes, CL_TRUE) |
      device_->writeBuffer(pattern_buffer_, pattern.offsets.data(), patternBytes, CL_TRUE);
  if (written < 0) {
    ZQ_LOGE(kErrorTag, "do rt blur write  buffer  error=%d\n", written);
    return false;
  }
  const cl_int launched =
      runKernel(dst_buffer_, src_buffer_, coc_buffer_, pattern_buffer_, pattern.count, src.cols,
                src.rows, dst.cols, static_cast<int32_t>(src.step[0]), cocMap->cols, level);
  if (launched != CL_SUCCESS) {
    ZQ_LOGE(kErrorTag, "run doRtBlur kernel error=%d\n", launched);
    return false;
  }
  // The kernel wrote the destination without gaps; only the destination's
  // width of every row is written back.
  cl_int read = CL_SUCCESS;
  if (dst.isContinuous()) {
    read = device_->readBuffer(dst_buffer_, dst.data, dstBytes, CL_TRUE);
  } else {
    read_back_.create(dst.rows, dst.cols, CV_8UC1);
    read = device_->readBuffer(dst_buffer_, read_back_.data, dstBytes, CL_TRUE);
    // The destination already has this size and type, so copyTo fills its rows in place and leaves
    // the gaps alone. A failed read skips the copy.
    if (read >= 0) read_back_.copyTo(dst);
  }
  if (read < 0) {
    ZQ_LOGE(kErrorTag, "read rt blur data  error=%d\n", read);
    return false;
  }
  if (zq::logging::GetLogLevel() <= zq::logging::kSevDebug && zq::logging::IsTimeLogEnabled()) {
    ZQ_LOGD(kTimeTag, "[HPC_RT_BLUR][TIME_TAG] RUN BLUR: %.3fs.", timer.stop());
    timer.start();
  }
  return true;
}

cl_int HpcRtBlur::runKernel(cl_mem dst, cl_mem src, cl_mem coc, cl_mem pattern, int32_t count,
                            int32_t width, int32_t height, int32_t dstStride, int32_t srcStride,
                            int32_t cocStride, int32_t level) {
  if (device_ == nullptr || kernel_ == nullptr) return CL_INVALID_KERNEL;
  // The list sets all twelve arguments in order, and the loop below answers the first error.
  // Argument 4 passes a size with a null pointer, which reserves local memory: two bytes per
  // point, 60 for 30 points.
  const cl_int results[12] = {
      device_->setKernelArg(kernel_, 0, sizeof(cl_mem), &dst),
      device_->setKernelArg(kernel_, 1, sizeof(cl_mem), &src),
      device_->setKernelArg(kernel_, 2, sizeof(cl_mem), &coc),
      device_->setKernelArg(kernel_, 3, sizeof(cl_mem), &pattern),
      device_->setKernelArg(kernel_, 4, 2 * static_cast<size_t>(count), nullptr),
      device_->setKernelArg(kernel_, 5, sizeof(int32_t), &width),
      device_->setKernelArg(kernel_, 6, sizeof(int32_t), &height),
      device_->setKernelArg(kernel_, 7, sizeof(int32_t), &dstStride),
      device_->setKernelArg(kernel_, 8, sizeof(int32_t), &srcStride),
      device_->setKernelArg(kernel_, 9, sizeof(int32_t), &cocStride),
      device_->setKernelArg(kernel_, 10, sizeof(int32_t), &level),
      device_->setKernelArg(kernel_, 11, sizeof(int32_t), &count),
  };
  for (cl_int r : results) {
    if (r != CL_SUCCESS) return r;
  }
  device_->getPreferLocalSize(&local_size_[0], &local_size_[1]);
  size_t global[2] = {0, 0};
  // Height comes first, so dimension 0 runs over rows and dimension 1 over columns.
  device_->alignGlobalSize(height, width, local_size_[0], local_size_[1], &global[0], &global[1]);
  const bool haveLocal = local_size_[0] != 0 && local_size_[1] != 0;
  // If either preferred local size is zero, null is passed in place of a group size.
  const cl_int enqueued =
      device_->enqueueNDRangeKernel(kernel_, 2, global, haveLocal ? local_size_ : nullptr);
  // The queue is drained even when the launch failed, and the launch error then takes precedence
  // over the result of the wait.
  const cl_int finished = device_->finish();
  return enqueued != CL_SUCCESS ? enqueued : finished;
}
