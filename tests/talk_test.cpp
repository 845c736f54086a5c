// Voice talk: the talk audio format and voice sessions, driven through the exports against the
// simulator.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "hcnetsdk_sim_talk_upgrade.h"
#include "plugin_fixture.h"
#include "session_support.h"

namespace {

// The tables expect this in a format field when the device sends a code without a mapping. The
// call itself still succeeds then, so the field is the only sign.
constexpr int64_t kUnknown = -1;

// 4294967296. Added to a valid login or handle it leaves the low 32 bits as they were, so a plain
// cast to int32_t would turn the sum back into the valid value. The cases built on it show that
// the range is checked before any narrowing.
constexpr int64_t kBeyond32Bits = int64_t{1} << 32;

// What an untouched host record holds.
TalkAudioFormat Sentinel() {
  TalkAudioFormat format;
  // Filling the whole object, not field by field, also marks bytes that no test names. 0x5A
  // differs from zero, so a call that merely clears the record is noticed too.
  std::memset(&format, 0x5A, sizeof format);
  return format;
}

// Compares raw bytes, so a write to a single field or to a reserved byte is enough to make the
// records differ.
bool SameBytes(const TalkAudioFormat& a, const TalkAudioFormat& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Logs in to the default device before each test, so test bodies can use loginId_ at once. The
// audio record the device answers with is set per test through SetAudio.
class TalkTest : public nvrtest::PluginTest {
 protected:
  void SetUp() override {
    nvrtest::PluginTest::SetUp();
    loginId_ = LoginDefault();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a login
    // of -1.
    ASSERT_GE(loginId_, 0);
  }

  // Sets what the device on port 8000 answers to the next format reads. returnedSize is the length
  // it claims, separate from the eight bytes given here, which lets a test fake short and long
  // answers. The ASSERT leaves only this helper, not the calling test.
  static void SetAudio(uint8_t encoding, uint8_t sampling, uint8_t bitRate, uint32_t returnedSize = 8,
                       const char* address = "127.0.0.1") {
    // The first three bytes are the codes under test. The next four all differ, so a swapped byte
    // order would show in deviceReserved.
    const uint8_t record[8] = {encoding, sampling, bitRate, 0x11, 0x22, 0x33, 0x44, 0x0F};
    ASSERT_EQ(sim_talk_set_audio(address, 8000, record, returnedSize), 0);
  }

  int64_t loginId_ = -1;
};

// ---- the audio format -------------------------------------------------------------------------

TEST_F(TalkTest, ApplyTalkReadsCommand1058OfTheFirstChannelAndFillsTheRecord) {
  SetAudio(7, 4, 6);
  TalkAudioFormat format = Sentinel();
  sim_journal_clear();

  // The result is the device's own encoding code, 7, while format.codec holds the mapped value, 8.
  EXPECT_EQ(SDK_ApplyTalk(loginId_, 9, &format), 7);

  const auto reads = simclient::Calls("NET_DVR_GetDVRConfig");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].Int("login"), loginId_);
  EXPECT_EQ(reads[0].Int("command"), 1058);
  EXPECT_EQ(reads[0].Int("channel"), 1);  // index 0, whatever the host passes
  EXPECT_EQ(reads[0].Int("size"), 8);
  EXPECT_EQ(format.codec, 8);
  EXPECT_EQ(format.samplingRateHz, 44100);
  EXPECT_EQ(format.bitRateKbps, 196);
  EXPECT_EQ(format.deviceReserved, 0x44332211u);  // bytes 3 to 6, little-endian
  // Bytes 28 to 31 keep the sentinel: even a successful call leaves them alone. Copying them out
  // avoids reading through a wrongly typed pointer.
  uint32_t unused;
  std::memcpy(&unused, reinterpret_cast<const uint8_t*>(&format) + 28, 4);
  EXPECT_EQ(unused, 0x5A5A5A5Au);
}

// Channel index 0 is the first analog channel, or the first IP channel when there is none.
TEST_F(TalkTest, ApplyTalkAlwaysAsksForChannelIndexZero) {
  const SimDevice ipOnly = nvrtest::LayoutDevice("10.0.0.9", 0, 1, 8, 33);
  sim_add_device(&ipOnly);
  const LoginRecord login = nvrtest::MakeLogin(ipOnly);
  const int64_t ipLogin = SDK_Login(2, &login, nullptr);
  ASSERT_GE(ipLogin, 0);
  struct Case {
    int64_t loginId;
    int64_t channel;
  };
  // The same index 0 becomes channel 1 on the default device and 33 on the IP-only one, so the
  // number comes from the device's layout and not from a constant.
  for (const Case& test : {Case{loginId_, 1}, Case{ipLogin, 33}}) {
    // Negative and huge channels are accepted as well: the argument is neither used nor checked.
    for (int64_t hostChannel : {int64_t{0}, int64_t{5}, int64_t{-1}, std::numeric_limits<int64_t>::max()}) {
      SCOPED_TRACE(std::to_string(test.loginId) + " " + std::to_string(hostChannel));
      sim_journal_clear();
      TalkAudioFormat format{};
      EXPECT_EQ(SDK_ApplyTalk(test.loginId, hostChannel, &format), 1);
      const auto reads = simclient::Calls("NET_DVR_GetDVRConfig");
      ASSERT_EQ(reads.size(), 1u);
      EXPECT_EQ(reads[0].Int("channel"), test.channel);
    }
  }
}

// An unmapped encoding is no error: code 3 returns 3 with codec -1. Several codes may share a
// codec, as 7, 12 and 13 all give 8.
TEST_F(TalkTest, CodecTable) {
  struct Row {
    uint8_t encoding;
    int64_t codec;
  };
  const Row rows[] = {{0, kUnknown}, {1, 4},  {2, 2},   {3, kUnknown},  {4, kUnknown},  {5, 12},
                      {6, 5},        {7, 8},  {8, 1},   {9, kUnknown},  {10, 6},        {11, 10},
                      {12, 8},       {13, 8}, {14, 9},  {15, 22},       {16, 21},       {17, kUnknown},
                      {100, kUnknown}, {255, kUnknown}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.encoding));
    SetAudio(row.encoding, 0, 0);
    // Zeroed, so a field the call skipped would read 0 and not pass for kUnknown.
    TalkAudioFormat format{};
    EXPECT_EQ(SDK_ApplyTalk(loginId_, 0, &format), row.encoding);
    EXPECT_EQ(format.codec, row.codec);
  }
}

// Codes 0 and 5 both mean 8000 Hz, and 6 is the first code past the table. The result stays 1
// throughout because the encoding is fixed at 1.
TEST_F(TalkTest, SamplingRateTable) {
  struct Row {
    uint8_t code;
    int64_t hertz;
  };
  const Row rows[] = {{0, 8000},  {1, 16000},     {2, 32000},     {3, 48000},
                      {4, 44100}, {5, 8000},      {6, kUnknown},  {255, kUnknown}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.code));
    SetAudio(1, row.code, 0);
    TalkAudioFormat format{};
    EXPECT_EQ(SDK_ApplyTalk(loginId_, 0, &format), 1);
    EXPECT_EQ(format.samplingRateHz, row.hertz);
  }
}

// The rates do not rise with the code: 6 gives 196 and 7 drops back to 40. Code 17 is the last one
// mapped, 18 the first beyond it.
TEST_F(TalkTest, BitRateTable) {
  struct Row {
    uint8_t code;
    int64_t kbps;
  };
  const Row rows[] = {{0, 8},    {1, 8},    {2, 16},   {3, 32},   {4, 64},   {5, 128},  {6, 196},
                      {7, 40},   {8, 48},   {9, 56},   {10, 80},  {11, 96},  {12, 112}, {13, 144},
                      {14, 160}, {15, 224}, {16, 256}, {17, 320}, {18, kUnknown}, {255, kUnknown}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.code));
    SetAudio(1, 0, row.code);
    TalkAudioFormat format{};
    EXPECT_EQ(SDK_ApplyTalk(loginId_, 0, &format), 1);
    EXPECT_EQ(format.bitRateKbps, row.kbps);
  }
}

TEST_F(TalkTest, ApplyTalkFailuresLeaveTheRecordUntouched) {
  struct Case {
    const char* name;
    const char* fault;
    uint32_t returnedSize;
    int64_t loginId;
    bool nullFormat;
    int64_t expected;
    // Tells a refusal by the plug-in itself (0) from one that follows the vendor's answer (1).
    size_t vendorCalls;
  };
  // The size must be exactly 8: 12 bytes are refused just like 4. A login of loginId_ + 7 fits in
  // 32 bits and so still reaches the vendor, whereas the two out-of-range logins and the null
  // record stop before any vendor call.
  const Case cases[] = {
      {"read fails", "NET_DVR_GetDVRConfig:1058", 8, loginId_, false, NVR_ERR_TALK_FORMAT, 1},
      {"whole operation fails", "NET_DVR_GetDVRConfig", 8, loginId_, false, NVR_ERR_TALK_FORMAT, 1},
      {"short answer", nullptr, 4, loginId_, false, NVR_ERR_TALK_FORMAT_SIZE, 1},
      {"long answer", nullptr, 12, loginId_, false, NVR_ERR_TALK_FORMAT_SIZE, 1},
      {"nothing returned", nullptr, 0, loginId_, false, NVR_ERR_TALK_FORMAT_SIZE, 1},
      {"unknown login", nullptr, 8, loginId_ + 7, false, NVR_ERR_TALK_FORMAT, 1},
      {"login beyond 32 bits", nullptr, 8, loginId_ + kBeyond32Bits, false, NVR_ERR_TALK_FORMAT, 0},
      {"smallest login", nullptr, 8, std::numeric_limits<int64_t>::min(), false, NVR_ERR_TALK_FORMAT, 0},
      {"null format", nullptr, 8, loginId_, true, NVR_ERR_TALK_FORMAT, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SetAudio(7, 4, 6, test.returnedSize);
    if (test.fault != nullptr) sim_fail(test.fault, 1, SIM_ERROR_NETWORK);
    sim_journal_clear();
    TalkAudioFormat format = Sentinel();
    EXPECT_EQ(SDK_ApplyTalk(test.loginId, 0, test.nullFormat ? nullptr : &format), test.expected);
    // In the null case the record was never passed, so this check says something only for the
    // other rows.
    EXPECT_TRUE(SameBytes(format, Sentinel()));
    EXPECT_EQ(simclient::Calls("NET_DVR_GetDVRConfig").size(), test.vendorCalls);
    // A fault left armed would spill into the next row and change its expected code.
    sim_clear_faults();
  }
}

// ---- voice sessions ---------------------------------------------------------------------------

TEST_F(TalkTest, StartTalkOpensTheMappedChannelWithTheEmptyCallbackAndVolume100) {
  int user = 0;
  sim_journal_clear();
  const int64_t handle = SDK_StartTalk(77, loginId_, 4, 88, &user);
  EXPECT_EQ(handle, 0);  // the vendor's first handle, unchanged

  // The comparison covers order and completeness: the error is read straight after the start, even
  // though that succeeded, and the volume is set last, once there is a handle to set it on.
  EXPECT_EQ(simclient::Names(), (std::vector<std::string>{"NET_DVR_StartVoiceCom_V30", "NET_DVR_GetLastError",
                                                         "NET_DVR_SetVoiceComClientVolume"}));
  const auto starts = simclient::Calls("NET_DVR_StartVoiceCom_V30");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].Int("login"), loginId_);
  EXPECT_EQ(starts[0].Int("channel"), 33);  // index 4: the first IP channel
  EXPECT_EQ(starts[0].Int("unencoded"), 0);
  EXPECT_EQ(starts[0].Arg("callback"), "set");
  const auto volumes = simclient::Calls("NET_DVR_SetVoiceComClientVolume");
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0].Int("handle"), handle);
  EXPECT_EQ(volumes[0].Int("volume"), 100);

  SimTalkSession session{};
  ASSERT_EQ(sim_talk_session(static_cast<int32_t>(handle), &session), 0);
  // The host's pointer reaches the vendor session unchanged.
  EXPECT_EQ(session.user, &user);
  EXPECT_EQ(session.volume, 100);
  // The device's voice data are taken and dropped, as often as it sends them.
  const std::vector<uint8_t> voice(320, 0xD5);
  for (int block = 0; block < 3; ++block)
    EXPECT_EQ(sim_talk_deliver(static_cast<int32_t>(handle), voice.data(), static_cast<uint32_t>(voice.size())), 1);

  // Opened while the first session is still running: one login can hold two, each with its own
  // handle.
  const int64_t second = SDK_StartTalk(0, loginId_, 0, 0, nullptr);
  EXPECT_EQ(second, 1);
  // Cleared so that the journal below holds the stops alone.
  sim_journal_clear();
  EXPECT_EQ(SDK_StopTalk(handle), 0);
  EXPECT_EQ(SDK_StopTalk(second), 0);
  const auto stops = simclient::Calls("NET_DVR_StopVoiceCom");
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(stops[0].Int("handle"), handle);
  EXPECT_EQ(stops[1].Int("handle"), second);
  EXPECT_EQ(sim_talk_open_count(), 0);
}

// Each refusal gives the host the same code; only the vendor call count shows where it was made.
// Index 12 is not negative, so it goes to the vendor and fails there, while -1 never gets that
// far.
TEST_F(TalkTest, StartTalkRefusals) {
  struct Case {
    const char* name;
    bool vendorRefuses;
    int64_t loginId;
    int32_t channelIndex;
    size_t vendorStarts;
  };
  const Case cases[] = {
      {"vendor refuses", true, loginId_, 0, 1},
      {"channel the device lacks", false, loginId_, 12, 1},
      {"login beyond 32 bits", false, loginId_ + kBeyond32Bits, 0, 0},
      {"largest login", false, std::numeric_limits<int64_t>::max(), 0, 0},
      {"negative channel index", false, loginId_, -1, 0},
      {"smallest channel index", false, loginId_, std::numeric_limits<int32_t>::min(), 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    if (test.vendorRefuses) sim_fail("NET_DVR_StartVoiceCom_V30", 1, SIM_ERROR_CHANNEL);
    sim_journal_clear();
    EXPECT_EQ(SDK_StartTalk(0, test.loginId, test.channelIndex, 0, nullptr), NVR_ERR_START_TALK);
    EXPECT_EQ(simclient::Calls("NET_DVR_StartVoiceCom_V30").size(), test.vendorStarts);
    // Without a session there is no handle to set a volume on, so a failed start must end here.
    EXPECT_TRUE(simclient::Calls("NET_DVR_SetVoiceComClientVolume").empty());
    EXPECT_EQ(sim_talk_open_count(), 0);
  }
}

// A refused volume does not undo the session: the host gets its handle.
TEST_F(TalkTest, RefusedVolumeStillReturnsTheHandle) {
  sim_fail("NET_DVR_SetVoiceComClientVolume", 1, SIM_ERROR_ORDER);
  const int64_t handle = SDK_StartTalk(0, loginId_, 0, 0, nullptr);
  ASSERT_EQ(handle, 0);
  // The session stays open despite the failed volume call, so the host still has to stop it.
  EXPECT_EQ(sim_talk_open_count(), 1);
  EXPECT_EQ(SDK_StopTalk(handle), 0);
}

TEST_F(TalkTest, StopTalkRefusals) {
  const int64_t handle = SDK_StartTalk(0, loginId_, 0, 0, nullptr);
  ASSERT_GE(handle, 0);
  struct Case {
    const char* name;
    int64_t handle;
    bool vendorRefuses;
    size_t vendorStops;
  };
  // The open handle is 0, which makes the range rows sharp: both 0 + 2^32 and the smallest int64_t
  // have 32 low zero bits, so a plain cast would close the live session.
  const Case cases[] = {
      {"vendor refuses", handle, true, 1},
      {"unknown handle", handle + 5, false, 1},
      {"handle beyond 32 bits", handle + kBeyond32Bits, false, 0},
      {"smallest handle", std::numeric_limits<int64_t>::min(), false, 0},
      {"largest handle", std::numeric_limits<int64_t>::max(), false, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    if (test.vendorRefuses) sim_fail("NET_DVR_StopVoiceCom", 1, SIM_ERROR_NETWORK);
    sim_journal_clear();
    EXPECT_EQ(SDK_StopTalk(test.handle), NVR_ERR_STOP_TALK);
    EXPECT_EQ(simclient::Calls("NET_DVR_StopVoiceCom").size(), test.vendorStops);
    // No refusal closes the session, not even the vendor's own, so the handle stays valid and the
    // stop after the loop succeeds.
    EXPECT_EQ(sim_talk_open_count(), 1);
  }
  EXPECT_EQ(SDK_StopTalk(handle), 0);
  EXPECT_EQ(SDK_StopTalk(handle), NVR_ERR_STOP_TALK);  // already closed
}

}  // namespace
