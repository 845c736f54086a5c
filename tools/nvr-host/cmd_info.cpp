// info: the device card and the channel table, from the login result.
#include "commands.h"
#include "steps.h"

namespace host {

namespace {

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
  for (const ChannelRow& row : ChannelRows(session.device))
    table.Add({Unsigned(row.index), Text(row.kind), Unsigned(row.number)});
  session.out.Line("");
  session.out.Line("Channels (host index from 0; number among the channels of its kind):");
  table.Print(session.out);
}

void Run(Session& session) {
  PrintCard(session);
  PrintChannels(session);
}

const RegisterCommand kInfo{{"info", "The device card and its channel table",
                             "NVR_PASSWORD=Sim12345 nvr-host info --address 127.0.0.1 --port 8000 --user admin",
                             [](CLI::App& app) { app.alias("login"); }, &Run}};

}  // namespace

}  // namespace host
