// What the benchmark programs share: the plug-in started and logged in to the simulator's
// default recorder, and the run of the registered benchmarks between a set-up and a tear-down.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "hcnetsdk_sim.h"
#include "nvr_adapter.h"

namespace bench {

// SDK_Init, then SDK_Login to the default recorder as host device 1; the login ID, or -1.
inline int64_t LogInDefaultRecorder() {
  if (SDK_Init(nullptr, nullptr) != 0) return -1;
  SimDevice device{};
  sim_default_device(&device);
  LoginRecord login{};
  login.port = device.port;
  std::snprintf(login.address, sizeof login.address, "%s", device.address);
  std::snprintf(login.user, sizeof login.user, "%s", device.user);
  std::snprintf(login.password, sizeof login.password, "%s", device.password);
  const int64_t loginId = SDK_Login(1, &login, nullptr);
  return loginId < 0 ? -1 : loginId;
}

// Runs the benchmarks when setUp() succeeds, else says `failure`; tearDown() runs either way.
inline int RunBenchmarks(int argc, char** argv, bool (*setUp)(), void (*tearDown)(), const char* failure) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const bool ready = setUp();
  if (ready) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    std::fprintf(stderr, "%s\n", failure);
  }
  tearDown();
  benchmark::Shutdown();
  return ready ? 0 : 1;
}

}  // namespace bench
