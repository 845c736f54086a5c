// Drives the plug-in as a host does: through its exports, against a freshly reset simulator.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "hcnetsdk_sim.h"
#include "nvr_adapter.h"
#include "sim_client.hpp"

namespace nvrtest {

// Polls until predicate() holds; false once `limit` has passed without it.
template <class Predicate>
bool WaitUntil(Predicate predicate, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The bound of a wait for a worker of the plug-in: on a machine loaded many times over, a worker
// thread may not run for seconds.
constexpr std::chrono::seconds kWorkerWaitLimit{60};

// True once a 30 ms window passes in which `vendorFunction` is not called. A worker pass that was
// under way when its stream stopped may still make its calls, so the first windows can be busy,
// for long on a loaded machine.
inline bool FallsQuiet(const char* vendorFunction) {
  return WaitUntil(
      [vendorFunction] {
        sim_journal_clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return simclient::Calls(vendorFunction).empty();
      },
      kWorkerWaitLimit);
}

// Runs call() on a thread of its own and returns its result. A call still running after `limit`
// ends the test program with a message: a thread stuck in the plug-in can be neither joined nor
// left behind while the plug-in is cleaned up.
template <class Call>
auto ReturnsWithin(const char* what, Call call, std::chrono::seconds limit = std::chrono::seconds(10)) {
  using Result = decltype(call());
  Result result{};
  std::atomic<bool> done{false};
  std::thread caller([&] {
    result = call();
    done.store(true);
  });
  if (!WaitUntil([&] { return done.load(); }, limit)) {
    std::fprintf(stderr, "%s did not return within %lld s\n", what, static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  caller.join();
  return result;
}

// Copies a possibly unterminated text field into a zeroed one, keeping its terminator.
template <size_t To, size_t From>
void CopyText(char (&to)[To], const char (&from)[From]) {
  size_t length = 0;
  while (length < From && length + 1 < To && from[length] != '\0') ++length;
  std::memcpy(to, from, length);
}

inline LoginRecord MakeLogin(const SimDevice& device) {
  LoginRecord login{};
  login.port = device.port;
  CopyText(login.address, device.address);
  CopyText(login.user, device.user);
  CopyText(login.password, device.password);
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
    ASSERT_EQ(SDK_Init(statusCallback_, statusUser_), 0);
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    testing::internal::CaptureStdout();
    SDK_CleanUp();
    testing::internal::GetCapturedStdout();
  }

  // Set in a derived fixture's constructor to start the plug-in with a status callback.
  StatusCallback statusCallback_ = nullptr;
  void* statusUser_ = nullptr;

  // Logs in to the default recorder (4 analog channels from 1, 8 IP channels from 33).
  int64_t LoginDefault(int64_t hostDeviceId = 1, LoginResult* result = nullptr) {
    const LoginRecord login = MakeLogin(DefaultDevice());
    return SDK_Login(hostDeviceId, &login, result);
  }
};

// Started and logged in to the default recorder, with the journal cleared after the login.
class LoggedInTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    loginId_ = LoginDefault();
    ASSERT_GE(loginId_, 0);
    sim_journal_clear();
  }

  int64_t loginId_ = -1;
};

}  // namespace nvrtest
