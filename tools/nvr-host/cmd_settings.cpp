// names, rename, time and timezone: channel names, the device clock and its time zone.
#include "commands.h"
#include "device_records.h"
#include "host_platform.h"
#include "steps.h"
#include "times.h"

namespace host {

namespace {

// Passed in place of a channel index, so that a single call fills the record with the names of all
// channels.
constexpr int64_t kAllChannels = -1;

// Shared by the commands of this file. The two option pointers are null until AddTimeOptions and
// AddTimeZoneOptions have run, and RunTime and RunTimeZone dereference them, so the options must
// be registered before a command runs. Their count() tells whether --set was given, whatever value
// is stored.
struct Options {
  int64_t channel = 0;
  std::string name;
  std::string time;
  int64_t timeZone = -1;
  CLI::Option* setTime = nullptr;
  CLI::Option* setTimeZone = nullptr;
} g_options;

void RunNames(Session& session) {
  const auto read = Need(session.api.GetChannelName, "SDK_GetChannelName");
  // The buffer must have room for analog and IP channels together, because the read below asks for
  // all of them at once.
  ChannelNames names(session.device.analogChannelCount + session.device.ipChannelCount);
  if (names.Channels() == 0) Fail(kExitRefused, "the device has no channels");
  Check("SDK_GetChannelName", read(session.loginId, kAllChannels, names.Record()));
  Table table("name", {{"index", "index", Align::kRight}, {"kind", "kind"}, {"name", "name"}});
  const std::vector<ChannelRow> rows = ChannelRows(session.device);
  for (size_t i = 0; i < names.Channels(); ++i) {
    // Names and kinds are matched by position in their lists, not by entry.channelIndex. When the
    // list of rows is shorter, the kind shows as "?".
    const ChannelNameEntry& entry = names.Entry(i);
    table.Add({Number(entry.channelIndex), Text(i < rows.size() ? rows[i].kind : "?"),
               Text(DeviceText(entry.name, sizeof entry.name))});
  }
  table.Print(session.out);
}

void RunRename(Session& session) {
  const auto rename = Need(session.api.SetChannelName, "SDK_SetChannelName");
  const int32_t channel = ChannelArgument(session, g_options.channel);
  const std::string name = Utf8ToDeviceText(g_options.name);
  // The limit counts bytes after the conversion to the device's encoding, not the characters
  // typed, so the test has to follow Utf8ToDeviceText. A name of exactly the limit still passes.
  if (name.size() > NVR_CHANNEL_NAME_LEN)
    Fail(kExitUsage, "a channel name has at most " + std::to_string(NVR_CHANNEL_NAME_LEN) + " bytes");
  Check("SDK_SetChannelName", rename(session.loginId, channel, name.c_str()));
  session.out.Say("channel " + std::to_string(channel) + " renamed \"" + g_options.name + "\"",
                  {{"type", "renamed"}, {"index", channel}, {"name", g_options.name}});
}

void PrintDeviceTime(Session& session) {
  const auto read = Need(session.api.GetDeviceTime, "SDK_GetDeviceTime");
  int64_t seconds = 0;
  Check("SDK_GetDeviceTime", read(session.loginId, &seconds));
  // The device answers in epoch seconds. They are converted to local time for display, and the
  // record keeps the raw number beside it.
  const HostTime time = LocalTime(seconds);
  session.out.Say("device time  " + TimeText(time) + "  (the device's clock)",
                  {{"type", "time"}, {"clock", "device"}, {"time", IsoTime(time)}, {"epoch", seconds}});
}

void RunTime(Session& session) {
  // After a set the clock is still read back from the device, so the output shows what the device
  // reports and not just what was asked for.
  if (g_options.setTime->count() > 0) {
    const auto set = Need(session.api.SetDeviceTime, "SDK_SetDeviceTime");
    // CheckDateTime has vetted the text during parsing, hence no test before the dereference.
    Check("SDK_SetDeviceTime", set(session.loginId, LocalEpoch(*ParseDateTime(g_options.time))));
  }
  PrintDeviceTime(session);
}

// An empty offset means that the index has no entry among the known zones. Otherwise the offset
// gets the prefix, so index 13 reads as "UTC+8:00".
std::string ZoneText(int64_t index) {
  const std::string offset = TimeZoneOffset(index);
  return offset.empty() ? "an offset without index" : "UTC" + offset;
}

void PrintTimeZone(Session& session, const TimeZoneRecord& zone) {
  // serverKind selects which of the two fields holds the server: 0 means the address, any other
  // value the domain.
  const std::string server = zone.serverKind == 0 ? DeviceText(zone.serverAddress, sizeof zone.serverAddress)
                                                  : DeviceText(zone.serverDomain, sizeof zone.serverDomain);
  Card card("timezone");
  card.Add("time zone", "index", Number(zone.timeZoneIndex));
  card.Add("offset", "offset", Text(ZoneText(zone.timeZoneIndex)));
  card.Add("network time", "ntp", {zone.ntpEnabled != 0 ? "on" : "off", zone.ntpEnabled != 0});
  card.Add("server", "server", Text(server));
  card.Add("server port", "serverPort", Unsigned(zone.serverPort));
  card.Add("every (min)", "updateInterval", Unsigned(zone.updateInterval));
  card.Print(session.out);
}

void RunTimeZone(Session& session) {
  const auto read = Need(session.api.GetTimeZone, "SDK_GetTimeZone");
  TimeZoneRecord zone{};
  // Read first, because the write sends the whole record: the server, port and interval must go
  // back unchanged when only the index is to be replaced.
  Check("SDK_GetTimeZone", read(session.loginId, &zone));
  if (g_options.setTimeZone->count() > 0) {
    const auto write = Need(session.api.SetTimeZone, "SDK_SetTimeZone");
    zone.timeZoneIndex = g_options.timeZone;  // the rest as the device has it
    Check("SDK_SetTimeZone", write(session.loginId, &zone));
    // Cleared before the second read, so that nothing printed is left over from the record just
    // sent.
    zone = TimeZoneRecord{};
    Check("SDK_GetTimeZone", read(session.loginId, &zone));
  }
  PrintTimeZone(session, zone);
}

void AddRenameOptions(CLI::App& app) {
  app.add_option("--channel", g_options.channel, "Host channel index (from 0)")->required();
  app.add_option("name", g_options.name, "The new name")->required();
}

void AddTimeOptions(CLI::App& app) {
  // The option is kept so that RunTime can ask whether it was given; the time string alone would
  // not say so as directly.
  g_options.setTime =
      app.add_option("--set", g_options.time, "Set the device clock to this time first (local, or ISO 8601 with Z or an offset)")->check(&CheckDateTime);
}

void AddTimeZoneOptions(CLI::App& app) {
  g_options.setTimeZone =
      app.add_option("--set", g_options.timeZone, "Set this time zone index first (0 to 32; 13 is UTC+8:00)")
          ->check(CLI::Range(int64_t{0}, kLastTimeZone));
}

const RegisterCommand kNames{{"names", "The names of all channels", "nvr-host names", [](CLI::App&) {}, &RunNames}};
const RegisterCommand kRename{
    {"rename", "Rename a channel", "nvr-host rename --channel 0 \"Front door\"", &AddRenameOptions, &RunRename}};
const RegisterCommand kTime{{"time", "The device clock, set first with --set",
                             "nvr-host time --set \"2024-05-01 08:00:00\"", &AddTimeOptions, &RunTime}};
const RegisterCommand kTimeZone{{"timezone", "The device's time zone and network time, set first with --set",
                                 "nvr-host timezone --set 13", &AddTimeZoneOptions, &RunTimeZone}};

}  // namespace

}  // namespace host
