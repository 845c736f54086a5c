// Demo step: the device's information card and attached cameras, its channel names (one renamed
// and all read back), and its clock and time zone (set and read back).
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "demo.h"
#include "device_records.h"
#include "steps.h"

namespace host {

namespace {

constexpr int32_t kRenamedIndex = 0;
constexpr const char* kNewName = "Front door";
// Passed in place of a channel index to read every name with one call; the rename further down
// uses a real index.
constexpr int64_t kAllChannels = -1;
constexpr int64_t kDemoTimeZone = 14;  // UTC+9:00

// The array reference lets the compiler supply N, so the field's declared size goes along with it.
// A plain pointer does not compile here.
template <size_t N>
std::string Text(const char (&field)[N]) {
  return Printable(field, N);
}

// True means the call did not return 0, and the reason has already been printed, so callers just
// leave. It does not fit calls that return a handle, where a positive result is a success.
bool Failed(const char* call, int64_t result) {
  if (result == 0) return false;
  DemoPrint("  %s failed: %lld\n", call, static_cast<long long>(result));
  return true;
}

// ---- information card -------------------------------------------------------------------------

void CardRow(const char* label, const std::string& value) { DemoPrint("  | %-13s %-40s |\n", label, value.c_str()); }

// The 56 dashes match the inside of a CardRow line: a space, 13 for the label, a space, 40 for the
// value and a space. A longer value is not cut; it pushes the right border out.
void CardRule() { DemoPrint("  +%s+\n", std::string(56, '-').c_str()); }

void PrintCard(const DeviceInfoExRecord& info) {
  CardRule();
  CardRow("model", Text(info.deviceTypeName) + " (" + Text(info.deviceClass) + ")");
  CardRow("serial", Text(info.serialNumber));
  CardRow("firmware", "version number " + Text(info.softwareVersion));
  CardRow("extra", Text(info.extraText));
  CardRow("IP address", Text(info.ipAddress) + " / " + Text(info.subnetMask));
  CardRow("gateway", Text(info.gateway));
  CardRow("MAC", Text(info.macAddress));
  CardRow("HTTP port", std::to_string(info.httpPort));
  CardRow("alarms", std::to_string(info.alarmInputCount) + " inputs, " + std::to_string(info.alarmOutputCount) +
                        " outputs");
  CardRow("IP channels", std::to_string(info.channelCount) + " enabled from the first");
  CardRule();
}

bool ShowCameras(const DemoSession& session) {
  std::vector<RemoteDeviceEntry> cameras(NVR_REMOTE_DEVICE_MAX);
  // The call is given no buffer length, so the vector has the full NVR_REMOTE_DEVICE_MAX entries
  // before it starts.
  if (Failed("SDK_SVR_GetRemoteDeviceInfo", session.api.SVR_GetRemoteDeviceInfo(session.loginId, 0, cameras.data())))
    return false;
  // Counting stops at the first entry whose valid is not 1, so flags 1, 1, 0 give 2. The size test
  // comes first, which keeps a completely filled list from being read past its end.
  size_t count = 0;
  while (count < cameras.size() && cameras[count].valid == 1) ++count;
  DemoPrint("  %zu attached IP camera(s); their passwords reached the host and are not shown\n", count);
  DemoPrint("  %-3s %-16s %6s  %s\n", "#", "address", "port", "user");
  for (size_t i = 0; i < count; ++i)
    DemoPrint("  %-3zu %-16s %6" PRIu32 "  %s\n", i + 1, Text(cameras[i].address).c_str(), cameras[i].port,
                Text(cameras[i].user).c_str());
  // Runs over every entry, not just the counted ones, and by reference, so that the vector's own
  // bytes are wiped before its memory is released.
  for (RemoteDeviceEntry& camera : cameras) WipeBytes(camera.password, sizeof camera.password);
  return true;
}

bool ShowDeviceInfo(const DemoSession& session) {
  PrintHeading("Device information");
  DeviceInfoExRecord info{};
  if (Failed("SDK_GetDevInfoEx", session.api.GetDevInfoEx(session.loginId, &info))) return false;
  PrintCard(info);
  return ShowCameras(session);
}

// ---- channel names ----------------------------------------------------------------------------

bool ReadAllNames(const DemoSession& session, ChannelNames* names) {
  // The names go straight into the caller's ChannelNames, which must already be sized for the
  // device's channels.
  if (Failed("SDK_GetChannelName", session.api.GetChannelName(session.loginId, kAllChannels, names->Record())))
    return false;
  DemoPrint("  %llu of %zu channels named\n", static_cast<unsigned long long>(names->Record()->count),
              names->Channels());
  for (size_t i = 0; i < names->Channels(); ++i) {
    const ChannelNameEntry& entry = names->Entry(i);
    // Two names share a line, and the last one ends its line even in the left column. With 3
    // channels, index 0 leaves the line open, 1 ends it, and 2 ends it because 2 + 1 equals the
    // count.
    const bool lineEnds = i % 2 == 1 || i + 1 == names->Channels();
    // Both formats take the same two arguments. Only the left column pads the name, to 32
    // characters, so that the right column lines up.
    DemoPrint(lineEnds ? "  %3lld %s\n" : "  %3lld %-32s   ", static_cast<long long>(entry.channelIndex),
                Text(entry.name).c_str());
  }
  return true;
}

bool ShowChannelNames(const DemoSession& session) {
  PrintHeading("Channel names");
  const size_t channels = session.device.analogChannelCount + session.device.ipChannelCount;
  // Everything below reads entry kRenamedIndex, which needs at least one channel.
  if (channels == 0) {
    DemoPrint("  the device has no channels\n");
    return true;
  }
  ChannelNames before(channels);
  if (!ReadAllNames(session, &before)) return false;
  // Copied before the rename, as this is what gets written back at the end. strnlen bounds the
  // copy because a name that fills its field has no terminator.
  const std::string oldName(before.Entry(kRenamedIndex).name,
                            strnlen(before.Entry(kRenamedIndex).name, NVR_CHANNEL_NAME_LEN));
  DemoPrint("\n  rename channel %lld to \"%s\"\n", static_cast<long long>(kRenamedIndex), kNewName);
  if (Failed("SDK_SetChannelName", session.api.SetChannelName(session.loginId, kRenamedIndex, kNewName))) return false;
  ChannelNames after(channels);
  // A failed read is kept in a flag instead of returning at once, so the old name is still
  // restored below.
  const bool read = ReadAllNames(session, &after);
  const bool renamed = read && std::strncmp(after.Entry(kRenamedIndex).name, kNewName, NVR_CHANNEL_NAME_LEN) == 0;
  DemoPrint("  channel %lld now reads \"%s\": %s\n", static_cast<long long>(kRenamedIndex),
              read ? Text(after.Entry(kRenamedIndex).name).c_str() : "?", renamed ? "ok" : "WRONG");
  // Runs whether or not the new name was read back correctly; the step passes only if both the
  // rename and the restore worked.
  const bool restored = session.api.SetChannelName(session.loginId, kRenamedIndex, oldName.c_str()) == 0;
  DemoPrint("  old name restored: %s\n", restored ? "yes" : "no");
  return renamed && restored;
}

// ---- clock and time zone ----------------------------------------------------------------------

std::string LocalText(int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  const std::tm* local = std::localtime(&time);
  // localtime returns null for a time it cannot express as a calendar date, and strftime must not
  // be given that.
  if (local == nullptr) return "(not representable)";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
  return text;
}

// Reads the clock, sets it to this computer's time and reads it again. The result only tells
// whether the three calls succeeded: the two times are printed, not compared, and the earlier
// clock value is not written back.
bool ShowClock(const DemoSession& session) {
  int64_t deviceTime = 0;
  if (Failed("SDK_GetDeviceTime", session.api.GetDeviceTime(session.loginId, &deviceTime))) return false;
  DemoPrint("  device clock        %s (local time of this computer)\n", LocalText(deviceTime).c_str());
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  DemoPrint("  set it to now       %s\n", LocalText(now).c_str());
  if (Failed("SDK_SetDeviceTime", session.api.SetDeviceTime(session.loginId, now))) return false;
  if (Failed("SDK_GetDeviceTime", session.api.GetDeviceTime(session.loginId, &deviceTime))) return false;
  DemoPrint("  device clock        %s (read as standard time)\n", LocalText(deviceTime).c_str());
  return true;
}

// An empty offset text means the index has no known offset, so the bare number is shown with a
// note.
std::string ZoneText(int64_t index) {
  const std::string offset = TimeZoneOffset(index);
  if (offset.empty()) return std::to_string(index) + " (an offset without index)";
  return std::to_string(index) + " (UTC" + offset + ")";
}

void PrintTimeZone(const TimeZoneRecord& zone) {
  // serverKind decides which of the two server fields is meant: 0 selects the address, any other
  // value the domain name.
  const std::string server = zone.serverKind == 0 ? Text(zone.serverAddress) : Text(zone.serverDomain);
  DemoPrint("  network time        %s, server %s (%s) port %llu, every %llu min\n", zone.ntpEnabled ? "on" : "off",
              server.c_str(), zone.serverKind == 0 ? "IPv4 address" : "domain name",
              static_cast<unsigned long long>(zone.serverPort), static_cast<unsigned long long>(zone.updateInterval));
  DemoPrint("  time zone           %s\n", ZoneText(zone.timeZoneIndex).c_str());
}

bool ShowTimeZone(const DemoSession& session) {
  TimeZoneRecord zone{};
  if (Failed("SDK_GetTimeZone", session.api.GetTimeZone(session.loginId, &zone))) return false;
  PrintTimeZone(zone);
  // A copy of the whole record, so the network time settings go back as they were read and only
  // the zone index differs. The original stays in zone for the restore.
  TimeZoneRecord changed = zone;
  changed.timeZoneIndex = kDemoTimeZone;
  DemoPrint("  set time zone       %s\n", ZoneText(kDemoTimeZone).c_str());
  if (Failed("SDK_SetTimeZone", session.api.SetTimeZone(session.loginId, &changed))) return false;
  TimeZoneRecord readBack{};
  if (Failed("SDK_GetTimeZone", session.api.GetTimeZone(session.loginId, &readBack))) return false;
  PrintTimeZone(readBack);
  const bool restored = session.api.SetTimeZone(session.loginId, &zone) == 0;
  DemoPrint("  old time zone restored: %s\n", restored ? "yes" : "no");
  // Judged by what the device reported after the change, not by the set call's result alone.
  return readBack.timeZoneIndex == kDemoTimeZone && restored;
}

bool ShowTime(const DemoSession& session) {
  PrintHeading("Device time and time zone");
  // The clock result is stored first and tested last, so the time zone part runs even when the
  // clock part failed.
  const bool clock = ShowClock(session);
  return ShowTimeZone(session) && clock;
}

}  // namespace

// Runs the three parts in turn and passes only if all of them do. A plug-in lacking one of the
// functions skips the whole step and still counts as passed.
bool DemoDeviceSettings(DemoSession& session) {
  const HostApi& api = session.api;
  // The helpers above call these pointers without testing them, so all eight are checked here
  // before the first one is used.
  if (api.GetDevInfoEx == nullptr || api.SVR_GetRemoteDeviceInfo == nullptr || api.GetChannelName == nullptr ||
      api.SetChannelName == nullptr || api.GetDeviceTime == nullptr || api.SetDeviceTime == nullptr ||
      api.GetTimeZone == nullptr || api.SetTimeZone == nullptr) {
    PrintHeading("Device settings");
    DemoPrint("  (the plug-in does not export the device settings yet)\n");
    return true;
  }
  bool ok = ShowDeviceInfo(session);
  // The call stands left of && so that it is made even when ok is already false; the other order
  // would skip it.
  ok = ShowChannelNames(session) && ok;
  return ShowTime(session) && ok;
}

}  // namespace host
