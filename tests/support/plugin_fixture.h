// Drives the plug-in as a host does: through its exports, against a freshly reset simulator.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hcnetsdk_sim.h"
#include "nvr_adapter.h"
#include "sim_client.hpp"

namespace nvrtest {

inline LoginRecord MakeLogin(const SimDevice& device) {
  LoginRecord login{};
  login.port = device.port;
  std::strncpy(login.address, device.address, sizeof login.address - 1);
  std::strncpy(login.user, device.user, sizeof login.user - 1);
  std::strncpy(login.password, device.password, sizeof login.password - 1);
  return login;
}

inline SimDevice DefaultDevice() {
  SimDevice device{};
  sim_default_device(&device);
  return device;
}

// Simulator reset to the default site, plug-in started; SDK_CleanUp at the end.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_reset();
    sim_load_default_site();
    testing::internal::CaptureStdout();
    ASSERT_EQ(SDK_Init(nullptr, nullptr), 0);
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    testing::internal::CaptureStdout();
    SDK_CleanUp();
    testing::internal::GetCapturedStdout();
  }

  // Logs in to the default recorder (4 analog channels from 1, 8 IP channels from 33).
  int64_t LoginDefault(int64_t hostDeviceId = 1, LoginResult* result = nullptr) {
    const LoginRecord login = MakeLogin(DefaultDevice());
    return SDK_Login(hostDeviceId, &login, result);
  }
};

}  // namespace nvrtest
