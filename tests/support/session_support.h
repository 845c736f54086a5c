// Helpers for the session, registry and lifecycle suites: a recorder of the host's status
// callback and simulated devices of a chosen channel layout.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "nvr_adapter.h"
#include "plugin_fixture.h"

namespace nvrtest {

struct StatusReport {
  intptr_t hostDeviceId;
  MessageCallback messageCallback;
  void* messageUser;
};

// The status callback carries no user value of its own, so the recorder is process-wide.
class StatusRecorder {
 public:
  static StatusRecorder& Instance() {
    static StatusRecorder recorder;
    return recorder;
  }

  using Hook = std::function<void(const StatusReport&)>;

  // The function to pass to SDK_Init. The hook runs after the report is recorded, outside the
  // recorder's lock, so that it may call the plug-in.
  static int64_t Callback(intptr_t hostDeviceId, MessageCallback messageCallback, void* messageUser) {
    const StatusReport report{hostDeviceId, messageCallback, messageUser};
    Instance().Add(report);
    if (const Hook hook = Instance().CurrentHook()) hook(report);
    return 0;
  }

  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    reports_.clear();
    hook_ = nullptr;
  }

  void SetHook(Hook hook) {
    std::lock_guard<std::mutex> guard(lock_);
    hook_ = std::move(hook);
  }

  std::vector<StatusReport> Reports() const {
    std::lock_guard<std::mutex> guard(lock_);
    return reports_;
  }

 private:
  Hook CurrentHook() const {
    std::lock_guard<std::mutex> guard(lock_);
    return hook_;
  }

  void Add(const StatusReport& report) {
    std::lock_guard<std::mutex> guard(lock_);
    reports_.push_back(report);
  }

  mutable std::mutex lock_;
  std::vector<StatusReport> reports_;
  Hook hook_;
};

constexpr uint32_t kAlarmChannelException = 0x8000;
constexpr uint32_t kPreviewException = 0x8002;

// A copy of the default recorder under another address, with the given channel layout.
inline SimDevice LayoutDevice(const char* address, uint8_t analogCount, uint8_t startChannel, uint16_t ipCount,
                              uint8_t startDigitalChannel) {
  SimDevice device = DefaultDevice();
  std::memset(device.address, 0, sizeof device.address);
  std::memcpy(device.address, address, std::min(std::strlen(address), sizeof device.address - 1));
  device.analogChannelCount = analogCount;
  device.startChannel = startChannel;
  device.ipChannelCount = ipCount;
  device.startDigitalChannel = startDigitalChannel;
  return device;
}

// The device channel number that a live view of a host channel index asks the vendor for.
inline int32_t ChannelSentForIndex(int64_t loginId, int64_t channelIndex) {
  sim_journal_clear();
  const int64_t handle = SDK_StartRealPlay(loginId, 0, channelIndex, 0, nullptr, nullptr, nullptr);
  if (handle >= 0) SDK_StopRealPlay(handle);
  const auto previews = simclient::Calls("NET_DVR_RealPlay_V40");
  EXPECT_EQ(previews.size(), 1u);
  return previews.empty() ? -1 : static_cast<int32_t>(previews[0].U32At(0));
}

// Message callbacks that are only ever compared, never called by these tests.
inline int64_t MessageSink(int32_t, void*, void*) { return 0; }
inline int64_t OtherMessageSink(int32_t, void*, void*) { return 1; }

// Plug-in started with the recorder as its status callback.
class StatusTest : public PluginTest {
 protected:
  StatusTest() { statusCallback_ = &StatusRecorder::Callback; }
  void SetUp() override {
    StatusRecorder::Instance().Clear();
    PluginTest::SetUp();
  }
  void TearDown() override {
    PluginTest::TearDown();
    StatusRecorder::Instance().Clear();
  }

  static std::vector<StatusReport> Reports() { return StatusRecorder::Instance().Reports(); }

  // Raises a device exception on a simulator thread; returns what reached the status callback.
  static std::vector<StatusReport> RaiseException(int64_t loginId, uint32_t type = kAlarmChannelException) {
    const size_t before = Reports().size();
    EXPECT_EQ(sim_raise_exception(static_cast<int32_t>(loginId), type), 0);
    const std::vector<StatusReport> after = Reports();
    return std::vector<StatusReport>(after.begin() + static_cast<std::ptrdiff_t>(before), after.end());
  }
};

}  // namespace nvrtest
