// PTZ: SDK_PtzControl and the preset, cruise and pattern lists against the simulator's PTZ heads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hcnetsdk_sim_ptz.h"
#include "plugin_fixture.h"

namespace {

using nvrtest::WaitUntil;

// The fill is non-zero on purpose: a field the plug-in wrote as 0 differs from one it never wrote,
// which a zeroed record could not show.
constexpr unsigned char kUntouched = 0xAB;
constexpr int32_t kChannel1 = 1;  // device channel of host index 0 on the default recorder

// The plug-in's own list texts in the system's ANSI code page: code page 936 under the Chinese
// Windows locale the tests run with, UTF-8 on POSIX.
#if defined(_WIN32)
const std::string kCruiseText = "\xD1\xB2\xBA\xBD\xC2\xB7\xBE\xB6";  // 巡航路径
const std::string kPatternText = "\xD1\xB2\xBC\xA3";                  // 巡迹
// One character is two bytes here and three on POSIX, so the tests that cut names compute their
// expected text from the size of this string instead of fixing a byte count.
const std::string kHostWideChar = "\xD1\xB2";                         // 巡, as a host passes it
#else
const std::string kCruiseText = "\xE5\xB7\xA1\xE8\x88\xAA\xE8\xB7\xAF\xE5\xBE\x84";
const std::string kPatternText = "\xE5\xB7\xA1\xE8\xBF\xB9";
const std::string kHostWideChar = "\xE5\xB7\xA1";
#endif

// Gives a record with every byte at kUntouched, padding and reserved fields included. The fill
// overwrites the whole object, so Record must be a plain structure without constructors or owned
// members that matter.
template <class Record>
std::unique_ptr<Record> UntouchedRecord() {
  auto record = std::make_unique<Record>();
  std::memset(record.get(), kUntouched, sizeof(Record));
  return record;
}

// Compares byte by byte, so padding and reserved fields count too. A size of 0 yields true, and a
// byte that was overwritten with 0xAB itself cannot be told from an untouched one.
bool IsUntouched(const void* bytes, size_t size) {
  const auto* begin = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i)
    if (begin[i] != kUntouched) return false;
  return true;
}

// Every vendor call but the reads of the last error.
std::vector<simclient::Call> VendorCalls() {
  // Reads of the last error are filtered out so that the tests' call counts and positions, such as
  // calls[1] for the name record, do not depend on when the plug-in asks for an error.
  std::vector<simclient::Call> calls;
  for (simclient::Call& call : simclient::Calls())
    if (call.name != "NET_DVR_GetLastError") calls.push_back(std::move(call));
  return calls;
}

// The length is capped at the field's width, so a name that fills its field without a terminator
// is read in full and no further.
std::string FieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// Commands go through the plug-in with the fixture's login, while the helpers for heads, presets
// and routes talk to the simulator by address and port. Expected states are therefore set up and
// checked without relying on the plug-in code under test.
class PtzTest : public nvrtest::LoggedInTest {
 protected:
  // speedOrPreset has two meanings, as in the plug-in's own call: a speed for the move codes and a
  // preset number for codes 15 to 17. The pattern number is a separate argument that matters to
  // codes 37 to 40.
  int64_t Control(int32_t command, uint8_t stop = 0, int64_t speedOrPreset = 4, int32_t pattern = 0,
                  const char* name = nullptr, int32_t channelIndex = 0) {
    return SDK_PtzControl(loginId_, channelIndex, command, stop, pattern, speedOrPreset, 0, name);
  }

  // The one vendor call of a PtzControl; fails the test when there were others.
  simclient::Call OnlyCall(int64_t* result, int32_t command, uint8_t stop = 0, int64_t speed = 4, int32_t pattern = 0) {
    // The journal also holds the calls of earlier commands, so it has to be emptied right before
    // the command for the count of one to hold.
    sim_journal_clear();
    *result = Control(command, stop, speed, pattern);
    const auto calls = VendorCalls();
    // This is an EXPECT because ASSERT works only in functions returning void. The test goes on
    // after a mismatch, with an empty Call if nothing was sent.
    EXPECT_EQ(calls.size(), 1u) << "host code " << command;
    return calls.empty() ? simclient::Call{} : calls.front();
  }

  // Returns a snapshot: a moving head needs a new call for each look. If the simulator refuses,
  // the test is marked failed and the zeroed head is returned.
  SimPtzHead Head(int32_t channel = kChannel1) {
    const SimDevice device = nvrtest::DefaultDevice();
    SimPtzHead head{};
    EXPECT_EQ(sim_ptz_head(device.address, device.port, channel, &head), 0);
    return head;
  }

  // Reads the preset as the simulated device holds it, including whether it is set, which is
  // separate from its name: a preset can have a name and still not be set.
  SimPtzPreset Preset(uint32_t number, int32_t channel = kChannel1) {
    const SimDevice device = nvrtest::DefaultDevice();
    SimPtzPreset preset{};
    EXPECT_EQ(sim_ptz_preset(device.address, device.port, channel, number, &preset), 0);
    return preset;
  }

  // Stores a preset directly on the device, so the list tests do not depend on SDK_PtzControl. A
  // failed ASSERT leaves only this helper, not the calling test.
  void StorePreset(uint32_t number, const char* name, uint16_t pan, uint16_t tilt, uint16_t zoom,
                   int32_t channel = kChannel1) {
    const SimDevice device = nvrtest::DefaultDevice();
    ASSERT_EQ(sim_ptz_set_preset(device.address, device.port, channel, number, name, pan, tilt, zoom), 0);
  }

  // The position of a point in the vector is its slot in the route. A point with preset 0 is an
  // empty slot, and it must be passed to keep later points in place.
  void SetRoute(int32_t channel, int32_t route, std::vector<SimCruisePoint> points) {
    const SimDevice device = nvrtest::DefaultDevice();
    ASSERT_EQ(sim_ptz_set_route(device.address, device.port, channel, route, points.data(),
                                static_cast<int32_t>(points.size())),
              0);
  }

  // The 104-byte name record of the last preset command.
  static simclient::Call NameWrite() {
    // Looks at all configuration writes since the journal was last cleared, so a test must clear
    // it and send one preset command before calling this.
    const auto writes = simclient::Calls("NET_DVR_SetDVRConfig");
    EXPECT_EQ(writes.size(), 1u);
    return writes.empty() ? simclient::Call{} : writes.back();
  }

};

// ---- the command table --------------------------------------------------------------------------

TEST_F(PtzTest, MoveCodesMapToVendorCommandsWithSpeed) {
  // The mapping is no plain offset: codes 1 to 5 and 8 add 20, but 6 and 7 are crossed, giving 27
  // and 26. Codes 9 to 14 add 2, and the last four follow no common step.
  const struct {
    int32_t host;
    uint32_t vendor;
  } cases[] = {{1, 21},  {2, 22},  {3, 23},  {4, 24},  {5, 25},  {6, 27},  {7, 26},  {8, 28},  {9, 11},
               {10, 12}, {11, 13}, {12, 14}, {13, 15}, {14, 16}, {24, 2},  {27, 6},  {28, 7},  {49, 50}};
  for (const auto& c : cases) {
    int64_t result = -1;
    const simclient::Call call = OnlyCall(&result, c.host, 0, 5);
    EXPECT_EQ(call.name, "NET_DVR_PTZControlWithSpeed_Other") << "host code " << c.host;
    EXPECT_EQ(call.Int("login"), loginId_);
    EXPECT_EQ(call.Int("channel"), kChannel1);
    EXPECT_EQ(call.Int("command"), c.vendor) << "host code " << c.host;
    EXPECT_EQ(call.Int("stop"), 0);
    EXPECT_EQ(call.Int("speed"), 5);
    EXPECT_EQ(result, 0) << "host code " << c.host;
    // Stops the move so that the next case starts from an idle head. The extra vendor call does no
    // harm, since OnlyCall clears the journal first.
    Control(c.host, 1);
  }
}

TEST_F(PtzTest, CodesOutsideTheTableReachTheDeviceAsNoCommand) {
  // Covers the ends of the int32_t range, zero, a negative code and gaps between codes that are in
  // use, so a lookup by index or by range would show up here.
  for (const int32_t host : {0, -1, 19, 23, 25, 26, 29, 36, 41, 48, 50, std::numeric_limits<int32_t>::min(),
                             std::numeric_limits<int32_t>::max()}) {
    int64_t result = 0;
    const simclient::Call call = OnlyCall(&result, host);
    EXPECT_EQ(call.name, "NET_DVR_PTZControlWithSpeed_Other") << "host code " << host;
    // An unknown code is still sent, as -1 in unsigned 32 bits. The journal gives it back as a
    // positive 64-bit number, hence the wide literal.
    EXPECT_EQ(call.Int("command"), 0xFFFFFFFFll) << "host code " << host;
    EXPECT_EQ(result, NVR_ERR_PTZ) << "the simulated device refuses it, host code " << host;
  }
}

TEST_F(PtzTest, SpeedIsClampedAtSevenAndOtherwisePassedAsItsLow32Bits) {
  // The order of the two steps matters: the clamp works on the full 64-bit value, and only then
  // are the low 32 bits taken. 0x100000003 therefore gives 7 and not 3, while negative values skip
  // the clamp: -3 becomes 0xFFFFFFFD and -0x100000000 + 2 becomes 2.
  const struct {
    int64_t host;
    uint32_t vendor;
  } cases[] = {{100, 7},
               {8, 7},
               {7, 7},
               {1, 1},
               {0, 0},
               {-3, 0xFFFFFFFDu},
               {0x100000003ll, 7},
               {std::numeric_limits<int64_t>::max(), 7},
               {std::numeric_limits<int64_t>::min(), 0},
               {-0x100000000ll + 2, 2}};
  for (const auto& c : cases) {
    int64_t result = 0;
    // Only the speed that was sent is checked. The result is left alone because the device may
    // refuse the move, as it does for a start at speed 0.
    const simclient::Call call = OnlyCall(&result, 1, 0, c.host);
    EXPECT_EQ(call.Int("speed"), c.vendor) << "speed " << c.host;
  }
}

TEST_F(PtzTest, ResultFollowsTheDevicesAnswerToTheMove) {
  EXPECT_EQ(Control(4, 0, 3), 0);
  // The injected failure covers one call and is used up by the stop on the next line, so the
  // refusal of speed 0 after it is the device's own answer.
  sim_fail("NET_DVR_PTZControlWithSpeed_Other", 1, SIM_ERROR_NETWORK);
  EXPECT_EQ(Control(4, 1, 3), NVR_ERR_PTZ);
  EXPECT_EQ(Control(4, 0, 0), NVR_ERR_PTZ) << "the device refuses speed 0 for a start";
}

TEST_F(PtzTest, AnyNonZeroStopFlagStopsAndTheHeadStopsMoving) {
  // The pan is taken before the move starts; read later, it might already include part of the
  // movement.
  const uint16_t startPan = Head().pan;
  ASSERT_EQ(Control(4, 0, 7), 0);
  EXPECT_EQ(Head().moveCommand, 24u);
  ASSERT_TRUE(WaitUntil([&] { return Head().pan != startPan; })) << "the head pans while the move runs";
  int64_t result = -1;
  // 0xFF shows that the flag is reduced to 1 before it reaches the vendor, instead of being passed
  // on as the host gave it.
  const simclient::Call stop = OnlyCall(&result, 4, 0xFF, 7);
  EXPECT_EQ(stop.Int("stop"), 1);
  EXPECT_EQ(result, 0);
  const SimPtzHead stopped = Head();
  EXPECT_EQ(stopped.moveCommand, 0u);
  // Gives a head that was still moving time to change its pan, since comparing at once could pass
  // even if the stop had no effect.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Head().pan, stopped.pan) << "the head stays where the stop left it";
}

TEST_F(PtzTest, ZoomAndSwitchesActOnTheHead) {
  const uint16_t startZoom = Head().zoom;
  ASSERT_EQ(Control(9, 0, 7), 0);
  ASSERT_TRUE(WaitUntil([&] { return Head().zoom > startZoom; }));
  ASSERT_EQ(Control(9, 1, 7), 0);
  // For switches the stop flag means off: 0 turns the light or the auxiliary output on, and 1
  // turns it off again.
  ASSERT_EQ(Control(24, 0, 1), 0);
  ASSERT_EQ(Control(28, 0, 1), 0);
  EXPECT_EQ(Head().light, 1);
  EXPECT_EQ(Head().aux2, 1);
  ASSERT_EQ(Control(24, 1, 1), 0);
  EXPECT_EQ(Head().light, 0);
}

TEST_F(PtzTest, ChannelIndexIsMappedToTheDeviceChannel) {
  // The journal is cleared once for both commands, so the first call belongs to index 4 and the
  // last one to index 12.
  sim_journal_clear();
  EXPECT_EQ(Control(1, 0, 4, 0, nullptr, 4), 0);
  EXPECT_EQ(VendorCalls().at(0).Int("channel"), 33);
  EXPECT_EQ(Control(1, 0, 4, 0, nullptr, 12), NVR_ERR_PTZ) << "index 12 names no channel: device channel 0";
  EXPECT_EQ(VendorCalls().back().Int("channel"), 0);
}

TEST_F(PtzTest, LoginIdsWiderThan32BitsAndNegativeChannelsAreRefusedWithoutAVendorCall) {
  // The first login equals the valid one in its low 32 bits, so cutting it down instead of
  // refusing it would control the real device. The negative channels come with a valid login,
  // which leaves the channel as the one reason for refusal.
  const struct {
    int64_t loginId;
    int32_t channelIndex;
  } cases[] = {{loginId_ + (int64_t{1} << 32), 0},
               {std::numeric_limits<int64_t>::min(), 0},
               {std::numeric_limits<int64_t>::max(), 0},
               {loginId_, -1},
               {loginId_, std::numeric_limits<int32_t>::min()}};
  for (const auto& c : cases) {
    sim_journal_clear();
    EXPECT_EQ(SDK_PtzControl(c.loginId, c.channelIndex, 1, 0, 0, 4, 0, nullptr), NVR_ERR_PTZ);
    // A preset code is tried as well as a move, because it takes another path with two vendor
    // calls, and neither may be sent.
    EXPECT_EQ(SDK_PtzControl(c.loginId, c.channelIndex, 16, 0, 0, 1, 0, "x"), NVR_ERR_PTZ);
    EXPECT_EQ(SDK_QueryPresetPointInfo(c.loginId, c.channelIndex, UntouchedRecord<PresetListRecord>().get()), NVR_FAILED);
    EXPECT_EQ(SDK_QueryLoopInfo(c.loginId, c.channelIndex, UntouchedRecord<CruiseListRecord>().get()), NVR_FAILED);
    EXPECT_TRUE(VendorCalls().empty()) << "login " << c.loginId << " channel " << c.channelIndex;
  }
}

TEST_F(PtzTest, UnknownLoginReachesTheVendorAndFails) {
  sim_journal_clear();
  // This login still fits in 32 bits, so it passes the plug-in's range check and it is the vendor
  // call that fails.
  EXPECT_EQ(SDK_PtzControl(loginId_ + 7, 0, 1, 0, 0, 4, 0, nullptr), NVR_ERR_PTZ);
  const auto calls = VendorCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Int("login"), loginId_ + 7);
  EXPECT_EQ(calls[0].Int("channel"), 1) << "an unknown login maps index 0 to 1";
}

// ---- presets ------------------------------------------------------------------------------------

TEST_F(PtzTest, PresetCodesSendThePresetCommandAndThenTheNameRecord) {
  const struct {
    int32_t host;
    uint32_t vendor;
  } cases[] = {{15, 39}, {16, 8}, {17, 9}};
  for (const auto& c : cases) {
    sim_journal_clear();
    // The result is not checked here: the test is about the two calls, their order and the
    // record's layout. The journal is cleared in each pass, so the indices 0 and 1 below are
    // fixed.
    Control(c.host, 0, 3, 0, "Gate");
    const auto calls = VendorCalls();
    ASSERT_EQ(calls.size(), 2u) << "host code " << c.host;
    EXPECT_EQ(calls[0].name, "NET_DVR_PTZPreset_Other");
    EXPECT_EQ(calls[0].Int("command"), c.vendor);
    EXPECT_EQ(calls[0].Int("channel"), kChannel1);
    EXPECT_EQ(calls[0].Int("preset"), 3);
    EXPECT_EQ(calls[1].name, "NET_DVR_SetDVRConfig");
    EXPECT_EQ(calls[1].Int("command"), 3382);
    EXPECT_EQ(calls[1].Int("channel"), kChannel1);
    EXPECT_EQ(calls[1].Int("size"), 104);
    const std::vector<uint8_t>& record = calls[1].record;
    ASSERT_EQ(record.size(), 104u);
    EXPECT_EQ(calls[1].U32At(0), 104u);
    EXPECT_EQ(calls[1].U32At(4), 3u) << "preset number u16 and two zero bytes";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data()) + 8, 4), "Gate");
    // The name starts at byte 8 and \"Gate\" takes four bytes, so everything from byte 12 on, the
    // rest of the name field and the tail, must be zero.
    for (size_t i = 12; i < record.size(); ++i) EXPECT_EQ(record[i], 0) << "byte " << i;
  }
}

TEST_F(PtzTest, SetPresetStoresThePositionAndTheNameClearForgetsBoth) {
  const SimDevice device = nvrtest::DefaultDevice();
  ASSERT_EQ(sim_ptz_set_position(device.address, device.port, kChannel1, 900, 300, 40), 0);
  EXPECT_EQ(Control(16, 0, 2, 0, "Door"), 0);
  SimPtzPreset preset = Preset(2);
  EXPECT_EQ(preset.set, 1);
  EXPECT_EQ(FieldText(preset.name, sizeof preset.name), "Door");
  EXPECT_EQ(preset.pan, 900);
  EXPECT_EQ(preset.tilt, 300);
  EXPECT_EQ(preset.zoom, 40);

  // Moves the head away from the stored position first; otherwise the pan of 900 checked below
  // would hold even if the preset command did nothing.
  ASSERT_EQ(sim_ptz_set_position(device.address, device.port, kChannel1, 100, 100, 100), 0);
  EXPECT_EQ(Control(15, 0, 2, 0, "Door"), 0);
  EXPECT_EQ(Head().pan, 900) << "going to the preset moves the head there";

  EXPECT_EQ(Control(17, 0, 2, 0, nullptr), 0);
  preset = Preset(2);
  EXPECT_EQ(preset.set, 0);
  EXPECT_EQ(FieldText(preset.name, sizeof preset.name), "");
}

TEST_F(PtzTest, GoingToAPresetWithoutANameEmptiesItsNameAndTheNameWriteDecides) {
  StorePreset(4, "Yard", 500, 200, 10);
  sim_journal_clear();
  EXPECT_EQ(Control(15, 0, 4, 0, nullptr), 0);
  const simclient::Call write = NameWrite();
  // Bytes 8 to 39 are the 32-byte name field. A null name is sent as an empty one, so a host that
  // wants to keep a preset's name has to pass it with every goto.
  for (size_t i = 8; i < 40; ++i) EXPECT_EQ(write.record.at(i), 0) << "name byte " << i;
  EXPECT_EQ(FieldText(Preset(4).name, 32), "") << "the preset's name was rewritten empty";

  // Going to a preset that is not set fails on the device, but the name write succeeds.
  EXPECT_EQ(Control(15, 0, 9, 0, "Nine"), 0);
  EXPECT_EQ(Preset(9).set, 0);

  // The text after the colon limits the failure to configuration command 3382, so the preset
  // command before it still goes through and only the name write is refused.
  sim_fail("NET_DVR_SetDVRConfig:3382", 1, SIM_ERROR_NETWORK);
  EXPECT_EQ(Control(16, 0, 4, 0, "Yard"), NVR_ERR_PTZ) << "the preset was stored, its name refused";
  EXPECT_EQ(Preset(4).set, 1);
}

TEST_F(PtzTest, PresetNumberPastSixteenBitsGoesWholeToThePresetAndCutToTheName) {
  sim_journal_clear();
  // 65536 + 5 is 65541, which the preset command carries whole. The 16-bit field of the name
  // record keeps only 5, so preset 5 is renamed though the device refused the command, and the
  // result is 0 because the name write succeeded.
  EXPECT_EQ(Control(16, 0, (int64_t{1} << 16) + 5, 0, "Five"), 0);
  const auto presets = simclient::Calls("NET_DVR_PTZPreset_Other");
  ASSERT_EQ(presets.size(), 1u);
  EXPECT_EQ(presets[0].Int("preset"), 65541);
  EXPECT_EQ(NameWrite().U32At(4), 5u);
  EXPECT_EQ(FieldText(Preset(5).name, 32), "Five");
  EXPECT_EQ(Preset(5).set, 0) << "the device refused preset 65541";
}

TEST_F(PtzTest, LongPresetNamesAreCutSoThatTheirTerminatorFits) {
  // host is the name passed to the plug-in, and sent is the text expected in the 32-byte field
  // before the zero padding.
  struct Case {
    std::string host;
    std::string sent;
  };
  std::string wide;  // characters of several bytes each, a few past the field
  while (wide.size() <= 32) wide += kHostWideChar;
  // At most 31 bytes remain beside the terminator, and only whole characters count. Both encodings
  // end at 30 bytes: 15 characters of two bytes or 10 of three.
  std::string wideCut;
  while (wideCut.size() + kHostWideChar.size() <= 31) wideCut += kHostWideChar;
  // The cases are a name that just fits, one byte too many, far too many, and a multi-byte
  // character across the limit. With 30 bytes of 'd' in front, that character would end at byte 32
  // or 33, so it is dropped whole and not split.
  const Case cases[] = {{std::string(31, 'a'), std::string(31, 'a')},
                        {std::string(32, 'b'), std::string(31, 'b')},
                        {std::string(100, 'c'), std::string(31, 'c')},
                        {std::string(30, 'd') + kHostWideChar, std::string(30, 'd')},
                        {wide, wideCut}};
  for (const Case& c : cases) {
    sim_journal_clear();
    EXPECT_EQ(Control(16, 0, 1, 0, c.host.c_str()), 0);
    const simclient::Call write = NameWrite();
    // Takes all 32 bytes rather than stopping at the terminator, so that leftovers of the host's
    // name behind the cut would be noticed.
    const std::string field(reinterpret_cast<const char*>(write.record.data()) + 8, 32);
    EXPECT_EQ(field, c.sent + std::string(32 - c.sent.size(), '\0')) << "host name of " << c.host.size() << " bytes";
  }
}

TEST_F(PtzTest, HostNameWithoutTerminatorIsReadNoFurtherThanTheField) {
  std::vector<char> name(32, 'n');  // exactly the field, no terminator: reading past it is caught
  EXPECT_EQ(Control(16, 0, 1, 0, name.data()), 0);
  EXPECT_EQ(FieldText(Preset(1).name, 32), std::string(31, 'n'));
}

// ---- cruise and patterns --------------------------------------------------------------------------

TEST_F(PtzTest, CruiseRunsAndStopsRouteOneByTheStopFlag) {
  // Speed 6 is passed to show that it has no influence: route, point and value are each sent as 1
  // whatever the host gives.
  int64_t result = -1;
  simclient::Call call = OnlyCall(&result, 18, 0, 6);
  EXPECT_EQ(call.name, "NET_DVR_PTZCruise_Other");
  EXPECT_EQ(call.Int("channel"), kChannel1);
  EXPECT_EQ(call.Int("command"), 37);
  EXPECT_EQ(call.Int("route"), 1);
  EXPECT_EQ(call.Int("point"), 1);
  EXPECT_EQ(call.Int("value"), 1);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Head().cruiseRoute, 1);

  call = OnlyCall(&result, 18, 1, 6);
  EXPECT_EQ(call.Int("command"), 38);
  EXPECT_EQ(call.Int("route"), 1);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Head().cruiseRoute, 0);

  EXPECT_EQ(Control(18, 0, 1, 0, nullptr, 1), NVR_ERR_PTZ) << "channel 2 has no route 1";
}

TEST_F(PtzTest, PatternCodesSendThePatternRecordToCommand3313) {
  const struct {
    int32_t host;
    uint32_t vendor;
  } cases[] = {{37, 34}, {38, 35}, {39, 36}, {40, 44}};
  for (const auto& c : cases) {
    int64_t result = 0;
    // Stop flag 1 and speed 99 are there to show that neither reaches the record, which carries
    // only its size, the channel, the command and pattern 2; the remaining 64 bytes stay zero.
    const simclient::Call call = OnlyCall(&result, c.host, 1, 99, 2);
    EXPECT_EQ(call.name, "NET_DVR_RemoteControl");
    EXPECT_EQ(call.Int("command"), 3313);
    EXPECT_EQ(call.Int("size"), 80);
    ASSERT_EQ(call.record.size(), 80u);
    EXPECT_EQ(call.U32At(0), 80u);
    EXPECT_EQ(call.U32At(4), static_cast<uint32_t>(kChannel1));
    EXPECT_EQ(call.U32At(8), c.vendor) << "host code " << c.host;
    EXPECT_EQ(call.U32At(12), 2u);
    for (size_t i = 16; i < 80; ++i) EXPECT_EQ(call.record[i], 0) << "byte " << i;
  }
}

TEST_F(PtzTest, PatternIsRecordedRunAndStoppedOnTheHead) {
  // The order of the steps is the point: running fails until 37 has started a recording and 38 has
  // ended it, then 39 runs the pattern and 40 stops it.
  EXPECT_EQ(Control(39, 0, 0, 3), NVR_ERR_PTZ) << "pattern 3 was never recorded";
  EXPECT_EQ(Control(37, 0, 0, 3), 0);
  EXPECT_EQ(Head().recordingPattern, 3);
  EXPECT_EQ(Control(38, 0, 0, 3), 0);
  EXPECT_EQ(Control(39, 0, 0, 3), 0);
  EXPECT_EQ(Head().runningPattern, 3);
  EXPECT_EQ(Control(40, 0, 0, 3), 0);
  EXPECT_EQ(Head().runningPattern, 0);
  // Pattern 3 exists by now, so the refusal that follows can only come from this injected failure.
  sim_fail("NET_DVR_RemoteControl:3313", 1, SIM_ERROR_NETWORK);
  EXPECT_EQ(Control(39, 0, 0, 3), NVR_ERR_PTZ);
}

// ---- the preset list ------------------------------------------------------------------------------

TEST_F(PtzTest, PresetListReadsAllPresetsInOneCallAndListsThoseWithPanAndTilt) {
  StorePreset(1, "One", 100, 200, 30);
  StorePreset(5, "Five", 500, 600, 70);
  StorePreset(9, "Nine", 3599, 900, 400);
  auto record = UntouchedRecord<PresetListRecord>();
  sim_journal_clear();
  ASSERT_EQ(SDK_QueryPresetPointInfo(loginId_, 0, record.get()), 0);

  const auto reads = simclient::Calls("NET_DVR_GetDVRConfig");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].Int("command"), 3383);
  EXPECT_EQ(reads[0].Int("channel"), kChannel1);
  // One read covers the whole table: 256 presets with 104 bytes each make 26624.
  EXPECT_EQ(reads[0].Int("size"), 26624);

  EXPECT_EQ(record->count, 3u);
  EXPECT_TRUE(IsUntouched(&record->reserved, sizeof record->reserved));
  const struct {
    uint32_t number;
    const char* name;
    double pan, tilt, zoom;
  } expected[] = {{1, "One", 100, 200, 30}, {5, "Five", 500, 600, 70}, {9, "Nine", 3599, 900, 400}};
  for (size_t k = 0; k < 3; ++k) {
    const PresetListEntry& entry = record->entries[k];
    EXPECT_EQ(entry.presetNumber, expected[k].number);
    EXPECT_STREQ(entry.name, expected[k].name);
    EXPECT_EQ(entry.pan, expected[k].pan);
    EXPECT_EQ(entry.tilt, expected[k].tilt);
    EXPECT_EQ(entry.zoom, expected[k].zoom);
    EXPECT_TRUE(IsUntouched(&entry.reserved0, sizeof entry.reserved0));
    EXPECT_TRUE(IsUntouched(entry.reserved1, sizeof entry.reserved1));
  }
  // Entries behind the last listed one are not cleared, so a host must go by the count and not
  // look for an empty entry.
  EXPECT_TRUE(IsUntouched(&record->entries[3], sizeof(PresetListEntry) * (NVR_PRESET_LIST_SIZE - 3)));
}

TEST_F(PtzTest, PresetsWithoutPanOrTiltAreSkippedWithoutGaps) {
  // Both pan and tilt must be non-zero for a preset to be listed, while a zoom of 0 is accepted.
  // Presets 2 and 3 each lack one of the two, so preset 4 moves up to the second entry.
  StorePreset(1, "One", 100, 200, 0);
  StorePreset(2, "PanZero", 0, 450, 10);
  StorePreset(3, "TiltZero", 450, 0, 10);
  StorePreset(4, "Four", 1, 1, 0);
  auto record = UntouchedRecord<PresetListRecord>();
  ASSERT_EQ(SDK_QueryPresetPointInfo(loginId_, 0, record.get()), 0);
  EXPECT_EQ(record->count, 2u);
  EXPECT_EQ(record->entries[0].presetNumber, 1u);
  EXPECT_EQ(record->entries[1].presetNumber, 4u);
  EXPECT_EQ(record->entries[1].zoom, 0.0);
  EXPECT_TRUE(IsUntouched(&record->entries[2], sizeof(PresetListEntry)));
}

TEST_F(PtzTest, PresetListWithNothingListedLeavesTheCountAndAFailedReadLeavesTheRecord) {
  auto record = UntouchedRecord<PresetListRecord>();
  // Success with nothing listed leaves the count as the host had it, so a host that reuses a
  // record has to zero the count itself before the query.
  EXPECT_EQ(SDK_QueryPresetPointInfo(loginId_, 1, record.get()), 0);
  EXPECT_TRUE(IsUntouched(record.get(), sizeof(PresetListRecord))) << "no preset listed: count not written";

  // With a preset that would be listed, an untouched record after the failed read shows that the
  // failure was noticed, not that there was nothing to write.
  StorePreset(1, "One", 100, 200, 0);
  sim_fail("NET_DVR_GetDVRConfig:3383", 1, SIM_ERROR_NETWORK);
  EXPECT_EQ(SDK_QueryPresetPointInfo(loginId_, 0, record.get()), NVR_FAILED);
  EXPECT_TRUE(IsUntouched(record.get(), sizeof(PresetListRecord)));

  EXPECT_EQ(SDK_QueryPresetPointInfo(loginId_, 0, nullptr), NVR_FAILED);
  EXPECT_EQ(SDK_QueryPresetPointInfo(loginId_ + 9, 0, record.get()), NVR_FAILED) << "unknown login";
  EXPECT_TRUE(IsUntouched(record.get(), sizeof(PresetListRecord)));
}

TEST_F(PtzTest, PresetListHoldsAll256PresetsAndDeviceNamesThatFillTheirField) {
  for (uint32_t number = 1; number <= 256; ++number) StorePreset(number, nullptr, 10, 20, 30);
  // Fills the device's 32-byte name field to the last byte, so there is no terminator for the
  // plug-in to rely on when it copies the name.
  const std::string full(32, 'z');
  StorePreset(256, full.c_str(), 10, 20, 30);
  auto record = UntouchedRecord<PresetListRecord>();
  ASSERT_EQ(SDK_QueryPresetPointInfo(loginId_, 0, record.get()), 0);
  EXPECT_EQ(record->count, 256u);
  EXPECT_EQ(record->entries[255].presetNumber, 256u);
  EXPECT_EQ(FieldText(record->entries[255].name, NVR_PRESET_NAME_LEN), full) << "32 bytes, then a terminator";
  EXPECT_STREQ(record->entries[0].name, "");
}

TEST_F(PtzTest, PresetStoredThroughPtzControlIsListedWithItsNameAndPosition) {
  const SimDevice device = nvrtest::DefaultDevice();
  ASSERT_EQ(sim_ptz_set_position(device.address, device.port, kChannel1, 1234, 321, 55), 0);
  const std::string name = "East " + kHostWideChar;
  ASSERT_EQ(Control(16, 0, 7, 0, name.c_str()), 0);
  auto record = UntouchedRecord<PresetListRecord>();
  ASSERT_EQ(SDK_QueryPresetPointInfo(loginId_, 0, record.get()), 0);
  ASSERT_EQ(record->count, 1u);
  EXPECT_EQ(record->entries[0].presetNumber, 7u);
  EXPECT_EQ(std::string(record->entries[0].name), name) << "name bytes pass unchanged both ways";
  EXPECT_EQ(record->entries[0].pan, 1234.0);
  EXPECT_EQ(record->entries[0].tilt, 321.0);
  EXPECT_EQ(record->entries[0].zoom, 55.0);
}

// ---- cruise routes --------------------------------------------------------------------------------

TEST_F(PtzTest, CruiseListReadsRoutesOneToEightAndKeepsPointSlotsInPlace) {
  // This record starts at zero rather than kUntouched because the query adds to the counts it
  // finds, and the totals checked below need a start of 0.
  auto record = std::make_unique<CruiseListRecord>();
  std::memset(record.get(), 0, sizeof(CruiseListRecord));
  CruisePointSlot untouchedSlot;
  std::memset(&untouchedSlot, kUntouched, sizeof untouchedSlot);
  // In a zeroed record a skipped slot would look the same as one written with zeros, so the slot
  // of the empty point gets the marker bytes.
  record->routes[1].points[1] = untouchedSlot;
  sim_journal_clear();
  ASSERT_EQ(SDK_QueryLoopInfo(loginId_, 0, record.get()), 0);

  const auto reads = simclient::Calls("NET_DVR_GetPTZCruise");
  ASSERT_EQ(reads.size(), 8u);
  for (size_t r = 0; r < reads.size(); ++r) {
    EXPECT_EQ(reads[r].Int("route"), static_cast<int64_t>(r + 1));
    EXPECT_EQ(reads[r].Int("channel"), kChannel1);
  }

  // The default recorder's channel 1: route 1 with presets 1, 2, 3; route 2 with 2, (empty), 3.
  EXPECT_EQ(record->routeCount, 2u);
  const CruiseRouteEntry& first = record->routes[0];
  EXPECT_EQ(first.routeNumber, 1u);
  EXPECT_EQ(std::string(first.name), kCruiseText + "1");
  EXPECT_EQ(first.pointCount, 3u);
  EXPECT_EQ(first.points[0].presetIndex, 0u) << "preset 1 is index 0";
  EXPECT_EQ(first.points[0].dwell, 5u);
  EXPECT_EQ(first.points[0].speed, 4u);
  EXPECT_EQ(first.points[2].presetIndex, 2u);
  EXPECT_EQ(first.points[2].dwell, 10u);

  const CruiseRouteEntry& second = record->routes[1];
  EXPECT_EQ(second.routeNumber, 2u);
  EXPECT_EQ(std::string(second.name), kCruiseText + "2");
  // The count is the number of filled points, not the last slot in use: here slots 0 and 2 are
  // filled, so a host that stops after two slots would miss the last point.
  EXPECT_EQ(second.pointCount, 2u);
  EXPECT_EQ(second.points[0].presetIndex, 1u);
  EXPECT_TRUE(IsUntouched(&second.points[1], sizeof(CruisePointSlot))) << "an empty point keeps its slot";
  EXPECT_EQ(second.points[2].presetIndex, 2u);
  EXPECT_EQ(second.points[2].speed, 6u);

  for (size_t r = 2; r < NVR_CRUISE_ROUTES; ++r) EXPECT_EQ(record->routes[r].routeNumber, 0u) << "route " << r + 1;
}

TEST_F(PtzTest, CruiseListWithOneRouteWritesOnlyItsEntryAndAddsToTheHostsCounts) {
  SetRoute(2, 3, {{4, 1, 2}, {0, 0, 0}, {0, 0, 0}, {8, 3, 4}});
  auto record = UntouchedRecord<CruiseListRecord>();
  // Starting values other than zero show the adding: 5 plus one route gives 6, and the 10 points
  // set below plus two filled ones give 12.
  record->routeCount = 5;
  record->routes[2].pointCount = 10;
  ASSERT_EQ(SDK_QueryLoopInfo(loginId_, 1, record.get()), 0);
  EXPECT_EQ(record->routeCount, 6u);
  const auto* bytes = reinterpret_cast<const unsigned char*>(record.get());
  // A route entry takes 840 bytes and the entries start at the beginning of the record. Two of
  // them make 1680, and the five behind route 3 make the 4200 bytes of the next check.
  EXPECT_TRUE(IsUntouched(bytes, 1680)) << "routes 1 and 2";
  EXPECT_TRUE(IsUntouched(bytes + 1680 + 840, 6720 - 1680 - 840)) << "routes 4 to 8";
  const CruiseRouteEntry& route = record->routes[2];
  EXPECT_EQ(route.routeNumber, 3u);
  EXPECT_EQ(FieldText(route.name, sizeof route.name), kCruiseText + "3");
  EXPECT_EQ(route.pointCount, 12u);
  EXPECT_EQ(route.points[0].presetIndex, 3u);
  EXPECT_EQ(route.points[3].presetIndex, 7u);
  EXPECT_TRUE(IsUntouched(&route.points[1], 2 * sizeof(CruisePointSlot)));
  EXPECT_TRUE(IsUntouched(&route.points[4], (NVR_CRUISE_POINT_SLOTS - 4) * sizeof(CruisePointSlot)));
}

TEST_F(PtzTest, CruiseListFailsOnlyWhenEveryRouteIsRefused) {
  auto record = UntouchedRecord<CruiseListRecord>();
  EXPECT_EQ(SDK_QueryLoopInfo(loginId_, 1, record.get()), NVR_FAILED) << "channel 2 has no routes";
  EXPECT_TRUE(IsUntouched(record.get(), sizeof(CruiseListRecord)));

  // A count of -1 keeps the failure in force over all eight route reads; a single failure would
  // leave route 2 readable, as the case further down shows.
  sim_fail("NET_DVR_GetPTZCruise", -1, SIM_ERROR_NETWORK);
  EXPECT_EQ(SDK_QueryLoopInfo(loginId_, 0, record.get()), NVR_FAILED);
  EXPECT_TRUE(IsUntouched(record.get(), sizeof(CruiseListRecord)));

  sim_fail("NET_DVR_GetPTZCruise", 1, SIM_ERROR_NETWORK);  // route 1 refused, route 2 read
  // The count must be reset because the query adds to it, and the fill bytes would otherwise be
  // the starting value.
  record->routeCount = 0;
  EXPECT_EQ(SDK_QueryLoopInfo(loginId_, 0, record.get()), 0);
  EXPECT_EQ(record->routeCount, 1u);
  EXPECT_TRUE(IsUntouched(&record->routes[0], sizeof(CruiseRouteEntry)));
  EXPECT_EQ(record->routes[1].routeNumber, 2u);

  sim_journal_clear();
  EXPECT_EQ(SDK_QueryLoopInfo(loginId_, 0, nullptr), NVR_FAILED);
  EXPECT_TRUE(VendorCalls().empty());
}

// ---- patterns -------------------------------------------------------------------------------------

TEST_F(PtzTest, PatternListIsTheSameEightPatternsOnAnyLoginWithoutAskingTheDevice) {
  // The list is fixed, so even logins and a negative channel that the other queries refuse succeed
  // here. A null record is the one input below that fails.
  for (const int64_t login : {loginId_, loginId_ + 50, int64_t{-1}, std::numeric_limits<int64_t>::min(),
                              std::numeric_limits<int64_t>::max()}) {
    auto record = UntouchedRecord<PatternListRecord>();
    sim_journal_clear();
    ASSERT_EQ(SDK_QueryPatternInfo(login, -5, record.get()), 0) << "login " << login;
    EXPECT_TRUE(VendorCalls().empty());
    EXPECT_EQ(record->count, 8u);
    for (int i = 0; i < 8; ++i) {
      const PatternListEntry& entry = record->patterns[i];
      EXPECT_EQ(entry.present, 1);
      const std::string expected = kPatternText + std::to_string(i + 1);
      // Compares all 32 bytes, so the zero padding behind the text is part of what is checked.
      EXPECT_EQ(std::string(entry.name, sizeof entry.name), expected + std::string(32 - expected.size(), '\0'));
    }
    EXPECT_TRUE(IsUntouched(&record->patterns[8], sizeof(PatternListEntry) * (NVR_PATTERN_SLOTS - 8)));
  }
  EXPECT_EQ(SDK_QueryPatternInfo(loginId_, 0, nullptr), NVR_FAILED);
}

// ---- several host threads -------------------------------------------------------------------------

TEST_F(PtzTest, HostThreadsMayControlAndListAtOnce) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Each thread uses its number as channel index, so the threads share one login but do not
  // disturb each other's heads and presets.
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it; everything else is shared by
    // reference, which is sound as the threads are joined before the test ends.
    threads.emplace_back([&, t] {
      auto presets = std::make_unique<PresetListRecord>();
      auto routes = std::make_unique<CruiseListRecord>();
      for (int i = 0; i < 50; ++i) {
        const std::string name = "T" + std::to_string(t);
        if (SDK_PtzControl(loginId_, t, 16, 0, 0, i % 8 + 1, 0, name.c_str()) != 0) ++failures;
        // Even passes start the move and odd ones stop it. The last pass, 49, is a stop, so no
        // head is left moving.
        if (SDK_PtzControl(loginId_, t, 4, static_cast<uint8_t>(i % 2), 0, 3, 0, nullptr) != 0) ++failures;
        if (SDK_QueryPresetPointInfo(loginId_, t, presets.get()) != 0) ++failures;
        // The result is ignored because a channel without any route, such as index 1, correctly
        // returns NVR_FAILED.
        SDK_QueryLoopInfo(loginId_, t, routes.get());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
