# Entry points. Each target installs what is missing, configures, builds and runs.
#   make test       build and run the unit tests
#   make test-asan  the same with AddressSanitizer and UndefinedBehaviorSanitizer
#   make test-tsan  the concurrency tests with ThreadSanitizer
#   make bench      build and run the benchmarks, then the kernel benchmarks
#                   again with the peers held to 128-bit vectors (bench-128)
#   make bench-128  only that second pass (bench-host: only the first)
#   make demo       run the command-line tool on the bundled stereo pair

JOBS      ?= $(shell nproc 2>/dev/null || echo 4)
GENERATOR ?= Ninja
CMAKE_ARGS ?=
CTEST_ARGS ?=

BUILD_DIR      ?= build
ASAN_BUILD_DIR ?= build-asan
TSAN_BUILD_DIR ?= build-tsan
BENCH_BUILD_DIR ?= build-release
TSAN_TESTS ?= Concurren|Thread|Parallel|Stress|Race

.PHONY: all deps configure build test test-asan test-tsan bench bench-build bench-host bench-128 \
	demo clean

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
# cut to 1280 x 960, with the calibration made for it (tools/rtdof_demo/data).
DEMO_DATA   ?= /usr/share/doc/opencv-doc/examples/data
DEMO_OUT    ?= out
DEMO_FRAMES ?= 10
demo: build
	@mkdir -p $(DEMO_OUT)/model
	$(BUILD_DIR)/tools/rtdof_demo/rtdof_demo \
	  --main $(DEMO_DATA)/aloeL.jpg --aux $(DEMO_DATA)/aloeR.jpg --crop-4x3 \
	  --calib tools/rtdof_demo/data/aloe_calib.bin --model $(DEMO_OUT)/model \
	  --focus 640,480 --fnum 2.0 --frames $(DEMO_FRAMES) --out $(DEMO_OUT)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(TSAN_BUILD_DIR) $(BENCH_BUILD_DIR) out
