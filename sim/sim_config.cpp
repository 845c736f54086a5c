// Device settings of the simulated devices: identity, network, attached IP cameras, channel names,
// clock and network time, served as numbered configuration commands.
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <vector>

#include "hcnetsdk_sim_config.h"
#include "sim_device_key.h"
#include "sim_internal.h"
#include "sim_time.h"

namespace sim {

namespace {

constexpr DWORD kNetworkConfig = 102;
constexpr DWORD kGetTime = 118;
constexpr DWORD kSetTime = 119;
constexpr DWORD kNtpConfig = 224;
constexpr DWORD kGetPicture = 1002;
constexpr DWORD kSetPicture = 1003;
constexpr DWORD kIpChannelConfig = 1062;
constexpr DWORD kDeviceConfig = 1100;
constexpr DWORD kExtraConfig = 1114;
constexpr DWORD kGetPictureV40 = 6179;

// Record sizes are matched exactly by RecordFits, so a longer buffer is refused just like a
// shorter one.
constexpr DWORD kDeviceConfigSize = 180;
constexpr DWORD kNetworkConfigSize = 376;
constexpr DWORD kIpChannelConfigSize = 50792;
constexpr DWORD kExtraConfigSize = 320;
constexpr DWORD kPictureV40Size = 77140;
constexpr DWORD kPictureSize = 7752;
constexpr DWORD kTimeSize = 24;
constexpr DWORD kNtpConfigSize = 80;

constexpr size_t kNameWidth = 32;
constexpr size_t kNameOffset = 4;
constexpr size_t kPerGroup = 64;
// Layout of the 1062 record: the 64 analog flags fill 20 to 83, and the 64 camera entries of 296
// bytes follow from 84 to 19027. The channel entries start at 19032 and end at 19032 + 64 * 496 =
// 50776, inside the 50792-byte record.
constexpr size_t kAnalogEnabledOffset = 20;
constexpr size_t kIpDevicesOffset = 84;
constexpr size_t kIpDeviceSize = 296;
constexpr size_t kIpChannelsOffset = 19032;
constexpr size_t kIpChannelSize = 496;

using Name = std::array<char, kNameWidth>;

// Everything one simulated device remembers between calls. The vendor commands and the sim_
// functions work on the same object, so a change made through one side is seen by the other.
struct Settings {
  // The counts in here are only what command 1100 reports. Channel checks and the 1062 groups use
  // the counts of the SimDevice instead.
  SimDeviceConfig config{};
  std::map<int32_t, Name> names;  // by device channel number; absent: the default name
  std::array<uint8_t, kPerGroup> analogEnabled{};
  // Its length is the device's IP channel count and serves as the bound in WriteIpGroup and
  // sim_set_ip_channel_enabled.
  std::vector<uint8_t> ipEnabled;       // one per IP channel
  // Always whole groups, even when the last group is only partly used, because WriteIpGroup reads
  // 64 entries without a bounds check.
  std::vector<SimIpDevice> ipDevices;  // 64 per group
};

// Guarded by Lock(); by DeviceKey.
std::map<std::string, Settings>& AllSettings() {
  static std::map<std::string, Settings> settings;
  return settings;
}

// Clears the field first, so no old characters remain behind a shorter text. A text of N or more
// characters fills the field and leaves no terminating zero, which is why such fields are read
// back with FieldText.
template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

// Stops at the first zero or at the end of the array, so a completely filled field without a
// terminator is read correctly.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, std::find(field, field + N, '\0'));
}

// Rounds up to whole groups and never gives less than one: 0 and 64 channels give 1 group, 65 give
// 2. A device without IP channels therefore still answers 1062 for group 0.
size_t GroupCount(const SimDevice& device) {
  return std::max<size_t>(1, (size_t{device.ipChannelCount} + kPerGroup - 1) / kPerGroup);
}

// The device's address with its last group replaced by 254.
std::string GatewayOf(const std::string& address) {
  const size_t dot = address.rfind('.');
  return dot == std::string::npos ? address : address.substr(0, dot + 1) + "254";
}

// The starting identity is derived from the registered device, so its serial number, channel
// counts and address agree with the registry until sim_set_device_config replaces them.
SimDeviceConfig DefaultConfig(const SimDevice& device) {
  SimDeviceConfig config{};
  std::memcpy(config.serialNumber, device.serialNumber, sizeof config.serialNumber);
  config.softwareVersion = 0x05070014;
  config.alarmInputCount = device.alarmInputCount;
  config.alarmOutputCount = device.alarmOutputCount;
  config.analogChannelCount = device.analogChannelCount;
  SetText(config.deviceTypeName, "SIM-NVR-" + std::to_string(device.analogChannelCount) + "A" +
                                     std::to_string(device.ipChannelCount) + "IP");
  config.deviceClass = device.deviceType;
  const std::string address = FieldText(device.address);
  SetText(config.ipAddress, address);
  SetText(config.subnetMask, "255.255.255.0");
  SetText(config.gateway, GatewayOf(address));
  // The last two bytes are the port, high byte first: port 8000 is 0x1F40 and gives 0x1F, 0x40.
  // Devices on different ports thus differ in their MAC address.
  const uint8_t mac[6] = {0x02, 0x00, 0x5E, 0x10, static_cast<uint8_t>(device.port >> 8),
                          static_cast<uint8_t>(device.port & 0xFF)};
  std::memcpy(config.macAddress, mac, sizeof mac);
  config.httpPort = 80;
  SetText(config.extraText, "build 261222");
  config.clock = SimTime{2026, 12, 22, 8, 0, 0};
  SetText(config.ntpServer, "pool.ntp.org");
  config.ntpInterval = 60;
  config.ntpEnabled = 1;
  config.utcHours = 8;
  config.utcMinutes = 0;
  config.ntpPort = 123;
  return config;
}

// Default cameras sit at 192.168.1.101 upward, as far as the subnet goes.
constexpr size_t kFirstCameraHost = 101;
// The range is inclusive, so 254 - 101 + 1 = 154 default cameras have an address.
constexpr size_t kLastCameraHost = 254;

// The camera takes over the user and password of the device it is attached to. The slot must stay
// below 154 to keep the last address group within kLastCameraHost; DefaultSettings sees to that.
SimIpDevice DefaultCamera(const SimDevice& device, size_t slot) {
  SimIpDevice camera{};
  camera.enabled = 1;
  SetText(camera.user, FieldText(device.user));
  SetText(camera.password, FieldText(device.password));
  SetText(camera.address, "192.168.1." + std::to_string(kFirstCameraHost + slot));
  camera.port = 8000;
  return camera;
}

// Builds the state a device has before anything is changed: its analog and IP channels enabled,
// and one camera per IP channel as far as addresses reach.
Settings DefaultSettings(const SimDevice& device) {
  Settings settings;
  settings.config = DefaultConfig(device);
  // The cap keeps the fill inside the 64-byte array when a device has more analog channels than
  // that.
  std::fill_n(settings.analogEnabled.begin(), std::min<size_t>(device.analogChannelCount, kPerGroup), 1);
  settings.ipEnabled.assign(device.ipChannelCount, 1);
  // Resizing value-initialises the slots, so those without a default camera are all zero and count
  // as not enabled.
  settings.ipDevices.resize(GroupCount(device) * kPerGroup);
  // With 200 IP channels, slots 0 to 153 get cameras and 154 to 199 stay empty, although their
  // channels are enabled.
  const size_t cameras = std::min<size_t>(device.ipChannelCount, kLastCameraHost - kFirstCameraHost + 1);
  for (size_t slot = 0; slot < cameras; ++slot)
    settings.ipDevices[slot] = DefaultCamera(device, slot);
  return settings;
}

// The caller must hold Lock() and keep it for as long as it uses the reference. Defaults are
// created on the first access to a device; adding further devices does not move existing entries,
// but ForgetSettings destroys them.
Settings& SettingsLocked(const SimDevice& device) {
  auto& all = AllSettings();
  const std::string key = DeviceKey(device);
  auto found = all.find(key);
  if (found == all.end()) found = all.emplace(key, DefaultSettings(device)).first;
  return found->second;
}

// The number is padded to at least two digits: channel 5 gives "Camera 05", channel 100 gives
// "Camera 100". Bytes behind the text stay zero, so the full 32 bytes can be copied out.
Name DefaultName(int32_t channel) {
  Name name{};
  std::snprintf(name.data(), name.size(), "Camera %02d", channel);
  return name;
}

// Expects Lock() to be held. Default names are computed and not stored, so the map holds only
// names that were set. Returns a copy, which stays valid whatever happens to the map.
Name NameLocked(const Settings& settings, int32_t channel) {
  auto found = settings.names.find(channel);
  return found == settings.names.end() ? DefaultName(channel) : found->second;
}

// The device of a login; the registry has already refused unknown logins.
SimDevice LoginDevice(LONG loginId) { return DeviceOfLogin(loginId).value_or(SimDevice{}); }

// Tells whether a record begins with its own length as a 32-bit value. The clock and network time
// records do not; their data starts at offset 0.
enum class Sized { kNo, kYes };

// A record must be the command's size, and a sized record must carry that size up front.
bool RecordFits(const void* record, DWORD size, DWORD expected, Sized sized) {
  // The size argument is compared first, so the length field is read only once the caller has
  // declared a record big enough to hold it.
  return size == expected && (sized == Sized::kNo || Read32(record, 0) == expected);
}

// Serves one read or write of the login's device: the record's size is checked, then `serve`
// (device, settings) runs under the lock and returns 0 or the vendor error of its refusal.
template <class Serve>
BOOL ServeRecord(LONG loginId, const void* record, DWORD size, DWORD expected, Sized sized, Serve serve) {
  // All fixed offsets used by the serve callbacks rely on this check; it must stay ahead of the
  // call.
  if (!RecordFits(record, size, expected, sized)) return Fail(SIM_ERROR_PARAMETER, 0);
  const SimDevice device = LoginDevice(loginId);
  // The lock is held while serve runs, so a callback must not call anything that takes Lock()
  // again, such as ForgetSettings.
  std::lock_guard<std::mutex> guard(Lock());
  // Callbacks return DWORD{0} or DWORD{SIM_ERROR_...} so that their return statements all have one
  // type, which a lambda without a declared return type requires.
  const DWORD error = serve(device, SettingsLocked(device));
  return error == 0 ? 1 : Fail(error, 0);
}

// The returned length is optional for the caller. It is set only on success, just before a
// callback returns 0.
void SetReturned(DWORD* returned, DWORD size) {
  if (returned != nullptr) *returned = size;
}

// Copies the full width, zeros included, and adds no terminator. The source must therefore be an
// array of at least width bytes, not merely a shorter C string.
void WriteText(void* record, size_t offset, const char* text, size_t width) {
  std::memcpy(static_cast<uint8_t*>(record) + offset, text, width);
}
// Goes through memcpy because the record is a plain byte buffer whose alignment is unknown. The
// value is stored in the machine's own byte order.
void Write16(void* record, size_t offset, uint16_t value) {
  std::memcpy(static_cast<uint8_t*>(record) + offset, &value, 2);
}
void Write8(void* record, size_t offset, uint8_t value) { static_cast<uint8_t*>(record)[offset] = value; }
uint16_t Read16(const void* record, size_t offset) {
  uint16_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, 2);
  return value;
}

// ---- 1100, 102, 1114 ----------------------------------------------------------------------------

BOOL GetDeviceConfig(LONG loginId, LONG /*channel*/, void* out, DWORD size, DWORD* returned) {
  // Writes only the fields the simulation knows. The other bytes of the record, the length field
  // at its start among them, keep what the caller put there.
  return ServeRecord(loginId, out, size, kDeviceConfigSize, Sized::kYes, [&](const SimDevice&, Settings& settings) {
    const SimDeviceConfig& config = settings.config;
    WriteText(out, 44, config.serialNumber, sizeof config.serialNumber);
    Write32(out, 92, config.softwareVersion);
    Write8(out, 116, config.alarmInputCount);
    Write8(out, 117, config.alarmOutputCount);
    Write8(out, 124, config.analogChannelCount);
    WriteText(out, 140, config.deviceTypeName, sizeof config.deviceTypeName);
    Write16(out, 172, config.deviceClass);
    SetReturned(returned, size);
    return DWORD{0};
  });
}

BOOL GetNetworkConfig(LONG loginId, LONG /*channel*/, void* out, DWORD size, DWORD* returned) {
  return ServeRecord(loginId, out, size, kNetworkConfigSize, Sized::kYes, [&](const SimDevice&, Settings& settings) {
    const SimDeviceConfig& config = settings.config;
    WriteText(out, 4, config.ipAddress, sizeof config.ipAddress);
    WriteText(out, 20, config.subnetMask, sizeof config.subnetMask);
    std::memcpy(static_cast<uint8_t*>(out) + 42, config.macAddress, sizeof config.macAddress);
    WriteText(out, 142, config.gateway, sizeof config.gateway);
    Write16(out, 372, config.httpPort);
    SetReturned(returned, size);
    return DWORD{0};
  });
}

BOOL GetExtraConfig(LONG loginId, LONG /*channel*/, void* out, DWORD size, DWORD* returned) {
  return ServeRecord(loginId, out, size, kExtraConfigSize, Sized::kYes, [&](const SimDevice&, Settings& settings) {
    WriteText(out, 288, settings.config.extraText, sizeof settings.config.extraText);
    SetReturned(returned, size);
    return DWORD{0};
  });
}

// ---- 1062: one group of 64 IP channels per channel argument ------------------------------------

void WriteIpDevice(void* out, size_t offset, const SimIpDevice& camera) {
  // Offsets are relative to the camera's own entry. The last field ends at 262, well inside the
  // 296-byte stride.
  Write8(out, offset, camera.enabled);
  WriteText(out, offset + 4, camera.user, sizeof camera.user);
  WriteText(out, offset + 36, camera.password, sizeof camera.password);
  WriteText(out, offset + 116, camera.address, sizeof camera.address);
  Write16(out, offset + 260, camera.port);
}

// Expects Lock() to be held and group to be below GroupCount(device); otherwise the camera lookup
// would run past the end of ipDevices.
void WriteIpGroup(void* out, const SimDevice& device, const Settings& settings, size_t group) {
  Write32(out, 4, static_cast<uint32_t>(GroupCount(device)));
  Write32(out, 8, device.analogChannelCount);
  Write32(out, 12, device.ipChannelCount);
  std::memcpy(static_cast<uint8_t*>(out) + kAnalogEnabledOffset, settings.analogEnabled.data(), kPerGroup);
  // Group 1 starts at slot and channel 64.
  const size_t first = group * kPerGroup;
  for (size_t i = 0; i < kPerGroup; ++i) {
    WriteIpDevice(out, kIpDevicesOffset + kIpDeviceSize * i, settings.ipDevices[first + i]);
    // Only existing channels get a flag. With 70 IP channels, group 1 writes entries 0 to 5 and
    // leaves the flag bytes of the other 58 as the caller passed them.
    if (first + i < settings.ipEnabled.size())
      Write8(out, kIpChannelsOffset + kIpChannelSize * i, settings.ipEnabled[first + i]);
  }
}

BOOL GetIpChannelConfig(LONG loginId, LONG group, void* out, DWORD size, DWORD* returned) {
  // A fault can be aimed at a single group, such as "NET_DVR_GetDVRConfig:1062:1", so that one
  // group fails while the others are still served. It is taken before the record is checked and
  // before ServeRecord locks.
  if (TakeFault("NET_DVR_GetDVRConfig:1062:" + std::to_string(group))) return 0;
  return ServeRecord(loginId, out, size, kIpChannelConfigSize, Sized::kYes,
                     [&](const SimDevice& device, Settings& settings) {
                       // The channel argument is a group number counted from 0. Negative values
                       // must be refused before the cast, which would turn them into huge ones.
                       if (group < 0 || static_cast<size_t>(group) >= GroupCount(device)) return DWORD{SIM_ERROR_CHANNEL};
                       WriteIpGroup(out, device, settings, static_cast<size_t>(group));
                       SetReturned(returned, size);
                       return DWORD{0};
                     });
}

// ---- 6179, 1002 / 1003: channel names ---------------------------------------------------------

// The settings besides the name that 1002 gives, and that 1003 must bring back unchanged.
uint8_t PictureSetting(int32_t channel, size_t offset) { return static_cast<uint8_t>(offset * 7 + channel); }

BOOL GetPictureV40(LONG loginId, LONG channel, void* out, DWORD size, DWORD* returned) {
  return ServeRecord(loginId, out, size, kPictureV40Size, Sized::kYes, [&](const SimDevice& device, Settings& settings) {
    if (!HasChannel(device, channel)) return DWORD{SIM_ERROR_CHANNEL};
    // The name is a temporary copy that lives until the end of this statement, long enough for the
    // copy; its data pointer must not be kept.
    WriteText(out, kNameOffset, NameLocked(settings, channel).data(), kNameWidth);
    SetReturned(returned, size);
    return DWORD{0};
  });
}

BOOL GetPicture(LONG loginId, LONG channel, void* out, DWORD size, DWORD* returned) {
  return ServeRecord(loginId, out, size, kPictureSize, Sized::kYes, [&](const SimDevice& device, Settings& settings) {
    if (!HasChannel(device, channel)) return DWORD{SIM_ERROR_CHANNEL};
    WriteText(out, kNameOffset, NameLocked(settings, channel).data(), kNameWidth);
    // Fills everything behind the name, from offset 36 on, with a pattern that depends on channel
    // and offset: on channel 1, offset 36 gives 36 * 7 + 1 = 253 and offset 37 gives 260, cut to
    // 4.
    for (size_t offset = kNameOffset + kNameWidth; offset < kPictureSize; ++offset)
      Write8(out, offset, PictureSetting(channel, offset));
    SetReturned(returned, size);
    return DWORD{0};
  });
}

// Compares against the recomputed pattern, so nothing needs to be remembered from the earlier
// read. A record read from channel 1 fails on channel 2, since their bytes differ at every offset.
bool KeepsPictureSettings(const void* in, int32_t channel) {
  for (size_t offset = kNameOffset + kNameWidth; offset < kPictureSize; ++offset)
    if (Read8(in, offset) != PictureSetting(channel, offset)) return false;
  return true;
}

// A caller has to read the record with 1002, change only the name and send it back. A record built
// from zeros is refused.
BOOL SetPicture(LONG loginId, LONG channel, const void* in, DWORD size) {
  return ServeRecord(loginId, in, size, kPictureSize, Sized::kYes, [&](const SimDevice& device, Settings& settings) {
    if (!HasChannel(device, channel)) return DWORD{SIM_ERROR_CHANNEL};
    // Comes before the store, so a refused record leaves the old name in place.
    if (!KeepsPictureSettings(in, channel)) return DWORD{SIM_ERROR_PARAMETER};
    Name name{};
    // All 32 bytes are taken as they are, so a name may fill the field without a terminator. An
    // all-zero name is stored as an empty name and does not bring the default back.
    std::memcpy(name.data(), static_cast<const uint8_t*>(in) + kNameOffset, kNameWidth);
    settings.names[channel] = name;
    return DWORD{0};
  });
}

// ---- 118 / 119: the clock -------------------------------------------------------------------------

bool IsCalendarTime(const SimTime& time) {
  return time.year >= 1970 && time.year <= 2099 && time.month >= 1 && time.month <= 12 && time.day >= 1 &&
         time.day <= 31 && time.hour < 24 && time.minute < 60 && time.second < 60;
}

BOOL GetClock(LONG loginId, LONG /*channel*/, void* out, DWORD size, DWORD* returned) {
  return ServeRecord(loginId, out, size, kTimeSize, Sized::kNo, [&](const SimDevice&, Settings& settings) {
    // The clock does not run: a read gives the default or the value last set, however much time
    // has passed. Tests can therefore compare it exactly.
    WriteTime(out, 0, settings.config.clock);
    SetReturned(returned, size);
    return DWORD{0};
  });
}

BOOL SetClock(LONG loginId, LONG /*channel*/, const void* in, DWORD size) {
  return ServeRecord(loginId, in, size, kTimeSize, Sized::kNo, [&](const SimDevice&, Settings& settings) {
    const SimTime time = ReadTime(in, 0);
    // Checked before the assignment, so a refused time leaves the clock as it was.
    if (!IsCalendarTime(time)) return DWORD{SIM_ERROR_PARAMETER};
    settings.config.clock = time;
    return DWORD{0};
  });
}

// ---- 224: network time and the UTC offset ----------------------------------------------------------

BOOL GetNtp(LONG loginId, LONG /*channel*/, void* out, DWORD size, DWORD* returned) {
  return ServeRecord(loginId, out, size, kNtpConfigSize, Sized::kNo, [&](const SimDevice&, Settings& settings) {
    const SimDeviceConfig& config = settings.config;
    WriteText(out, 0, config.ntpServer, sizeof config.ntpServer);
    Write16(out, 64, config.ntpInterval);
    Write8(out, 66, config.ntpEnabled);
    // The offset is signed but travels as one byte: -5 hours is written as 251, and SetNtp casts
    // it back to -5.
    Write8(out, 67, static_cast<uint8_t>(config.utcHours));
    Write8(out, 68, static_cast<uint8_t>(config.utcMinutes));
    Write16(out, 70, config.ntpPort);
    SetReturned(returned, size);
    return DWORD{0};
  });
}

// Mirrors the offsets of GetNtp, so a record that was read can be written back without changing
// anything; the two must be changed together. Byte 69 is neither written nor read.
BOOL SetNtp(LONG loginId, LONG /*channel*/, const void* in, DWORD size) {
  return ServeRecord(loginId, in, size, kNtpConfigSize, Sized::kNo, [&](const SimDevice&, Settings& settings) {
    SimDeviceConfig& config = settings.config;
    std::memcpy(config.ntpServer, in, sizeof config.ntpServer);
    config.ntpInterval = Read16(in, 64);
    config.ntpEnabled = Read8(in, 66);
    config.utcHours = static_cast<int8_t>(Read8(in, 67));
    config.utcMinutes = static_cast<int8_t>(Read8(in, 68));
    config.ntpPort = Read16(in, 70);
    return DWORD{0};
  });
}

// Drops the settings of all devices. The next access to a device builds its defaults anew through
// SettingsLocked. Takes Lock() itself, so it must not run inside a serve callback.
void ForgetSettings() {
  std::lock_guard<std::mutex> guard(Lock());
  AllSettings().clear();
}

// Runs during static initialisation, so the commands are registered without any call from outside.
// A nullptr marks the direction a number does not serve: names and clock use separate numbers for
// reading and writing, while 224 handles both.
const bool kRegistered = [] {
  AddConfigCommand(kDeviceConfig, GetDeviceConfig, nullptr);
  AddConfigCommand(kNetworkConfig, GetNetworkConfig, nullptr);
  AddConfigCommand(kExtraConfig, GetExtraConfig, nullptr);
  AddConfigCommand(kIpChannelConfig, GetIpChannelConfig, nullptr);
  AddConfigCommand(kGetPictureV40, GetPictureV40, nullptr);
  AddConfigCommand(kGetPicture, GetPicture, nullptr);
  AddConfigCommand(kSetPicture, nullptr, SetPicture);
  AddConfigCommand(kGetTime, GetClock, nullptr);
  AddConfigCommand(kSetTime, nullptr, SetClock);
  AddConfigCommand(kNtpConfig, GetNtp, SetNtp);
  AddResetHook(ForgetSettings);
  return true;
}();

// Runs `use(settings)` on a known device under the lock; -1 for a null address or unknown device.
template <class Use>
int32_t WithSettings(const char* address, uint16_t port, Use use) {
  if (address == nullptr) return -1;
  // The device is looked up before the lock is taken; only the settings are used under it.
  const std::optional<SimDevice> device = FindDevice(address, port);
  if (!device) return -1;
  std::lock_guard<std::mutex> guard(Lock());
  // The callback's own result is passed on, so its -1 for a bad channel or slot looks the same to
  // the caller as an unknown device.
  return use(*device, SettingsLocked(*device));
}

}  // namespace

}  // namespace sim

using namespace sim;

extern "C" {

SIM_API int32_t sim_get_device_config(const char* address, uint16_t port, SimDeviceConfig* config) {
  if (config == nullptr) return -1;
  return WithSettings(address, port, [&](const SimDevice&, Settings& settings) {
    *config = settings.config;
    return 0;
  });
}

// Replaces the whole structure, so to change one field, read it with sim_get_device_config first.
// Channel names, enabled flags and cameras are kept apart and stay unchanged.
SIM_API int32_t sim_set_device_config(const char* address, uint16_t port, const SimDeviceConfig* config) {
  if (config == nullptr) return -1;
  return WithSettings(address, port, [&](const SimDevice&, Settings& settings) {
    settings.config = *config;
    return 0;
  });
}

// Writes all 32 bytes, so the buffer must be that large; a 32-character name arrives without a
// terminating zero.
SIM_API int32_t sim_get_channel_name(const char* address, uint16_t port, int32_t channel, char name[32]) {
  if (name == nullptr) return -1;
  return WithSettings(address, port, [&](const SimDevice& device, Settings& settings) {
    if (!HasChannel(device, channel)) return -1;
    std::memcpy(name, NameLocked(settings, channel).data(), kNameWidth);
    return 0;
  });
}

SIM_API int32_t sim_set_channel_name(const char* address, uint16_t port, int32_t channel, const char* name) {
  // Looks at no more than 33 characters: 32 are accepted and fill the field, a 33rd means the name
  // is too long and is refused rather than cut.
  if (name == nullptr || strnlen(name, kNameWidth + 1) > kNameWidth) return -1;
  return WithSettings(address, port, [&](const SimDevice& device, Settings& settings) {
    if (!HasChannel(device, channel)) return -1;
    Name stored{};
    std::memcpy(stored.data(), name, strnlen(name, kNameWidth));
    settings.names[channel] = stored;
    return 0;
  });
}

// The index counts from 0 across all groups, unlike the device channel numbers used for names:
// index 65 is entry 1 of group 1 in command 1062.
SIM_API int32_t sim_set_ip_channel_enabled(const char* address, uint16_t port, int32_t ipChannel, int32_t enabled) {
  return WithSettings(address, port, [&](const SimDevice&, Settings& settings) {
    if (ipChannel < 0 || static_cast<size_t>(ipChannel) >= settings.ipEnabled.size()) return -1;
    settings.ipEnabled[static_cast<size_t>(ipChannel)] = static_cast<uint8_t>(enabled);
    return 0;
  });
}

SIM_API int32_t sim_set_analog_channel_enabled(const char* address, uint16_t port, int32_t analogChannel,
                                               int32_t enabled) {
  return WithSettings(address, port, [&](const SimDevice&, Settings& settings) {
    // The bound is the 64 flags of the record, not the device's analog channel count.
    if (analogChannel < 0 || static_cast<size_t>(analogChannel) >= settings.analogEnabled.size()) return -1;
    settings.analogEnabled[static_cast<size_t>(analogChannel)] = static_cast<uint8_t>(enabled);
    return 0;
  });
}

// Slots count from 0 across groups, so slot 64 is the first camera of group 1.
SIM_API int32_t sim_get_ip_device(const char* address, uint16_t port, int32_t slot, SimIpDevice* camera) {
  if (camera == nullptr) return -1;
  return WithSettings(address, port, [&](const SimDevice&, Settings& settings) {
    if (slot < 0 || static_cast<size_t>(slot) >= settings.ipDevices.size()) return -1;
    *camera = settings.ipDevices[static_cast<size_t>(slot)];
    return 0;
  });
}

SIM_API int32_t sim_set_ip_device(const char* address, uint16_t port, int32_t slot, const SimIpDevice* camera) {
  if (camera == nullptr) return -1;
  return WithSettings(address, port, [&](const SimDevice&, Settings& settings) {
    // The slots cover whole groups, so on a device with 10 IP channels slots 10 to 63 can be
    // filled as well.
    if (slot < 0 || static_cast<size_t>(slot) >= settings.ipDevices.size()) return -1;
    settings.ipDevices[static_cast<size_t>(slot)] = *camera;
    return 0;
  });
}

}  // extern "C"
