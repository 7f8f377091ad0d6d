// Correction warps of 8-bit grey images into the rectified frame: the
// program "stereo.bin" of zq::WarpImageWithCoff (warp_image_with_coff.h).
//
// Every work item covers four neighbouring pixels of one output row: pixel
// (u, v) for u = 4 x get_global_id(0) .. + 3 and v = get_global_id(1). The
// host rounds the range up to whole work groups, so items (and the last
// pixels of a row whose width is not a multiple of four) that fall outside
// width x height write nothing.
//
// For an output pixel, (a, b, c) = M x (u, v, 1) is the undistorted,
// normalised camera ray; the eight coefficients (k1 k2 p1 p2 k3 k4 k5 k6,
// the rational lens model) distort it and fx, fy, cx, cy project it to the
// source position (xs, ys), rounded to 1/4096 pixel. A position inside [0, width - 1) x
// [0, height - 1) is sampled, any other gives 0 (the zero border of the
// host's CPU warp, whose destinations start zero-filled). The arithmetic is
// that of the CPU warp (zq::Wapper): the bilinear sample uses 8-bit
// fixed-point weights, truncated; the nearest sample takes the pixel at
// (xs + 0.5, ys + 0.5), truncated. Source and destination are gapless
// width x height images.
//
// The nearest kernel takes eight elements of M: the host scales M so that
// its last element is 1.

// Source positions of the four pixels (u0 .. u0 + 3, v).
inline void SourcePositions(int u0, int v, float m00, float m01, float m02, float m10, float m11,
                            float m12, float m20, float m21, float m22, __global const float* k,
                            float fx, float fy, float cx, float cy, float4* xs, float4* ys) {
  const float4 u = (float4)((float)u0, (float)(u0 + 1), (float)(u0 + 2), (float)(u0 + 3));
  const float fv = (float)v;
  const float4 a = m00 * u + (m01 * fv + m02);
  const float4 b = m10 * u + (m11 * fv + m12);
  const float4 c = m20 * u + (m21 * fv + m22);
  const float4 q = 1.0f / c;
  const float4 x = a * q;
  const float4 y = b * q;
  const float k1 = k[0], k2 = k[1], p1 = k[2], p2 = k[3];
  const float k3 = k[4], k4 = k[5], k5 = k[6], k6 = k[7];
  const float4 x2 = x * x;
  const float4 y2 = y * y;
  const float4 rr = x2 + y2;
  const float4 radial =
      (rr * (k1 + rr * (k2 + rr * k3)) + 1.0f) / (rr * (k4 + rr * (k5 + rr * k6)) + 1.0f);
  const float4 xy2 = 2.0f * x * y;
  const float4 yd = ((2.0f * y2 + rr) * p1 + radial * y) + xy2 * p2;
  const float4 xd = (rr + 2.0f * x2) * p2 + (xy2 * p1 + radial * x);
  // Positions are taken to 1/4096 pixel: the program is built with relaxed
  // arithmetic (approximate division), whose last-bit errors would otherwise
  // move a position that lies on a pixel (the identity warp) just below it
  // and change the sample.
  *xs = rint((cx + fx * xd) * 4096.0f) * (1.0f / 4096.0f);
  *ys = rint((cy + fy * yd) * 4096.0f) * (1.0f / 4096.0f);
}

inline int Inside(float xs, float ys, int width, int height) {
  return xs >= 0.0f && xs < (float)(width - 1) && ys >= 0.0f && ys < (float)(height - 1);
}

inline uchar Bilinear(__global const uchar* src, int width, float xs, float ys) {
  // xs * 256 is exact; its truncation holds trunc(xs) above the eight
  // fraction bits.
  const int fx = (int)(xs * 256.0f);
  const int fy = (int)(ys * 256.0f);
  const uint ax = (uint)(fx & 255);
  const uint ay = (uint)(fy & 255);
  __global const uchar* p0 = src + (fy >> 8) * width + (fx >> 8);
  __global const uchar* p1 = p0 + width;
  const uint top = (256u - ax) * p0[0] + ax * p0[1];
  const uint bottom = (256u - ax) * p1[0] + ax * p1[1];
  return (uchar)((top * (256u - ay) + bottom * ay) >> 16);
}

inline uchar Nearest(__global const uchar* src, int width, float xs, float ys) {
  return src[(int)(ys + 0.5f) * width + (int)(xs + 0.5f)];
}

__kernel void warp_bilinear_and_correction_rectify(
    __global const uchar* src, __global uchar* dst, __global const float* coeffs, int width,
    int height, float m00, float m01, float m02, float m10, float m11, float m12, float m20,
    float m21, float m22, float fx, float fy, float cx, float cy, int layout) {
  const int u0 = get_global_id(0) * 4;
  const int v = get_global_id(1);
  if (u0 >= width || v >= height) return;
  float4 xs, ys;
  SourcePositions(u0, v, m00, m01, m02, m10, m11, m12, m20, m21, m22, coeffs, fx, fy, cx, cy, &xs,
                  &ys);
  const float px[4] = {xs.s0, xs.s1, xs.s2, xs.s3};
  const float py[4] = {ys.s0, ys.s1, ys.s2, ys.s3};
  uchar out[4];
  for (int i = 0; i < 4; ++i) {
    out[i] = Inside(px[i], py[i], width, height) ? Bilinear(src, width, px[i], py[i]) : 0;
  }
  __global uchar* row = dst + v * width;
  if (u0 + 4 <= width) {
    vstore4((uchar4)(out[0], out[1], out[2], out[3]), 0, row + u0);
  } else {
    for (int i = 0; u0 + i < width; ++i) row[u0 + i] = out[i];
  }
}

__kernel void warp_nearest_neighbour_and_correction(
    __global const uchar* src, __global uchar* dst, __global const float* coeffs, int width,
    int height, float m00, float m01, float m02, float m10, float m11, float m12, float m20,
    float m21, float fx, float fy, float cx, float cy, int layout) {
  const int u0 = get_global_id(0) * 4;
  const int v = get_global_id(1);
  if (u0 >= width || v >= height) return;
  float4 xs, ys;
  SourcePositions(u0, v, m00, m01, m02, m10, m11, m12, m20, m21, 1.0f, coeffs, fx, fy, cx, cy, &xs,
                  &ys);
  const float px[4] = {xs.s0, xs.s1, xs.s2, xs.s3};
  const float py[4] = {ys.s0, ys.s1, ys.s2, ys.s3};
  uchar out[4];
  for (int i = 0; i < 4; ++i) {
    out[i] = Inside(px[i], py[i], width, height) ? Nearest(src, width, px[i], py[i]) : 0;
  }
  __global uchar* row = dst + v * width;
  if (u0 + 4 <= width) {
    vstore4((uchar4)(out[0], out[1], out[2], out[3]), 0, row + u0);
  } else {
    for (int i = 0; u0 + i < width; ++i) row[u0 + i] = out[i];
  }
}
