/*
 * Carries trace records from the threads that make them to a capped file. A Record builds its JSON
 * line on the recording thread and Emit pushes it into a bounded queue; the writer thread pops the
 * lines, gathers them into chunks and appends them. Flow counters sit in a fixed table that data
 * paths add to with atomics; once a second the writer takes their totals and sends them through
 * the same queue. Start raises the level last and Stop lowers it first. Both work on one global
 * Writer with a plain running flag, so calls to them must not overlap.
 */
#include "core/trace.h"

#include <chrono>
#include <cstdio>

#include "core/platform.h"

namespace trace {

namespace detail {
std::atomic<int> g_level{static_cast<int>(Level::kOff)};
}  // namespace detail

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr int64_t kWriterPauseMicroseconds = 2000;
constexpr size_t kWriteChunkBytes = 64 * 1024;
constexpr const char* kRotatedSuffix = ".1";
constexpr int64_t kRotationRetryNanoseconds = 100 * 1000 * 1000;

// ---- the queue between the recording threads and the writer ------------------------------------

// A bounded queue of many producers and one consumer (the writer); a full queue refuses at once.
// A record's text is swapped in and out, so a push allocates nothing.
class RecordQueue {
 public:
  // The records that can wait while the writer sleeps or writes; a push beyond them is refused and
  // Emit counts it as dropped.
  static constexpr size_t kCapacity = 8192;

  RecordQueue() {
    // A cell's sequence says whose turn it is: p means free for the push at position p, p + 1
    // means filled by it, and p + kCapacity means read and free for the next round.
    for (size_t i = 0; i < kCapacity; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
  }

  bool Push(std::string& text) {
    size_t position = enqueue_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = cells_[position % kCapacity];
      const size_t sequence = cell.sequence.load(std::memory_order_acquire);
      // Zero means the cell is free for this position. Negative means it still holds a record of
      // the round before: position 8192 falls on cell 0, and if that is unread its sequence is 1,
      // so the lag is -8191 and the queue is full. Positive means another producer took the
      // position.
      const auto lag = static_cast<std::ptrdiff_t>(sequence - position);
      if (lag < 0) return false;
      if (lag > 0) {
        position = enqueue_.load(std::memory_order_relaxed);
      } else if (enqueue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
        cell.text.swap(text);
        // The release makes the swapped text visible to the writer, whose acquire load in Pop
        // waits for this value. Until then the position is claimed but not readable.
        cell.sequence.store(position + 1, std::memory_order_release);
        return true;
      }
    }
  }

  // The writer's side only.
  bool Pop(std::string& text) {
    Cell& cell = cells_[dequeue_ % kCapacity];
    if (cell.sequence.load(std::memory_order_acquire) != dequeue_ + 1) return false;
    text.swap(cell.text);
    // Gives the cell to the push one round later. It must follow the swap, or a producer could
    // write the text while it is being taken.
    cell.sequence.store(dequeue_ + kCapacity, std::memory_order_release);
    ++dequeue_;
    return true;
  }

 private:
  struct Cell {
    std::atomic<size_t> sequence{0};
    std::string text;
  };

  Cell cells_[kCapacity];
  // The producers' index and the writer's index are on separate cache lines, so pushes do not slow
  // the writer's own counting.
  alignas(64) std::atomic<size_t> enqueue_{0};
  alignas(64) size_t dequeue_ = 0;
};

RecordQueue g_queue;
// Counts over all runs of the trace; Stop does not set it back.
std::atomic<uint64_t> g_sequence{0};
// A running total that is not reset; ReportDrops writes the difference since its last report.
std::atomic<uint64_t> g_dropped{0};

// ---- time and thread fields --------------------------------------------------------------------

// Days since 1970-01-01 to a calendar date (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  // Moves day zero to 0000-03-01, so that the leap day ends a year. For days = 0: 719468 gives era
  // 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306 and shiftedMonth 10, which is 1970-01-01.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
  *day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  *month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  *year = static_cast<int64_t>(yearOfEra) + era * 400 + (*month <= 2 ? 1 : 0);
}

std::string UtcNowText() {
  using namespace std::chrono;
  const int64_t micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  constexpr int64_t kMicrosPerDay = int64_t{86400} * 1000000;
  int64_t days = micros / kMicrosPerDay;
  int64_t inDay = micros % kMicrosPerDay;
  // Division rounds toward zero, so a time before 1970 needs a step back: -1 microsecond becomes
  // day -1 with 86399999999 microseconds, the last one of 1969-12-31.
  if (inDay < 0) inDay += kMicrosPerDay, --days;
  int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days, &year, &month, &day);
  const int64_t seconds = inDay / 1000000;
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%06lldZ", static_cast<long long>(year),
                month, day, static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60), static_cast<long long>(inDay % 1000000));
  return text;
}

uint64_t ThreadId() {
  // Kept per thread, so the platform is asked once for each thread and not for each record.
  thread_local const uint64_t id = platform::CurrentThreadId();
  return id;
}

const char* LevelName(Level level) {
  switch (level) {
    case Level::kOff: return "off";
    case Level::kCalls: return "calls";
    case Level::kVendor: return "vendor";
    case Level::kAll: return "all";
  }
  return "off";
}

// ---- traffic counters --------------------------------------------------------------------------

constexpr size_t kTrafficCounters = 256;

}  // namespace

// One slot of the counter table, on its own cache line so that flows counted on different threads
// do not contend. The flow and id are published by the release store of ready; the counts
// themselves are relaxed, since no other data depends on them.
struct alignas(64) Traffic {
  // Odd while the counter belongs to a flow; every opening and closing advances it.
  std::atomic<uint32_t> generation{0};
  std::atomic<bool> ready{false};  // open and filled in: its data path may count
  std::atomic<int> flow{0};
  std::atomic<int64_t> id{0};
  std::atomic<uint64_t> blocks{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> hostNs{0};
  std::atomic<int64_t> longestGapNs{0};
  std::atomic<int64_t> lastBlockNs{0};
};

namespace {

Traffic g_traffic[kTrafficCounters];

bool IsOpen(uint32_t generation) { return (generation & 1) != 0; }

// Where the search for a flow's counters begins.
size_t TrafficIndex(Flow flow, int64_t key) {
  // The multiplication spreads neighbouring keys, and its top 8 bits give a start from 0 to 255.
  // Different flows may share a start, so FindTraffic compares both the flow and the key.
  const uint64_t mixed = (static_cast<uint64_t>(key) + static_cast<uint64_t>(flow)) * 0x9E3779B97F4A7C15u;
  return static_cast<size_t>(mixed >> 56) % kTrafficCounters;
}

const char* FlowName(Flow flow) {
  switch (flow) {
    case Flow::kLive: return "live";
    case Flow::kPlayback: return "playback";
    case Flow::kDownload: return "download";
    case Flow::kUpgrade: return "upgrade";
    case Flow::kWorker: return "worker";
  }
  return "";
}

struct TrafficTotals {
  uint64_t blocks;
  uint64_t bytes;
  uint64_t hostNs;
  int64_t longestGapNs;
  int64_t lastBlockNs;
};

// Each count is exchanged for zero, so a block added meanwhile goes to the next summary instead of
// being lost. The time of the last block stays, so that a gap reaching over two summaries is still
// measured.
TrafficTotals TakeTotals(Traffic& traffic) {
  return {traffic.blocks.exchange(0, std::memory_order_relaxed), traffic.bytes.exchange(0, std::memory_order_relaxed),
          traffic.hostNs.exchange(0, std::memory_order_relaxed),
          traffic.longestGapNs.exchange(0, std::memory_order_relaxed),
          traffic.lastBlockNs.load(std::memory_order_relaxed)};
}

// Workers report only the seconds in which they found work; the other flows report every second,
// so that a flow that went quiet shows as one.
void EmitSummary(Flow flow, int64_t id, const TrafficTotals& totals, bool closed) {
  // For a worker the id is the number of the flow it polls, blocks holds its passes and bytes
  // holds the entries found, as CountWorkerPass stores them.
  if (flow == Flow::kWorker) {
    if (totals.blocks == 0) return;
    Record record("worker", FlowName(static_cast<Flow>(id)));
    record.Json().Member("passes", totals.blocks);
    record.Json().Member("entries", totals.bytes);
    record.Emit();
    return;
  }
  Record record("traffic", FlowName(flow));
  JsonWriter& json = record.Json();
  json.Member("id", id);
  json.Member(flow == Flow::kUpgrade ? "reports" : "blocks", totals.blocks);
  if (flow != Flow::kUpgrade) json.Member("bytes", totals.bytes);
  json.Member("longest_gap_us", Microseconds(0, totals.longestGapNs));
  json.Member("host_us", Microseconds(0, static_cast<int64_t>(totals.hostNs)));
  // Zero means that no block has come since the flow was opened, so there is no time to count
  // from.
  if (totals.lastBlockNs != 0) json.Member("since_last_us", Microseconds(totals.lastBlockNs, SteadyNanoseconds()));
  if (closed) json.Member("closed", true);
  record.Emit();
}

// The writer's once-a-second pass. A counter closed or reopened meanwhile is passed over: its
// closing wrote its own last summary.
void SummarizeTraffic() {
  for (Traffic& traffic : g_traffic) {
    const uint32_t generation = traffic.generation.load(std::memory_order_acquire);
    // The generation turns odd before OpenTraffic has filled the slot; ready keeps the pass away
    // from a half-filled one.
    if (!IsOpen(generation) || !traffic.ready.load(std::memory_order_acquire)) continue;
    const auto flow = static_cast<Flow>(traffic.flow.load(std::memory_order_relaxed));
    const int64_t id = traffic.id.load(std::memory_order_relaxed);
    const TrafficTotals totals = TakeTotals(traffic);
    if (traffic.generation.load(std::memory_order_acquire) != generation) continue;
    EmitSummary(flow, id, totals, false);
  }
}

// Closes the slots still open when the trace stops. CloseTraffic does nothing once the level is
// off, so without this they would stay taken in the next run. No last summary is written for them.
void ResetTraffic() {
  for (Traffic& traffic : g_traffic) {
    const uint32_t generation = traffic.generation.load(std::memory_order_relaxed);
    traffic.ready.store(false, std::memory_order_relaxed);
    if (IsOpen(generation)) traffic.generation.store(generation + 1, std::memory_order_release);
  }
}

// ---- the writer --------------------------------------------------------------------------------

struct Writer {
  platform::AppendFile file;
  std::string path;
  uint64_t maxBytes = 0;
  platform::Thread thread;
  std::atomic<uint8_t> stop{0};
  std::string lastFailedPath;
  bool running = false;
  int64_t nextRotation = 0;  // steady clock: no move of the full file is tried before it
};

Writer g_writer;

// The full file moves to <path>.1 and a new one begins. The move fails while another program has
// the file open without letting it be moved (a viewer on Windows): the full file is then kept,
// what comes is dropped rather than let it outgrow its cap, and the move is tried again a little
// later.
bool Rotate(Writer& writer) {
  const int64_t now = platform::SteadyNanoseconds();
  if (now < writer.nextRotation) return false;
  writer.file.Close();
  std::string error;
  const bool moved = platform::RenameReplacing(writer.path, writer.path + kRotatedSuffix);
  // Until this time has passed, Rotate returns at once and leaves the full file open, so a blocked
  // move is not tried again for each record.
  if (!moved) writer.nextRotation = now + kRotationRetryNanoseconds;
  // Open comes first in the condition, so the file is opened again even when the move failed; the
  // result is true only when a new file has begun.
  return writer.file.Open(writer.path, &error) && moved;
}

void WriteChunk(Writer& writer, std::string& chunk) {
  if (!chunk.empty() && writer.file.IsOpen()) writer.file.Write(chunk);
  chunk.clear();
}

void Append(Writer& writer, std::string& chunk, const std::string& record) {
  if (!writer.file.IsOpen()) {
    g_dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // The chunk is counted too, as it is not in the file yet. With a cap of 1048576, a file of
  // 1000000, a chunk of 48000 and a record of 600, the sum is 1048600: the chunk still goes to the
  // old file, then the file is moved.
  if (writer.file.Size() + chunk.size() + record.size() > writer.maxBytes) {
    WriteChunk(writer, chunk);
    if (!Rotate(writer)) {
      g_dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  chunk += record;
  if (chunk.size() >= kWriteChunkBytes) WriteChunk(writer, chunk);
}

// Writes what is queued; false when the queue was empty.
bool Drain(Writer& writer, std::string& chunk, std::string& record) {
  bool any = false;
  while (g_queue.Pop(record)) {
    Append(writer, chunk, record);
    // Pop swaps this string into the next cell, so it is emptied first and its memory is used
    // again by a later push.
    record.clear();
    any = true;
  }
  // Writes the partly filled chunk once the queue is empty, so that records do not wait for 64 KiB
  // to gather.
  WriteChunk(writer, chunk);
  return any;
}

// With a total of 12 and 5 already reported, the record says 7. If that record is itself refused,
// Emit raises the total and the next report includes it.
void ReportDrops(uint64_t& reported) {
  const uint64_t dropped = g_dropped.load(std::memory_order_relaxed);
  if (dropped == reported) return;
  Record record("dropped", "");
  record.Json().Member("records", dropped - reported);
  record.Emit();
  reported = dropped;
}

void RunWriter(void* raw) {
  Writer& writer = *static_cast<Writer*>(raw);
  std::string chunk;
  std::string record;
  uint64_t reportedDrops = g_dropped.load();
  int64_t nextSummary = platform::SteadyNanoseconds() + kNanosecondsPerSecond;
  while (writer.stop.load(std::memory_order_acquire) == 0) {
    const bool wrote = Drain(writer, chunk, record);
    if (platform::SteadyNanoseconds() >= nextSummary) {
      SummarizeTraffic();
      ReportDrops(reportedDrops);
      // Steps from the planned time, not from now, so that delays do not add up; after a long
      // stall the missed summaries follow one per turn.
      nextSummary += kNanosecondsPerSecond;
    }
    if (!wrote) platform::SleepMicroseconds(kWriterPauseMicroseconds);
  }
  // Queued before the last drain, so that the final count of drops can still reach the file.
  ReportDrops(reportedDrops);
  Drain(writer, chunk, record);
}

void EmitStart(const Settings& settings) {
  Record record("start", "");
  record.Json().Member("level", LevelName(settings.level));
  record.Json().Member("max_mib", settings.maxBytes / kMebibyte);
  record.Emit();
}

}  // namespace

Record::Record(std::string_view type, std::string_view name) : json_(text_) {
  text_.reserve(256);
  json_.BeginObject();
  // Taken when the record is made, not when it is queued: lines may stand slightly out of order in
  // the file, and a dropped record leaves a gap in the numbers.
  json_.Member("seq", g_sequence.fetch_add(1, std::memory_order_relaxed) + 1);
  json_.Member("time", UtcNowText());
  json_.Member("thread", ThreadId());
  json_.Member("type", type);
  if (!name.empty()) json_.Member("name", name);
}

void Record::Emit() noexcept {
  try {
    json_.EndObject();
    text_ += '\n';
  } catch (...) {
    // Growing the text may throw, and an exception leaving this noexcept method would end the
    // process; the record is given up and counted instead.
    g_dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (!g_queue.Push(text_)) g_dropped.fetch_add(1, std::memory_order_relaxed);
}

std::string Start() {
  Writer& writer = g_writer;
  if (writer.running) return {};
  const Settings settings = ReadSettings();
  if (settings.path.empty() || settings.level == Level::kOff) return {};
  std::string error;
  if (!writer.file.Open(settings.path, &error)) {
    if (settings.path == writer.lastFailedPath) return {};
    writer.lastFailedPath = settings.path;
    return "Trace not written: " + error;
  }
  writer.path = settings.path;
  writer.maxBytes = settings.maxBytes;
  writer.nextRotation = 0;
  writer.stop.store(0);
  if (!writer.thread.Start(&RunWriter, &writer)) {
    writer.file.Close();
    return "Trace not written: its writer thread cannot be started";
  }
  writer.running = true;
  writer.lastFailedPath.clear();
  EmitStart(settings);
  // Raised last, so that threads asking On() begin to record only when the file, the writer and
  // the start record are in place.
  detail::g_level.store(static_cast<int>(settings.level), std::memory_order_relaxed);
  return {};
}

void Stop() {
  Writer& writer = g_writer;
  if (!writer.running) return;
  // The order matters: recording is switched off, the writer drains the queue and ends, and only
  // then is its file closed and the counter table cleared.
  detail::g_level.store(static_cast<int>(Level::kOff), std::memory_order_relaxed);
  writer.stop.store(1, std::memory_order_release);
  if (writer.thread.Joinable()) writer.thread.Join();
  writer.file.Close();
  ResetTraffic();
  writer.running = false;
}

int64_t SteadyNanoseconds() { return platform::SteadyNanoseconds(); }

void OpenTraffic(Flow flow, int64_t key) {
  if (!On(Level::kAll) || FindTraffic(flow, key) != nullptr) return;
  const size_t first = TrafficIndex(flow, key);
  for (size_t probe = 0; probe < kTrafficCounters; ++probe) {
    Traffic& traffic = g_traffic[(first + probe) % kTrafficCounters];
    uint32_t generation = traffic.generation.load(std::memory_order_relaxed);
    if (IsOpen(generation)) continue;
    // Claimed closed, filled, then opened: a reader never sees the new key with the old counts.
    if (!traffic.generation.compare_exchange_strong(generation, generation + 1, std::memory_order_acq_rel)) continue;
    traffic.flow.store(static_cast<int>(flow), std::memory_order_relaxed);
    traffic.id.store(key, std::memory_order_relaxed);
    // Throws away what a late CountBlock may have added to the slot after its former flow closed.
    TakeTotals(traffic);
    // TakeTotals leaves this one, and an old time here would make the first block show a gap
    // reaching back to the former flow.
    traffic.lastBlockNs.store(0, std::memory_order_relaxed);
    traffic.ready.store(true, std::memory_order_release);
    return;
  }
}

Traffic* FindTraffic(Flow flow, int64_t key) {
  const size_t first = TrafficIndex(flow, key);
  // A closed slot does not end the search. If two flows start at slot 10 and the second was put in
  // 11, it must still be found after the first has closed.
  for (size_t probe = 0; probe < kTrafficCounters; ++probe) {
    Traffic& traffic = g_traffic[(first + probe) % kTrafficCounters];
    if (traffic.ready.load(std::memory_order_acquire) && traffic.id.load(std::memory_order_relaxed) == key &&
        traffic.flow.load(std::memory_order_relaxed) == static_cast<int>(flow)) {
      return &traffic;
    }
  }
  return nullptr;
}

void CloseTraffic(Flow flow, int64_t key) {
  Traffic* traffic = On(Level::kAll) ? FindTraffic(flow, key) : nullptr;
  if (traffic == nullptr) return;
  // Hides the slot from new searches first; the totals are taken before the generation turns even,
  // because from then on another flow may claim it.
  traffic->ready.store(false, std::memory_order_relaxed);
  const TrafficTotals totals = TakeTotals(*traffic);
  traffic->generation.fetch_add(1, std::memory_order_acq_rel);
  try {
    EmitSummary(flow, key, totals, true);
  } catch (...) {
    g_dropped.fetch_add(1, std::memory_order_relaxed);
  }
}

void CountWorkerPass(Flow polls, uint64_t entries) {
  if (!On(Level::kAll)) return;
  const auto key = static_cast<int64_t>(polls);
  Traffic* traffic = FindTraffic(Flow::kWorker, key);
  // A worker's counters are opened by its first counted pass; if the table is full, the pass goes
  // uncounted.
  if (traffic == nullptr) {
    OpenTraffic(Flow::kWorker, key);
    traffic = FindTraffic(Flow::kWorker, key);
  }
  if (traffic == nullptr) return;
  traffic->blocks.fetch_add(1, std::memory_order_relaxed);
  traffic->bytes.fetch_add(entries, std::memory_order_relaxed);
}

void CountBlock(Traffic* traffic, uint64_t bytes, int64_t startNs, int64_t endNs) {
  traffic->blocks.fetch_add(1, std::memory_order_relaxed);
  traffic->bytes.fetch_add(bytes, std::memory_order_relaxed);
  traffic->hostNs.fetch_add(static_cast<uint64_t>(endNs - startNs), std::memory_order_relaxed);
  const int64_t previous = traffic->lastBlockNs.exchange(startNs, std::memory_order_relaxed);
  // The first block has no gap, and neither has one that started no later than the block counted
  // before it, as can happen with deliveries on several threads.
  if (previous == 0 || startNs <= previous) return;
  const int64_t gap = startNs - previous;
  int64_t longest = traffic->longestGapNs.load(std::memory_order_relaxed);
  // Raises the maximum without a lock: a failed exchange reloads longest, and the loop ends once
  // another thread has stored a gap at least as long. Starts at 1000000 and 41000000 ns give a gap
  // of 40000000 ns, written as 40000 microseconds.
  while (gap > longest &&
         !traffic->longestGapNs.compare_exchange_weak(longest, gap, std::memory_order_relaxed)) {
  }
}

}  // namespace trace
