// Every vendor call of every export's main path fails in turn: the export returns its failure
// code (or, for a call it passes over, success), leaves nothing open that the host cannot close
// and no watch-list entry behind, and the next fault-free run succeeds.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "export_paths.h"

namespace {

using nvrtest::ExportPath;
using nvrtest::PathEnvironment;
using nvrtest::PathState;

constexpr uint32_t kInjectedError = SIM_ERROR_NETWORK;

// The failable vendor operations that this thread called from journal index `from` on; numbered
// configuration commands as "<operation>:<command>".
std::vector<std::string> OwnCalls(int32_t from) {
  std::vector<std::string> names;
  const int32_t size = sim_journal_size();
  for (int32_t index = from; index < size; ++index) {
    if (sim_journal_by_this_thread(index) != 1) continue;
    const simclient::Call call = simclient::Entry(index);
    if (call.name == "NET_DVR_GetLastError") continue;
    const std::string& command = call.Arg("command");
    names.push_back(command.empty() ? call.name : call.name + ":" + command);
  }
  return names;
}

// Whether `call` is in `operations`, by its full name or its operation alone.
bool Listed(const std::set<std::string>& operations, const std::string& call) {
  return operations.count(call) != 0 || operations.count(call.substr(0, call.find(':'))) != 0;
}

// Whether a call of this thread from journal index `from` on named handle -1, as one does that
// goes on with what a refused open returned.
bool UsedAFailedHandle(int32_t from) {
  const int32_t size = sim_journal_size();
  for (int32_t index = from; index < size; ++index) {
    if (sim_journal_by_this_thread(index) == 1 && simclient::Entry(index).Arg("handle") == "-1") return true;
  }
  return false;
}

// Runs the path fault-free; returns the vendor operations it called, in order.
std::vector<std::string> LearnCalls(const ExportPath& path, PathState& state) {
  path.setup(state);
  const int32_t mark = sim_journal_size();
  const int64_t counted = sim_call_count();
  const int64_t result = path.run(state);
  std::vector<std::string> calls = OwnCalls(mark);
  EXPECT_EQ(static_cast<int64_t>(calls.size()), sim_call_count() - counted);
  EXPECT_GE(result, 0) << "the fault-free run failed";
  path.settle(state, result);
  return calls;
}

int SweepOne(const ExportPath& path) {
  SCOPED_TRACE(path.name);
  PathEnvironment environment;
  PathState& state = environment.State();
  nvrtest::VendorHoldings baseline = nvrtest::Holdings();
  const std::vector<std::string> calls = LearnCalls(path, state);
  EXPECT_EQ(nvrtest::Holdings(), baseline);
  for (size_t n = 1; n <= calls.size(); ++n) {
    const std::string& failing = calls[n - 1];
    SCOPED_TRACE("vendor call " + std::to_string(n) + ": " + failing);
    path.setup(state);
    const int32_t mark = sim_journal_size();
    sim_fail_nth_call(static_cast<int32_t>(n), kInjectedError);
    const int64_t result = path.run(state);
    sim_fail_nth_call(0, 0);
    EXPECT_FALSE(UsedAFailedHandle(mark)) << "a refused open's -1 reached the vendor as a handle";
    if (Listed(path.tolerated, failing)) {
      EXPECT_GE(result, 0);
    } else {
      EXPECT_EQ(result, path.failure);
    }
    if (Listed(path.releases, failing)) {
      // The vendor keeps what it refused to release; the settling must not add to it.
      path.settle(state, result);
      baseline = nvrtest::Holdings();
      path.setup(state);
      path.settle(state, path.run(state));
      EXPECT_EQ(nvrtest::Holdings(), baseline);
      continue;
    }
    nvrtest::ExpectCleanAfterFault(path, state, result, baseline);
  }
  return static_cast<int>(calls.size());
}

TEST(VendorFaultSweep, EveryVendorCallOfEveryExportFailsInTurn) {
  int exports = 0;
  int calls = 0;
  for (const ExportPath& path : nvrtest::ExportPaths()) {
    const int made = SweepOne(path);
    calls += made;
    if (made > 0) ++exports;
  }
  std::printf("%d exports, %d vendor calls failed in turn\n", exports, calls);
}

}  // namespace
