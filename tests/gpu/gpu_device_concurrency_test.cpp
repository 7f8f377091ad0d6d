// The user count of the process-wide GPUDevice under concurrent users on the
// installed driver: users on many threads share one device while it is held,
// and devices made and deleted in races never leave a user with a dead device
// or the count off.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/gpu_device.h"
#include "gpu/opencl_utils.h"
#include "gpu_test_util.h"

namespace {

using zqtest::DeviceLease;

TEST(GPUDeviceConcurrencyTest, UsersOnManyThreadsShareTheHeldDevice) {
  DeviceLease anchor;
  ZQ_REQUIRE_DEVICE(anchor);
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        GPUDevice* device = GPUDevice::getInstance(t % 2);
        if (device == nullptr) {
          ++failed;
          continue;
        }
        if (device != anchor.device) ++wrong;
        GPUDevice::releaseInstance();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(GPUDevice::userCount(), 1);
}

TEST(GPUDeviceConcurrencyTest, RacingFirstAndLastUsersAlwaysGetAWorkingDevice) {
  {
    DeviceLease probe;
    ZQ_REQUIRE_DEVICE(probe);
  }
  ASSERT_EQ(GPUDevice::userCount(), 0);
  // No anchor: the device is made and deleted as the users come and go.
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        GPUDevice* device = GPUDevice::getInstance(0);
        if (device == nullptr) {
          ++failed;
          continue;
        }
        // Use the device while others may be giving theirs back.
        cl_int error = CL_SUCCESS;
        cl_mem buffer = device->createBuffer(nullptr, 64, &error, CL_MEM_READ_WRITE);
        const int value = 1234;
        if (error != CL_SUCCESS ||
            device->writeBuffer(buffer, &value, sizeof(value), CL_TRUE) != CL_SUCCESS) {
          ++failed;
        }
        safeReleaseMem(&buffer);
        GPUDevice::releaseInstance();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(GPUDevice::userCount(), 0);
  // Surplus releases from racing threads never drive the count negative.
  std::vector<std::thread> releasers;
  for (int t = 0; t < kThreads; ++t) releasers.emplace_back([] { GPUDevice::releaseInstance(); });
  for (std::thread& thread : releasers) thread.join();
  EXPECT_EQ(GPUDevice::userCount(), 0);
  DeviceLease after;
  ASSERT_NE(after.device, nullptr);
  EXPECT_EQ(GPUDevice::userCount(), 1);
}

}  // namespace
