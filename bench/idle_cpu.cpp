// What an idle plug-in costs: the process's CPU time over a few seconds of wall time, first with
// the plug-in loaded but not started, then started with nothing open (no playback, download or
// upgrade for its workers to poll), in percent of one core.
//
//   nvr-idle [seconds]   (default 3 per phase)
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "hcnetsdk_sim.h"
#include "nvr_adapter.h"

namespace {

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Percent of one core that the whole process used while this thread slept for `seconds`.
double IdlePercent(double seconds) {
  const double cpuBefore = ProcessCpuSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  return (ProcessCpuSeconds() - cpuBefore) / wall * 100.0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: nvr-idle [seconds per phase]\n");
    return 2;
  }
  sim_reset();
  sim_load_default_site();
  const double withoutPlugin = IdlePercent(seconds);
  if (SDK_Init(nullptr, nullptr) != 0) {
    std::fprintf(stderr, "nvr-idle: SDK_Init failed\n");
    return 1;
  }
  const double withPlugin = IdlePercent(seconds);
  SDK_CleanUp();
  std::printf("idle process CPU over %.1f s, in %% of one core\n", seconds);
  std::printf("  plug-in loaded, not started           %8.3f %%\n", withoutPlugin);
  std::printf("  plug-in started, nothing open         %8.3f %%\n", withPlugin);
  return 0;
}
