// Test fixture of the embedded-text build step: a small OpenCL program.
#define RADIUS 2
#define CLAMP_X(x, w) \
	clamp((x), 0, (w) - 1)

__kernel void boxBlurRow(__global const uchar* src, int srcStride,
                         __global uchar* dst, int dstStride, int width, int height) {
	const int x = get_global_id(0);
	const int y = get_global_id(1);
	if (x >= width || y >= height) return;
	int sum = 0;
	for (int k = -RADIUS; k <= RADIUS; ++k) sum += src[y * srcStride + CLAMP_X(x + k, width)];
	dst[y * dstStride + x] = (uchar)((sum + RADIUS) / (2 * RADIUS + 1));  /* "rounded" */
}
