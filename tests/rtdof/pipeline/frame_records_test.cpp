/*
 * Pins down the two per-frame records, the dual-camera and the single-camera one, as plain data:
 * default values, field order in memory and copy behaviour. The order checks collect offsetof
 * values in the expected sequence and pass them to one helper that requires strict growth, so
 * moving a field in a record means changing its list here. The last test shows that copying a
 * record does not copy its image pixels.
 */
#include <cstddef>
#include <type_traits>

#include <gtest/gtest.h>

#include "rtdof/pipeline/rtdof_data.h"
#include "rtdof/pipeline/single_rtdof_data.h"

namespace {

// Offsets must grow in the order the fields are listed.
template <size_t N>
void ExpectIncreasing(const size_t (&offsets)[N]) {
  // Compares each offset with its predecessor, so a swapped pair fails at its index, which the
  // trace prints. N is deduced from the array and no length has to be kept in step.
  for (size_t i = 1; i < N; ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(offsets[i - 1], offsets[i]);
  }
}

// offsetof is only guaranteed for standard-layout types, so the offset lists below depend on these
// two checks.
static_assert(std::is_standard_layout<zq::RTDofData>::value, "plain record");
static_assert(std::is_standard_layout<zq::singlert::RTDofData>::value, "plain record");

TEST(FrameRecords, DualRecordDefaultsToZeroInFieldOrder) {
  // No initializer is given on purpose: the zeros must come from the record's own defaults.
  const zq::RTDofData r;
  EXPECT_FALSE(r.stop_depth);
  EXPECT_FALSE(r.mask_valid);
  const int ints[] = {r.frame_count,   r.rotation,      r.focus_x,      r.focus_y,
                      r.main_stride_w, r.main_stride_h, r.main_real_w,  r.main_real_h,
                      r.aux_real_w,    r.aux_real_h,    r.out_stride_w, r.out_stride_h,
                      r.out_real_w,    r.out_real_h,    r.rect_w,       r.rect_h,
                      r.main_type,     r.aux_type,      r.detect_status};
  for (int v : ints) EXPECT_EQ(v, 0);
  EXPECT_EQ(r.f_number, 0.0f);
  EXPECT_EQ(r.baseline, 0.0f);
  EXPECT_TRUE(r.images.empty());

  using R = zq::RTDofData;
  const size_t offsets[] = {
      offsetof(R, stop_depth),    offsetof(R, mask_valid),    offsetof(R, frame_count),
      offsetof(R, rotation),      offsetof(R, f_number),      offsetof(R, baseline),
      offsetof(R, focus_x),       offsetof(R, focus_y),       offsetof(R, main_stride_w),
      offsetof(R, main_stride_h), offsetof(R, main_real_w),   offsetof(R, main_real_h),
      offsetof(R, aux_real_w),    offsetof(R, aux_real_h),    offsetof(R, out_stride_w),
      offsetof(R, out_stride_h),  offsetof(R, out_real_w),    offsetof(R, out_real_h),
      offsetof(R, rect_w),        offsetof(R, rect_h),        offsetof(R, main_type),
      offsetof(R, aux_type),      offsetof(R, detect_status), offsetof(R, images)};
  ExpectIncreasing(offsets);
  // Growing offsets alone would allow padding between the flags; offset 1 rules it out.
  EXPECT_EQ(offsetof(R, mask_valid), 1u);  // two one-byte flags first
}

TEST(FrameRecords, SingleRecordDefaultsToZeroInFieldOrder) {
  const zq::singlert::RTDofData r;
  EXPECT_FALSE(r.stop_depth);
  const int ints[] = {r.frame_count, r.rotation,    r.main_stride_w, r.main_stride_h,
                      r.main_real_w, r.main_real_h, r.out_stride_w,  r.out_stride_h,
                      r.out_real_w,  r.out_real_h,  r.focus_x,       r.focus_y,
                      r.main_type};
  for (int v : ints) EXPECT_EQ(v, 0);
  EXPECT_EQ(r.f_number, 0.0f);
  EXPECT_TRUE(r.images.empty());

  using R = zq::singlert::RTDofData;
  // The order is not that of the dual record: here the focus point follows the output sizes
  // instead of preceding the main ones.
  const size_t offsets[] = {
      offsetof(R, stop_depth),   offsetof(R, frame_count),   offsetof(R, rotation),
      offsetof(R, f_number),     offsetof(R, main_stride_w), offsetof(R, main_stride_h),
      offsetof(R, main_real_w),  offsetof(R, main_real_h),   offsetof(R, out_stride_w),
      offsetof(R, out_stride_h), offsetof(R, out_real_w),    offsetof(R, out_real_h),
      offsetof(R, focus_x),      offsetof(R, focus_y),       offsetof(R, main_type),
      offsetof(R, images)};
  ExpectIncreasing(offsets);
}

TEST(FrameRecords, CopiesShareThePixelsOfTheirImages) {
  zq::RTDofData a;
  a.frame_count = 5;
  a.detect_status = 2;
  a.images.push_back(cv::Mat(6, 4, CV_8UC1, cv::Scalar(1)));
  // Numbers are copied by value, but a cv::Mat copy is a new header on the same reference-counted
  // buffer, so the data pointers below are equal.
  zq::RTDofData b = a;
  EXPECT_EQ(b.frame_count, 5);
  EXPECT_EQ(b.detect_status, 2);
  ASSERT_EQ(b.images.size(), 1u);
  EXPECT_EQ(b.images[0].data, a.images[0].data);
  b.images[0].at<uchar>(0, 0) = 9;  // why published images are never written
  EXPECT_EQ(a.images[0].at<uchar>(0, 0), 9);
}

}  // namespace
