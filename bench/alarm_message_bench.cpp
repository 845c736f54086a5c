// Vendor alarm messages translated per second on one thread: the message callback the plug-in
// registered with the vendor, taken from the simulator and called here, up to the host's message
// callback; next to the same host callback called directly. The state message toggles a channel,
// so that every message gives a host record.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "hcnetsdk_sim.h"
#include "hcnetsdk_sim_alarm.h"
#include "nvr_adapter.h"

namespace {

struct HostCounts {
  uint64_t states = 0;
  uint64_t events = 0;
  int64_t lastValue = 0;
};

HostCounts g_host;
int64_t g_loginId = -1;
SimMessageCallback g_vendorCallback = nullptr;
void* g_vendorUser = nullptr;
uint8_t g_alarmer[128] = {};

int64_t CountMessage(int32_t type, void* record, void* user) {
  auto* counts = static_cast<HostCounts*>(user);
  if (type == NVR_MESSAGE_ALARM_STATE) {
    ++counts->states;
    counts->lastValue = static_cast<const AlarmStateRecord*>(record)->value;
  } else {
    ++counts->events;
  }
  benchmark::DoNotOptimize(counts);
  return 0;
}

std::vector<uint8_t> MotionMessage(uint8_t value) {
  std::vector<uint8_t> message(SIM_ALARM_MAX_SIZE);
  uint8_t states[64] = {};
  states[0] = value;
  const int32_t length =
      sim_alarm_build_channels(SIM_ALARM_STATE_V40, SIM_KIND_MOTION, states, 64, message.data(), SIM_ALARM_MAX_SIZE);
  message.resize(static_cast<size_t>(length));
  return message;
}

// Which of the two motion messages comes next; it carries over between runs of the benchmark, so
// that every message changes the channel.
size_t g_nextMotion = 0;

void StateMessage(benchmark::State& state) {
  std::vector<uint8_t> messages[2] = {MotionMessage(1), MotionMessage(0)};
  size_t& next = g_nextMotion;
  const uint64_t before = g_host.states;
  for (auto _ : state) {
    std::vector<uint8_t>& message = messages[next];
    next ^= 1;
    g_vendorCallback(SIM_ALARM_STATE_V40, g_alarmer, reinterpret_cast<char*>(message.data()),
                     static_cast<uint32_t>(message.size()), g_vendorUser);
  }
  state.SetItemsProcessed(state.iterations());
  if (g_host.states - before != static_cast<uint64_t>(state.iterations())) state.SkipWithError("records lost");
}
BENCHMARK(StateMessage);

void RuleEvent(benchmark::State& state) {
  std::vector<uint8_t> message(SIM_ALARM_MAX_SIZE);
  const int32_t length = sim_alarm_build_rule(3, sim_alarm_pack_time(2026, 12, 23, 10, 0, 0), 0, 1, 5, nullptr, 0,
                                              message.data(), SIM_ALARM_MAX_SIZE);
  const uint64_t before = g_host.events;
  for (auto _ : state) {
    g_vendorCallback(SIM_ALARM_RULE, g_alarmer, reinterpret_cast<char*>(message.data()),
                     static_cast<uint32_t>(length), g_vendorUser);
  }
  state.SetItemsProcessed(state.iterations());
  if (g_host.events - before != static_cast<uint64_t>(state.iterations())) state.SkipWithError("events lost");
}
BENCHMARK(RuleEvent);

void DirectCallback(benchmark::State& state) {
  AlarmStateRecord record{};
  record.recordSize = sizeof record;
  for (auto _ : state) {
    record.value ^= 1;
    CountMessage(NVR_MESSAGE_ALARM_STATE, &record, &g_host);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DirectCallback);

bool Subscribe() {
  g_loginId = bench::LogInDefaultRecorder();
  if (g_loginId < 0 || SDK_SetMessCallback(g_loginId, &CountMessage, &g_host) != 0) return false;
  const IvaListenParams params{0, 1};
  if (SDK_StartIvaListen(g_loginId, &params) < 0) return false;
  const auto loginId = static_cast<int32_t>(g_loginId);
  std::memcpy(g_alarmer + 8, &loginId, sizeof loginId);
  return sim_alarm_callback(SIM_ALARM_FROM_CHANNEL, &g_vendorCallback, &g_vendorUser) == 0;
}

void Unsubscribe() {
  if (g_loginId >= 0) SDK_Logout(g_loginId);
  SDK_CleanUp();
}

}  // namespace

int main(int argc, char** argv) {
  return bench::RunBenchmarks(argc, argv, &Subscribe, &Unsubscribe,
                              "nvr-alarm-bench: the plug-in did not subscribe to the simulator's recorder");
}
