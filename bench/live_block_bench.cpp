// One live data block through the plug-in, from the vendor's data callback to the host's media
// callback, on 1 to 8 vendor threads with a stream each; next to the same host callback called
// directly. The host callback copies the block, as a host must.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "hcnetsdk_sim.h"
#include "hcnetsdk_sim_live.h"
#include "nvr_adapter.h"

namespace {

// Measures what the plug-in adds to the delivery of a live block, as the gap between PluginBlock
// and DirectCallback. OpenStreams starts the streams with CopyBlock as host callback and stores
// the vendor callbacks in g_vendor; PluginBlock then calls these, and each block ends in the
// g_host slot given when its stream was started. Set-up must finish before the benchmarks read
// g_vendor.
constexpr int kMaxThreads = 8;
// Must be no less than the largest size in Arguments, as CopyBlock copies without checking the
// length.
constexpr size_t kMaxBlock = 16 * 1024;

// One per stream, on cache lines of its own so that streams share nothing on the host side.
struct alignas(64) HostStream {
  std::array<uint8_t, kMaxBlock> copy{};
  uint64_t blocks = 0;
};

struct VendorStream {
  // Stays -1 until the stream is open, which tells CloseStreams to skip the slot.
  int32_t handle = -1;
  SimDataCallback callback = nullptr;
  uint32_t user = 0;
};

HostStream g_host[kMaxThreads];
VendorStream g_vendor[kMaxThreads];
int64_t g_loginId = -1;

int64_t CopyBlock(int32_t /*kind*/, void* record, void* user) {
  const auto* live = static_cast<const LiveDataRecord*>(record);
  auto* stream = static_cast<HostStream*>(user);
  std::memcpy(stream->copy.data(), live->data, live->length);
  ++stream->blocks;
  benchmark::DoNotOptimize(stream->copy.data());
  return 0;
}

std::vector<uint8_t> VendorBlock(size_t size) {
  std::vector<uint8_t> block(size);
  for (size_t i = 0; i < size; ++i) block[i] = static_cast<uint8_t>(i);
  return block;
}

void PluginBlock(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  // One stream per thread, so the unlocked counter and copy in HostStream have a single writer.
  const VendorStream& stream = g_vendor[state.thread_index()];
  std::vector<uint8_t> block = VendorBlock(size);
  for (auto _ : state) stream.callback(stream.handle, SIM_LIVE_DATA, block.data(), size, stream.user);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void DirectCallback(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  HostStream* stream = &g_host[state.thread_index()];
  std::vector<uint8_t> block = VendorBlock(size);
  for (auto _ : state) {
    // Filled anew for each block, so the baseline includes the cost of building a record.
    LiveDataRecord record{};
    record.recordSize = sizeof record;
    record.dataType = 2;
    record.data = block.data();
    record.length = size;
    CopyBlock(1, &record, stream);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void Arguments(benchmark::internal::Benchmark* benchmark) {
  // Threads double from 1 to 8, giving 1, 2, 4 and 8 for both sizes: eight runs per benchmark.
  benchmark->Arg(1024)->Arg(16 * 1024)->ThreadRange(1, kMaxThreads)->UseRealTime();
}

BENCHMARK(DirectCallback)->Apply(Arguments);
BENCHMARK(PluginBlock)->Apply(Arguments);

bool OpenStreams() {
  g_loginId = bench::LogInDefaultRecorder();
  if (g_loginId < 0) return false;
  for (int i = 0; i < kMaxThreads; ++i) {
    const int64_t handle = SDK_StartRealPlay(g_loginId, i, i, 0, &g_host[i], nullptr, &CopyBlock);
    if (handle < 0) return false;
    VendorStream& stream = g_vendor[i];
    // Stored before the callback is fetched: if that fails at i = 3, CloseStreams still stops
    // streams 0 to 3.
    stream.handle = static_cast<int32_t>(handle);
    if (sim_live_callback(stream.handle, &stream.callback, &stream.user) != 0 || stream.callback == nullptr)
      return false;
  }
  return true;
}

// Also runs after a failed or partial set-up, hence the handle and login checks.
void CloseStreams() {
  for (const VendorStream& stream : g_vendor) {
    if (stream.handle >= 0) SDK_StopRealPlay(stream.handle);
  }
  if (g_loginId >= 0) SDK_Logout(g_loginId);
  SDK_CleanUp();
}

}  // namespace

int main(int argc, char** argv) {
  return bench::RunBenchmarks(argc, argv, &OpenStreams, &CloseStreams,
                              "nvr-bench: the plug-in did not open its streams on the simulator");
}
