// doRtBlur: the real-time luma blur. One work item per luma pixel (x, y)
// gathers the source at the n offsets (dy, dx) of the level's pattern
// (clamped into the image), each sample weighted by its own CoC + 1 so that
// sharp samples hardly bleed into the blur around them, and blends the
// rounded mean with the sharp pixel by the pixel's CoC c:
//   out = (s * (255 - c) + mean * c + 127) / 255   (c 0: s, c 255: mean)
// The CoC map is the luma down-sampled by a whole ratio, stored with rows of
// cocStride bytes and as many columns (the host makes it so); a luma
// position maps to it with the 16.16 fixed-point factor cocStride / width,
// rows clamped to the last one the same factor reaches. Integer arithmetic
// throughout: the host's CPU reference gives the same bytes.
__kernel void doRtBlur(__global uchar* dst, __global const uchar* src,
                       __global const uchar* coc, __global const char* pattern,
                       __local char* taps, int width, int height, int dstStride,
                       int srcStride, int cocStride, int level, int n) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  const int lid = get_local_id(1) * get_local_size(0) + get_local_id(0);
  const int lsize = get_local_size(0) * get_local_size(1);
  for (int i = lid; i < 2 * n; i += lsize) taps[i] = pattern[i];
  barrier(CLK_LOCAL_MEM_FENCE);
  if (x >= width || y >= height) return;

  const int scale = (int)(((long)cocStride << 16) / width);
  const int lastRow = max((int)(((long)height * scale) >> 16) - 1, 0);
  const int s = src[y * srcStride + x];
  const int c = coc[min((y * scale) >> 16, lastRow) * cocStride + ((x * scale) >> 16)];
  if (c == 0 || n == 0) {
    dst[y * dstStride + x] = (uchar)s;
    return;
  }
  const bool inside = x >= level && y >= level && x + level < width && y + level < height;
  int sum = 0;
  int weight = 0;
  for (int i = 0; i < n; ++i) {
    int sy = y + taps[2 * i];
    int sx = x + taps[2 * i + 1];
    if (!inside) {
      sy = clamp(sy, 0, height - 1);
      sx = clamp(sx, 0, width - 1);
    }
    const int w = coc[min((sy * scale) >> 16, lastRow) * cocStride + ((sx * scale) >> 16)] + 1;
    sum += src[sy * srcStride + sx] * w;
    weight += w;
  }
  const int mean = (sum + weight / 2) / weight;
  dst[y * dstStride + x] = (uchar)((s * (255 - c) + mean * c + 127) / 255);
}
