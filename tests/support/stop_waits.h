// The promise every stop makes: once it has returned, no host callback of what it stopped is
// running and none starts, also when the device refused the stop (for upgrades: once the stop has
// succeeded). One shared check, run for live view, playback, download and upgrade: a host call is
// held inside the host while the stop is called from another thread, and the stop must wait for it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "hcnetsdk_sim.h"
#include "nvr_adapter.h"
#include "plugin_fixture.h"

namespace nvrtest {

// The host's callbacks of the stream under test: the first call stays inside until released, and
// every call notes whether the stop had returned when it started.
struct HeldHostCall {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> stopReturned{false};
  std::atomic<int> callsAfterStop{0};
  std::atomic<bool> stopReturnedWhileHeld{false};
  // Run by the calls that come after the first, on their own threads; set while none can come.
  std::function<void()> afterFirst;

  void Call() {
    if (stopReturned.load()) ++callsAfterStop;
    if (entered.exchange(true)) {
      if (afterFirst) afterFirst();
      return;
    }
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stopReturnedWhileHeld.store(stopReturned.load());
  }
  static int64_t Media(int32_t /*kind*/, void* /*record*/, void* user) {
    static_cast<HeldHostCall*>(user)->Call();
    return 0;
  }
  static int64_t Upgrade(int32_t /*type*/, const UpgradeReport* /*report*/, void* user) {
    static_cast<HeldHostCall*>(user)->Call();
    return 0;
  }
};

struct StopCase {
  // Opens the stream with the held call's callbacks; returns its handle.
  std::function<int64_t(HeldHostCall&)> start;
  // Makes the device deliver one host call, on the calling thread; empty where a worker of the
  // plug-in calls the host by itself.
  std::function<void(int64_t handle)> deliver;
  // The vendor function the device refuses, or null to let the stop succeed.
  const char* refusedFunction;
  std::function<int64_t(int64_t handle)> stop;
  int64_t expectedResult;
  // Ends what the device still runs after a refused stop.
  std::function<void(int64_t handle)> cleanUp;
};

// The stream of a case, opened with the held call's callbacks, and the device delivering to it. A
// test that fails early still releases the call and waits for the device.
struct HeldStream {
  HeldHostCall held;
  int64_t handle;
  std::thread device;

  explicit HeldStream(const StopCase& test) : handle(test.start(held)) {
    if (handle >= 0 && test.deliver) device = std::thread([this, &test] { test.deliver(handle); });
  }
  ~HeldStream() {
    held.release.store(true);
    EndDelivery();
  }
  // True once the first host call is held.
  bool Held() const {
    return handle >= 0 && WaitUntil([&] { return held.entered.load(); }, std::chrono::seconds(60));
  }
  void EndDelivery() {
    if (device.joinable()) device.join();
  }
};

inline void ExpectTheStopWaitsForTheHostCallInFlight(const StopCase& test) {
  HeldStream stream(test);
  ASSERT_TRUE(stream.Held());
  HeldHostCall& held = stream.held;
  const int64_t handle = stream.handle;
  if (test.refusedFunction != nullptr) sim_fail(test.refusedFunction, 1, SIM_ERROR_NETWORK);
  std::atomic<int64_t> result{1};
  std::thread host([&] {
    result.store(test.stop(handle));
    held.stopReturned.store(true);
  });
  // Gives a stop that does not wait every chance to return while the call is held.
  WaitUntil([&] { return held.stopReturned.load(); }, std::chrono::seconds(1));
  EXPECT_FALSE(held.stopReturned.load()) << "the stop returned while a host call was running";
  held.release.store(true);
  host.join();
  stream.EndDelivery();
  EXPECT_EQ(result.load(), test.expectedResult);
  EXPECT_FALSE(held.stopReturnedWhileHeld.load());
  // Whatever the device or a worker still does, nothing reaches the host any more.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(held.callsAfterStop.load(), 0);
  if (test.cleanUp) test.cleanUp(handle);
}

// Two host threads stop the stream one after the other while a host call is held, the device
// accepting the first stop: the second finds the stream being stopped and waits as well, neither
// returning before the call has. Uses the case's start, deliver and stop.
inline void ExpectASecondStopWaitsToo(const StopCase& test) {
  HeldStream stream(test);
  ASSERT_TRUE(stream.Held());
  HeldHostCall& held = stream.held;
  const int64_t handle = stream.handle;
  std::atomic<bool> firstReturned{false};
  std::atomic<bool> secondReturned{false};
  std::thread first([&] {
    EXPECT_EQ(test.stop(handle), 0);
    firstReturned.store(true);
  });
  // Gives the first stop every chance to be waiting for the call by now.
  WaitUntil([&] { return firstReturned.load(); }, std::chrono::seconds(1));
  std::thread second([&] {
    test.stop(handle);
    secondReturned.store(true);
  });
  WaitUntil([&] { return secondReturned.load(); }, std::chrono::seconds(1));
  EXPECT_FALSE(firstReturned.load()) << "the first stop returned while a host call was running";
  EXPECT_FALSE(secondReturned.load()) << "the second stop returned while a host call was running";
  held.release.store(true);
  first.join();
  second.join();
  held.stopReturned.store(true);
  stream.EndDelivery();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(held.callsAfterStop.load(), 0);
}

// A callback of the stream stops it while another host call of it is held on another thread: that
// stop, made from inside a callback, cannot wait for the held call, but a stop from outside that
// comes afterwards must. `deliverOne` makes the device deliver one block on the calling thread,
// whose callback makes the stop from inside. Uses the case's start and stop.
inline void ExpectAnOutsideStopAfterAnInsideOneWaits(const StopCase& test,
                                                      const std::function<void(int64_t handle)>& deliverOne) {
  HeldStream stream(test);
  ASSERT_TRUE(stream.Held());
  HeldHostCall& held = stream.held;
  const int64_t handle = stream.handle;
  std::atomic<bool> stoppedInside{false};
  held.afterFirst = [&] {
    if (!stoppedInside.exchange(true)) test.stop(handle);
  };
  deliverOne(handle);
  EXPECT_TRUE(stoppedInside.load()) << "no callback made the stop from inside";
  std::thread outside([&] {
    test.stop(handle);
    held.stopReturned.store(true);
  });
  // Gives a stop that does not wait every chance to return while the call is held.
  WaitUntil([&] { return held.stopReturned.load(); }, std::chrono::seconds(1));
  EXPECT_FALSE(held.stopReturned.load()) << "the outside stop returned while a host call was running";
  held.release.store(true);
  outside.join();
  EXPECT_FALSE(held.stopReturnedWhileHeld.load());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(held.callsAfterStop.load(), 0);
}

}  // namespace nvrtest
