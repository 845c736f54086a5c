// Channel names, the device clock, and network time with the device's time zone.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <memory>
#include <string_view>

#include "config/vendor_config_io.h"
#include "core/device_info.h"
#include "core/export_guard.h"
#include "core/host_values.h"
#include "core/platform.h"
#include "core/plugin_context.h"
#include "core/session.h"
#include "core/text.h"
#include "nvr_adapter.h"
#include "vendor/vendor_device_config.h"

namespace config {

namespace {

// The C library counts years from 1900, so 2024 is stored as 124. It is subtracted when the clock
// is read and added back when it is set.
constexpr int kCalendarYearBase = 1900;

// ---- channel names ----------------------------------------------------------------------------

std::unique_ptr<vendor::PictureConfigV40> NewPictureConfig() {
  auto picture = std::make_unique<vendor::PictureConfigV40>();
  picture->size = sizeof(vendor::PictureConfigV40);
  return picture;
}

// The record is zeroed first, so that a failed read leaves an empty name.
bool ReadChannelName(int32_t loginId, int32_t channelIndex, vendor::PictureConfigV40* picture) {
  std::memset(picture, 0, sizeof *picture);
  // The memset has just erased the size, so it is set again before each read. GetAllChannelNames
  // relies on this, as it uses one record for all its channels.
  picture->size = sizeof *picture;
  return ReadConfig(loginId, vendor::kGetPictureConfigV40, core::MapChannel(loginId, channelIndex), picture);
}

// The entry keeps the host's channel index, not the device's channel number that the name was read
// with.
void WriteNameEntry(int64_t channelIndex, const vendor::PictureConfigV40& picture, ChannelNameEntry* entry) {
  entry->channelIndex = channelIndex;
  core::CopyField(entry->name, sizeof entry->name, picture.channelName, sizeof picture.channelName);
}

// The index is checked at its full 64 bits before it is narrowed. Unlike the read of all channels,
// a refused read is an error here, and the count is 1 even when the name is empty.
int64_t GetOneChannelName(int32_t loginId, int64_t channelIndex, ChannelNameRecord* record) {
  if (!core::IsChannelIndex(channelIndex)) return NVR_FAILED;
  const auto picture = NewPictureConfig();
  if (!ReadChannelName(loginId, static_cast<int32_t>(channelIndex), picture.get())) return NVR_FAILED;
  WriteNameEntry(channelIndex, *picture, &record->entries[0]);
  record->count = 1;
  return 0;
}

// Each channel is stored at its own index, and the count tells how many names are not empty. With
// names "A", "" and "C" the entries 0 to 2 are written and the count is 2, so the count is not the
// position of the last entry.
int64_t GetAllChannelNames(int32_t loginId, ChannelNameRecord* record) {
  // Cleared before the checks, so that a login that isn't found or has no channels leaves a count
  // of 0.
  record->count = 0;
  const auto device = core::FindDevice(loginId);
  if (!device) return NVR_FAILED;
  const uint64_t total = device->analogChannelCount + device->ipChannelCount;
  if (total == 0) return NVR_FAILED;
  // The host gives room for every channel of the device, past the one entry its type declares.
  ChannelNameEntry* entries = record->entries;
  const auto picture = NewPictureConfig();
  for (uint64_t index = 0; index < total; ++index) {
    // The result is deliberately not tested: one channel that can't be read gets an empty name and
    // the loop goes on to the next.
    ReadChannelName(loginId, static_cast<int32_t>(index), picture.get());
    WriteNameEntry(static_cast<int64_t>(index), *picture, &entries[index]);
    if (entries[index].name[0] != '\0') ++record->count;
  }
  return 0;
}

// Stored cut, a longer name would be another name, its last character perhaps split in two; the
// name is measured no further than one byte past the field.
bool FitsChannelName(const char* name) {
  // The length is in bytes, not characters. A name that fills the field exactly is accepted, and
  // one byte more is refused.
  return strnlen(name, vendor::kChannelNameWidth + 1) <= vendor::kChannelNameWidth;
}

// Reads the channel's picture settings, changes the name and writes the whole record back, so the
// other settings survive.
int64_t SetChannelName(int32_t loginId, int32_t channelIndex, const char* name) {
  if (!FitsChannelName(name)) return NVR_FAILED;
  auto picture = std::make_unique<vendor::PictureConfigV30>();
  picture->size = sizeof(vendor::PictureConfigV30);
  const int32_t channel = core::MapChannel(loginId, channelIndex);
  // Without a successful read there is nothing to write back: sending the fresh record would
  // replace the channel's other picture settings with zeros.
  if (!ReadConfig(loginId, vendor::kGetPictureConfig, channel, picture.get())) return NVR_FAILED;
  core::CopyField(picture->channelName, sizeof picture->channelName, name, vendor::kChannelNameWidth);
  return WriteConfig(loginId, vendor::kSetPictureConfig, channel, picture.get()) ? 0 : NVR_FAILED;
}

// ---- device clock -----------------------------------------------------------------------------

int64_t GetDeviceTime(int32_t loginId, int64_t* time) {
  // Unlike the larger records, this one has no size to fill in and is only zeroed.
  vendor::Time clock{};
  if (!ReadConfig(loginId, vendor::kGetTimeConfig, 0, &clock)) return NVR_ERR_GET_DEVICE_TIME;
  // A field no calendar field can hold is no time at all (and would overflow below).
  for (vendor::DWORD field : {clock.year, clock.month, clock.day, clock.hour, clock.minute, clock.second}) {
    // The vendor's fields are unsigned 32-bit numbers, so values above 2147483647 have no place in
    // the int fields of the C calendar.
    if (field > static_cast<vendor::DWORD>(std::numeric_limits<int>::max())) return NVR_ERR_GET_DEVICE_TIME;
  }
  std::tm calendar{};
  // Years and months need shifting, as the C calendar starts months at 0: 5 March 2024 becomes
  // year 124, month 2, day 5.
  calendar.tm_year = static_cast<int>(clock.year) - kCalendarYearBase;
  calendar.tm_mon = static_cast<int>(clock.month) - 1;
  calendar.tm_mday = static_cast<int>(clock.day);
  calendar.tm_hour = static_cast<int>(clock.hour);
  calendar.tm_min = static_cast<int>(clock.minute);
  calendar.tm_sec = static_cast<int>(clock.second);
  calendar.tm_isdst = 0;  // the device's calendar is read as standard time
  const int64_t seconds = platform::EpochFromLocalTime(calendar);
  // The conversion reports failure as -1, so the one real moment with that value, a second before
  // the epoch, is refused as well. The caller's time is written only after this test.
  if (seconds == -1) return NVR_ERR_GET_DEVICE_TIME;
  *time = seconds;
  return 0;
}

// The reverse of GetDeviceTime: the epoch time is split into local calendar fields, and year 124
// and month 2 go out as 2024 and 3.
int64_t SetDeviceTime(int32_t loginId, int64_t time) {
  std::tm calendar{};
  // A time that can't be expressed as a calendar date ends here, before anything is sent to the
  // device.
  if (!platform::LocalTimeFromEpoch(time, &calendar)) return NVR_ERR_SET_DEVICE_TIME;
  // Widened first: the C library's years reach the top of int, and the base added would overflow.
  vendor::Time clock{static_cast<vendor::DWORD>(int64_t{calendar.tm_year} + kCalendarYearBase),
                     static_cast<vendor::DWORD>(calendar.tm_mon + 1),
                     static_cast<vendor::DWORD>(calendar.tm_mday),
                     static_cast<vendor::DWORD>(calendar.tm_hour),
                     static_cast<vendor::DWORD>(calendar.tm_min),
                     static_cast<vendor::DWORD>(calendar.tm_sec)};
  return WriteConfig(loginId, vendor::kSetTimeConfig, 0, &clock) ? 0 : NVR_ERR_SET_DEVICE_TIME;
}

// ---- network time and time zone ---------------------------------------------------------------

struct UtcOffset {
  // Signed bytes hold all the offsets in use, from -12 to 13 hours, and also the -24 and -100 of
  // kNoTimeZone.
  int8_t hour;
  // Three and a half hours behind is therefore {-3, -30}, and the lookup must be given both
  // numbers with their signs.
  int8_t minute;  // carries the sign of the hour
};

// The host's time zone index is the position in this table.
constexpr UtcOffset kTimeZones[] = {
    {0, 0},   {1, 0},   {2, 0},   {3, 0},   {3, 30},   {4, 0},   {4, 30},  {5, 0},   {5, 30},
    {5, 45},  {6, 0},   {6, 30},  {7, 0},   {8, 0},    {9, 0},   {9, 30},  {10, 0},  {11, 0},
    {12, 0},  {13, 0},  {-1, 0},  {-2, 0},  {-3, 0},   {-3, -30}, {-4, 0}, {-5, 0},  {-6, 0},
    {-7, 0},  {-8, 0},  {-9, 0},  {-10, 0}, {-11, 0},  {-12, 0}};
// The order is part of the agreement with the host: {5, 30} is index 8 and {-3, -30} is index 23.
// This check catches an added or lost row, but not two rows that have changed places.
static_assert(std::size(kTimeZones) == 33);

// Sent for an index outside the table: an offset that names no time zone.
constexpr UtcOffset kNoTimeZone{-24, -100};

// These limits are the lowest and highest hours in the table and have to follow it if a row beyond
// them is added.
constexpr int kLowestHour = -12;
constexpr int kHighestHour = 13;

// Looks for an exact match of both numbers. 5 and 30 give 8; 5 and 15 are within the limits but in
// no row, so they give -1 without a message; hour 14 prints the message and gives -1.
int64_t TimeZoneIndex(int hour, int minute) {
  if (hour < kLowestHour || hour > kHighestHour) {
    char line[64];
    std::snprintf(line, sizeof line, "Invalid input: hour=%d, minute=%d", hour, minute);
    platform::PrintLine(line);
    return -1;
  }
  for (size_t index = 0; index < std::size(kTimeZones); ++index)
    if (kTimeZones[index].hour == hour && kTimeZones[index].minute == minute) return static_cast<int64_t>(index);
  return -1;
}

// The way back from TimeZoneIndex. The -1 it returns for an unlisted offset is outside the table
// too, and so becomes kNoTimeZone.
UtcOffset OffsetOfTimeZone(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= std::size(kTimeZones)) return kNoTimeZone;
  return kTimeZones[index];
}

// Tests ASCII digits only, independent of the locale, and can be given a negative char, which
// std::isdigit can't.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Four groups of one to three decimal digits, each at most 255, joined by single dots.
bool IsDottedIPv4(std::string_view text) {
  // Four groups of three digits and three dots make 15 characters.
  constexpr size_t kLongest = 15;
  constexpr int kGroups = 4;
  constexpr int kMaxGroupValue = 255;
  if (text.size() > kLongest) return false;
  size_t position = 0;
  // The loop has no condition of its own: each pass either returns or consumes a dot, and the
  // fourth group always returns.
  for (int group = 1;; ++group) {
    size_t digits = 0;
    int value = 0;
    // Up to four digits are taken, one more than allowed, so that the test below can see the
    // excess. In "1234.1.1.1" the first group has 4 digits and fails, and the value can't grow
    // beyond 9999.
    while (position < text.size() && IsDigit(text[position]) && digits <= 3) {
      value = value * 10 + (text[position++] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > kMaxGroupValue) return false;
    // The text may end only after the fourth group, so "10.0.0" is refused here, and "1.2.3.4." by
    // the next line.
    if (position == text.size()) return group == kGroups;
    if (text[position++] != '.' || group == kGroups) return false;
  }
}

// Fills either the address or the domain and leaves the other field as it was, so the reader must
// look at serverKind first. An empty server name is no address and is reported as a domain.
void WriteServer(const vendor::NtpConfig& ntp, TimeZoneRecord* record) {
  // The length is limited to the field, as a name that fills it may have no terminator.
  const std::string_view server(ntp.server, strnlen(ntp.server, sizeof ntp.server));
  if (IsDottedIPv4(server)) {
    record->serverKind = 0;
    core::CopyTerminated(record->serverAddress, sizeof record->serverAddress, server.data(), server.size());
  } else {
    record->serverKind = 1;
    core::CopyTerminated(record->serverDomain, sizeof record->serverDomain, server.data(), server.size());
  }
}

int64_t GetTimeZone(int32_t loginId, TimeZoneRecord* record) {
  vendor::NtpConfig ntp{};
  if (!ReadConfig(loginId, vendor::kGetNtpConfig, 0, &ntp)) return NVR_FAILED;
  record->ntpEnabled = ntp.enabled != 0 ? 1 : 0;
  record->serverPort = ntp.port;
  WriteServer(ntp, record);
  record->updateInterval = ntp.interval;
  // An offset the table lacks is reported as index -1, while the call as a whole still succeeds.
  record->timeZoneIndex = TimeZoneIndex(ntp.hourDifference, ntp.minuteDifference);
  return 0;
}

int64_t SetTimeZone(int32_t loginId, const TimeZoneRecord& record) {
  vendor::NtpConfig ntp{};
  // Settings the host does not carry are kept from the device when it lets them be read.
  if (!ReadConfig(loginId, vendor::kGetNtpConfig, 0, &ntp)) ntp = vendor::NtpConfig{};
  ntp.enabled = record.ntpEnabled;
  // Only the low 16 bits are kept, here and for the interval, so the host must stay within 0 to
  // 65535: 65659 would be sent as 123.
  ntp.port = static_cast<uint16_t>(record.serverPort);
  // Matches WriteServer: 0 selects the address, and any other value in the low 32 bits selects the
  // domain.
  if (core::Low32(static_cast<int64_t>(record.serverKind)) == 0) {
    core::CopyTerminated(ntp.server, sizeof ntp.server, record.serverAddress, sizeof record.serverAddress);
  } else {
    core::CopyTerminated(ntp.server, sizeof ntp.server, record.serverDomain, sizeof record.serverDomain);
  }
  const UtcOffset offset = OffsetOfTimeZone(static_cast<int32_t>(core::Low32(record.timeZoneIndex)));
  ntp.hourDifference = offset.hour;
  ntp.minuteDifference = offset.minute;
  ntp.interval = static_cast<uint16_t>(record.updateInterval);
  return WriteConfig(loginId, vendor::kSetNtpConfig, 0, &ntp) ? 0 : NVR_FAILED;
}

}  // namespace

}  // namespace config

extern "C" {

NVR_API int64_t SDK_GetChannelName(int64_t loginId, int64_t channelIndex, ChannelNameRecord* record) {
  const auto call = core::Export(__func__, "loginId, channelIndex, record", loginId, channelIndex, record);
  return core::Guarded(call, NVR_FAILED, [&]() -> int64_t {
    if (record == nullptr || !core::FitsVendorInt(loginId)) return NVR_FAILED;
    const auto vendorLoginId = static_cast<int32_t>(loginId);
    // A negative index asks for all channels, and the record must then have room for them all.
    if (channelIndex < 0) return config::GetAllChannelNames(vendorLoginId, record);
    return config::GetOneChannelName(vendorLoginId, channelIndex, record);
  });
}

NVR_API int64_t SDK_SetChannelName(int64_t loginId, int32_t channelIndex, const char* name) {
  const auto call = core::Export(__func__, "loginId, channelIndex, name",
                                 loginId, channelIndex, trace::Text{name, vendor::kChannelNameWidth + 1});
  return core::Guarded(call, NVR_FAILED, [&]() -> int64_t {
    // The name is checked for null here because FitsChannelName measures it without a check of its
    // own. A negative index is refused, as there is no naming of all channels at once.
    if (name == nullptr || channelIndex < 0 || !core::FitsVendorInt(loginId)) return NVR_FAILED;
    return config::SetChannelName(static_cast<int32_t>(loginId), channelIndex, name);
  });
}

NVR_API int64_t SDK_GetDeviceTime(int64_t loginId, int64_t* time) {
  const auto call = core::Export(__func__, "loginId, time", loginId, time);
  // The clock calls have their own error codes, so the guard is given the same one as the checks
  // and GetDeviceTime use.
  return core::Guarded(call, NVR_ERR_GET_DEVICE_TIME, [&]() -> int64_t {
    if (time == nullptr || !core::FitsVendorInt(loginId)) return NVR_ERR_GET_DEVICE_TIME;
    return config::GetDeviceTime(static_cast<int32_t>(loginId), time);
  });
}

NVR_API int64_t SDK_SetDeviceTime(int64_t loginId, int64_t time) {
  const auto call = core::Export(__func__, "loginId, time", loginId, time);
  return core::Guarded(call, NVR_ERR_SET_DEVICE_TIME, [&]() -> int64_t {
    if (!core::FitsVendorInt(loginId)) return NVR_ERR_SET_DEVICE_TIME;
    return config::SetDeviceTime(static_cast<int32_t>(loginId), time);
  });
}

NVR_API int64_t SDK_GetTimeZone(int64_t loginId, TimeZoneRecord* record) {
  const auto call = core::Export(__func__, "loginId, record", loginId, record);
  return core::Guarded(call, NVR_FAILED, [&]() -> int64_t {
    if (record == nullptr || !core::FitsVendorInt(loginId)) return NVR_FAILED;
    return config::GetTimeZone(static_cast<int32_t>(loginId), record);
  });
}

NVR_API int64_t SDK_SetTimeZone(int64_t loginId, const TimeZoneRecord* record) {
  const auto call = core::Export(__func__, "loginId, record", loginId, record);
  return core::Guarded(call, NVR_FAILED, [&]() -> int64_t {
    if (record == nullptr || !core::FitsVendorInt(loginId)) return NVR_FAILED;
    // SetTimeZone takes a reference, so the null check above has to come before the record is
    // dereferenced.
    return config::SetTimeZone(static_cast<int32_t>(loginId), *record);
  });
}

}  // extern "C"
