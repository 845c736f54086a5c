// The plug-in's trace: JSON Lines records of what it did, for the integrator who has to find out
// why a site misbehaves. Switched on at SDK_Init by NVR_ADAPTER_TRACE or nvr_adapter.ini (see
// trace_settings.h); off, every check costs one relaxed load and nothing else runs.
//
// Each record is one line: its sequence number, its UTC time to the microsecond, the thread and
// its type. Records are made on the thread the event happened on and written by the trace's own
// writer thread, which takes them from a bounded queue: a record that does not fit is dropped and
// counted, never waited for. The file is capped and, once full, moved to `<path>.1` (replacing an
// older one) and begun anew. No secret is ever put in a record.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/trace_json.h"
#include "core/trace_settings.h"

namespace trace {

namespace detail {
extern std::atomic<int> g_level;
}  // namespace detail

// True when the trace records events of `level`.
inline bool On(Level level) {
  return detail::g_level.load(std::memory_order_relaxed) >= static_cast<int>(level);
}

// Reads the settings and, when a trace is asked for, opens its file and starts the writer. Does
// nothing when the trace already runs. Returns an error text, once per path, when the file
// cannot be opened; the plug-in then runs untraced.
std::string Start();
// Stops recording, writes what is queued, closes the file and ends the writer.
void Stop();

// One record under construction: the common fields are written when it is made.
class Record {
 public:
  Record(std::string_view type, std::string_view name);
  Record(const Record&) = delete;  // its JsonWriter points into its own text
  Record& operator=(const Record&) = delete;
  JsonWriter& Json() { return json_; }
  // Ends the record and hands it to the writer; never blocks, never throws.
  void Emit() noexcept;

 private:
  std::string text_;
  JsonWriter json_;
};

// The platform's steady clock, for the templates below.
int64_t SteadyNanoseconds();

// Microseconds between two steady-clock readings, for durations.
inline int64_t Microseconds(int64_t startNs, int64_t endNs) { return (endNs - startNs) / 1000; }

// ---- traffic of streams, playbacks, downloads, upgrades and workers -----------------------------

enum class Flow : int { kLive, kPlayback, kDownload, kUpgrade, kWorker };

// Counters of one flow, summed by its data path and written out once a second by the writer as
// the blocks, bytes, longest gap between blocks and host time of that second. Counting takes no
// lock and allocates nothing.
struct Traffic;

// Begins and ends the counters of a flow, named by its key (its handle or ID); nothing happens
// unless the trace is at level all. A flow whose counters cannot be had (all in use) is not
// counted.
void OpenTraffic(Flow flow, int64_t key);
void CloseTraffic(Flow flow, int64_t key);
// The counters of an open flow, or null.
Traffic* FindTraffic(Flow flow, int64_t key);
// One block of `bytes` that reached the host between the steady-clock readings startNs and endNs.
void CountBlock(Traffic* traffic, uint64_t bytes, int64_t startNs, int64_t endNs);

// Runs deliver(), the host call of one block of a flow, counted when the trace is at level all.
template <class Deliver>
void CountedDelivery(Flow flow, int64_t key, uint64_t bytes, Deliver deliver) {
  if (!On(Level::kAll)) return deliver();
  Traffic* traffic = FindTraffic(flow, key);
  const int64_t startNs = SteadyNanoseconds();
  deliver();
  if (traffic != nullptr) CountBlock(traffic, bytes, startNs, SteadyNanoseconds());
}

// A pass of the worker that polls `polls` that found `entries` to poll; counted at level all and
// written once a second for the seconds with such passes.
void CountWorkerPass(Flow polls, uint64_t entries);

}  // namespace trace
