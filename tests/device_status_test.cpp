// Device status and maintenance: disks, alarm outputs, channel states, restart, factory reset,
// pictures, and the exports these devices do not support.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hcnetsdk_sim_status.h"
#include "plugin_fixture.h"
#include "session_support.h"

namespace {

// Fill byte for output records before a call. A field that still reads 0xAB afterwards was not
// written, which a zero fill could not show, because zero is a real result in these records.
constexpr unsigned char kUntouched = 0xAB;

// Login IDs that do not fit a valid 32-bit handle. Cut to 32 bits, the minimum and 1 << 32 both
// become 0 and the maximum becomes -1, so an export that narrowed before checking could end up at
// a real login numbered 0.
const int64_t kForeignLoginIds[] = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                                    int64_t{1} << 32, -1};

// Fixture for the tests below. They use loginId_ from the base class for the default recorder; a
// test that needs another channel layout calls LoginLayout and uses the login ID it returns, while
// device_ keeps the address and port for later simulator calls.
class DeviceStatusTest : public nvrtest::LoggedInTest {
 protected:
  // Adds a device of the given layout and logs in to it.
  int64_t LoginLayout(const char* address, uint8_t analog, uint16_t ip, int64_t hostDeviceId = 2) {
    device_ = nvrtest::LayoutDevice(address, analog, 1, ip, 33);
    // EXPECT and not ASSERT, because gtest's ASSERT macros can be used just in functions that
    // return void, and this one returns the login ID.
    EXPECT_GE(sim_add_device(&device_), 0);
    const LoginRecord login = nvrtest::MakeLogin(device_);
    const int64_t loginId = SDK_Login(hostDeviceId, &login, nullptr);
    EXPECT_GE(loginId, 0);
    // Drops the calls made by adding the device and logging in, so that a test's later look at the
    // journal finds its own calls. Calls a test made before LoginLayout are dropped as well.
    sim_journal_clear();
    return loginId;
  }

  // The tests take the address and port from this description to set or read the simulator's state
  // behind loginId_.
  static SimDevice Recorder() { return nvrtest::DefaultDevice(); }

  SimDevice device_{};
};

// ---- disks --------------------------------------------------------------------------------------

TEST_F(DeviceStatusTest, DisksUpToTheFirstWithoutCapacityWithTheirStates) {
  struct Case {
    uint32_t word;
    uint8_t status;  // kUntouched: not written
  };
  // Each pair is a device status word and the status byte expected for it. 1 and 3 both give 0, 2
  // and 4 give 2, 8 and 0x20 give 3, and word 0 gives 1. For 16 and 0x40 the byte is left as the
  // caller had it.
  const Case cases[] = {{0, 1}, {1, 0}, {2, 2}, {8, 3}, {16, kUntouched}, {3, 0}, {4, 2}, {0x20, 3}, {0x40, kUntouched}};
  std::vector<SimDisk> disks;
  // Capacity and free space differ per disk, for example 1003 and 503 for i = 3, so a swapped
  // field or a shifted entry shows up below.
  for (size_t i = 0; i < std::size(cases); ++i)
    disks.push_back(SimDisk{1000 + static_cast<uint32_t>(i), 500 + static_cast<uint32_t>(i), cases[i].word});
  // A capacity of 0 ends the list. Eleven disks are set here, but the count below must be 9, the
  // number of cases.
  disks.push_back(SimDisk{0, 0, 0});
  disks.push_back(SimDisk{4000, 4000, 0});  // after the end of the list
  const SimDevice recorder = Recorder();
  ASSERT_EQ(sim_set_disks(recorder.address, recorder.port, disks.data(), static_cast<int32_t>(disks.size())), 0);

  DiskStatusRecord record;
  std::memset(&record, kUntouched, sizeof record);
  ASSERT_EQ(SDK_GetDiskStatus(loginId_, &record), 0);
  ASSERT_EQ(record.count, std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const DiskStatusEntry& entry = record.disks[i];
    EXPECT_EQ(entry.capacity, 1000 + i);
    EXPECT_EQ(entry.freeSpace, 500 + i);
    // The disk number is the position in the list, counted from 0.
    EXPECT_EQ(entry.diskNumber, i);
    EXPECT_EQ(entry.status, cases[i].status) << "status word " << cases[i].word;
    // The reserved field is written as 0 in each entry, even where the status byte is left alone.
    EXPECT_EQ(entry.reserved1, 0u);
  }
  // The entry after the last one still holds the fill in all eight bytes: the export writes the
  // entries it counts and does not clear the rest of the record.
  EXPECT_EQ(record.disks[std::size(cases)].capacity, 0xABABABABABABABABull);
  // One work-state query has to serve all the disks.
  ASSERT_EQ(simclient::Calls("NET_DVR_GetDVRWorkState_V30").size(), 1u);
}

TEST_F(DeviceStatusTest, DiskFailuresAndArguments) {
  DiskStatusRecord record;
  std::memset(&record, kUntouched, sizeof record);
  // The 1 limits the fault to one call, so the read further down succeeds without the fault being
  // cleared.
  sim_fail("NET_DVR_GetDVRWorkState_V30", 1, SIM_ERROR_NETWORK);
  EXPECT_EQ(SDK_GetDiskStatus(loginId_, &record), NVR_FAILED);
  // A failed query leaves the record as it was, the count included.
  EXPECT_EQ(record.count, 0xABABABABu);
  const SimDevice recorder = Recorder();
  ASSERT_EQ(sim_set_disks(recorder.address, recorder.port, nullptr, 0), 0);
  ASSERT_EQ(SDK_GetDiskStatus(loginId_, &record), 0);
  // A device without disks is a success with a count of 0, not a failure.
  EXPECT_EQ(record.count, 0u);

  // From here on the arguments themselves are bad. They must be refused before the device is
  // asked, which the empty journal proves.
  sim_journal_clear();
  EXPECT_EQ(SDK_GetDiskStatus(loginId_, nullptr), NVR_FAILED);
  EXPECT_EQ(SDK_GetDiskStatus(int64_t{1} << 32, &record), NVR_FAILED);
  EXPECT_EQ(sim_journal_size(), 0);
}

// ---- alarm outputs ------------------------------------------------------------------------------

TEST_F(DeviceStatusTest, AlarmOutputStatesAfterTheirCount) {
  const SimDevice recorder = Recorder();  // 4 alarm outputs
  ASSERT_EQ(SDK_ControlIOData(loginId_, 1, 1), 0);
  ASSERT_EQ(SDK_ControlIOData(loginId_, 3, 1), 0);
  EXPECT_EQ(sim_alarm_output(recorder.address, recorder.port, 1), 1);
  EXPECT_EQ(sim_alarm_output(recorder.address, recorder.port, 3), 1);
  const auto sets = simclient::Calls("NET_DVR_SetAlarmOut");
  ASSERT_EQ(sets.size(), 2u);
  // This comes from the second call, so the calls are journalled in the order they were made.
  EXPECT_EQ(sets[1].Int("output"), 3);  // the device's numbering, unmapped
  EXPECT_EQ(sets[1].Int("state"), 1);

  // -7 is neither a count nor a state, so entries the export leaves alone can be told apart.
  std::vector<int64_t> states(100, -7);
  ASSERT_EQ(SDK_GetIOStateData(loginId_, states.data()), 0);
  // Element 0 is the count and output n is at n + 1: outputs 1 and 3, switched on above, appear at
  // indexes 2 and 4. Index 5 is past the four outputs and keeps its -7.
  EXPECT_EQ(std::vector<int64_t>(states.begin(), states.begin() + 6), (std::vector<int64_t>{4, 0, 1, 0, 1, -7}));
  ASSERT_EQ(SDK_ControlIOData(loginId_, 3, 0), 0);
  ASSERT_EQ(SDK_GetIOStateData(loginId_, states.data()), 0);
  EXPECT_EQ(states[4], 0);
}

TEST_F(DeviceStatusTest, NoMoreThanTheDevicesNinetySixOutputsAreCopied) {
  SimDevice device = nvrtest::LayoutDevice("10.0.0.9", 4, 1, 0, 33);
  device.alarmOutputCount = 200;
  ASSERT_GE(sim_add_device(&device), 0);
  const LoginRecord login = nvrtest::MakeLogin(device);
  const int64_t loginId = SDK_Login(3, &login, nullptr);
  ASSERT_GE(loginId, 0);
  ASSERT_EQ(sim_set_alarm_output(device.address, device.port, 95, 1), 0);
  // Longer than the 201 elements that a count and 200 states would fill, so copying too many
  // states would show up as a changed -7 and not as a write past the vector.
  std::vector<int64_t> states(210, -7);
  ASSERT_EQ(SDK_GetIOStateData(loginId, states.data()), 0);
  // The count is passed on as the device gives it, 200, while the states written end after 96.
  EXPECT_EQ(states[0], 200);
  // Output 95, the last of the 96, is at index 95 + 1.
  EXPECT_EQ(states[96], 1);
  EXPECT_EQ(states[97], -7);
}

TEST_F(DeviceStatusTest, AlarmOutputFailuresAndArguments) {
  std::vector<int64_t> states(100, -7);
  sim_fail("NET_DVR_GetAlarmOut_V30", 1, SIM_ERROR_NETWORK);
  EXPECT_EQ(SDK_GetIOStateData(loginId_, states.data()), NVR_FAILED);
  // The count is not written either when the query fails.
  EXPECT_EQ(states[0], -7);
  sim_fail("NET_DVR_SetAlarmOut", 1, SIM_ERROR_NETWORK);
  EXPECT_EQ(SDK_ControlIOData(loginId_, 0, 1), NVR_FAILED);
  EXPECT_EQ(SDK_ControlIOData(loginId_, 7, 1), NVR_FAILED);  // the recorder has 4 outputs

  // The calls above were allowed to reach the device. Those below must be refused first, so the
  // journal starts empty here and has to stay empty.
  sim_journal_clear();
  EXPECT_EQ(SDK_GetIOStateData(loginId_, nullptr), NVR_FAILED);
  EXPECT_EQ(SDK_GetIOStateData(loginId_ + 1, states.data()), NVR_FAILED);  // not logged in
  for (int64_t loginId : kForeignLoginIds) {
    EXPECT_EQ(SDK_GetIOStateData(loginId, states.data()), NVR_FAILED);
    EXPECT_EQ(SDK_ControlIOData(loginId, 0, 1), NVR_FAILED);
  }
  EXPECT_EQ(SDK_ControlIOData(loginId_, -1, 1), NVR_FAILED);
  // Narrowed to 32 bits, this output number would become 0, a valid output. On the next line the
  // same value as a state would become 0 and switch the output off.
  EXPECT_EQ(SDK_ControlIOData(loginId_, int64_t{1} << 32, 1), NVR_FAILED);
  EXPECT_EQ(SDK_ControlIOData(loginId_, 0, int64_t{1} << 32), NVR_FAILED);
  EXPECT_EQ(sim_journal_size(), 0);
  EXPECT_EQ(states[0], -7);
}

// ---- channel states -----------------------------------------------------------------------------

struct Expected {
  // Position in the record's list, counted from 0 over the analog and the IP channels together.
  uint64_t index;
  int64_t state;
};

// Checks the count and then each entry: its channel must equal its index, and its state must be 1
// where the index is in the disabled list and 0 elsewhere. With a count of 12 and indexes 1 and 7
// disabled, the other ten must read 0. A failed ASSERT leaves just this helper, and the calling
// test goes on.
void ExpectChannels(const NetChannelStateRecord& record, uint64_t count, const std::vector<Expected>& disabled) {
  ASSERT_EQ(record.count, count);
  for (uint64_t i = 0; i < count; ++i) {
    const bool off = std::any_of(disabled.begin(), disabled.end(), [&](const Expected& e) { return e.index == i; });
    EXPECT_EQ(record.channels[i].channel, static_cast<int64_t>(i));
    // The state is reversed from what one might expect: 1 stands for a disabled channel and 0 for
    // an enabled one.
    EXPECT_EQ(record.channels[i].state, off ? 1 : 0) << "channel " << i;
  }
}

// Returns a record filled with the marker byte, so that a zero found in it after a call was put
// there by the export.
std::unique_ptr<NetChannelStateRecord> MarkedChannelRecord() {
  auto record = std::make_unique<NetChannelStateRecord>();
  std::memset(record.get(), kUntouched, sizeof *record);
  return record;
}

// Collects the channel argument of each configuration read since the journal was last cleared, in
// call order; for this command it carries the group number. It also checks that each read used the
// same command and record size. It does not clear the journal, so a second call after further
// reads returns the earlier groups again.
std::vector<int64_t> GroupsRead() {
  std::vector<int64_t> groups;
  for (const auto& call : simclient::Calls("NET_DVR_GetDVRConfig")) {
    EXPECT_EQ(call.Int("command"), 1062);
    EXPECT_EQ(call.Int("size"), 50792);
    groups.push_back(call.Int("channel"));
  }
  return groups;
}

TEST_F(DeviceStatusTest, AnalogChannelsFirstThenIpChannels) {
  auto record = MarkedChannelRecord();
  ASSERT_EQ(SDK_GetNetChnState(loginId_, record.get()), 0);
  ExpectChannels(*record, 12, {});
  EXPECT_EQ(record->channels[12].channel, 0);  // the whole record is cleared first
  // Checked before the second read below, after which the journal would hold group 0 twice.
  EXPECT_EQ(GroupsRead(), std::vector<int64_t>{0});

  const SimDevice recorder = Recorder();
  ASSERT_EQ(sim_set_analog_channel_enabled(recorder.address, recorder.port, 1, 0), 0);
  // The IP channel number counts from 0 within the IP channels. The recorder has 4 analog
  // channels, so IP channel 3 is entry 4 + 3 = 7.
  ASSERT_EQ(sim_set_ip_channel_enabled(recorder.address, recorder.port, 3, 0), 0);
  ASSERT_EQ(SDK_GetNetChnState(loginId_, record.get()), 0);
  ExpectChannels(*record, 12, {{1, 1}, {7, 1}});
}

TEST_F(DeviceStatusTest, ADeviceWithoutIpChannelsListsItsAnalogChannelsEnabled) {
  const int64_t loginId = LoginLayout("10.0.0.2", 6, 0);
  // Disabled on the device, yet expected as enabled below: without IP channels no configuration is
  // read, so the export cannot learn of it.
  ASSERT_EQ(sim_set_analog_channel_enabled(device_.address, device_.port, 2, 0), 0);
  auto record = MarkedChannelRecord();
  ASSERT_EQ(SDK_GetNetChnState(loginId, record.get()), 0);
  ExpectChannels(*record, 6, {});
  EXPECT_TRUE(GroupsRead().empty());
}

TEST_F(DeviceStatusTest, IpChannelsInGroupsOfSixtyFour) {
  const int64_t loginId = LoginLayout("10.0.0.3", 3, 150);
  // The edges of the groups: the first and last channel of group 0, the first of group 1, and the
  // last channel of all, which is in the partly filled group 2.
  for (int32_t channel : {0, 63, 64, 149})
    ASSERT_EQ(sim_set_ip_channel_enabled(device_.address, device_.port, channel, 0), 0);
  ASSERT_EQ(sim_set_analog_channel_enabled(device_.address, device_.port, 0, 0), 0);
  auto record = MarkedChannelRecord();
  ASSERT_EQ(SDK_GetNetChnState(loginId, record.get()), 0);
  // Three analog channels come first, so IP channels 0, 63, 64 and 149 are entries 3, 66, 67 and
  // 152. Entry 0 is the disabled analog channel.
  ExpectChannels(*record, 153, {{0, 1}, {3, 1}, {66, 1}, {67, 1}, {152, 1}});
  // 150 channels need three groups of 64: 0 to 63, 64 to 127 and 128 to 149.
  EXPECT_EQ(GroupsRead(), (std::vector<int64_t>{0, 1, 2}));
}

// The device's record has enable bytes for 64 analog channels: those past them are listed enabled.
TEST_F(DeviceStatusTest, AnalogChannelsPastTheSixtyFourthAreListedEnabled) {
  const int64_t loginId = LoginLayout("10.0.0.6", 70, 2);
  ASSERT_EQ(sim_set_analog_channel_enabled(device_.address, device_.port, 5, 0), 0);
  ASSERT_EQ(sim_set_ip_channel_enabled(device_.address, device_.port, 1, 0), 0);
  auto record = MarkedChannelRecord();
  ASSERT_EQ(SDK_GetNetChnState(loginId, record.get()), 0);
  // All 70 analog channels keep their places although the enable bytes end at 64, so IP channel 1
  // is entry 70 + 1 = 71. Analog channel 5 is within the bytes and is listed as disabled.
  ExpectChannels(*record, 72, {{5, 1}, {71, 1}});
  EXPECT_EQ(GroupsRead(), std::vector<int64_t>{0});
}

TEST_F(DeviceStatusTest, AtMost1024ChannelsAndNoGroupPastThem) {
  // 2010 channels in all. After the 10 analog ones there is room for 1014 IP channels, numbers 0
  // to 1013.
  const int64_t loginId = LoginLayout("10.0.0.4", 10, 2000);
  ASSERT_EQ(sim_set_ip_channel_enabled(device_.address, device_.port, 1013, 0), 0);  // entry 1023
  ASSERT_EQ(sim_set_ip_channel_enabled(device_.address, device_.port, 1014, 0), 0);  // would be 1024
  auto record = MarkedChannelRecord();
  ASSERT_EQ(SDK_GetNetChnState(loginId, record.get()), 0);
  ExpectChannels(*record, 1024, {{1023, 1}});
  std::vector<int64_t> expected;
  // 1014 channels at 64 to a group reach into the sixteenth group, number 15. Reading group 16 or
  // later would bring nothing that fits.
  for (int64_t group = 0; group < 16; ++group) expected.push_back(group);
  EXPECT_EQ(GroupsRead(), expected);
}

TEST_F(DeviceStatusTest, AFailedGroupZeroReadIsPrintedAndGivesNoChannels) {
  // The part after the colon narrows the fault to reads with this command.
  sim_fail("NET_DVR_GetDVRConfig:1062", 1, SIM_ERROR_NETWORK);
  auto record = MarkedChannelRecord();
  testing::internal::CaptureStdout();
  const int64_t result = SDK_GetNetChnState(loginId_, record.get());
  const std::string printed = testing::internal::GetCapturedStdout();
  // The call still succeeds. The host can tell from the count of 0 and the printed line that the
  // read failed.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "Error code: 7\n");
  EXPECT_EQ(record->count, 0u);
  // Zero and not the marker, so the record is cleared even when the first read fails.
  EXPECT_EQ(record->channels[0].state, 0);
}

TEST_F(DeviceStatusTest, AFailedLaterGroupEndsTheWalkKeepingWhatWasWritten) {
  // 200 IP channels would need groups 0 to 3. Group 2 is made to fail below, so group 3 must not
  // be asked for.
  const int64_t loginId = LoginLayout("10.0.0.5", 2, 200);
  ASSERT_EQ(sim_set_ip_channel_enabled(device_.address, device_.port, 5, 0), 0);
  sim_fail("NET_DVR_GetDVRConfig:1062:2", 1, SIM_ERROR_NETWORK);
  auto record = MarkedChannelRecord();
  ASSERT_EQ(SDK_GetNetChnState(loginId, record.get()), 0);
  // The count is the full 2 + 200, although the entries from 130 on were not filled in.
  EXPECT_EQ(record->count, 202u);
  // IP channel 5 after two analog channels is entry 7. It was read with group 0 and survives the
  // later failure.
  EXPECT_EQ(record->channels[7].state, 1);
  EXPECT_EQ(record->channels[129].channel, 129);  // the last of group 1
  EXPECT_EQ(record->channels[130].channel, 0);    // group 2 was not read
  EXPECT_EQ(record->channels[130].state, 0);
  EXPECT_EQ(GroupsRead(), (std::vector<int64_t>{0, 1, 2}));
}

TEST_F(DeviceStatusTest, ChannelStateArguments) {
  auto record = MarkedChannelRecord();
  EXPECT_EQ(SDK_GetNetChnState(loginId_ + 1, record.get()), NVR_FAILED);
  for (int64_t loginId : kForeignLoginIds) EXPECT_EQ(SDK_GetNetChnState(loginId, record.get()), NVR_FAILED);
  EXPECT_EQ(SDK_GetNetChnState(loginId_, nullptr), NVR_FAILED);
  // The test does not clear the journal itself; it relies on the fixture's set-up having left it
  // empty.
  EXPECT_EQ(sim_journal_size(), 0);
}

// ---- restart and factory reset ------------------------------------------------------------------

TEST_F(DeviceStatusTest, RebootAndFactoryReset) {
  const SimDevice recorder = Recorder();
  EXPECT_EQ(SDK_RebootDev(loginId_), 0);
  EXPECT_EQ(sim_reboot_count(recorder.address, recorder.port), 1);
  EXPECT_EQ(SDK_ResetSystem(loginId_), 0);
  EXPECT_EQ(sim_factory_reset_count(recorder.address, recorder.port), 1);
  const auto resets = simclient::Calls("NET_DVR_RemoteControl");
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].Int("command"), 3420);
  // The reset sends a record of 72 bytes. Its first byte equals that length, byte 4 is 1, and the
  // rest must be zero.
  std::vector<uint8_t> expected(72, 0);
  expected[0] = 72;
  expected[4] = 1;
  EXPECT_EQ(resets[0].record, expected);

  sim_fail("NET_DVR_RebootDVR", 1, SIM_ERROR_NETWORK);
  // A failed restart has an error code of its own, also for a bad login ID, while a failed factory
  // reset gives the general one.
  EXPECT_EQ(SDK_RebootDev(loginId_), NVR_ERR_REBOOT);
  sim_fail("NET_DVR_RemoteControl:3420", 1, SIM_ERROR_NETWORK);
  EXPECT_EQ(SDK_ResetSystem(loginId_), NVR_FAILED);
  EXPECT_EQ(SDK_RebootDev(loginId_ + 1), NVR_ERR_REBOOT);
  EXPECT_EQ(SDK_ResetSystem(loginId_ + 1), NVR_FAILED);
  sim_journal_clear();
  EXPECT_EQ(SDK_RebootDev(int64_t{1} << 32), NVR_ERR_REBOOT);
  EXPECT_EQ(SDK_ResetSystem(std::numeric_limits<int64_t>::min()), NVR_FAILED);
  EXPECT_EQ(sim_journal_size(), 0);
  // Still 1: neither the failed nor the refused restarts reached the device's counter.
  EXPECT_EQ(sim_reboot_count(recorder.address, recorder.port), 1);
}

// ---- pictures -----------------------------------------------------------------------------------

std::vector<uint8_t> SampleJpeg() {
  // Copies the simulator's sample picture into a vector, so that the tests can compare it by value
  // with what a file or a callback received.
  uint32_t size = 0;
  const uint8_t* bytes = sim_snapshot_jpeg(&size);
  return std::vector<uint8_t>(bytes, bytes + size);
}

// Reads the whole file in binary mode, which keeps line-end bytes unchanged on Windows. A file
// that cannot be opened gives an empty vector, so a comparison with the sample picture then fails.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST_F(DeviceStatusTest, CapturePictureOfALiveStreamToAFile) {
  const int64_t handle = SDK_StartRealPlay(loginId_, 0, 0, 0, nullptr, nullptr, nullptr);
  ASSERT_GE(handle, 0);
  const std::string path = "capture_test.jpg";
  // Removes what an earlier run may have left, so that the match below cannot come from an old
  // file.
  std::remove(path.c_str());
  ASSERT_EQ(SDK_CapturePicture(handle, path.c_str()), 0);
  EXPECT_EQ(FileBytes(path), SampleJpeg());
  std::remove(path.c_str());
  ASSERT_EQ(SDK_StopRealPlay(handle), 0);
  sim_journal_clear();
  EXPECT_EQ(SDK_CapturePicture(handle, path.c_str()), NVR_FAILED);  // the stream is closed
  // The device's error is fetched after a refused capture, and not reported.
  EXPECT_EQ(simclient::Names(), (std::vector<std::string>{"NET_DVR_CapturePicture", "NET_DVR_GetLastError"}));

  // These handles and the null path are refused without a vendor call, unlike the closed stream
  // above, whose capture was tried.
  sim_journal_clear();
  EXPECT_EQ(SDK_CapturePicture(-1, path.c_str()), NVR_FAILED);
  EXPECT_EQ(SDK_CapturePicture(int64_t{1} << 32, path.c_str()), NVR_FAILED);
  EXPECT_EQ(SDK_CapturePicture(handle, nullptr), NVR_FAILED);
  EXPECT_EQ(sim_journal_size(), 0);
}

// One delivery as the callback saw it. The message is copied with its pointer, which is not to be
// followed later; the picture's bytes are kept in jpeg.
struct Snapshot {
  int32_t messageType;
  SnapshotMessage message;
  std::vector<uint8_t> jpeg;
  void* user;
};

// Guards g_snapshots, because the callback can run on two threads at once in the test that takes
// pictures in parallel.
std::mutex g_snapshotsLock;
std::vector<Snapshot> g_snapshots;

// Message callback that stores a delivery. The picture is copied while the callback still runs, so
// the tests need not rely on the sender's buffer outliving the call.
int64_t RecordSnapshot(int32_t messageType, void* record, void* user) {
  const auto* message = static_cast<const SnapshotMessage*>(record);
  std::lock_guard<std::mutex> guard(g_snapshotsLock);
  g_snapshots.push_back(
      Snapshot{messageType, *message, std::vector<uint8_t>(message->jpeg, message->jpeg + message->length), user});
  return 0;
}

// Hands over the stored deliveries and leaves the list empty, in one step under the lock. A second
// call returns just what arrived in between.
std::vector<Snapshot> TakeSnapshots() {
  std::lock_guard<std::mutex> guard(g_snapshotsLock);
  return std::exchange(g_snapshots, {});
}

class SnapshotTest : public DeviceStatusTest {
 protected:
  void SetUp() override {
    // The list is global to the process, so deliveries left by an earlier test are dropped before
    // this one logs in.
    TakeSnapshots();
    DeviceStatusTest::SetUp();
  }
  // Its address is what matters: it is registered as the user pointer and has to come back
  // unchanged.
  int user_ = 0;
};

// Builds a request whose remaining bytes hold the marker, so an export that depended on a field
// not set here would meet 0xAB bytes and not a harmless zero.
SnapshotRequest MakeRequest(int64_t channelIndex, uint16_t pictureSize, int64_t hostValue) {
  SnapshotRequest request;
  std::memset(&request, kUntouched, sizeof request);
  request.channelIndex = channelIndex;
  request.pictureSize = pictureSize;
  request.hostValue = hostValue;
  return request;
}

TEST_F(SnapshotTest, TheJpegReachesTheMessageCallbackAsType24) {
  ASSERT_EQ(SDK_SetMessCallback(loginId_, &RecordSnapshot, &user_), 0);
  const int64_t channelIndex = (int64_t{1} << 32) + 5;  // the low 32 bits name the channel
  const SnapshotRequest request = MakeRequest(channelIndex, 9, -42);
  ASSERT_EQ(SDK_ManualSnap(loginId_, &request), 0);
  // Read at once, without waiting: the delivery must have happened by the time the capture call
  // returns.
  const auto snapshots = TakeSnapshots();
  ASSERT_EQ(snapshots.size(), 1u);
  const Snapshot& snapshot = snapshots[0];
  EXPECT_EQ(snapshot.messageType, NVR_MESSAGE_SNAPSHOT);
  EXPECT_EQ(snapshot.user, &user_);
  EXPECT_EQ(snapshot.message.hostDeviceId, 1);
  EXPECT_EQ(snapshot.message.kind, 10u);
  EXPECT_EQ(snapshot.message.hostValue, -42);
  // The host gets its full 64-bit index back, not the low half that chose the channel.
  EXPECT_EQ(snapshot.message.channelIndex, channelIndex);
  EXPECT_EQ(snapshot.message.length, SampleJpeg().size());
  EXPECT_EQ(snapshot.jpeg, SampleJpeg());

  const auto captures = simclient::Calls("NET_DVR_CaptureJPEGPicture_NEW");
  ASSERT_EQ(captures.size(), 1u);
  // Index 5 is the second IP channel after the four analog ones. The first is device channel 33,
  // so this one is 34.
  EXPECT_EQ(captures[0].Int("channel"), 34);
  EXPECT_EQ(captures[0].Int("pictureSize"), 9);
  EXPECT_EQ(captures[0].Int("quality"), 0);
  EXPECT_EQ(captures[0].Int("bufferSize"), 1048576);
}

TEST_F(SnapshotTest, NothingIsDeliveredWithoutACallbackOrAHostDevice) {
  const SnapshotRequest request = MakeRequest(0, 0, 1);
  EXPECT_EQ(SDK_ManualSnap(loginId_, &request), 0);  // no message callback registered
  // A login with host device ID 0 counts as having no host device, so its pictures are not
  // delivered even with a callback registered.
  const int64_t unknownDevice = LoginLayout("10.0.0.6", 1, 0, /*hostDeviceId=*/0);
  ASSERT_EQ(SDK_SetMessCallback(unknownDevice, &RecordSnapshot, &user_), 0);
  EXPECT_EQ(SDK_ManualSnap(unknownDevice, &request), 0);
  EXPECT_TRUE(TakeSnapshots().empty());
  // LoginLayout cleared the journal after the first capture, so the one counted here is the
  // second: the picture is taken from the device and then dropped.
  EXPECT_EQ(simclient::Calls("NET_DVR_CaptureJPEGPicture_NEW").size(), 1u);
}

TEST_F(SnapshotTest, FailuresDeliverNothing) {
  ASSERT_EQ(SDK_SetMessCallback(loginId_, &RecordSnapshot, &user_), 0);
  const SnapshotRequest request = MakeRequest(0, 0, 1);
  sim_fail("NET_DVR_CaptureJPEGPicture_NEW", 1, SIM_ERROR_NETWORK);
  EXPECT_EQ(SDK_ManualSnap(loginId_, &request), NVR_FAILED);
  // The recorder has 12 channels with indexes 0 to 11, so 12 is the first that does not exist.
  const SnapshotRequest noChannel = MakeRequest(12, 0, 1);
  EXPECT_EQ(SDK_ManualSnap(loginId_, &noChannel), NVR_FAILED);
  sim_journal_clear();
  EXPECT_EQ(SDK_ManualSnap(loginId_, nullptr), NVR_FAILED);
  for (int64_t loginId : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()})
    EXPECT_EQ(SDK_ManualSnap(loginId, &request), NVR_FAILED);
  EXPECT_EQ(sim_journal_size(), 0);
  EXPECT_TRUE(TakeSnapshots().empty());
}

// The login the nested capture uses. The callback's user pointer is already taken by the
// recording, so the test sets this before registering SnapAgain.
int64_t g_nestedLoginId = -1;

// Takes a second picture from inside the delivery of the first.
int64_t SnapAgain(int32_t messageType, void* record, void* user) {
  // Recording first fixes the order in the list: outer picture, then nested one. The lock is
  // released again when this returns; held over the nested capture, it would block the second
  // recording on the same thread.
  RecordSnapshot(messageType, record, user);
  // Just the outer picture carries the value 1. The nested one carries 2, which ends the recursion
  // after one step.
  if (static_cast<const SnapshotMessage*>(record)->hostValue == 1) {
    const SnapshotRequest request = MakeRequest(0, 0, 2);
    EXPECT_EQ(SDK_ManualSnap(g_nestedLoginId, &request), 0);
  }
  return 0;
}

TEST_F(SnapshotTest, TheCallbackMayTakeAnotherPicture) {
  g_nestedLoginId = loginId_;
  ASSERT_EQ(SDK_SetMessCallback(loginId_, &SnapAgain, &user_), 0);
  const SnapshotRequest request = MakeRequest(0, 0, 1);
  // Would hang if the export held a non-recursive lock, needed by the second capture, while it
  // called the host.
  ASSERT_EQ(SDK_ManualSnap(loginId_, &request), 0);
  const auto snapshots = TakeSnapshots();
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[0].message.hostValue, 1);
  EXPECT_EQ(snapshots[1].message.hostValue, 2);
  EXPECT_EQ(snapshots[1].jpeg, SampleJpeg());
}

TEST_F(SnapshotTest, TwoThreadsTakePicturesAtOnce) {
  ASSERT_EQ(SDK_SetMessCallback(loginId_, &RecordSnapshot, &user_), 0);
  constexpr int kPerThread = 20;
  auto snap = [this](int64_t hostValue) {
    // The same number serves as channel index and host value, so a message that mixed the two
    // threads' requests would show two different numbers.
    const SnapshotRequest request = MakeRequest(hostValue, 0, hostValue);
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(SDK_ManualSnap(loginId_, &request), 0);
  };
  std::thread first(snap, 0);
  std::thread second(snap, 1);
  first.join();
  second.join();
  const auto snapshots = TakeSnapshots();
  // 2 * 20 = 40 deliveries, none lost. Their order between the threads is not fixed, so each is
  // checked by itself.
  ASSERT_EQ(snapshots.size(), 2u * kPerThread);
  for (const Snapshot& snapshot : snapshots) {
    EXPECT_EQ(snapshot.message.channelIndex, snapshot.message.hostValue);
    EXPECT_EQ(snapshot.jpeg, SampleJpeg());
  }
}

// ---- what the devices do not support --------------------------------------------------------------

TEST_F(DeviceStatusTest, DeviceSearchReleasesTheHostsVector) {
  std::vector<int64_t> found = {1, 2, 3};
  EXPECT_EQ(SDK_StartSearchDevicesEx(0, &found), NVR_FAILED);
  EXPECT_TRUE(found.empty());
  // A capacity of 0 shows that the storage was released; clear() alone would have emptied the
  // vector and kept it.
  EXPECT_EQ(found.capacity(), 0u);
  std::vector<int64_t> empty;
  EXPECT_EQ(SDK_StartSearchDevicesEx(std::numeric_limits<int64_t>::min(), &empty), NVR_FAILED);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(SDK_StartSearchDevicesEx(0, nullptr), NVR_FAILED);
  // This one returns 0 and not a failure, which is why it is checked here and is absent from the
  // list in the next test.
  EXPECT_EQ(SDK_GetCameraConfig(), 0);
  EXPECT_EQ(sim_journal_size(), 0);
}

TEST_F(DeviceStatusTest, EveryUnsupportedExportReturnsMinusOne) {
  using Export = int64_t (*)(void);
  // The functions share one type without parameters, so they can be called in a loop. An entry
  // with another signature would not compile here.
  const Export unsupported[] = {
      SDK_CloseNvdWindow,        SDK_CloseStrobe,
      SDK_DownByWithMP4,         SDK_DownloadRemoteFile,
      SDK_ElectronicFocusControl, SDK_ElectronicFocusStatus,
      SDK_FaceCompareGroupAdd,   SDK_FaceCompareGroupArm,
      SDK_FaceCompareGroupDel,   SDK_FaceCompareGroupDisrm,
      SDK_FaceCompareGroupPersonAdd, SDK_FaceCompareGroupPersonDel,
      SDK_FaceCompareGroupPersonUpdate, SDK_FaceCompareGroupUpdate,
      SDK_FileStreamClearTags,   SDK_FileStreamGetTags,
      SDK_FileStreamSetTags,     SDK_GetAlarmInName,
      SDK_GetAlarmOutName,       SDK_GetAudioConfig,
      SDK_GetCameraStreamConfig, SDK_GetFurthestRecordTime,
      SDK_GetNvdEncodeChan,      SDK_GetNvdMatrixCfg,
      SDK_GetNvdScene,           SDK_GetNvdVideoOutCfg,
      SDK_GetNvdWindowPlay,      SDK_GetOverlayConfig,
      SDK_GetSnapConfig,         SDK_IO_Disarm,
      SDK_IO_Disarm_GetCap,      SDK_InitDevAccount,
      SDK_ModifyIp,              SDK_ModifyPsw,
      SDK_MoveNvdWindow,         SDK_OpenNvdWindow,
      SDK_OpenStrobe,            SDK_RestoreDefault,
      SDK_SVR_GetRemoteDeviceWebPort, SDK_SearchDevicesByIPs,
      SDK_SetAlarmInName,        SDK_SetAlarmOutName,
      SDK_SetAudioConfig,        SDK_SetCameraConfig,
      SDK_SetCameraStreamConfig, SDK_SetNvdMatrixCfg,
      SDK_SetNvdPlan,            SDK_SetNvdVideoOutCfg,
      SDK_SetNvdWindowPlay,      SDK_SetNvdWindowVideoToor,
      SDK_SetOverlayConfig,      SDK_SetSnapConfig,
      SDK_SetSplitAudioOuput,    SDK_SmartSearchPlayBack,
      SDK_SnapFromRecord,        SDK_StartReverseServer,
      SDK_StopNvdPlan,           SDK_StopReverseServer,
      SDK_StopSearchDevices,     SDK_VideoNvdOutShowName,
  };
  // Catches an entry lost or added by mistake when the list is edited, which the loop alone would
  // not notice.
  ASSERT_EQ(std::size(unsupported), 60u);
  // The index identifies a failing entry, counted from 0: export 2 is SDK_DownByWithMP4.
  for (size_t i = 0; i < std::size(unsupported); ++i) EXPECT_EQ(unsupported[i](), -1) << "export " << i;
  EXPECT_EQ(sim_journal_size(), 0);
}

}  // namespace
