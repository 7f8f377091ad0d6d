/*
 * Runs a grey image through an OpenCL kernel that resamples it into the rectified frame with lens
 * correction. init_gray has to come first: it picks the kernel and allocates buffers for one fixed
 * image size. Each warpImgProcess then checks its inputs, sends the coefficients through
 * setCamera, builds the inverse mapping and hands packed pixels to runKernel, which uploads,
 * launches, waits and reads back. Kernel, buffers and camera values are members shared by these
 * steps, so calls on one object must not overlap.
 */
#include "rectification/warp_image_with_coff.h"

#include <climits>
#include <cmath>

#include "base/cpu_utils.h"
#include "base/logging.h"
#include "gpu/opencl_utils.h"
#include "gpu/program_builder.h"
#include "rectification/stereo_program.h"

namespace zq {

namespace {

constexpr char kTag[] = "zqlog_zqcv";
// Smallest |m22| the nearest kernel's eight-element mapping is scaled by.
constexpr float kMinLastElement = 1e-12f;

bool Is3x3(const cv::Mat& m) { return m.rows == 3 && m.cols == 3 && m.channels() == 1; }

// Gives the caller a matrix of its own in one gap-free block, because the values are later read
// through a bare float pointer as eight or nine consecutive numbers.
cv::Mat FloatCopy(const cv::Mat& m) {
  cv::Mat out;
  m.convertTo(out, CV_32F);
  return out.isContinuous() ? out : out.clone();
}

}  // namespace

template <typename T>
WarpImageWithCoff<T>::WarpImageWithCoff() {
  ZQ_LOGD(kTag, "enter WarpImageWithCoff::WarpImageWithCoff().");
  ZQ_LOGD(kTag, "end WarpImageWithCoff::WarpImageWithCoff().");
}

template <typename T>
WarpImageWithCoff<T>::~WarpImageWithCoff() {
  ZQ_LOGD(kTag, "enter WarpImageWithCoff::~WarpImageWithCoff().");
  release();
  ZQ_LOGD(kTag, "end WarpImageWithCoff::~WarpImageWithCoff().");
}

template <typename T>
void WarpImageWithCoff<T>::release() {
  safeReleaseMem(&src_buffer_);
  safeReleaseMem(&dst_buffer_);
  safeReleaseMem(&coeff_buffer_);
  safeReleaseKernel(&kernel_);
  safeReleaseProgram(&program_);
  // A null device_ marks that no device user is held, so an explicit release() followed by the
  // destructor gives it back once, not twice.
  if (device_ != nullptr) {
    GPUDevice::releaseInstance();
    device_ = nullptr;
  }
}

template <typename T>
bool WarpImageWithCoff<T>::init_gray(int32_t redunW, int32_t redunH, int32_t workW, int32_t workH,
                                     int32_t masterRedunW, int32_t masterRedunH,
                                     int32_t masterWorkW, int32_t masterWorkH, bool bilinear) {
  ZQ_LOGD(kTag, "WarpImageWithCoff::init_gray() - START.");
  if (layout_ != kLayoutNone) release();
  // Set before init runs, so whatever a half-finished initialisation left behind is still released
  // by the next init_gray.
  layout_ = kLayoutGray;
  bilinear_ = bilinear;
  return init(redunW, redunH, workW, workH, masterRedunW, masterRedunH, masterWorkW, masterWorkH);
}

template <typename T>
bool WarpImageWithCoff<T>::init(int32_t redunW, int32_t redunH, int32_t workW, int32_t workH,
                                int32_t masterRedunW, int32_t masterRedunH, int32_t masterWorkW,
                                int32_t masterWorkH) {
  ZQ_LOGD(kTag, "WarpImageWithCoff::init() - START.");
  CV_Assert(redunW == masterRedunW);
  CV_Assert(redunH == masterRedunH);
  redun_size_[0] = redunW;
  redun_size_[1] = redunH;
  work_size_[0] = workW;
  work_size_[1] = workH;
  master_work_size_[0] = masterWorkW;
  master_work_size_[1] = masterWorkH;
  master_redun_size_[0] = redunW;
  master_redun_size_[1] = redunH;
  // The buffers hold width x height pixels and the kernel covers the work
  // region inside them: sizes of nothing, beyond the int range or a work
  // region outside the image make no kernel.
  if (redunW < 1 || redunH < 1 || redunW > INT_MAX / redunH || workW < 1 || workH < 1 ||
      workW > redunW || workH > redunH) {
    ZQ_LOGE(kTag, "WarpImageWithCoff init sizes %d x %d, work %d x %d refused", redunW, redunH,
            workW, workH);
    return false;
  }
  const bool made = initKernel(redunW, redunH);
  ZQ_LOGD(kTag, "WarpImageWithCoff::init() - END.");
  return made;
}

template <typename T>
bool WarpImageWithCoff<T>::initKernel(int32_t width, int32_t height) {
  int status = kGPUDeviceOk;
  device_ = GPUDevice::getInstance(GetSocVendor() == kSocVendorQualcomm ? 1 : 0, &status);
  if (device_ == nullptr) {
    ZQ_LOGE(kTag, "WarpImageWithCoff no OpenCL device, status=%d", status);
    return false;
  }
  const EmbeddedText& text = internal::kStereoProgramText;
  program_ = buildEmbeddedProgram(device_, kStereoProgramName, text.data, text.storedSize,
                                  StereoProgramVersion());
  cl_int error = CL_SUCCESS;
  // bilinear_ fixes the kernel here, and runKernel counts the matrix arguments by the same flag,
  // so the flag must not change without a new kernel.
  kernel_ = device_->createKernel(
      program_, bilinear_ ? kWarpBilinearKernelName : kWarpNearestKernelName, &error);
  if (kernel_ == nullptr) {
    ZQ_LOGE("", "WarpImageWithCoff init kernel failed %d err=%d", __LINE__, error);
    return false;
  }
  // One byte per pixel, which fits T = unsigned char; runKernel moves width x height x sizeof(T)
  // bytes, so a wider T would need larger buffers.
  src_buffer_ = createImageBuffer(device_, width, height, 1, CL_MEM_READ_ONLY);
  dst_buffer_ = createImageBuffer(device_, width, height, 1, CL_MEM_WRITE_ONLY);
  coeff_buffer_ = createImageBuffer(device_, 1, 8, 4, CL_MEM_READ_ONLY);
  return true;
}

template <typename T>
bool WarpImageWithCoff<T>::setCamera(const cv::Mat& cameraMatrix, const cv::Mat& coeffs) {
  ZQ_LOGD(kTag, "WarpImageWithCoff::setCamera() - START.");
  // Keeping the matrices as members holds their data alive, so coeff_data_ stays valid after the
  // caller's temporaries are gone.
  camera_matrix_ = cameraMatrix;
  coeffs_ = coeffs;
  coeff_data_ = coeffs_.ptr<float>();
  const int written = writeImageBuffer(device_, 1, 8, 4, coeff_data_, coeff_buffer_);
  fx_ = camera_matrix_.at<float>(0, 0);
  fy_ = camera_matrix_.at<float>(1, 1);
  cx_ = camera_matrix_.at<float>(0, 2);
  cy_ = camera_matrix_.at<float>(1, 2);
  ZQ_LOGD(kTag, "WarpImageWithCoff::setCamera() - END.");
  return written == CL_SUCCESS;
}

// Rounds up twice, to whole items of four pixels and then to whole groups, because the 32 x 32
// local size must divide the range. A work size of 1290 x 720 gives 323 items, raised to 352, and
// 720 rows, raised to 736. Zero or less gives an empty range.
template <typename T>
void WarpImageWithCoff<T>::GlobalSize(int32_t workW, int32_t workH, size_t global[2]) {
  const size_t items =
      workW > 0 ? (static_cast<size_t>(workW) + kPixelsPerItem - 1) / kPixelsPerItem : 0;
  const size_t rows = workH > 0 ? static_cast<size_t>(workH) : 0;
  global[0] = (items + kLocalSize - 1) / kLocalSize * kLocalSize;
  global[1] = (rows + kLocalSize - 1) / kLocalSize * kLocalSize;
}

template <typename T>
bool WarpImageWithCoff<T>::warpImgProcess(const cv::Mat& src, const cv::Mat& homography,
                                          int32_t option, cv::Mat& dst, const cv::Mat& cameraMatrix,
                                          const cv::Mat& coeffs) {
  ZQ_LOGD(kTag, "WarpImageWithCoff::warpImgProcess() - START.");
  if (src.data == nullptr || src.empty()) {
    ZQ_LOGE(kTag, "WarpYUVImageWithCoff::ProcessGray() - input src image is empty!");
    return false;
  }
  if (layout_ != kLayoutGray) {
    ZQ_LOGE(kTag, "PLEASE INIT GRAY FIRST - START.");
    return false;
  }
  // Each warp moves exactly width x height pixels through the buffers: a
  // source of any other size or type would be read past its end or out of
  // its rows.
  if (src.dims != 2 || src.cols != redun_size_[0] || src.rows != redun_size_[1] ||
      src.type() != cv::DataType<T>::type) {
    ZQ_LOGE(kTag, "WarpImageWithCoff source %d x %d (type %d) is not the image %d x %d", src.cols,
            src.rows, src.type(), redun_size_[0], redun_size_[1]);
    return false;
  }
  if (!Is3x3(homography) || !Is3x3(cameraMatrix) || coeffs.total() != 8 || coeffs.channels() != 1) {
    ZQ_LOGE(kTag, "WarpImageWithCoff H(%d, %d), K(%d, %d), coeffs %d refused", homography.cols,
            homography.rows, cameraMatrix.cols, cameraMatrix.rows,
            static_cast<int>(coeffs.total()));
    return false;
  }
  // The layout test above does not prove this: init_gray sets the layout before the kernel is made
  // and keeps it when that fails.
  if (kernel_ == nullptr) {
    ZQ_LOGE(kTag, "WarpImageWithCoff has no kernel");
    return false;
  }
  // A warp with the coefficients of an earlier call would pass for a good one.
  if (!setCamera(FloatCopy(cameraMatrix), FloatCopy(coeffs).reshape(1, 1))) {
    ZQ_LOGE(kTag, "WarpImageWithCoff coefficients not written");
    return false;
  }
  // This equals (H x K)^-1: a rectified pixel goes back through H to a camera pixel and through K
  // to normalised coordinates, the space in which the distortion coefficients apply.
  cv::Mat mapping =
      FloatCopy(camera_matrix_.inv(cv::DECOMP_LU) * FloatCopy(homography).inv(cv::DECOMP_LU));
  if (!bilinear_) {
    // The nearest kernel takes m22 as 1: the mapping is scaled to it (the
    // projection a / c, b / c stays the same).
    const float last = mapping.at<float>(2, 2);
    // NaN needs the isfinite test, since fabs(NaN) < limit is false. OpenCV inverts a singular
    // matrix to zeros, so such an H or K ends here with m22 = 0.
    if (!std::isfinite(last) || std::fabs(last) < kMinLastElement) {
      ZQ_LOGE(kTag, "WarpImageWithCoff mapping m22 = %f refused by the nearest kernel",
              static_cast<double>(last));
      return false;
    }
    mapping /= last;
  }
  // Points into the local mapping, so it is cleared again before returning.
  map_data_ = mapping.ptr<float>();
  option_ = option;

  // The upload reads one unbroken run of pixels; a 640-wide view into a 1280-wide image has 640
  // foreign pixels between its rows, so it is packed by cloning first.
  const cv::Mat source = src.isContinuous() ? src : src.clone();
  const bool fresh =
      !(dst.dims == 2 && dst.cols == src.cols && dst.rows == src.rows && dst.type() == src.type());
  if (fresh) {
    // Zero-filled: pixels outside the work region, and a warp that fails
    // midway, leave zeros rather than whatever the allocator gave.
    dst.create(src.rows, src.cols, src.type());
    dst.setTo(cv::Scalar::all(0));
  }
  // A matching destination may be a view with gaps between its rows, which a packed readback would
  // fill wrongly; it goes through a temporary instead.
  cv::Mat target = dst.isContinuous() ? dst : cv::Mat(dst.size(), dst.type(), cv::Scalar::all(0));
  const bool done = runKernel(source.ptr<T>(), nullptr, redun_size_[0], redun_size_[1],
                              work_size_[0], work_size_[1], target.ptr<T>(), nullptr, map_data_);
  // Copied only after success, so a failed warp leaves the pixels of such a view as they were.
  if (done && target.data != dst.data) target.copyTo(dst);
  map_data_ = nullptr;
  ZQ_LOGD(kTag, "WarpImageWithCoff::warpImgProcess() - END.");
  return done;
}

template <typename T>
bool WarpImageWithCoff<T>::runKernel(const T* src, const T* /*src2*/, int32_t width, int32_t height,
                                     int32_t workW, int32_t workH, T* dst, T* /*dst2*/,
                                     const float* mapping) {
  const int32_t layout = 0;  // grey images
  cl_int ret = 0;
  cl_uint index = 0;
  // index++ ties the order of these calls to the kernel's parameter list. Or-ing the results only
  // keeps a failure visible: -38 | -49 is -33, so the logged value need not be the code of any one
  // call.
  ret |= device_->setKernelArg(kernel_, index++, sizeof(cl_mem), &src_buffer_);
  ret |= device_->setKernelArg(kernel_, index++, sizeof(cl_mem), &dst_buffer_);
  ret |= device_->setKernelArg(kernel_, index++, sizeof(cl_mem), &coeff_buffer_);
  ret |= device_->setKernelArg(kernel_, index++, sizeof(int32_t), &width);
  ret |= device_->setKernelArg(kernel_, index++, sizeof(int32_t), &height);
  // The nearest kernel gets m00 to m21 in row order and no m22, which warpImgProcess has scaled to
  // 1. The total is 3 + 2 + 9 + 4 + 1 = 19 arguments, or 18 with eight.
  const int mappingCount = bilinear_ ? 9 : 8;
  for (int i = 0; i < mappingCount; ++i) {
    ret |= device_->setKernelArg(kernel_, index++, sizeof(float), &mapping[i]);
  }
  ret |= device_->setKernelArg(kernel_, index++, sizeof(float), &fx_);
  ret |= device_->setKernelArg(kernel_, index++, sizeof(float), &fy_);
  ret |= device_->setKernelArg(kernel_, index++, sizeof(float), &cx_);
  ret |= device_->setKernelArg(kernel_, index++, sizeof(float), &cy_);
  ret |= device_->setKernelArg(kernel_, index++, sizeof(int32_t), &layout);
  if (ret != 0) {
    ZQ_LOGD(kTag, "set args wrong %d , ret=%d", __LINE__, ret);
    return false;
  }
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(T);
  ret = device_->writeBuffer(src_buffer_, src, bytes, CL_TRUE);
  if (ret != CL_SUCCESS) {
    ZQ_LOGD(kTag, "clEnqueueWriteBuffer   %d , ret=%d", __LINE__, ret);
    return false;
  }
  size_t global[2];
  GlobalSize(workW, workH, global);
  const size_t local[2] = {kLocalSize, kLocalSize};
  // Explicit groups need a range that is a multiple of 32 both ways, which GlobalSize provides;
  // 352 x 736 makes 11 x 23 groups.
  ret = device_->enqueueNDRangeKernel(kernel_, 2, global, local);
  if (ret == CL_INVALID_WORK_GROUP_SIZE || ret == CL_INVALID_WORK_ITEM_SIZE) {
    // A device whose groups are smaller than 32 x 32: it picks its own.
    ret = device_->enqueueNDRangeKernel(kernel_, 2, global, nullptr);
  }
  if (ret != CL_SUCCESS) {
    ZQ_LOGE(kTag, "WarpImageWithCoff enqueue kernel %d , ret=%d", __LINE__, ret);
    return false;
  }
  ret = device_->finish();
  if (ret != CL_SUCCESS) {
    ZQ_LOGE(kTag, "WarpImageWithCoff finish %d , ret=%d", __LINE__, ret);
    return false;
  }
  ret = device_->readBuffer(dst_buffer_, dst, bytes, CL_TRUE);
  if (ret != CL_SUCCESS) {
    ZQ_LOGD(kTag, "clEnqueueReadBuffer  %d , ret=%d", __LINE__, ret);
    return false;
  }
  return true;
}

// The member definitions live in this source file and the header declares the instantiation
// extern, so another T would need its own line here.
template class WarpImageWithCoff<unsigned char>;

}  // namespace zq
