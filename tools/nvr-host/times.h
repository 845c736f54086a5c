// Times as people type and read them: local calendar times with the zone's offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nvr_adapter.h"

namespace host {

// "YYYY-MM-DD HH:MM[:SS[.fraction]]" or with a T between date and time, in local time, or ISO 8601
// with "Z" or an offset ("+08:00", "+0800", "+08") after it, turned into local time; a date alone
// is its local midnight. Fractions of a second are dropped.
std::optional<HostTime> ParseDateTime(const std::string& text);
// "YYYY-MM-DD".
std::optional<HostTime> ParseDate(const std::string& text);
// "YYYY-MM": the first of the month.
std::optional<HostTime> ParseMonth(const std::string& text);

// Seconds since 1970 of a local calendar time, and back.
int64_t LocalEpoch(const HostTime& time);
HostTime LocalTime(int64_t epoch);
HostTime Now();

// "2024-05-01 08:00:00 +08:00" for people; "2024-05-01T08:00:00+08:00" in JSON.
std::string TimeText(const HostTime& time);
std::string IsoTime(const HostTime& time);
std::string DateText(const HostTime& time);

// "1:05" or "1:02:03".
std::string DurationText(double seconds);

// The CLI11 check for the three forms.
std::string CheckDateTime(const std::string& text);
std::string CheckDate(const std::string& text);
std::string CheckMonth(const std::string& text);

}  // namespace host
