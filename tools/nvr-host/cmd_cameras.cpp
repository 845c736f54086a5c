// cameras and factory-reset: the IP cameras attached to a recorder (their passwords never shown),
// and the device's factory settings restored.
#include <memory>

#include "commands.h"
#include "steps.h"

namespace host {

namespace {

// Two commands, one that reads from the device and one that changes it. The first fetches the
// camera list into an array, wipes each password after noting whether there is one, and prints a
// count and a table; the second makes one reset call and reports it. Both look up the vendor
// function with Need and pass its result through Check before they print.
constexpr uint8_t kValidEntry = 1;

void RunCameras(Session& session) {
  const auto list = Need(session.api.SVR_GetRemoteDeviceInfo, "SDK_SVR_GetRemoteDeviceInfo");
  auto entries = std::make_unique<RemoteDeviceEntry[]>(NVR_REMOTE_DEVICE_MAX);  // zeroed: the list ends at the first unset
  Check("SDK_SVR_GetRemoteDeviceInfo", list(session.loginId, 0, entries.get()));
  Table table("camera", {{"#", "number", Align::kRight},
                         {"address", "address"},
                         {"port", "port", Align::kRight},
                         {"user", "user"},
                         {"password", "passwordSet"}});
  size_t count = 0;
  // The bound is tested before the entry is read, so a full list ends at the array's end. An entry
  // behind an unset one is not listed.
  for (; count < NVR_REMOTE_DEVICE_MAX && entries[count].valid == kValidEntry; ++count) {
    RemoteDeviceEntry& camera = entries[count];
    // Has to be read before the wipe, which takes away the byte it tests. The table gets this
    // flag, not the password.
    const bool hasPassword = camera.password[0] != '\0';
    WipeBytes(camera.password, sizeof camera.password);
    table.Add({Unsigned(count + 1), Text(DeviceText(camera.address, sizeof camera.address)), Unsigned(camera.port),
               Text(DeviceText(camera.user, sizeof camera.user)), {hasPassword ? "(set)" : "(none)", hasPassword}});
  }
  session.out.Say(std::to_string(count) + " IP camera(s) attached; their passwords are never shown",
                  {{"type", "cameras"}, {"count", count}});
  // Without cameras the line above says 0 and no empty table follows.
  if (count > 0) table.Print(session.out);
}

void RunFactoryReset(Session& session) {
  const auto reset = Need(session.api.ResetSystem, "SDK_ResetSystem");
  Check("SDK_ResetSystem", reset(session.loginId));
  session.out.Say("the device's factory settings are restored", {{"type", "factoryReset"}});
}

const RegisterCommand kCameras{{"cameras", "The IP cameras attached to a recorder (passwords never shown)",
                                "nvr-host cameras", [](CLI::App&) {}, &RunCameras}};
// The last member, which the cameras command leaves out, words the action to be confirmed.
const RegisterCommand kFactoryReset{{"factory-reset", "Restore the device's factory settings (asks first)",
                                     "nvr-host factory-reset --yes", [](CLI::App&) {}, &RunFactoryReset,
                                     [] { return std::string("Restore the factory settings of the device"); }}};

}  // namespace

}  // namespace host
