// Device information: SDK_GetDevInfoEx and SDK_SVR_GetRemoteDeviceInfo against the simulator's
// device settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "hcnetsdk_sim_config.h"
#include "plugin_fixture.h"
#include "device_settings_support.h"
#include "session_support.h"

namespace {

using nvrtest::CallCount;
using nvrtest::ExpectConfigCall;
using nvrtest::IsUntouched;
using nvrtest::kUntouched;
using nvrtest::SetText;
using nvrtest::Untouched;

// The text of a host field, which must hold its terminator.
template <size_t N>
std::string HostText(const char (&field)[N]) {
  // The search is bounded by N, so a field that lacks its terminator is never read past its end.
  // In that case the check is recorded as a failure and all N characters are returned, which lets
  // the caller's comparison still show what the field held.
  const void* end = std::memchr(field, '\0', N);
  EXPECT_NE(end, nullptr) << "no terminator in a host text field";
  return end == nullptr ? std::string(field, N) : std::string(field);
}

// Tests edit config_, a working copy, and then call ApplyConfig; an edit has no effect on what
// Read sees until it is applied. loginId_ and device_ come from the base fixture.
class DeviceInfoTest : public nvrtest::DeviceSettingsTest {
 protected:
  void SetUp() override {
    nvrtest::DeviceSettingsTest::SetUp();
    config_ = Config();
  }

  void ApplyConfig() { SetConfig(config_); }

  // The record is filled with a marker pattern before the call, so that IsUntouched can later tell
  // a field the export skipped from one it wrote as zero. The result check is not fatal: the
  // record comes back on failure too, for tests that look at partly written records.
  DeviceInfoExRecord Read(int64_t expected = 0) {
    DeviceInfoExRecord record = Untouched<DeviceInfoExRecord>();
    EXPECT_EQ(SDK_GetDevInfoEx(loginId_, &record), expected);
    return record;
  }

  // Flags are indexed from zero, so flags[4] is channel 5. Channels past the end of the vector
  // keep their earlier state. A failed ASSERT leaves this helper only, not the test that called
  // it.
  void SetIpChannels(const std::vector<uint8_t>& flags) {
    for (size_t i = 0; i < flags.size(); ++i)
      ASSERT_EQ(sim_set_ip_channel_enabled(device_.address, device_.port, static_cast<int32_t>(i), flags[i]), 0);
  }

  SimDeviceConfig config_{};
};

// Nearly every field gets a value of its own, so that two fields swapped in the copy would show up
// as a mismatch.
TEST_F(DeviceInfoTest, FillsTheRecordFromFourReadsOnChannelZero) {
  SetText(config_.serialNumber, "SN-0042");
  config_.softwareVersion = 84344852;
  config_.alarmInputCount = 16;
  config_.alarmOutputCount = 4;
  SetText(config_.deviceTypeName, "NVR-16-4K");
  config_.deviceClass = 120;
  SetText(config_.ipAddress, "10.1.2.3");
  SetText(config_.subnetMask, "255.255.0.0");
  SetText(config_.gateway, "10.1.0.1");
  const uint8_t mac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  std::memcpy(config_.macAddress, mac, sizeof mac);
  config_.httpPort = 8080;
  SetText(config_.extraText, "extended 7");
  ApplyConfig();

  const DeviceInfoExRecord record = Read();
  EXPECT_EQ(record.alarmInputCount, 16u);
  EXPECT_EQ(record.alarmOutputCount, 4u);
  EXPECT_EQ(record.channelCount, 8u);  // the default recorder's eight IP channels are enabled
  // The export has to leave this field alone, so the marker pattern must survive a successful
  // call.
  EXPECT_TRUE(IsUntouched(&record.reserved0, sizeof record.reserved0));
  EXPECT_EQ(record.httpPort, 8080u);
  EXPECT_EQ(HostText(record.serialNumber), "SN-0042");
  EXPECT_EQ(HostText(record.extraText), "extended 7");
  EXPECT_EQ(HostText(record.ipAddress), "10.1.2.3");
  EXPECT_EQ(HostText(record.subnetMask), "255.255.0.0");
  EXPECT_EQ(HostText(record.gateway), "10.1.0.1");
  // Each byte becomes two upper-case hex digits, with the leading zero kept: 0x0A gives "0A".
  EXPECT_EQ(HostText(record.macAddress), "0A:1B:2C:3D:4E:5F");
  EXPECT_EQ(HostText(record.deviceTypeName), "NVR-16-4K");
  EXPECT_EQ(HostText(record.deviceClass), "NVR");
  EXPECT_EQ(HostText(record.softwareVersion), "84344852");

  const auto reads = simclient::Calls("NET_DVR_GetDVRConfig");
  // This is fatal because the loop below indexes the four-element arrays by the number of reads.
  ASSERT_EQ(reads.size(), 4u);
  // The order matters as much as the numbers: it decides which fields are already written when a
  // later read fails. 1062 is the read that supplies the channel count.
  const int64_t commands[] = {1100, 102, 1062, 1114};
  const int64_t sizes[] = {180, 376, 50792, 320};
  for (size_t i = 0; i < reads.size(); ++i) {
    ExpectConfigCall(reads[i], commands[i], 0, sizes[i]);
    EXPECT_EQ(reads[i].Int("login"), loginId_);
  }
}

// The cases sit on both sides of each band edge: 1 to 50 and 101 to 150 give NVR, 51 to 100 and
// 151 to 200 give IPC, and 0 or anything above 200 gives Other.
TEST_F(DeviceInfoTest, DeviceClassBandsGiveNvrIpcOrOther) {
  const struct {
    uint16_t deviceClass;
    const char* text;
  } cases[] = {{0, "Other"},   {1, "NVR"},   {50, "NVR"},   {51, "IPC"},   {100, "IPC"},   {101, "NVR"},
               {150, "NVR"},   {151, "IPC"}, {200, "IPC"},  {201, "Other"}, {65535, "Other"}};
  for (const auto& c : cases) {
    config_.deviceClass = c.deviceClass;
    ApplyConfig();
    EXPECT_EQ(HostText(Read().deviceClass), c.text) << "class " << c.deviceClass;
  }
}

// The version is printed as one unsigned number and not split into parts: 0x05070014 is 83886080 +
// 458752 + 20 = 84344852. The largest value would come out as -1 if it passed through a signed
// 32-bit type, and port 65535 guards the port's widening in the same way.
TEST_F(DeviceInfoTest, VersionIsTheWholeNumberInDecimalAndPortZeroMeansEighty) {
  const struct {
    uint32_t version;
    const char* text;
    uint16_t port;
    uint64_t reported;
  } cases[] = {{0, "0", 0, 80}, {7, "7", 81, 81}, {0x05070014, "84344852", 65535, 65535},
               {4294967295u, "4294967295", 1, 1}};
  for (const auto& c : cases) {
    config_.softwareVersion = c.version;
    config_.httpPort = c.port;
    ApplyConfig();
    const DeviceInfoExRecord record = Read();
    EXPECT_EQ(HostText(record.softwareVersion), c.text);
    EXPECT_EQ(record.httpPort, c.reported) << "port " << c.port;
  }
}

// The count is the length of the unbroken run of ones from the first channel. With 1,1,1,1,0,1,1,1
// it ends at the fifth flag and gives 4, although seven channels are enabled.
TEST_F(DeviceInfoTest, ChannelCountCountsLeadingIpChannelsWhoseFlagIsOne) {
  const struct {
    std::vector<uint8_t> flags;
    uint64_t count;
  } cases[] = {
      {{1, 1, 1, 1, 1, 1, 1, 1}, 8},
      {{1, 1, 1, 1, 0, 1, 1, 1}, 4},  // channel 5 is enabled but not counted
      {{0, 1, 1, 1, 1, 1, 1, 1}, 0},
      {{1, 2, 1, 1, 1, 1, 1, 1}, 1},  // only the flag 1 counts
  };
  for (const auto& c : cases) {
    // Each case sets all eight flags, so nothing is left over from the case before.
    SetIpChannels(c.flags);
    EXPECT_EQ(Read().channelCount, c.count);
  }
}

TEST_F(DeviceInfoTest, ChannelCountStopsAtTheFirstGroupOfSixtyFour) {
  const SimDevice big = nvrtest::LayoutDevice("10.0.0.70", 0, 1, 70, 33);
  ASSERT_GE(sim_add_device(&big), 0);
  const LoginRecord login = nvrtest::MakeLogin(big);
  // Read works on loginId_, so replacing it points the helper at the larger device.
  loginId_ = SDK_Login(2, &login, nullptr);
  ASSERT_GE(loginId_, 0);
  EXPECT_EQ(Read().channelCount, 64u);
}

// This read is the one whose failure is tolerated: the count is written as zero rather than left
// untouched, and the fourth read still takes place. The 17 characters are six pairs of digits and
// five colons, which shows that the network settings arrived.
TEST_F(DeviceInfoTest, FailedIpChannelReadCountsNoChannelsAndStillSucceeds) {
  sim_fail("NET_DVR_GetDVRConfig:1062", 1, SIM_ERROR_CHANNEL);
  const DeviceInfoExRecord record = Read(0);
  EXPECT_EQ(record.channelCount, 0u);
  EXPECT_EQ(HostText(record.macAddress).size(), 17u);
  EXPECT_EQ(CallCount("NET_DVR_GetDVRConfig"), 4u);
}

TEST_F(DeviceInfoTest, FailedReadsStopAndKeepWhatWasWrittenBefore) {
  {
    // The suffix limits the fault to one command, and the count of 1 uses it up on this read, so
    // the cases below get past command 1100 again.
    sim_fail("NET_DVR_GetDVRConfig:1100", 1, SIM_ERROR_NETWORK);
    const DeviceInfoExRecord record = Read(-1);
    EXPECT_TRUE(IsUntouched(&record, sizeof record));
    EXPECT_EQ(CallCount("NET_DVR_GetDVRConfig"), 1u);
  }
  struct Case {
    const char* command;
    bool countWritten;
  };
  for (const Case c : {Case{"NET_DVR_GetDVRConfig:102", false}, Case{"NET_DVR_GetDVRConfig:1114", true}}) {
    sim_fail(c.command, 1, SIM_ERROR_NETWORK);
    const DeviceInfoExRecord record = Read(-1);
    // The identity is written before the network settings are read, the channel count once the
    // channels are read; the network settings come last.
    EXPECT_EQ(record.alarmInputCount, config_.alarmInputCount) << c.command;
    EXPECT_EQ(HostText(record.deviceClass), "NVR") << c.command;
    EXPECT_TRUE(IsUntouched(record.ipAddress, sizeof record.ipAddress)) << c.command;
    EXPECT_TRUE(IsUntouched(record.macAddress, sizeof record.macAddress)) << c.command;
    EXPECT_TRUE(IsUntouched(&record.httpPort, sizeof record.httpPort)) << c.command;
    // The two booleans must differ: a written count is not untouched. A failure of 102 comes
    // before the channels are read, one of 1114 after.
    EXPECT_NE(IsUntouched(&record.channelCount, sizeof record.channelCount), c.countWritten) << c.command;
  }
}

// The 48 and 24 character texts survive whole because their host fields have room for a terminator
// as well. The address and the extra text lose their last character to it: 16 becomes 15, and 32
// becomes 31.
TEST_F(DeviceInfoTest, DeviceTextsThatFillTheirFieldsAreCutToTerminatedHostTexts) {
  SetText(config_.serialNumber, std::string(48, 'S'));
  SetText(config_.deviceTypeName, std::string(24, 'T'));
  SetText(config_.ipAddress, std::string(16, '1'));
  SetText(config_.extraText, std::string(32, 'X'));
  ApplyConfig();
  const DeviceInfoExRecord record = Read();
  EXPECT_EQ(HostText(record.serialNumber), std::string(48, 'S'));
  EXPECT_EQ(HostText(record.deviceTypeName), std::string(24, 'T'));
  EXPECT_EQ(HostText(record.ipAddress), std::string(15, '1'));
  EXPECT_EQ(HostText(record.extraText), std::string(31, 'X'));
}

TEST_F(DeviceInfoTest, RejectedArgumentsReachNoVendor) {
  EXPECT_EQ(SDK_GetDevInfoEx(loginId_, nullptr), NVR_FAILED);
  RemoteDeviceEntry entries[NVR_REMOTE_DEVICE_MAX];
  EXPECT_EQ(SDK_SVR_GetRemoteDeviceInfo(loginId_, 0, nullptr), NVR_FAILED);
  // None of these fits in 32 bits. Cut down to 32 bits they would turn into 0 or -1, for example 1
  // << 32 into 0, so the range has to be checked before any narrowing.
  for (int64_t loginId : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                          int64_t{1} << 32, -(int64_t{1} << 32) - 1}) {
    DeviceInfoExRecord record = Untouched<DeviceInfoExRecord>();
    EXPECT_EQ(SDK_GetDevInfoEx(loginId, &record), NVR_FAILED);
    EXPECT_EQ(SDK_SVR_GetRemoteDeviceInfo(loginId, 0, entries), NVR_FAILED);
    EXPECT_TRUE(IsUntouched(&record, sizeof record));
  }
  // The count covers the null-pointer calls above as well as the loop.
  EXPECT_EQ(CallCount("NET_DVR_GetDVRConfig"), 0u);
}

TEST_F(DeviceInfoTest, UnknownLoginFails) {
  DeviceInfoExRecord record = Untouched<DeviceInfoExRecord>();
  EXPECT_EQ(SDK_GetDevInfoEx(loginId_ + 100, &record), NVR_FAILED);
  RemoteDeviceEntry entries[NVR_REMOTE_DEVICE_MAX];
  EXPECT_EQ(SDK_SVR_GetRemoteDeviceInfo(loginId_ + 100, 0, entries), NVR_FAILED);
}

class RemoteDeviceTest : public DeviceInfoTest {
 protected:
  void SetCamera(int32_t slot, uint8_t enabled, const std::string& address, uint16_t port, const std::string& user,
                 const std::string& password) {
    SimIpDevice camera{};
    camera.enabled = enabled;
    SetText(camera.address, address);
    camera.port = port;
    SetText(camera.user, user);
    SetText(camera.password, password);
    ASSERT_EQ(sim_set_ip_device(device_.address, device_.port, slot, &camera), 0);
  }

  // Slots are enabled by default, so a test that expects particular entries has to empty the list
  // first.
  void DisableAll() {
    for (int32_t slot = 0; slot < NVR_REMOTE_DEVICE_MAX; ++slot) SetCamera(slot, 0, "", 0, "", "");
  }

  // The export takes no array length, so the caller must always provide NVR_REMOTE_DEVICE_MAX
  // entries. The marker pattern shows which of them were written.
  std::vector<RemoteDeviceEntry> List(int64_t expected = 0) {
    std::vector<RemoteDeviceEntry> entries(NVR_REMOTE_DEVICE_MAX);
    std::memset(entries.data(), kUntouched, entries.size() * sizeof(RemoteDeviceEntry));
    EXPECT_EQ(SDK_SVR_GetRemoteDeviceInfo(loginId_, 12345, entries.data()), expected);
    return entries;
  }
};

// Slot 1 is disabled, so slot 2 moves up into entry 1, and an entry's index is not its slot
// number. Slot 2 also has the flag 3: here a flag other than 1 counts as enabled, unlike in the
// channel count, and valid is still reported as 1.
TEST_F(RemoteDeviceTest, EnabledCamerasFillEntriesFromZeroWithoutGaps) {
  DisableAll();
  SetCamera(0, 1, "192.168.7.10", 8000, "admin", "cam-zero");
  SetCamera(1, 0, "192.168.7.11", 8001, "skip", "skip");
  SetCamera(2, 3, "192.168.7.12", 65535, "viewer", "cam-two");
  sim_journal_clear();
  const std::vector<RemoteDeviceEntry> entries = List();

  const struct {
    const char* address;
    uint32_t port;
    const char* user;
    const char* password;
  } expected[] = {{"192.168.7.10", 8000, "admin", "cam-zero"}, {"192.168.7.12", 65535, "viewer", "cam-two"}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(IsUntouched(&entries[i].reserved, sizeof entries[i].reserved));
    EXPECT_EQ(HostText(entries[i].address), expected[i].address);
    EXPECT_EQ(entries[i].port, expected[i].port);
    EXPECT_EQ(entries[i].valid, 1);
    EXPECT_EQ(HostText(entries[i].user), expected[i].user);
    EXPECT_EQ(HostText(entries[i].password), expected[i].password);
  }
  // Entries after the last enabled camera are not cleared, so a host that tests valid must zero
  // the array before the call.
  for (size_t i = 2; i < entries.size(); ++i) EXPECT_TRUE(IsUntouched(&entries[i], sizeof entries[i])) << i;

  const auto reads = simclient::Calls("NET_DVR_GetDVRConfig");
  ASSERT_EQ(reads.size(), 1u);
  ExpectConfigCall(reads[0], 1062, 0, 50792);
}

// Every slot is overwritten, so DisableAll is not needed. The last one, slot 63, must reach the
// last entry with port 9063.
TEST_F(RemoteDeviceTest, SixtyFourCamerasFillEveryEntry) {
  for (int32_t slot = 0; slot < NVR_REMOTE_DEVICE_MAX; ++slot)
    SetCamera(slot, 1, "10.9.0." + std::to_string(slot), static_cast<uint16_t>(9000 + slot), "u", "p");
  const std::vector<RemoteDeviceEntry> entries = List();
  for (int32_t slot = 0; slot < NVR_REMOTE_DEVICE_MAX; ++slot) {
    EXPECT_EQ(HostText(entries[static_cast<size_t>(slot)].address), "10.9.0." + std::to_string(slot));
    EXPECT_EQ(entries[static_cast<size_t>(slot)].port, static_cast<uint32_t>(9000 + slot));
  }
}

// The address and the user are cut to 15 characters plus a terminator, the user from 32. The
// 16-character password is kept whole, as its host field is longer.
TEST_F(RemoteDeviceTest, FullUserAndPasswordFieldsAreCopiedBounded) {
  DisableAll();
  SetCamera(0, 1, std::string(16, '9'), 80, std::string(32, 'u'), std::string(16, 'p'));
  const std::vector<RemoteDeviceEntry> entries = List();
  EXPECT_EQ(HostText(entries[0].address), std::string(15, '9'));
  EXPECT_EQ(HostText(entries[0].user), std::string(15, 'u'));
  EXPECT_EQ(HostText(entries[0].password), std::string(16, 'p'));
}

TEST_F(RemoteDeviceTest, FailedReadLeavesTheEntriesUntouched) {
  sim_fail("NET_DVR_GetDVRConfig:1062", 1, SIM_ERROR_NETWORK);
  const std::vector<RemoteDeviceEntry> entries = List(-1);
  EXPECT_TRUE(IsUntouched(entries.data(), entries.size() * sizeof(RemoteDeviceEntry)));
}

TEST_F(RemoteDeviceTest, PasswordsAreNeverPrinted) {
  DisableAll();
  SetCamera(0, 1, "192.168.7.10", 8000, "admin", "Secret-77");
  testing::internal::CaptureStdout();
  const std::vector<RemoteDeviceEntry> entries = List();
  const std::string printed = testing::internal::GetCapturedStdout();
  // This proves that the password did pass through the call; without it, the search below would
  // also succeed on an empty list.
  EXPECT_EQ(HostText(entries[0].password), "Secret-77");
  EXPECT_EQ(printed.find("Secret-77"), std::string::npos);
}

}  // namespace
