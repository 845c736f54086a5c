// info: the device card, the channel table from the login result, the disks, the channel states,
// the device time and time zone. Times are shown in this computer's time zone; each says whose
// clock it comes from.
#include <memory>
#include <optional>

#include "commands.h"
#include "device_records.h"
#include "steps.h"
#include "times.h"

namespace host {

namespace {

// Prints what a device tells about itself in sections, each a Card or a Table. This card and the
// channel table come from the login result, while the other four sections query the device. Run
// sends those four through Part, which leaves out a section whose exports are absent and remembers
// the first refusal, so the later sections still print and the refusal is thrown at the end. The
// querying functions call their exports without testing the pointers, so they have to be reached
// through Part.
void PrintCard(Session& session) {
  const LoginResult& device = session.device;
  Card card("device");
  card.Add("address", "address", Text(session.connection.address + ":" + std::to_string(session.connection.port)));
  card.Add("serial number", "serialNumber", Text(DeviceText(device.serialNumber, sizeof device.serialNumber)));
  card.Add("device type", "deviceType", Unsigned(device.deviceType));
  card.Add("alarm inputs", "alarmInputs", Unsigned(device.alarmInputCount));
  card.Add("alarm outputs", "alarmOutputs", Unsigned(device.alarmOutputCount));
  card.Add("disks", "disks", Unsigned(device.diskCount));
  card.Add("analog channels", "analogChannels", Unsigned(device.analogChannelCount));
  card.Add("IP channels", "ipChannels", Unsigned(device.ipChannelCount));
  card.Print(session.out);
}

void PrintChannels(Session& session) {
  Table table("channel", {{"index", "index", Align::kRight}, {"kind", "kind"}, {"number", "number", Align::kRight}});
  // The index counts over the whole device, while number starts afresh for each kind, so both are
  // shown.
  for (const ChannelRow& row : ChannelRows(session.device))
    table.Add({Unsigned(row.index), Text(row.kind), Unsigned(row.number)});
  session.out.Line("");
  session.out.Line("Channels (host index from 0; number among the channels of its kind):");
  table.Print(session.out);
}

void PrintDeviceInfo(Session& session) {
  DeviceInfoExRecord info{};
  // Asked before anything is printed, so a refusal leaves no half section behind, just the line
  // that Part writes.
  Check("SDK_GetDevInfoEx", session.api.GetDevInfoEx(session.loginId, &info));
  // The reference keeps the array type, so sizeof gives the width of the field; taken by value,
  // the field would decay to a pointer and sizeof would give the pointer's size.
  const auto text = [](const auto& field) { return Text(DeviceText(field, sizeof field)); };
  Card card("deviceInfo");
  card.Add("model", "model", text(info.deviceTypeName));
  card.Add("class", "deviceClass", text(info.deviceClass));
  card.Add("firmware", "softwareVersion", text(info.softwareVersion));
  card.Add("IP address", "ipAddress", text(info.ipAddress));
  card.Add("subnet mask", "subnetMask", text(info.subnetMask));
  card.Add("gateway", "gateway", text(info.gateway));
  card.Add("MAC", "macAddress", text(info.macAddress));
  card.Add("HTTP port", "httpPort", Unsigned(info.httpPort));
  card.Add("IP channels on", "enabledIpChannels", Unsigned(info.channelCount));
  session.out.Line("");
  card.Print(session.out);
}

void PrintDisks(Session& session) {
  DiskStatusRecord disks{};
  Check("SDK_GetDiskStatus", session.api.GetDiskStatus(session.loginId, &disks));
  Table table("disk", {{"disk", "disk", Align::kRight},
                       {"capacity", "capacity", Align::kRight},
                       {"free", "free", Align::kRight},
                       {"state", "state"}});
  // The count comes from the device, so the array's own limit is tested as well and a larger count
  // cannot lead past the end.
  for (uint32_t i = 0; i < disks.count && i < NVR_MAX_DISKS; ++i) {
    const DiskStatusEntry& disk = disks.disks[i];
    // The number is the one the device gives in the entry, not the position in the array.
    table.Add({Unsigned(disk.diskNumber), Unsigned(disk.capacity), Unsigned(disk.freeSpace),
               Text(DiskStateText(disk.status))});
  }
  session.out.Line("");
  session.out.Line("Disks (sizes as the device reports them):");
  table.Print(session.out);
}

void PrintChannelStates(Session& session) {
  // Held on the heap rather than the stack, since it has room for NVR_MAX_NET_CHANNELS entries;
  // make_unique also zeroes it, so the count starts at 0.
  auto channels = std::make_unique<NetChannelStateRecord>();
  Check("SDK_GetNetChnState", session.api.GetNetChnState(session.loginId, channels.get()));
  Table table("channelState", {{"index", "index", Align::kRight}, {"state", "state"}});
  for (uint64_t i = 0; i < channels->count && i < NVR_MAX_NET_CHANNELS; ++i) {
    const NetChannelState& channel = channels->channels[i];
    // Zero means enabled here, and any other value is shown as not enabled.
    table.Add({Number(channel.channel), Text(channel.state == 0 ? "enabled" : "not enabled")});
  }
  session.out.Line("");
  session.out.Line("Channel states:");
  table.Print(session.out);
}

void PrintClock(Session& session) {
  int64_t seconds = 0;
  Check("SDK_GetDeviceTime", session.api.GetDeviceTime(session.loginId, &seconds));
  TimeZoneRecord zone{};
  // The time and the zone are both fetched before the card is built, so a refusal of either one
  // drops the whole section.
  Check("SDK_GetTimeZone", session.api.GetTimeZone(session.loginId, &zone));
  const HostTime time = LocalTime(seconds);
  const std::string offset = TimeZoneOffset(zone.timeZoneIndex);
  Card card("clock");
  // Each pair holds the text for people, which names the clock, and the plain value for the JSON
  // record.
  card.Add("device time", "time", {TimeText(time) + "  (the device's clock)", IsoTime(time)});
  card.Add("this computer", "hostTime", {TimeText(Now()) + "  (this computer's clock)", IsoTime(Now())});
  // When no offset is found for the index, the brackets are left out and the bare index is shown;
  // the record carries the index in both cases.
  card.Add("time zone", "timeZoneIndex",
           {std::to_string(zone.timeZoneIndex) + (offset.empty() ? "" : " (UTC" + offset + ")"), zone.timeZoneIndex});
  session.out.Line("");
  card.Print(session.out);
}

// One part the device refuses does not hide the others; the first refusal ends the command.
void Part(Session& session, bool available, void (*print)(Session&), std::optional<CommandFailure>* refusal) {
  // A section whose export is absent is passed over silently and does not count as a refusal.
  if (!available) return;
  try {
    print(session);
  } catch (const CommandFailure& failure) {
    // Only refusals are absorbed. Other failures, such as an interruption, go on and end the
    // command at once.
    if (failure.ExitCode() != kExitRefused) throw;
    session.out.Say("  (" + std::string(failure.what()) + ")", {{"type", "refused"}, {"message", failure.what()}});
    // Later refusals are printed but not kept, so the command ends with the first one.
    if (!*refusal) refusal->emplace(failure);
  }
}

void Run(Session& session) {
  const HostApi& api = session.api;
  PrintCard(session);
  std::optional<CommandFailure> refusal;
  // The pointer is tested here because PrintDeviceInfo calls it directly; the clock section below
  // needs two exports and is shown only if both are there.
  Part(session, api.GetDevInfoEx != nullptr, &PrintDeviceInfo, &refusal);
  PrintChannels(session);
  Part(session, api.GetDiskStatus != nullptr, &PrintDisks, &refusal);
  Part(session, api.GetNetChnState != nullptr, &PrintChannelStates, &refusal);
  Part(session, api.GetDeviceTime != nullptr && api.GetTimeZone != nullptr, &PrintClock, &refusal);
  // Waits until the sections are out, so the caller still learns of the refusal although
  // everything else was printed.
  if (refusal) throw *refusal;
}

// The options function adds only the alias, so "login" runs this same command.
const RegisterCommand kInfo{{"info", "The device card, channel table, disks, channel states, time and time zone",
                             "nvr-host info --address 127.0.0.1 --port 8000 --user admin",
                             [](CLI::App& app) { app.alias("login"); }, &Run}};

}  // namespace

}  // namespace host
