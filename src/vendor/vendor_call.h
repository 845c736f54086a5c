// The plug-in's side of every vendor function: an inline function of the vendor's name in
// namespace vendor that calls the import and, when the trace records vendor calls, writes the
// call's arguments, result, duration and, on failure, the vendor's error number. Off, it costs one
// relaxed load.
//
//   NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_MakeKeyFrame, (LONG loginId, LONG channel), (loginId, channel))
//
// declares the import vendor::imported::NET_DVR_MakeKeyFrame (C linkage: the vendor's plain name)
// and defines vendor::NET_DVR_MakeKeyFrame. The outcome names how the vendor reports a failure.
//
// Before start-up and after the clean-up the vendor library is not the plug-in's to use: another
// user of it in the host's process may have started it and hold sessions of its own, which a
// login ID from the host could name. So while the plug-in is not running, every vendor function
// fails without calling the import, and NET_DVR_GetLastError gives kErrorNotRunning. Only the
// shutdown's own calls, which a clean-up makes also without a start-up, are declared with
// NVR_VENDOR_SHUTDOWN_FUNCTION and always reach the import.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "core/trace_call.h"

namespace core {
struct PluginContext;
PluginContext* Context();
}  // namespace core

namespace vendor {

// The error number of a call refused while the plug-in is not running; none of the device's.
constexpr uint32_t kErrorNotRunning = 0xFFFFFFFF;

namespace imported {
extern "C" uint32_t NET_DVR_GetLastError();
}  // namespace imported

enum class Outcome {
  kTruth,   // zero is failure
  kHandle,  // negative is failure
  kValue,   // never a failure
};

template <class Result>
bool Failed(Outcome outcome, Result result) {
  switch (outcome) {
    case Outcome::kTruth: return result == 0;
    case Outcome::kHandle: return result < 0;
    case Outcome::kValue: return false;
  }
  return false;
}

// What a refused call answers: a failure in the vendor's own terms.
template <class Result>
Result Refused(Outcome outcome) {
  switch (outcome) {
    case Outcome::kTruth: return static_cast<Result>(0);
    case Outcome::kHandle: return static_cast<Result>(-1);
    case Outcome::kValue: break;  // NET_DVR_GetLastError alone
  }
  return static_cast<Result>(kErrorNotRunning);
}

inline bool PluginRunning() { return core::Context() != nullptr; }

template <class Call, class... Arguments>
auto TracedCall(Outcome outcome, const char* name, const char* names, const std::tuple<Arguments...>& arguments,
                Call call) {
  std::optional<trace::CallRecord> record;
  std::apply([&](const auto&... values) { trace::BeginCall(record, "vendor", name, names, values...); }, arguments);
  const auto result = call();
  const bool failed = Failed(outcome, result);
  trace::FinishVendorCall(record, static_cast<int64_t>(result), failed, failed ? imported::NET_DVR_GetLastError() : 0);
  return result;
}

}  // namespace vendor

#define NVR_VENDOR_FUNCTION(Result, outcome, name, parameters, arguments) \
  NVR_VENDOR_FUNCTION_WHEN(PluginRunning(), Result, outcome, name, parameters, arguments)
#define NVR_VENDOR_SHUTDOWN_FUNCTION(Result, outcome, name, parameters, arguments) \
  NVR_VENDOR_FUNCTION_WHEN(true, Result, outcome, name, parameters, arguments)

#define NVR_VENDOR_FUNCTION_WHEN(admitted, Result, outcome, name, parameters, arguments)               \
  namespace imported {                                                                                \
  extern "C" Result name parameters;                                                                  \
  }                                                                                                   \
  inline Result name parameters {                                                                     \
    if (!(admitted)) return Refused<Result>(Outcome::outcome);                                        \
    if (!trace::On(trace::Level::kVendor)) return imported::name arguments;                           \
    return TracedCall(Outcome::outcome, #name, #arguments, std::forward_as_tuple arguments,            \
                      [&] { return imported::name arguments; });                                      \
  }
