// The plug-in's side of every vendor function: an inline function of the vendor's name in
// namespace vendor that calls the import and, when the trace records vendor calls, writes the
// call's arguments, result, duration and, on failure, the vendor's error number. Off, it costs one
// relaxed load.
//
//   NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_MakeKeyFrame, (LONG loginId, LONG channel), (loginId, channel))
//
// declares the import vendor::imported::NET_DVR_MakeKeyFrame (C linkage: the vendor's plain name)
// and defines vendor::NET_DVR_MakeKeyFrame. The outcome names how the vendor reports a failure.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "core/trace_call.h"

namespace vendor {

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

#define NVR_VENDOR_FUNCTION(Result, outcome, name, parameters, arguments)                               \
  namespace imported {                                                                                \
  extern "C" Result name parameters;                                                                  \
  }                                                                                                   \
  inline Result name parameters {                                                                     \
    if (!trace::On(trace::Level::kVendor)) return imported::name arguments;                           \
    return TracedCall(Outcome::outcome, #name, #arguments, std::forward_as_tuple arguments,            \
                      [&] { return imported::name arguments; });                                      \
  }
