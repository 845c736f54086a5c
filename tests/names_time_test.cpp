// Channel names, device time and time zone: SDK_GetChannelName, SDK_SetChannelName,
// SDK_GetDeviceTime, SDK_SetDeviceTime, SDK_GetTimeZone and SDK_SetTimeZone against the
// simulator's device settings.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hcnetsdk_sim_config.h"
#include "plugin_fixture.h"
#include "device_settings_support.h"
#include "local_zone.h"
#include "session_support.h"

namespace {

using nvrtest::CallCount;
using nvrtest::ExpectConfigCall;
using nvrtest::FieldText;
using nvrtest::IsUntouched;
using nvrtest::kUntouched;
using nvrtest::SetText;
using nvrtest::Untouched;

// As arguments these lie outside 32 bits, yet their low halves look ordinary: kInt64Min cut to 32
// bits is 0 and kInt64Max is -1. The tests use them to show where a value is checked at full width
// and where only its low half counts.
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// A record with room for `entries` names.
struct NameBuffer {
  // An 8-byte head and 264 bytes per entry, so 1 entry takes 272 bytes and 12 take 3176. The fill
  // lets a test see which bytes a call wrote, and the exact size puts a write past the last entry
  // outside the vector.
  explicit NameBuffer(size_t entries) : bytes(8 + 264 * entries, kUntouched) {}
  // A view of the vector's bytes, not a copy: what a call writes here shows in bytes, and the
  // pointer holds until the vector is resized or destroyed.
  ChannelNameRecord* Record() { return reinterpret_cast<ChannelNameRecord*>(bytes.data()); }
  // i must be below the number of entries the buffer was made with; nothing here checks it.
  const ChannelNameEntry& Entry(size_t i) { return Record()->entries[0 + i]; }
  std::vector<unsigned char> bytes;
};

// Base of the three groups of tests. It reads a name straight from the simulator, so a set through
// the plug-in is checked by something other than the matching get.
class ConfigTest : public nvrtest::DeviceSettingsTest {
 protected:
  // Takes the device's own channel number, not the plug-in's index: on the default recorder index
  // 0 is channel 1 and index 5 is channel 34.
  std::string DeviceName(int32_t channel) {
    // The field's exact width, with no room for a terminator: a 32-byte name fills it, and
    // FieldText has to stop at the end of the array.
    char name[32] = {};
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(sim_get_channel_name(device_.address, device_.port, channel, name), 0);
    return FieldText(name);
  }
};

// ---- channel names ------------------------------------------------------------------------------

// One character of code page 936 (U+4E2D), two bytes that must stay together.
constexpr const char* kWideCharacter = "\xD6\xD0";

// Zero times gives an empty text. With the two-byte character above, 16 times makes 32 bytes, the
// longest name accepted, and 17 times makes 34.
std::string Repeated(const std::string& text, size_t times) {
  std::string repeated;
  for (size_t i = 0; i < times; ++i) repeated += text;
  return repeated;
}

using ChannelNameTest = ConfigTest;

// The recorder's four analog channels take indexes 0 to 3, and its IP channels follow from device
// channel 33. Index 4 is therefore the first IP channel, and the record still reports the index
// asked for, not 33.
TEST_F(ChannelNameTest, OneChannelIsReadFromItsMappedDeviceChannel) {
  ASSERT_EQ(sim_set_channel_name(device_.address, device_.port, 33, "Gate"), 0);
  NameBuffer buffer(1);
  ASSERT_EQ(SDK_GetChannelName(loginId_, 4, buffer.Record()), 0);
  EXPECT_EQ(buffer.Record()->count, 1u);
  EXPECT_EQ(buffer.Entry(0).channelIndex, 4);
  EXPECT_EQ(FieldText(buffer.Entry(0).name), "Gate");
  // The whole rest of the field must be zeroed. A copy that stopped after one terminator would
  // leave the buffer's fill in bytes 5 to 31.
  EXPECT_EQ(std::string(buffer.Entry(0).name, 32), std::string("Gate") + std::string(28, '\0'));
  EXPECT_TRUE(IsUntouched(buffer.Entry(0).reserved, sizeof buffer.Entry(0).reserved));

  const auto reads = simclient::Calls("NET_DVR_GetDVRConfig");
  // Exactly one read for one channel; this also relies on the fixture's login leaving no such call
  // in the journal.
  ASSERT_EQ(reads.size(), 1u);
  ExpectConfigCall(reads[0], 6179, 33, 77140);
}

TEST_F(ChannelNameTest, AThirtyTwoByteNameFillsTheFieldWithoutTerminator) {
  const std::string name(32, 'N');
  ASSERT_EQ(sim_set_channel_name(device_.address, device_.port, 1, name.c_str()), 0);
  NameBuffer buffer(1);
  ASSERT_EQ(SDK_GetChannelName(loginId_, 0, buffer.Record()), 0);
  // Compared by length because a full field has no terminator: a caller has to bound its reading
  // of a name by 32 bytes.
  EXPECT_EQ(std::string(buffer.Entry(0).name, 32), name);
}

TEST_F(ChannelNameTest, FailedOneChannelReadLeavesTheRecordUntouched) {
  for (int64_t index : {int64_t{0}, int64_t{12}}) {  // index 12 names no channel of the recorder
    // Only index 0 needs an injected failure. The recorder's indexes end at 11, so 12 is refused
    // for itself.
    if (index == 0) sim_fail("NET_DVR_GetDVRConfig:6179", 1, SIM_ERROR_NETWORK);
    NameBuffer buffer(1);
    EXPECT_EQ(SDK_GetChannelName(loginId_, index, buffer.Record()), NVR_FAILED);
    EXPECT_TRUE(IsUntouched(buffer.bytes.data(), buffer.bytes.size()));
  }
}

TEST_F(ChannelNameTest, AllChannelsWriteEveryEntryAndCountTheNamedOnes) {
  // Two analog channels from 1 and two IP channels from 33, so indexes 0 to 3 stand for the device
  // channels 1, 2, 33 and 34 listed below.
  const SimDevice four = nvrtest::LayoutDevice("10.0.0.4", 2, 1, 2, 33);
  ASSERT_GE(sim_add_device(&four), 0);
  const LoginRecord login = nvrtest::MakeLogin(four);
  const int64_t loginId = SDK_Login(2, &login, nullptr);
  ASSERT_GE(loginId, 0);
  const int32_t channels[] = {1, 2, 33, 34};
  const char* names[] = {"Door", "", "Yard", ""};
  for (size_t i = 0; i < 4; ++i) ASSERT_EQ(sim_set_channel_name(four.address, four.port, channels[i], names[i]), 0);
  // Leaves the journal to the reads of the loop below, whose number and order are checked at the
  // end.
  sim_journal_clear();

  // Both negative values ask for all channels. The low 32 bits of kInt64Min are 0, so an index cut
  // to 32 bits before its sign is tested would be taken for channel 0.
  for (int64_t all : {int64_t{-1}, kInt64Min}) {
    // One entry more than the device has channels, to show that nothing is written behind the last
    // one.
    NameBuffer buffer(5);
    ASSERT_EQ(SDK_GetChannelName(loginId, all, buffer.Record()), 0);
    // The count is of names that are not empty, not of entries written: four entries are filled
    // and two are counted. It is no bound for a loop over the entries.
    EXPECT_EQ(buffer.Record()->count, 2u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(buffer.Entry(i).channelIndex, static_cast<int64_t>(i));
      EXPECT_EQ(std::string(buffer.Entry(i).name, 32), std::string(names[i]) + std::string(32 - strlen(names[i]), '\0'));
    }
    EXPECT_TRUE(IsUntouched(&buffer.Entry(4), sizeof(ChannelNameEntry)));
  }
  const auto reads = simclient::Calls("NET_DVR_GetDVRConfig");
  // Two passes of four channels, one read each. The first pass is then checked to go in the order
  // of the indexes, across the gap from 2 to 33.
  ASSERT_EQ(reads.size(), 8u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(reads[i].Int("channel"), channels[i]);
}

TEST_F(ChannelNameTest, AFailedReadAmongAllChannelsGivesAnEmptyName) {
  sim_fail("NET_DVR_GetDVRConfig:6179", 1, SIM_ERROR_NETWORK);
  NameBuffer buffer(12);
  // One failed channel does not fail the call. Its entry keeps its place with its index and a
  // zeroed name, and it is left out of the count: 12 - 1 = 11.
  ASSERT_EQ(SDK_GetChannelName(loginId_, -1, buffer.Record()), 0);
  EXPECT_EQ(buffer.Record()->count, 11u);
  EXPECT_EQ(buffer.Entry(0).channelIndex, 0);
  EXPECT_EQ(std::string(buffer.Entry(0).name, 32), std::string(32, '\0'));
  // Index 11 is the eighth IP channel, 33 + (11 - 4) = 40.
  EXPECT_EQ(FieldText(buffer.Entry(11).name), "Camera 40");
}

TEST_F(ChannelNameTest, AllChannelsOfAnUnknownOrChannelLessDeviceFail) {
  NameBuffer buffer(1);
  EXPECT_EQ(SDK_GetChannelName(loginId_ + 100, -1, buffer.Record()), NVR_FAILED);
  // This failure does write: the count becomes 0, while a failed read of one channel leaves the
  // record as it was.
  EXPECT_EQ(buffer.Record()->count, 0u);

  // A login that succeeds on a device with no channels at all: there is nothing to read, so the
  // call fails without reaching for a name.
  const SimDevice empty = nvrtest::LayoutDevice("10.0.0.0", 0, 1, 0, 33);
  ASSERT_GE(sim_add_device(&empty), 0);
  const LoginRecord login = nvrtest::MakeLogin(empty);
  const int64_t loginId = SDK_Login(3, &login, nullptr);
  ASSERT_GE(loginId, 0);
  EXPECT_EQ(SDK_GetChannelName(loginId, -1, buffer.Record()), NVR_FAILED);
  EXPECT_EQ(CallCount("NET_DVR_GetDVRConfig"), 0u);
}

TEST_F(ChannelNameTest, AllChannelReadsRaceLogoutsAndLoginsSafely) {
  // The readers share this constant by reference, so the ID they use stays the same while the main
  // thread logs out and in. The loop below checks that each new login gets that ID again.
  const int64_t loginId = loginId_;
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      // One buffer per thread, so that the readers share the plug-in's state and no memory of
      // their own.
      NameBuffer buffer(12);
      while (!stop.load()) {
        const int64_t result = SDK_GetChannelName(loginId, -1, buffer.Record());
        // Both results are right: a read may meet the login or the gap between a logout and the
        // next login.
        EXPECT_TRUE(result == 0 || result == -1) << result;
        if (result == 0) {
          // An upper bound and not an equality, since a channel whose read fails is not counted.
          EXPECT_LE(buffer.Record()->count, 12u);
        }
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(SDK_Logout(loginId), 0);
    ASSERT_EQ(LoginDefault(), loginId);  // the simulator hands out the lowest free ID again
  }
  // Must come before the joins: a reader leaves its loop only when it sees the flag.
  stop.store(true);
  for (std::thread& reader : readers) reader.join();
}

TEST_F(ChannelNameTest, SetReadsTheRecordAndWritesItBackWithTheNewName) {
  // Longer than the new name, so that a copy which did not clear the field would leave the old
  // tail behind it.
  ASSERT_EQ(sim_set_channel_name(device_.address, device_.port, 34, "A much longer earlier name"), 0);
  ASSERT_EQ(SDK_SetChannelName(loginId_, 5, "Lobby"), 0);
  EXPECT_EQ(DeviceName(34), "Lobby");

  const auto reads = simclient::Calls("NET_DVR_GetDVRConfig");
  ASSERT_EQ(reads.size(), 1u);
  // The set reads with command 1002, not with the 6179 of SDK_GetChannelName. A failure injected
  // for one of the two does not touch the other.
  ExpectConfigCall(reads[0], 1002, 34, 7752);
  const auto writes = simclient::Calls("NET_DVR_SetDVRConfig");
  ASSERT_EQ(writes.size(), 1u);
  ExpectConfigCall(writes[0], 1003, 34, 7752);
  ASSERT_EQ(writes[0].record.size(), 7752u);
  // The record starts with its own size in four bytes, and the name follows at offset 4. The raw
  // 32 bytes are compared, 5 letters and 27 zeros, because DeviceName would not show what lies
  // behind the terminator.
  EXPECT_EQ(writes[0].U32At(0), 7752u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(writes[0].record.data()) + 4, 32),
            std::string("Lobby") + std::string(27, '\0'));
}

TEST_F(ChannelNameTest, NamesUpToThirtyTwoBytesAreAccepted) {
  const std::string longest(32, 'L');
  EXPECT_EQ(SDK_SetChannelName(loginId_, 0, longest.c_str()), 0);
  EXPECT_EQ(DeviceName(1), longest);
  // An empty name is a valid one and clears the device's; only a null pointer is refused below.
  EXPECT_EQ(SDK_SetChannelName(loginId_, 0, ""), 0);
  EXPECT_EQ(DeviceName(1), "");

  const std::string sixteenWide = Repeated(kWideCharacter, 16);
  EXPECT_EQ(SDK_SetChannelName(loginId_, 0, sixteenWide.c_str()), 0);
  EXPECT_EQ(DeviceName(1), sixteenWide);

  // The three sets above did reach the device; the count below is to cover the refused calls
  // alone.
  sim_journal_clear();
  EXPECT_EQ(SDK_SetChannelName(loginId_, 0, nullptr), NVR_FAILED);
  // A negative index means all channels for the get, but a set has no such form and refuses it.
  EXPECT_EQ(SDK_SetChannelName(loginId_, -1, "x"), NVR_FAILED);
  EXPECT_EQ(SDK_SetChannelName(loginId_, std::numeric_limits<int32_t>::min(), "x"), NVR_FAILED);
  EXPECT_EQ(SDK_SetChannelName(int64_t{1} << 32, 0, "x"), NVR_FAILED);
  EXPECT_EQ(CallCount("NET_DVR_GetDVRConfig") + CallCount("NET_DVR_SetDVRConfig"), 0u);
}

TEST_F(ChannelNameTest, LongerNamesAreRefusedBeforeTheDevice) {
  // The limit counts bytes, not characters. In the second case 1 + 16 * 2 = 33 bytes: a cut at 32
  // would end after the first byte of the sixteenth character, so the name is refused whole and
  // not shortened.
  const struct {
    const char* what;
    std::string name;
  } cases[] = {
      {"33 narrow bytes", std::string(33, 'M')},
      {"the field would end inside a two-byte character", "a" + Repeated(kWideCharacter, 16)},
      {"17 two-byte characters", Repeated(kWideCharacter, 17)},
      {"far longer", std::string(4096, 'L')},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    // Exactly as long as the name and its terminator, so that a read further shows.
    const auto name = std::make_unique<char[]>(test.name.size() + 1);
    std::memcpy(name.get(), test.name.c_str(), test.name.size() + 1);
    sim_journal_clear();
    EXPECT_EQ(SDK_SetChannelName(loginId_, 0, name.get()), NVR_FAILED);
    EXPECT_EQ(CallCount("NET_DVR_GetDVRConfig") + CallCount("NET_DVR_SetDVRConfig"), 0u);
    // Read from the simulator itself, which adds nothing to the plug-in's reads and writes: the
    // default name is still there.
    EXPECT_EQ(DeviceName(1), "Camera 01");
  }
}

TEST_F(ChannelNameTest, SetFailsWhenTheReadOrTheWriteFails) {
  // The injected failure is used up by one call. The second set below therefore reads successfully
  // and fails at its write.
  sim_fail("NET_DVR_GetDVRConfig:1002", 1, SIM_ERROR_NETWORK);
  EXPECT_EQ(SDK_SetChannelName(loginId_, 0, "x"), NVR_FAILED);
  // A failed read ends the set, unlike SDK_SetTimeZone, which goes on to write.
  EXPECT_EQ(CallCount("NET_DVR_SetDVRConfig"), 0u);
  sim_fail("NET_DVR_SetDVRConfig:1003", 1, SIM_ERROR_NETWORK);
  EXPECT_EQ(SDK_SetChannelName(loginId_, 0, "x"), NVR_FAILED);
  EXPECT_EQ(DeviceName(1), "Camera 01");
}

TEST_F(ChannelNameTest, GetRejectsArgumentsOutsideTheVendorsRange) {
  NameBuffer buffer(1);
  EXPECT_EQ(SDK_GetChannelName(loginId_, 0, nullptr), NVR_FAILED);
  EXPECT_EQ(SDK_GetChannelName(loginId_, int64_t{1} << 32, buffer.Record()), NVR_FAILED);
  EXPECT_EQ(SDK_GetChannelName(loginId_, kInt64Max, buffer.Record()), NVR_FAILED);
  EXPECT_EQ(SDK_GetChannelName(kInt64Min, 0, buffer.Record()), NVR_FAILED);
  // A login ID outside the range leaves even the count alone, whereas an unknown ID within it sets
  // the count to 0.
  EXPECT_EQ(SDK_GetChannelName(kInt64Max, -1, buffer.Record()), NVR_FAILED);
  // The calls share one buffer, so a write by any of them would show here.
  EXPECT_TRUE(IsUntouched(buffer.bytes.data(), buffer.bytes.size()));
  EXPECT_EQ(CallCount("NET_DVR_GetDVRConfig"), 0u);
}

// ---- device time --------------------------------------------------------------------------------

using DeviceTimeTest = ConfigTest;

// The flag goes to mktime as it is: 0 takes the fields as standard time, -1 lets the library
// decide for that date. Years count from 1900 and months from 0, so November 2025 becomes 125 and
// 10. The result depends on the time zone of the process.
int64_t LocalSeconds(int year, int month, int day, int hour, int minute, int second, int isdst) {
  std::tm calendar{};
  calendar.tm_year = year - 1900;
  calendar.tm_mon = month - 1;
  calendar.tm_mday = day;
  calendar.tm_hour = hour;
  calendar.tm_min = minute;
  calendar.tm_sec = second;
  calendar.tm_isdst = isdst;
  return static_cast<int64_t>(std::mktime(&calendar));
}

TEST_F(DeviceTimeTest, GetReadsTheClockAsLocalStandardTime) {
  // The July date matters on a host with summer time then: read as standard time it gives a later
  // moment than the same reading of the local clock.
  const SimTime dates[] = {{2024, 3, 10, 12, 0, 0}, {2026, 7, 1, 23, 59, 59}, {1999, 12, 31, 0, 0, 1}};
  for (const SimTime& date : dates) {
    SimDeviceConfig config = Config();
    config.clock = date;
    SetConfig(config);
    int64_t seconds = 0;
    ASSERT_EQ(SDK_GetDeviceTime(loginId_, &seconds), 0);
    EXPECT_EQ(seconds, LocalSeconds(static_cast<int>(date.year), static_cast<int>(date.month),
                                    static_cast<int>(date.day), static_cast<int>(date.hour),
                                    static_cast<int>(date.minute), static_cast<int>(date.second), 0));
  }
  const auto reads = simclient::Calls("NET_DVR_GetDVRConfig");
  ASSERT_EQ(reads.size(), 3u);
  ExpectConfigCall(reads[0], 118, 0, 24);
}

TEST_F(DeviceTimeTest, SetSendsTheLocalCalendarFields) {
  // With -1 the library picks the offset valid on that date, so converting back gives 17:45:30 in
  // the host's own zone.
  const int64_t seconds = LocalSeconds(2025, 11, 5, 17, 45, 30, -1);
  ASSERT_EQ(SDK_SetDeviceTime(loginId_, seconds), 0);
  const SimTime clock = Config().clock;
  EXPECT_EQ(clock.year, 2025u);
  EXPECT_EQ(clock.month, 11u);
  EXPECT_EQ(clock.day, 5u);
  EXPECT_EQ(clock.hour, 17u);
  EXPECT_EQ(clock.minute, 45u);
  EXPECT_EQ(clock.second, 30u);
  const auto writes = simclient::Calls("NET_DVR_SetDVRConfig");
  ASSERT_EQ(writes.size(), 1u);
  ExpectConfigCall(writes[0], 119, 0, 24);
  EXPECT_EQ(writes[0].record.size(), 24u);
  // The clock is sent whole, so a set needs no read first, unlike a channel name or the time zone.
  EXPECT_EQ(CallCount("NET_DVR_GetDVRConfig"), 0u);
}

// In a zone with summer time the device's calendar is still read as standard time, while a time
// is set as the local clock shows it.
TEST_F(DeviceTimeTest, InSummerTimeTheClockIsReadAsStandardTimeAndSetAsTheLocalClock) {
  const nvrtest::LocalZone zone("EST5EDT");
  constexpr int64_t kJuly1At1700Utc = 1719853200;
  constexpr int64_t kJanuary15At1700Utc = 1705338000;
  const time_t probe = kJuly1At1700Utc;
  const std::tm* summer = std::localtime(&probe);
  // The rest proves nothing unless July has summer time in this zone, so the library's own answer
  // is asked first.
  if (summer == nullptr || summer->tm_isdst <= 0) GTEST_SKIP() << "this C library gives EST5EDT no summer time";

  // Both clocks show 12:00 and both are taken as UTC-5, which gives 17:00 UTC in July as in
  // January.
  const struct {
    SimTime clock;
    int64_t seconds;
  } reads[] = {{{2024, 7, 1, 12, 0, 0}, kJuly1At1700Utc}, {{2024, 1, 15, 12, 0, 0}, kJanuary15At1700Utc}};
  for (const auto& read : reads) {
    SimDeviceConfig config = Config();
    config.clock = read.clock;
    SetConfig(config);
    int64_t seconds = 0;
    ASSERT_EQ(SDK_GetDeviceTime(loginId_, &seconds), 0);
    EXPECT_EQ(seconds, read.seconds) << "12:00 of month " << read.clock.month << " read as 12:00 EST";
  }

  // The set goes by the local clock, which shows 13:00 in July. Read back as standard time, that
  // clock would give 18:00 UTC, an hour past the time set, so a get does not mirror a set in
  // summer.
  ASSERT_EQ(SDK_SetDeviceTime(loginId_, kJuly1At1700Utc), 0);
  const SimTime clock = Config().clock;
  EXPECT_EQ(clock.day, 1u);
  EXPECT_EQ(clock.hour, 13u) << "17:00 UTC is 13:00 EDT";
  EXPECT_EQ(clock.minute, 0u);
}

TEST_F(DeviceTimeTest, FailuresGiveTheirOwnCodes) {
  sim_fail("NET_DVR_GetDVRConfig:118", 1, SIM_ERROR_NETWORK);
  // A value no clock here would give, to show that a failed get leaves the caller's variable
  // alone.
  int64_t seconds = 77;
  EXPECT_EQ(SDK_GetDeviceTime(loginId_, &seconds), NVR_ERR_GET_DEVICE_TIME);
  EXPECT_EQ(seconds, 77);
  sim_fail("NET_DVR_SetDVRConfig:119", 1, SIM_ERROR_NETWORK);
  EXPECT_EQ(SDK_SetDeviceTime(loginId_, LocalSeconds(2025, 1, 1, 12, 0, 0, -1)), NVR_ERR_SET_DEVICE_TIME);
  // The simulated clock's own year; the refused set asked for 2025.
  EXPECT_EQ(Config().clock.year, 2026u);
}

TEST_F(DeviceTimeTest, RejectedArgumentsReachNoVendor) {
  EXPECT_EQ(SDK_GetDeviceTime(loginId_, nullptr), NVR_ERR_GET_DEVICE_TIME);
  int64_t seconds = 77;
  for (int64_t loginId : {kInt64Min, kInt64Max, int64_t{1} << 32}) {
    EXPECT_EQ(SDK_GetDeviceTime(loginId, &seconds), NVR_ERR_GET_DEVICE_TIME);
    // 0 is an ordinary time, so it is the login ID that is refused here.
    EXPECT_EQ(SDK_SetDeviceTime(loginId, 0), NVR_ERR_SET_DEVICE_TIME);
  }
  EXPECT_EQ(seconds, 77);
  // Times the local-time conversion cannot represent.
  EXPECT_EQ(SDK_SetDeviceTime(loginId_, kInt64Max), NVR_ERR_SET_DEVICE_TIME);
  EXPECT_EQ(SDK_SetDeviceTime(loginId_, kInt64Min), NVR_ERR_SET_DEVICE_TIME);
  EXPECT_EQ(CallCount("NET_DVR_GetDVRConfig") + CallCount("NET_DVR_SetDVRConfig"), 0u);
}

// ---- time zone ----------------------------------------------------------------------------------

struct Offset {
  // Both parts carry the sign of the offset: three and a half hours west is -3 and -30. The pair
  // -3 and 30 is no entry of the table.
  int hour;
  int minute;
};

// Index -> UTC offset, as the host numbers its time zones.
const Offset kZones[33] = {{0, 0},   {1, 0},   {2, 0},   {3, 0},   {3, 30},  {4, 0},   {4, 30},
                           {5, 0},   {5, 30},  {5, 45},  {6, 0},   {6, 30},  {7, 0},   {8, 0},
                           {9, 0},   {9, 30},  {10, 0},  {11, 0},  {12, 0},  {13, 0},  {-1, 0},
                           {-2, 0},  {-3, 0},  {-3, -30}, {-4, 0}, {-5, 0},  {-6, 0},  {-7, 0},
                           {-8, 0},  {-9, 0},  {-10, 0}, {-11, 0}, {-12, 0}};

// Read and its two variants set up the simulated device directly and read it through the plug-in;
// HostRecord makes the input for the other direction.
class TimeZoneTest : public ConfigTest {
 protected:
  TimeZoneRecord Read(const SimDeviceConfig& config, std::string* printed = nullptr) {
    SetConfig(config);
    TimeZoneRecord record = Untouched<TimeZoneRecord>();
    // Wraps the call alone, so that the text holds nothing else. googletest allows one capture of
    // standard output at a time, so a caller must not have one open.
    testing::internal::CaptureStdout();
    EXPECT_EQ(SDK_GetTimeZone(loginId_, &record), 0);
    // Taken even when the caller does not want the text, because this is also what ends the
    // capture.
    const std::string output = testing::internal::GetCapturedStdout();
    if (printed != nullptr) *printed = output;
    return record;
  }

  // Hour and minute are stored in one signed byte each, so they must lie within -128 to 127.
  TimeZoneRecord ReadOffset(int hour, int minute, std::string* printed = nullptr) {
    SimDeviceConfig config = Config();
    config.utcHours = static_cast<int8_t>(hour);
    config.utcMinutes = static_cast<int8_t>(minute);
    return Read(config, printed);
  }

  TimeZoneRecord ReadServer(const std::string& server) {
    SimDeviceConfig config = Config();
    SetText(config.ntpServer, server);
    return Read(config);
  }

  // Carries both an address and a name, and they differ, so the device's setting shows which one a
  // set took. The kind 1 chosen here takes the name.
  static TimeZoneRecord HostRecord(int64_t index) {
    TimeZoneRecord record{};
    record.ntpEnabled = 1;
    record.serverPort = 123;
    SetText(record.serverAddress, "10.0.0.1");
    SetText(record.serverDomain, "time.example.org");
    record.serverKind = 1;
    record.updateInterval = 30;
    record.timeZoneIndex = index;
    return record;
  }
};

TEST_F(TimeZoneTest, GetFillsTheRecordFromTheNetworkTimeSettings) {
  SimDeviceConfig config = Config();
  SetText(config.ntpServer, "ntp.example.net");
  // Any value but 0 or 1 would do: the host gets 1 for it, not the device's own number.
  config.ntpEnabled = 5;
  config.ntpPort = 4123;
  config.ntpInterval = 65535;
  config.utcHours = 8;
  config.utcMinutes = 0;
  const TimeZoneRecord record = Read(config);
  EXPECT_EQ(record.ntpEnabled, 1);
  EXPECT_EQ(record.serverPort, 4123u);
  EXPECT_EQ(record.serverKind, 1u);
  EXPECT_EQ(FieldText(record.serverDomain), "ntp.example.net");
  EXPECT_TRUE(IsUntouched(record.serverAddress, sizeof record.serverAddress));
  EXPECT_EQ(record.updateInterval, 65535u);
  // Offset 8:00 is entry 13 of the table above, since the half and quarter hours between take
  // numbers too.
  EXPECT_EQ(record.timeZoneIndex, 13);

  config.ntpEnabled = 0;
  EXPECT_EQ(Read(config).ntpEnabled, 0);
  const auto reads = simclient::Calls("NET_DVR_GetDVRConfig");
  ASSERT_EQ(reads.size(), 2u);
  ExpectConfigCall(reads[0], 224, 0, 80);
}

TEST_F(TimeZoneTest, OffsetsMapToIndexesAndOnlyOutOfRangeHoursArePrinted) {
  // The index is -1 in two cases, and only one of them prints. Hours outside -12 to 13 are
  // reported; 4:45 and -3 with +30 have a valid hour but no entry, and give -1 silently.
  const struct {
    int hour;
    int minute;
    int64_t index;
    bool printed;
  } cases[] = {{8, 0, 13, false},   {5, 45, 9, false},  {-3, -30, 23, false}, {-3, 30, -1, false},
               {14, 0, -1, true},   {13, 0, 19, false}, {-12, 0, 32, false},  {-13, 15, -1, true},
               {0, 0, 0, false},    {3, 30, 4, false},  {5, 30, 8, false},    {4, 45, -1, false},
               {127, -128, -1, true}};
  for (const auto& c : cases) {
    std::string printed;
    EXPECT_EQ(ReadOffset(c.hour, c.minute, &printed).timeZoneIndex, c.index) << c.hour << ":" << c.minute;
    const std::string message =
        "Invalid input: hour=" + std::to_string(c.hour) + ", minute=" + std::to_string(c.minute) + "\n";
    EXPECT_EQ(printed, c.printed ? message : std::string()) << c.hour << ":" << c.minute;
  }
}

TEST_F(TimeZoneTest, EveryIndexSurvivesASetAndAGet) {
  for (int64_t index = 0; index < 33; ++index) {
    const TimeZoneRecord sent = HostRecord(index);
    ASSERT_EQ(SDK_SetTimeZone(loginId_, &sent), 0);
    // Checked between the set and the get, since two wrong conversions that cancel out would
    // survive the round trip. int{} makes a failure print a number, where a signed byte would
    // print as a character.
    const SimDeviceConfig config = Config();
    EXPECT_EQ(int{config.utcHours}, kZones[index].hour) << index;
    EXPECT_EQ(int{config.utcMinutes}, kZones[index].minute) << index;
    TimeZoneRecord record = Untouched<TimeZoneRecord>();
    ASSERT_EQ(SDK_GetTimeZone(loginId_, &record), 0);
    EXPECT_EQ(record.timeZoneIndex, index);
  }
}

TEST_F(TimeZoneTest, IndexesOutsideTheTableSendNoTimeZone) {
  // Outside 0 to 32 the set still succeeds and sends -24 and -100. The index is cut first: 2^32 +
  // 5 becomes 5 and gives 4:00, kInt64Min becomes 0 and kInt64Max becomes -1.
  const struct {
    int64_t index;
    int hour;
    int minute;
  } cases[] = {{15, 9, 30}, {33, -24, -100}, {-1, -24, -100}, {kInt64Max, -24, -100},
               // only the low 32 bits count
               {(int64_t{1} << 32) + 5, 4, 0}, {kInt64Min, 0, 0}, {int64_t{0x7FFFFFFF}, -24, -100}};
  for (const auto& c : cases) {
    sim_journal_clear();
    const TimeZoneRecord sent = HostRecord(c.index);
    ASSERT_EQ(SDK_SetTimeZone(loginId_, &sent), 0);
    const auto writes = simclient::Calls("NET_DVR_SetDVRConfig");
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_EQ(writes[0].record.size(), 80u);
    // Bytes 67 and 68 hold the hour and minute as signed bytes; the journal keeps them unsigned,
    // so -24 is stored as 232 and needs the cast.
    EXPECT_EQ(int{static_cast<int8_t>(writes[0].record[67])}, c.hour) << c.index;
    EXPECT_EQ(int{static_cast<int8_t>(writes[0].record[68])}, c.minute) << c.index;
  }
}

TEST_F(TimeZoneTest, OnlyDottedIPv4ServersAreKindZero) {
  // A group has one to three digits and a value up to 255; leading zeros are allowed, but a fourth
  // digit, a blank or a missing group makes the text a name. So does an empty text.
  const struct {
    const char* server;
    bool ipv4;
  } cases[] = {{"192.168.1.1", true},      {"255.255.255.255", true}, {"0.0.0.0", true},
               {"01.002.3.4", true},       {"192.168.1.256", false},  {"1.2.3", false},
               {"1.2.3.4.5", false},       {"1234.1.1.1", false},     {"", false},
               {"pool.ntp.org", false},    {"1..2.3", false},         {"1.2.3.4.", false},
               {".1.2.3", false},          {" 1.2.3.4", false},       {"1.2.3.4 ", false},
               {"001.002.003.004", true},  {"001.002.003.0045", false}};
  for (const auto& c : cases) {
    const TimeZoneRecord record = ReadServer(c.server);
    EXPECT_EQ(record.serverKind, c.ipv4 ? 0u : 1u) << '"' << c.server << '"';
    if (c.ipv4) {
      // The text is handed on as the device has it, leading zeros included. The field of the other
      // kind is not written, so a host must look at serverKind before it reads either.
      EXPECT_EQ(FieldText(record.serverAddress), c.server);
      EXPECT_TRUE(IsUntouched(record.serverDomain, sizeof record.serverDomain));
    } else {
      EXPECT_EQ(FieldText(record.serverDomain), c.server);
      EXPECT_TRUE(IsUntouched(record.serverAddress, sizeof record.serverAddress));
    }
  }
}

TEST_F(TimeZoneTest, AFullServerFieldIsReadNoFurtherThanItsWidth) {
  const TimeZoneRecord record = ReadServer(std::string(64, 'd'));
  EXPECT_EQ(record.serverKind, 1u);
  // This constructor reads up to a terminator. The equality therefore also shows that one was
  // written behind the 64 letters, although the record was filled beforehand.
  EXPECT_EQ(std::string(record.serverDomain), std::string(64, 'd'));
}

TEST_F(TimeZoneTest, SetKeepsTheReadRecordAndTakesTheServerOfItsKind) {
  TimeZoneRecord record = HostRecord(13);
  record.ntpEnabled = 0;
  // Port and interval are cut to 16 bits on their way to the device: 0x12345 arrives as 0x2345,
  // and 0x10020 as 0x20.
  record.serverPort = 0x12345;
  record.updateInterval = 0x10020;
  record.serverKind = int64_t{1} << 32;  // low 32 bits 0: the IPv4 text
  ASSERT_EQ(SDK_SetTimeZone(loginId_, &record), 0);
  SimDeviceConfig config = Config();
  EXPECT_EQ(FieldText(config.ntpServer), "10.0.0.1");
  EXPECT_EQ(config.ntpEnabled, 0);
  EXPECT_EQ(config.ntpPort, 0x2345);
  EXPECT_EQ(config.ntpInterval, 0x20);

  // A kind other than 0 takes the name, not just 1.
  record.serverKind = 7;
  SetText(record.serverDomain, std::string(128, 'z'));
  sim_journal_clear();
  ASSERT_EQ(SDK_SetTimeZone(loginId_, &record), 0);
  // The name is cut to 63 bytes and byte 63 stays 0, although a get accepts a field filled to all
  // 64.
  EXPECT_EQ(FieldText(Config().ntpServer), std::string(63, 'z'));
  const auto names = simclient::Names();
  const std::vector<std::string> expected = {"NET_DVR_GetDVRConfig", "NET_DVR_SetDVRConfig"};
  EXPECT_EQ(names, expected);
  const auto writes = simclient::Calls("NET_DVR_SetDVRConfig");
  ASSERT_EQ(writes.size(), 1u);
  ExpectConfigCall(writes[0], 224, 0, 80);
  EXPECT_EQ(writes[0].record[63], 0);
}

TEST_F(TimeZoneTest, SetWritesEvenWhenTheReadFailsAndFailsWithTheWrite) {
  sim_fail("NET_DVR_GetDVRConfig:224", 1, SIM_ERROR_NETWORK);
  const TimeZoneRecord fifteenMinutes = HostRecord(9);
  ASSERT_EQ(SDK_SetTimeZone(loginId_, &fifteenMinutes), 0);
  const auto writes = simclient::Calls("NET_DVR_SetDVRConfig");
  ASSERT_EQ(writes.size(), 1u);
  // With the read failed there is nothing of the device's to keep, so the bytes checked here,
  // which the host's record does not supply, go out as zeros.
  const std::vector<uint8_t>& sent = writes[0].record;
  for (size_t i = 72; i < sent.size(); ++i) EXPECT_EQ(sent[i], 0) << i;
  EXPECT_EQ(sent[69], 0);
  EXPECT_EQ(int{Config().utcMinutes}, 45);

  sim_fail("NET_DVR_SetDVRConfig:224", 1, SIM_ERROR_NETWORK);
  const TimeZoneRecord utc = HostRecord(0);
  EXPECT_EQ(SDK_SetTimeZone(loginId_, &utc), NVR_FAILED);
  // Still the hour of the first set, 5:45 at index 9: the refused write changed nothing.
  EXPECT_EQ(int{Config().utcHours}, 5);
}

TEST_F(TimeZoneTest, FailedGetAndRejectedArgumentsLeaveTheRecordUntouched) {
  sim_fail("NET_DVR_GetDVRConfig:224", 1, SIM_ERROR_NETWORK);
  TimeZoneRecord record = Untouched<TimeZoneRecord>();
  EXPECT_EQ(SDK_GetTimeZone(loginId_, &record), NVR_FAILED);
  EXPECT_TRUE(IsUntouched(&record, sizeof record));

  // The failed get above did reach the device; what follows must not.
  sim_journal_clear();
  EXPECT_EQ(SDK_GetTimeZone(loginId_, nullptr), NVR_FAILED);
  EXPECT_EQ(SDK_SetTimeZone(loginId_, nullptr), NVR_FAILED);
  for (int64_t loginId : {kInt64Min, kInt64Max, int64_t{1} << 32}) {
    EXPECT_EQ(SDK_GetTimeZone(loginId, &record), NVR_FAILED);
    EXPECT_EQ(SDK_SetTimeZone(loginId, &record), NVR_FAILED);
  }
  EXPECT_TRUE(IsUntouched(&record, sizeof record));
  EXPECT_EQ(CallCount("NET_DVR_GetDVRConfig") + CallCount("NET_DVR_SetDVRConfig"), 0u);
}

// ---- without a running plug-in ------------------------------------------------------------------

TEST_F(ConfigTest, EveryExportFailsAfterCleanUp) {
  // Keeps whatever the clean-up prints out of the test's own output.
  testing::internal::CaptureStdout();
  SDK_CleanUp();
  testing::internal::GetCapturedStdout();
  NameBuffer names(12);
  // The login ID was good until the clean-up, so these failures come from the stopped plug-in and
  // not from a wrong ID. The two time exports keep their own codes even now.
  EXPECT_EQ(SDK_GetChannelName(loginId_, -1, names.Record()), NVR_FAILED);
  EXPECT_EQ(SDK_GetChannelName(loginId_, 0, names.Record()), NVR_FAILED);
  EXPECT_EQ(SDK_SetChannelName(loginId_, 0, "x"), NVR_FAILED);
  int64_t seconds = 0;
  EXPECT_EQ(SDK_GetDeviceTime(loginId_, &seconds), NVR_ERR_GET_DEVICE_TIME);
  EXPECT_EQ(SDK_SetDeviceTime(loginId_, 0), NVR_ERR_SET_DEVICE_TIME);
  TimeZoneRecord zone{};
  EXPECT_EQ(SDK_GetTimeZone(loginId_, &zone), NVR_FAILED);
  EXPECT_EQ(SDK_SetTimeZone(loginId_, &zone), NVR_FAILED);
  DeviceInfoExRecord info{};
  EXPECT_EQ(SDK_GetDevInfoEx(loginId_, &info), NVR_FAILED);
  RemoteDeviceEntry cameras[NVR_REMOTE_DEVICE_MAX];
  EXPECT_EQ(SDK_SVR_GetRemoteDeviceInfo(loginId_, 0, cameras), NVR_FAILED);
}

}  // namespace
