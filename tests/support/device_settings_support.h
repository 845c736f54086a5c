// Helpers for the device settings suites: a logged-in recorder with its simulated settings, host
// records checked byte by byte, and the simulator's text fields.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "hcnetsdk_sim_config.h"
#include "plugin_fixture.h"
#include "sim_client.hpp"

namespace nvrtest {

// What the plug-in must not write is filled with this first.
constexpr unsigned char kUntouched = 0xAB;

template <class T>
T Untouched() {
  T value;
  std::memset(&value, kUntouched, sizeof value);
  return value;
}

inline bool IsUntouched(const void* bytes, size_t size) {
  const auto* begin = static_cast<const unsigned char*>(bytes);
  return std::all_of(begin, begin + size, [](unsigned char byte) { return byte == kUntouched; });
}

// Zero-pads; a text as long as the field fills it without terminator.
template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

// The text of a field read no further than its width.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// A journalled NET_DVR_GetDVRConfig / NET_DVR_SetDVRConfig call of this command, channel and size.
inline void ExpectConfigCall(const simclient::Call& call, int64_t command, int64_t channel, int64_t size) {
  EXPECT_EQ(call.Int("command"), command) << call.argsText;
  EXPECT_EQ(call.Int("channel"), channel) << call.argsText;
  EXPECT_EQ(call.Int("size"), size) << call.argsText;
}

inline size_t CallCount(const char* operation) { return simclient::Calls(operation).size(); }

// Logged in to the default recorder, with an empty journal.
class DeviceSettingsTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    device_ = DefaultDevice();
    loginId_ = LoginDefault();
    ASSERT_GE(loginId_, 0);
    sim_journal_clear();
  }

  SimDeviceConfig Config() {
    SimDeviceConfig config{};
    EXPECT_EQ(sim_get_device_config(device_.address, device_.port, &config), 0);
    return config;
  }
  void SetConfig(const SimDeviceConfig& config) {
    ASSERT_EQ(sim_set_device_config(device_.address, device_.port, &config), 0);
  }

  SimDevice device_{};
  int64_t loginId_ = -1;
};

}  // namespace nvrtest
