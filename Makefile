# Entry points. Each target installs what is missing, configures, builds and runs.
#   make test       build and run the unit tests
#   make test-asan  the same with AddressSanitizer and UndefinedBehaviorSanitizer
#   make test-tsan  the concurrency tests with ThreadSanitizer
#   make bench      build and run the benchmarks, then the kernel benchmarks
#                   again with the peers held to 128-bit vectors (bench-128)
#   make bench-128  only that second pass (bench-host: only the first)
#   make test-arm64 cross-build the kernels (src/cvhpc) and their tests for arm64, run them
#                   under qemu-aarch64 and compare their outputs with the host's
#   make demo       run the command-line tool on the bundled stereo pair, and refocus the
#                   opencv-doc aloe pair with the depth, CoC and blur engines (aloe_bokeh),
#                   once with each blur engine (DEMO_BLUR_VERSIONS)
#   make rectify-chess  run the rectification manager (rectify_pair) on the opencv-doc
#                   chessboard pairs with their calibration perturbed by 0.5 degree, in
#                   calibrated and uncalibrated mode, and print the row errors

JOBS      ?= $(shell nproc 2>/dev/null || echo 4)
GENERATOR ?= Ninja
CMAKE_ARGS ?=
CTEST_ARGS ?=

BUILD_DIR      ?= build
ASAN_BUILD_DIR ?= build-asan
TSAN_BUILD_DIR ?= build-tsan
BENCH_BUILD_DIR ?= build-release
KERNELS_BUILD_DIR ?= build-kernels
ARM64_BUILD_DIR ?= build-arm64
TSAN_TESTS ?= Concurren|Thread|Parallel|Stress|Race

.PHONY: all deps configure build test test-asan test-tsan test-arm64 bench bench-build \
	bench-host bench-128 demo rectify-chess clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G $(GENERATOR) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD_DIR) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	  -DZQ_SANITIZE=address,undefined -DZQ_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	cd $(ASAN_BUILD_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# ThreadSanitizer runs the concurrency tests: test names containing one of the
# words below (name concurrency suites accordingly).
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD_DIR) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	  -DZQ_SANITIZE=thread -DZQ_BUILD_BENCH=OFF -DZQ_BUILD_TOOLS=OFF $(CMAKE_ARGS)
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS)
	cd $(TSAN_BUILD_DIR) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) -R "$(TSAN_TESTS)" $(CTEST_ARGS)

# The kernel library alone (-DZQ_KERNELS_ONLY=ON, cmake/Kernels.cmake): built for
# the host, whose kernel_hashes gives the reference listing, and cross-built for
# arm64 (cmake/toolchains/aarch64-linux-gnu.cmake), whose tests, listing
# comparison and native-NEON check run under qemu-aarch64. The cross compiler,
# qemu and the arm64 packages are installed only for this target.
test-arm64:
	@bash scripts/install-deps.sh arm64
	cmake -S . -B $(KERNELS_BUILD_DIR) -G $(GENERATOR) -DZQ_KERNELS_ONLY=ON $(CMAKE_ARGS)
	cmake --build $(KERNELS_BUILD_DIR) -j $(JOBS) --target zq_kernel_hashes
	cmake -S . -B $(ARM64_BUILD_DIR) -G $(GENERATOR) -DZQ_KERNELS_ONLY=ON \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchains/aarch64-linux-gnu.cmake \
	  -DZQ_HOST_KERNEL_HASHES=$(abspath $(KERNELS_BUILD_DIR))/kernel_hashes $(CMAKE_ARGS)
	cmake --build $(ARM64_BUILD_DIR) -j $(JOBS)
	cd $(ARM64_BUILD_DIR) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The benchmarks compare each kernel with its outside peers in one process.
# On x86 hosts the peers use 256-bit (and AVX-512) code while our NEON kernels
# run as 128-bit vectors through SIMDe, so the kernel benchmarks run a second
# time with the peers held to 128 bits, as both sides are on the target:
# OpenCV reads OPENCV_CPU_DISABLE (its own feature names) when it is loaded;
# the benchmarks apply LIBYUV_DISABLE_AVX2 to libyuv themselves and refuse to
# run when either peer still has wider vectors. A new kernel benchmark joins
# BENCH_KERNELS.
BENCH_KERNELS ?= bench_filters bench_mat_utils bench_minmax bench_resize bench_resize_yuv \
	bench_rgb2yuv bench_rotate bench_yuv2bgr
BENCH_128_ENV ?= OPENCV_CPU_DISABLE=AVX512-SKX,AVX2,FMA3,AVX,FP16 LIBYUV_DISABLE_AVX2=1

define run-bench-host
	@set -e; for b in $(BENCH_BUILD_DIR)/bench/bench_*; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; "$$b" $(BENCH_ARGS); done
endef

define run-bench-128
	@set -e; for n in $(BENCH_KERNELS); do b=$(BENCH_BUILD_DIR)/bench/$$n; \
	  echo "== $$b (peers at 128 bits)"; env $(BENCH_128_ENV) "$$b" $(BENCH_ARGS); done
endef

bench-build: deps
	cmake -S . -B $(BENCH_BUILD_DIR) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BENCH_BUILD_DIR) -j $(JOBS)

bench: bench-build
	$(run-bench-host)
	$(run-bench-128)

bench-host: bench-build
	$(run-bench-host)

bench-128: bench-build
	$(run-bench-128)

# The demo pair: the rectified opencv-doc stereo pair (package opencv-doc),
# cut to 1280 x 960, with the calibration and the camera-module configuration
# made for it (tools/rtdof_demo/data: make_demo_calib, make_demo_config).
# The depth engine's model set is written into $(DEMO_OUT)/model by the
# segmentation library's model writer (built with our own library only): at
# the rectified size with the disparity range of the aloe pair there (a
# smaller model misses the plant's near disparities and blurs the plant).
DEMO_DATA   ?= /usr/share/doc/opencv-doc/examples/data
DEMO_OUT    ?= out
DEMO_FRAMES ?= 10
DEMO_MODEL_SIZE ?= 640x480
DEMO_MODEL_DISPARITIES ?= 0,96
DEMO_MODEL_TOOL := $(BUILD_DIR)/platform/zyr_segment/zyr_segment_model
# The aloe refocus runs the depth engine at 640x480 with 96 disparities, once
# per blur engine: 1 Poisson sample (OpenCL), 2 Poisson down-sample (OpenGL
# ES 3), 0 the CPU blur.
DEMO_ALOE_MODEL ?= $(DEMO_OUT)/aloe_model
DEMO_BLUR_VERSIONS ?= 1 2 0
demo: build
	@mkdir -p $(DEMO_OUT)/model
	@if [ -x $(DEMO_MODEL_TOOL) ]; then \
	  $(DEMO_MODEL_TOOL) --dir $(DEMO_OUT)/model --size $(DEMO_MODEL_SIZE) \
	    --disparities $(DEMO_MODEL_DISPARITIES); \
	fi
	$(BUILD_DIR)/tools/rtdof_demo/rtdof_demo \
	  --main $(DEMO_DATA)/aloeL.jpg --aux $(DEMO_DATA)/aloeR.jpg --crop-4x3 \
	  --calib tools/rtdof_demo/data/aloe_calib.bin --config tools/rtdof_demo/data/aloe_config.bin \
	  --model $(DEMO_OUT)/model \
	  --focus 640,480 --fnum 2.0 --frames $(DEMO_FRAMES) --out $(DEMO_OUT)
	@if [ -x $(DEMO_MODEL_TOOL) ]; then \
	  $(DEMO_MODEL_TOOL) --dir $(DEMO_ALOE_MODEL) --size 640x480 --disparities 0,96; \
	fi
	@set -e; for v in $(DEMO_BLUR_VERSIONS); do \
	  echo "aloe_bokeh --blur-version $$v"; \
	  $(BUILD_DIR)/tools/aloe_bokeh/aloe_bokeh --data $(DEMO_DATA) --model $(DEMO_ALOE_MODEL) \
	    --fnum 2.0 --blur-version $$v --out $(DEMO_OUT); \
	done

# The chessboard pairs of opencv-doc (left01 .. right14, 13 pairs) with the
# cv::stereoCalibrate calibration of them turned by 0.5 degree
# (tests/data/chess_cali_rot05.bin, tools/calib_fixture/make_chess_calib).
CHESS_PAIRS := 01 02 03 04 05 06 07 08 09 11 12 13 14
CHESS_ARGS = $(foreach k,$(CHESS_PAIRS),--main $(DEMO_DATA)/left$(k).jpg --aux $(DEMO_DATA)/right$(k).jpg)
CHESS_CALIB ?= tests/data/chess_cali_rot05.bin
# A frame the rectification refuses makes the tool's status 1; the figures
# of the others are printed all the same.
rectify-chess: build
	@mkdir -p $(DEMO_OUT)/rectify_calibrated $(DEMO_OUT)/rectify_uncalibrated
	-$(BUILD_DIR)/tools/rectify_pair/rectify_pair --calib $(CHESS_CALIB) $(CHESS_ARGS) \
	  --mode calibrated --epipolar-flag 0 --board 9x6 --out $(DEMO_OUT)/rectify_calibrated
	-$(BUILD_DIR)/tools/rectify_pair/rectify_pair --calib $(CHESS_CALIB) $(CHESS_ARGS) \
	  --mode uncalibrated --epipolar-flag 0 --board 9x6 --out $(DEMO_OUT)/rectify_uncalibrated

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(TSAN_BUILD_DIR) $(BENCH_BUILD_DIR) \
	  $(KERNELS_BUILD_DIR) $(ARM64_BUILD_DIR) out
