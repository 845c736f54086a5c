// The plug-in's data paths: one block from the vendor's data callback (the one the plug-in
// registered, taken from the simulator and called on the benchmark's own threads) to the host's
// media callback, which copies the block as a host must; next to the same host callback called
// directly, and through the plain design the plug-in's registries started from: one reader/writer
// lock over an ordered map of counted references, a reference copied per block. Live blocks on 1 to
// 8 threads with a stream each, and 64 live streams spread over the threads; playback blocks on 1 to
// 8 threads with a playback each; the start and stop of a stream while other threads flood the
// plug-in with blocks; an export that returns at once. The live and export cases run a second time
// with the plug-in started again with its trace at level all. A summary after the table gives the
// figures as ratios measured in the same run.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "hcnetsdk_sim.h"
#include "hcnetsdk_sim_live.h"
#include "hcnetsdk_sim_playback.h"
#include "nvr_adapter.h"

namespace {

constexpr int kMaxThreads = 8;
constexpr int kManyStreams = 64;
constexpr size_t kMaxBlock = 16 * 1024;
constexpr int64_t kSizes[] = {1024, 16 * 1024};
constexpr int64_t kFirstPlaybackId = 1000;

// One per stream, on cache lines of its own so that streams share nothing on the host side.
struct alignas(64) HostStream {
  std::array<uint8_t, kMaxBlock> copy{};
  uint64_t blocks = 0;
};

struct VendorStream {
  int32_t handle = -1;
  SimDataCallback callback = nullptr;
  uint32_t user = 0;
};

HostStream g_host[kManyStreams];
VendorStream g_live[kManyStreams];
VendorStream g_playback[kMaxThreads];
VendorStream g_plainLive[kMaxThreads];
VendorStream g_plainPlayback[kMaxThreads];
int64_t g_loginId = -1;

void CopyInto(HostStream* stream, const uint8_t* data, uint64_t length) {
  std::memcpy(stream->copy.data(), data, length);
  ++stream->blocks;
  benchmark::DoNotOptimize(stream->copy.data());
}

int64_t CopyLiveBlock(int32_t /*kind*/, void* record, void* user) {
  const auto* live = static_cast<const LiveDataRecord*>(record);
  CopyInto(static_cast<HostStream*>(user), live->data, live->length);
  return 0;
}

int64_t CopyMediaBlock(int32_t /*kind*/, void* record, void* user) {
  const auto* media = static_cast<const MediaDataRecord*>(record);
  CopyInto(static_cast<HostStream*>(user), media->data, media->length);
  return 0;
}

std::vector<uint8_t> VendorBlock(size_t size) {
  std::vector<uint8_t> block(size);
  for (size_t i = 0; i < size; ++i) block[i] = static_cast<uint8_t>(i);
  return block;
}

void CountBlocks(benchmark::State& state, uint32_t size) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

// ---- the plain design ----------------------------------------------------------------------------

struct PlainHolder {
  MediaCallback callback = nullptr;
  void* user = nullptr;
  int64_t tag = 0;
};

// One reader/writer lock over an ordered map; a block copies the holder's counted reference under
// the shared lock and calls the host with the lock released.
class PlainRegistry {
 public:
  void Add(int64_t key, std::shared_ptr<PlainHolder> holder) {
    std::unique_lock<std::shared_mutex> writing(lock_);
    entries_[key] = std::move(holder);
  }
  std::shared_ptr<PlainHolder> Find(int64_t key) const {
    std::shared_lock<std::shared_mutex> reading(lock_);
    const auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : found->second;
  }

 private:
  mutable std::shared_mutex lock_;
  std::map<int64_t, std::shared_ptr<PlainHolder>> entries_;
};

PlainRegistry g_plainLiveStreams;
PlainRegistry g_plainPlaybacks;

// The plug-in's data callbacks, written the plain way.
void PlainOnLiveData(int32_t handle, uint32_t dataType, uint8_t* buffer, uint32_t size, uint32_t /*user*/) {
  if (dataType == SIM_LIVE_AUDIO || handle < 0) return;
  const std::shared_ptr<PlainHolder> holder = g_plainLiveStreams.Find(handle);
  if (!holder || holder->callback == nullptr) return;
  LiveDataRecord record{};
  record.recordSize = sizeof record;
  record.tag = holder->tag;
  record.dataType = dataType == SIM_LIVE_HEADER ? 1 : 2;
  record.data = buffer;
  record.length = size;
  holder->callback(1, &record, holder->user);
}

void PlainOnPlaybackData(int32_t /*handle*/, uint32_t dataType, uint8_t* buffer, uint32_t size, uint32_t user) {
  const int64_t key = user;
  const std::shared_ptr<PlainHolder> holder = g_plainPlaybacks.Find(key);
  if (!holder || holder->callback == nullptr) return;
  MediaDataRecord record{};
  record.handle = key;
  record.dataType = dataType;
  record.vendorUser = user;
  record.data = buffer;
  record.length = size;
  holder->callback(2, &record, holder->user);
}

// Keyed like the plug-in's streams and playbacks, which stay open beside them.
void OpenPlainStreams() {
  for (int i = 0; i < kMaxThreads; ++i) {
    g_plainLiveStreams.Add(g_live[i].handle, std::make_shared<PlainHolder>(PlainHolder{&CopyLiveBlock, &g_host[i], i}));
    g_plainLive[i] = {g_live[i].handle, &PlainOnLiveData, 0};
    const int64_t playbackId = kFirstPlaybackId + i;
    g_plainPlaybacks.Add(playbackId, std::make_shared<PlainHolder>(PlainHolder{&CopyMediaBlock, &g_host[i], 0}));
    g_plainPlayback[i] = {g_playback[i].handle, &PlainOnPlaybackData, static_cast<uint32_t>(playbackId)};
  }
}

// ---- the cases ---------------------------------------------------------------------------------

void DirectLive(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  HostStream* stream = &g_host[state.thread_index()];
  std::vector<uint8_t> block = VendorBlock(size);
  for (auto _ : state) {
    LiveDataRecord record{};
    record.recordSize = sizeof record;
    record.dataType = 2;
    record.data = block.data();
    record.length = size;
    CopyLiveBlock(NVR_MEDIA_LIVE_DATA, &record, stream);
  }
  CountBlocks(state, size);
}

void DirectPlayback(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  HostStream* stream = &g_host[state.thread_index()];
  std::vector<uint8_t> block = VendorBlock(size);
  for (auto _ : state) {
    MediaDataRecord record{};
    record.handle = kFirstPlaybackId;
    record.dataType = 2;
    record.data = block.data();
    record.length = size;
    CopyMediaBlock(NVR_MEDIA_PLAYBACK_DATA, &record, stream);
  }
  CountBlocks(state, size);
}

void DriveOne(benchmark::State& state, const VendorStream& stream) {
  const auto size = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> block = VendorBlock(size);
  for (auto _ : state) stream.callback(stream.handle, SIM_LIVE_DATA, block.data(), size, stream.user);
  CountBlocks(state, size);
}

void Live(benchmark::State& state) { DriveOne(state, g_live[state.thread_index()]); }
void Playback(benchmark::State& state) { DriveOne(state, g_playback[state.thread_index()]); }
void PlainLive(benchmark::State& state) { DriveOne(state, g_plainLive[state.thread_index()]); }
void PlainPlayback(benchmark::State& state) { DriveOne(state, g_plainPlayback[state.thread_index()]); }

// Thread t of T sends to streams t, t + T, t + 2T, ... in turn.
void LiveMany(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  std::vector<const VendorStream*> streams;
  for (int i = state.thread_index(); i < kManyStreams; i += state.threads()) streams.push_back(&g_live[i]);
  std::vector<uint8_t> block = VendorBlock(size);
  size_t next = 0;
  for (auto _ : state) {
    const VendorStream& stream = *streams[next];
    next = next + 1 == streams.size() ? 0 : next + 1;
    stream.callback(stream.handle, SIM_LIVE_DATA, block.data(), size, stream.user);
  }
  CountBlocks(state, size);
}

// Starts and stops one more live stream, alone (argument 0) or while other threads send blocks to
// the open streams as fast as they can: a flood of blocks must not starve a start or a stop.
void StartStop(benchmark::State& state) {
  const auto senders = static_cast<int>(state.range(0));
  std::atomic<bool> done{false};
  std::vector<std::thread> flood;
  for (int i = 0; i < senders; ++i) {
    flood.emplace_back([&done, i] {
      std::vector<uint8_t> block = VendorBlock(1024);
      const VendorStream& stream = g_live[i];
      while (!done.load(std::memory_order_relaxed)) {
        stream.callback(stream.handle, SIM_LIVE_DATA, block.data(), 1024, stream.user);
      }
    });
  }
  HostStream& spare = g_host[kManyStreams - 1];
  int64_t pairs = 0;
  for (auto _ : state) {
    const int64_t handle = SDK_StartRealPlay(g_loginId, -1, 0, 0, &spare, nullptr, &CopyLiveBlock);
    SDK_StopRealPlay(handle);
    if (++pairs % 1024 == 0) sim_journal_clear();  // the simulator journals every call
  }
  done.store(true);
  for (std::thread& sender : flood) sender.join();
  state.SetItemsProcessed(state.iterations());
}

void OneToEightThreads(benchmark::internal::Benchmark* benchmark) {
  for (int64_t size : kSizes) benchmark->Arg(size);
  benchmark->ThreadRange(1, kMaxThreads)->UseRealTime();
}

void OneAndEightThreads(benchmark::internal::Benchmark* benchmark) {
  for (int64_t size : kSizes) benchmark->Arg(size);
  benchmark->Threads(1)->Threads(kMaxThreads)->UseRealTime();
}

BENCHMARK(DirectLive)->Apply(OneToEightThreads);
BENCHMARK(PlainLive)->Apply(OneToEightThreads);
BENCHMARK(Live)->Apply(OneToEightThreads);
BENCHMARK(LiveMany)->Apply(OneAndEightThreads);
BENCHMARK(DirectPlayback)->Apply(OneToEightThreads);
BENCHMARK(PlainPlayback)->Apply(OneToEightThreads);
BENCHMARK(Playback)->Apply(OneToEightThreads);
BENCHMARK(StartStop)->Arg(0)->Arg(kMaxThreads - 1)->UseRealTime();

// An export refused at once (a handle outside 32 bits): what the trace's check costs an export.
void Export(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(SDK_StopRealPlay(INT64_MAX));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Export)->UseRealTime();

// The second pass, with the trace on.
void RegisterTracedCases() {
  benchmark::RegisterBenchmark("LiveTraced", &Live)->Apply(OneAndEightThreads);
  benchmark::RegisterBenchmark("ExportTraced", &Export)->UseRealTime();
}

// ---- the summary -------------------------------------------------------------------------------

// Keeps the blocks per second of every case for the summary: the best of its repetitions, the
// one least disturbed by whatever else the machine runs.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate) continue;
      const auto rate = run.counters.find("items_per_second");
      if (rate == run.counters.end()) continue;
      double& best = rates_[run.run_name.str()];
      if (rate->second.value > best) best = rate->second.value;
    }
  }

  // Items per second of a case, 0 when it did not run.
  double RateOf(const std::string& name) const {
    const auto found = rates_.find(name);
    return found == rates_.end() ? 0 : found->second;
  }
  double Rate(const char* benchmarkName, int64_t size, int threads) const {
    return RateOf(std::string(benchmarkName) + "/" + std::to_string(size) + "/real_time/threads:" +
                  std::to_string(threads));
  }

 private:
  std::map<std::string, double> rates_;
};

double Nanoseconds(double rate) { return rate > 0 ? 1e9 / rate : 0; }
double Ratio(double numerator, double denominator) { return denominator > 0 ? numerator / denominator : 0; }

struct PathCases {
  const char* title;
  const char* plugin;
  const char* plain;
  const char* direct;
  const char* many;  // null: no case of many streams
};

void PrintPath(const SummaryReporter& reporter, const PathCases& cases) {
  std::printf("\n%s\n", cases.title);
  for (int64_t size : kSizes) {
    const double plugin1 = reporter.Rate(cases.plugin, size, 1);
    const double plain1 = reporter.Rate(cases.plain, size, 1);
    const double direct1 = reporter.Rate(cases.direct, size, 1);
    if (plugin1 == 0 || plain1 == 0 || direct1 == 0) continue;
    const double pluginShare = Nanoseconds(plugin1) - Nanoseconds(direct1);
    const double plainShare = Nanoseconds(plain1) - Nanoseconds(direct1);
    std::printf("  %5lld B, 1 thread: direct %6.1f ns; plug-in's share %6.1f ns, plain design's %6.1f ns (%4.2f of it)\n",
                static_cast<long long>(size), Nanoseconds(direct1), pluginShare, plainShare,
                Ratio(pluginShare, plainShare));
    std::printf("           8 threads / 1: plug-in %4.2f, plain %4.2f, direct %4.2f",
                Ratio(reporter.Rate(cases.plugin, size, kMaxThreads), plugin1),
                Ratio(reporter.Rate(cases.plain, size, kMaxThreads), plain1),
                Ratio(reporter.Rate(cases.direct, size, kMaxThreads), direct1));
    if (cases.many != nullptr) {
      std::printf("; %d streams, 8 threads / 1: plug-in %4.2f", kManyStreams,
                  Ratio(reporter.Rate(cases.many, size, kMaxThreads), reporter.Rate(cases.many, size, 1)));
    }
    std::printf("\n");
  }
}

void PrintStartStop(const SummaryReporter& reporter) {
  const double alone = reporter.RateOf("StartStop/0/real_time");
  const double flooded = reporter.RateOf("StartStop/" + std::to_string(kMaxThreads - 1) + "/real_time");
  if (alone == 0 || flooded == 0) return;
  std::printf("\nStart and stop of a live stream: %.1f us alone, %.1f us while %d threads send blocks (%.2f times)\n",
              Nanoseconds(alone) / 1000, Nanoseconds(flooded) / 1000, kMaxThreads - 1, Ratio(alone, flooded));
}

void PrintTraceCost(const SummaryReporter& reporter) {
  std::printf("\nWith the trace at level all (off: as above)\n");
  for (int64_t size : kSizes) {
    for (int threads : {1, kMaxThreads}) {
      const double off = reporter.Rate("Live", size, threads);
      const double on = reporter.Rate("LiveTraced", size, threads);
      if (off == 0 || on == 0) continue;
      std::printf("  %5lld B live block, %d thread(s): off %6.1f ns, on %6.1f ns\n", static_cast<long long>(size),
                  threads, Nanoseconds(off) * threads, Nanoseconds(on) * threads);
    }
  }
  const double off = reporter.RateOf("Export/real_time");
  const double on = reporter.RateOf("ExportTraced/real_time");
  if (off > 0 && on > 0) {
    std::printf("  an export refused at once: off %.1f ns, on %.1f ns (a record each)\n", Nanoseconds(off),
                Nanoseconds(on));
  }
}

// ---- set-up ------------------------------------------------------------------------------------

bool Fetch(const char* what, int32_t result, const VendorStream& stream) {
  if (result == 0 && stream.callback != nullptr) return true;
  std::fprintf(stderr, "nvr-bench: no data callback for the %s with handle %d\n", what, stream.handle);
  return false;
}

bool OpenLiveStreams() {
  for (int i = 0; i < kManyStreams; ++i) {
    const int64_t handle = SDK_StartRealPlay(g_loginId, i, i % 12, 0, &g_host[i], nullptr, &CopyLiveBlock);
    if (handle < 0) return false;
    VendorStream& stream = g_live[i];
    stream.handle = static_cast<int32_t>(handle);
    if (!Fetch("live stream", sim_live_callback(stream.handle, &stream.callback, &stream.user), stream)) return false;
  }
  return true;
}

bool OpenPlaybacks() {
  const HostTime start{0, 2024, 5, 1, 10, 0, 0};
  const HostTime stop{0, 2024, 5, 1, 11, 0, 0};
  for (int i = 0; i < kMaxThreads; ++i) {
    const int64_t handle = SDK_StartPlayBackByTimeEx(kFirstPlaybackId + i, g_loginId, i, 0, &start, &stop, nullptr,
                                                     nullptr, nullptr, &CopyMediaBlock, &g_host[i]);
    if (handle < 0) return false;
    VendorStream& stream = g_playback[i];
    stream.handle = static_cast<int32_t>(handle);
    if (!Fetch("playback", sim_playback_callback(stream.handle, &stream.callback, &stream.user), stream)) return false;
  }
  return true;
}

bool Open() {
  g_loginId = bench::LogInDefaultRecorder();
  if (g_loginId < 0 || !OpenLiveStreams() || !OpenPlaybacks()) return false;
  OpenPlainStreams();
  return true;
}

// Leaves nothing open, so that the plug-in can be opened again.
void Close() {
  for (VendorStream& stream : g_live) {
    if (stream.handle >= 0) SDK_StopRealPlay(stream.handle);
    stream = VendorStream{};
  }
  for (int i = 0; i < kMaxThreads; ++i) {
    if (g_playback[i].handle >= 0) SDK_StopPlayBack(g_playback[i].handle, kFirstPlaybackId + i);
    g_playback[i] = VendorStream{};
  }
  if (g_loginId >= 0) SDK_Logout(g_loginId);
  g_loginId = -1;
  SDK_CleanUp();
}

// The plug-in started again with its trace at level all, into a capped file in the temporary
// folder that is removed afterwards.
void RunTraced(SummaryReporter& reporter) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "nvr-bench-trace.jsonl";
  Close();
  setenv("NVR_ADAPTER_TRACE", file.c_str(), 1);
  setenv("NVR_ADAPTER_TRACE_LEVEL", "all", 1);
  setenv("NVR_ADAPTER_TRACE_MAX_MIB", "1", 1);
  if (Open()) {
    benchmark::ClearRegisteredBenchmarks();
    RegisterTracedCases();
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    std::fprintf(stderr, "nvr-bench: the traced plug-in did not open its streams on the simulator\n");
  }
  unsetenv("NVR_ADAPTER_TRACE");
  Close();
  std::error_code error;
  std::filesystem::remove(file, error);
  std::filesystem::remove(file.string() + ".1", error);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const bool ready = Open();
  if (ready) {
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintPath(reporter, {"Live blocks", "Live", "PlainLive", "DirectLive", "LiveMany"});
    PrintPath(reporter, {"Playback blocks", "Playback", "PlainPlayback", "DirectPlayback", nullptr});
    PrintStartStop(reporter);
    RunTraced(reporter);
    PrintTraceCost(reporter);
  } else {
    std::fprintf(stderr, "nvr-bench: the plug-in did not open its streams on the simulator\n");
  }
  Close();
  benchmark::Shutdown();
  return ready ? 0 : 1;
}
