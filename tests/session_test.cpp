// Device sessions: SDK_Login, SDK_Logout and the vendor's device exceptions reported to the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugin_fixture.h"
#include "session_support.h"

// The vendor library's own start and end, as another user of it in the host's process calls them.
extern "C" int NET_DVR_Init();
extern "C" int NET_DVR_Cleanup();
// C linkage carries no parameter types, so the linker does not notice when these declarations and
// the library's differ. They have to be kept in step by hand.
extern "C" int32_t NET_DVR_Login_V30(const char* address, uint16_t port, const char* user, const char* password,
                                     void* deviceInfo);
extern "C" int NET_DVR_Logout_V30(int32_t loginId);

namespace {

using nvrtest::kAlarmChannelException;
using nvrtest::kPreviewException;
using nvrtest::MessageSink;
using nvrtest::StatusReport;

// Not zero, so that a call which merely clears the result is caught as well as one that fills it.
constexpr unsigned char kUntouched = 0xCD;

// Fills the raw object, padding included, so that IsUntouched can compare it byte by byte without
// knowing its fields.
LoginResult UntouchedResult() {
  LoginResult result;
  std::memset(&result, kUntouched, sizeof result);
  return result;
}

// A single changed byte anywhere gives false. A call that writes a field and then reports failure
// is therefore caught whichever field it was.
bool IsUntouched(const LoginResult& result) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&result);
  for (size_t i = 0; i < sizeof result; ++i) {
    if (bytes[i] != kUntouched) return false;
  }
  return true;
}

// LoginDefault, RaiseException and Reports, used throughout the tests below, are inherited from
// StatusTest; this class adds a login with the message callback already set, which a device needs
// before its exceptions are reported.
class SessionTest : public nvrtest::StatusTest {
 protected:
  // Logs in to `device` (added to the site) and subscribes its messages.
  int64_t LoginSubscribed(const SimDevice& device, int64_t hostDeviceId, void* user = nullptr) {
    const LoginRecord login = nvrtest::MakeLogin(device);
    const int64_t loginId = SDK_Login(hostDeviceId, &login, nullptr);
    // EXPECT rather than ASSERT, since gtest's ASSERT can only be used in functions returning
    // void. After a failed login the caller therefore still gets the negative ID back and goes on
    // with it.
    EXPECT_GE(loginId, 0);
    EXPECT_EQ(SDK_SetMessCallback(loginId, &MessageSink, user), 0);
    return loginId;
  }
};

TEST_F(SessionTest, LoginRequestReachesTheVendorWithoutThePasswordText) {
  const SimDevice device = nvrtest::DefaultDevice();
  const LoginRecord login = nvrtest::MakeLogin(device);
  sim_journal_clear();
  // The capture spans just the login call, so `printed` holds what the plug-in writes to standard
  // output during it and nothing of gtest's own output.
  testing::internal::CaptureStdout();
  const int64_t loginId = SDK_Login(7, &login, nullptr);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_GE(loginId, 0);

  const auto calls = simclient::Calls("NET_DVR_Login_V30");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Arg("address"), "127.0.0.1");
  EXPECT_EQ(calls[0].Int("port"), 8000);
  EXPECT_EQ(calls[0].Arg("user"), device.user);
  // The journal notes only that a password was passed, not its text, so the journal itself cannot
  // make the search for the password below fail.
  EXPECT_EQ(calls[0].Arg("password"), "given");
  EXPECT_EQ(calls[0].Arg("info"), "given");
  // Looks through every journalled call, not only the login. The default device needs a password
  // that is not empty: an empty string is found at position 0 of any text, and both searches would
  // fail.
  for (const auto& call : simclient::Calls()) EXPECT_EQ(call.argsText.find(device.password), std::string::npos);
  EXPECT_EQ(printed.find(device.password), std::string::npos);
}

TEST_F(SessionTest, LoginFillsTheResultFromTheDeviceInformation) {
  struct Case {
    const char* address;
    const char* serialNumber;
    uint16_t ipChannelCount;
  };
  // A count above 255 does not fit one byte: 300 is 1 * 256 + 44, so reading the low byte alone
  // would give 44, and 256 would come out as 0. The second serial number has exactly 48
  // characters, which leaves no room for a terminator.
  const Case cases[] = {
      {"10.0.0.1", "SN-1", 8},
      {"10.0.0.2", "SERIAL-NUMBER-THAT-FILLS-ALL-FORTY-EIGHT-BYTES!!", 256},  // IP bytes 55 = 0, 68 = 1
      {"10.0.0.3", "SN-3", 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    SimDevice device = nvrtest::LayoutDevice(c.address, 4, 1, c.ipChannelCount, 33);
    std::memset(device.serialNumber, 0, sizeof device.serialNumber);
    // Copied by length, since strcpy would write the terminator of the 48-character serial number
    // one byte past 48. The clearing before it gives the shorter ones their zero tail.
    std::memcpy(device.serialNumber, c.serialNumber, std::strlen(c.serialNumber));
    device.alarmInputCount = 16;
    device.alarmOutputCount = 3;
    device.diskCount = 2;
    device.deviceType = 101;
    sim_add_device(&device);
    const LoginRecord login = nvrtest::MakeLogin(device);
    LoginResult result = UntouchedResult();

    ASSERT_GE(SDK_Login(1, &login, &result), 0);

    // All 48 bytes are compared. For "SN-1" the remaining 44 must be zero, and because the result
    // started out filled with 0xCD, a tail the plug-in did not clear would show.
    char expectedSerial[48] = {};
    std::memcpy(expectedSerial, c.serialNumber, std::strlen(c.serialNumber));
    EXPECT_EQ(std::memcmp(result.serialNumber, expectedSerial, sizeof expectedSerial), 0);
    EXPECT_EQ(result.alarmInputCount, 16u);
    EXPECT_EQ(result.alarmOutputCount, 3u);
    EXPECT_EQ(result.diskCount, 2u);
    EXPECT_EQ(result.deviceType, 101u);
    EXPECT_EQ(result.analogChannelCount, 4u);
    EXPECT_EQ(result.ipChannelCount, c.ipChannelCount);
  }
}

TEST_F(SessionTest, LoginWithoutResultStillRegistersTheDevice) {
  const int64_t loginId = LoginDefault(42, nullptr);
  ASSERT_GE(loginId, 0);
  ASSERT_EQ(SDK_SetMessCallback(loginId, &MessageSink, nullptr), 0);

  // The host ID given at login comes back only in a status report, so raising an exception is how
  // the test sees that the device was registered without a result record.
  const auto reports = RaiseException(loginId);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].hostDeviceId, 42);
}

TEST_F(SessionTest, LoginFailuresMapVendorErrorsAndLeaveTheResultUntouched) {
  SimDevice limited = nvrtest::LayoutDevice("10.0.0.9", 4, 1, 8, 33);
  limited.maxSessions = 1;
  sim_add_device(&limited);
  const LoginRecord limitedLogin = nvrtest::MakeLogin(limited);
  // This login stays open and uses up the one session the device allows; the "session limit" case
  // below logs in with the same record and has to be the second.
  ASSERT_GE(SDK_Login(1, &limitedLogin, nullptr), 0);

  // Each of the three records starts as a valid login to the default device and has one field
  // changed, so only that field can be the cause of the refusal.
  LoginRecord wrongPassword = nvrtest::MakeLogin(nvrtest::DefaultDevice());
  std::strcpy(wrongPassword.password, "wrong");
  LoginRecord unknownUser = nvrtest::MakeLogin(nvrtest::DefaultDevice());
  std::strcpy(unknownUser.user, "nobody");
  LoginRecord unknownAddress = nvrtest::MakeLogin(nvrtest::DefaultDevice());
  std::strcpy(unknownAddress.address, "10.255.255.1");

  struct Case {
    const char* what;
    const LoginRecord* login;
    int64_t expected;
  };
  // The first three vendor errors have result codes of their own. Vendor error 7 has none and
  // falls back to NVR_ERR_LOGIN.
  const Case cases[] = {
      {"wrong password (vendor 1)", &wrongPassword, NVR_ERR_WRONG_PASSWORD},
      {"unknown user (vendor 47)", &unknownUser, NVR_ERR_UNKNOWN_USER},
      {"session limit (vendor 5)", &limitedLogin, NVR_ERR_TOO_MANY_SESSIONS},
      {"unreachable address (vendor 7)", &unknownAddress, NVR_ERR_LOGIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t sessionsBefore = sim_session_count();
    LoginResult result = UntouchedResult();
    sim_journal_clear();

    EXPECT_EQ(SDK_Login(1, c.login, &result), c.expected);

    EXPECT_TRUE(IsUntouched(result));
    EXPECT_EQ(sim_session_count(), sessionsBefore);
    // The exact list also fixes the order: the error is fetched directly after the failed login,
    // before another vendor call could replace it, and no logout is tried for a session that never
    // opened.
    EXPECT_EQ(simclient::Names(), (std::vector<std::string>{"NET_DVR_Login_V30", "NET_DVR_GetLastError"}));
  }
}

TEST_F(SessionTest, UnlistedVendorErrorsGiveTheGenericLoginFailure) {
  // Error 0 checks that a login the vendor refuses without giving a reason still counts as failed.
  // 48 lies next to 47, which has a code of its own, and 0xFFFFFFFF would turn into -1 if taken as
  // signed.
  for (const uint32_t error : {0u, 3u, 17u, 48u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(error);
    // Set again in each round because it fails one call only, the login that follows.
    sim_fail("NET_DVR_Login_V30", 1, error);
    LoginResult result = UntouchedResult();
    EXPECT_EQ(LoginDefault(1, &result), NVR_ERR_LOGIN);
    EXPECT_TRUE(IsUntouched(result));
  }
}

// After a clean-up the plug-in keeps no session: one that the vendor library, started again by
// another user of it, still accepts is not left open.
TEST_F(SessionTest, LoginWhileThePluginIsNotRunningLeavesNoSession) {
  SDK_CleanUp();
  LoginResult result = UntouchedResult();
  ASSERT_NE(NET_DVR_Init(), 0);  // another user of the vendor library in the host's process
  EXPECT_EQ(LoginDefault(1, &result), NVR_ERR_LOGIN);
  EXPECT_TRUE(IsUntouched(result));
  EXPECT_EQ(sim_session_count(), 0);
  NET_DVR_Cleanup();
  // Puts the plug-in back into the running state in which the fixture handed it to the test.
  ASSERT_EQ(SDK_Init(nullptr, nullptr), 0);
}

// The plug-in cleaned up, and another user of the vendor library in the host's process, which
// starts it again and logs in to the default recorder.
class OtherUserTest : public SessionTest {
 protected:
  // The other user's login ID, negative when its login failed.
  static int32_t CleanUpAndLetAnotherUserLogIn() {
    testing::internal::CaptureStdout();
    SDK_CleanUp();
    testing::internal::GetCapturedStdout();
    // The clean-up comes first and this start second: the library then runs for the other user
    // alone, and the plug-in is the only part that is stopped.
    EXPECT_NE(NET_DVR_Init(), 0);
    const LoginRecord login = nvrtest::MakeLogin(nvrtest::DefaultDevice());
    // Passed as `void*`, so the compiler cannot check the size; the buffer has to be large enough
    // for all the device information the vendor writes.
    unsigned char deviceInfo[80] = {};
    return NET_DVR_Login_V30(login.address, login.port, login.user, login.password, deviceInfo);
  }
  // The other user ends its session and its use of the library; the plug-in starts again.
  static void EndOtherUserAndStartAgain(int32_t other) {
    // The session ends before the library does, and SDK_Init comes last, so the plug-in starts
    // with nothing of the other user left open.
    NET_DVR_Logout_V30(other);
    NET_DVR_Cleanup();
    testing::internal::CaptureStdout();
    ASSERT_EQ(SDK_Init(nullptr, nullptr), 0);
    testing::internal::GetCapturedStdout();
  }
};

// Another user of the vendor library in the host's process starts it again and logs in: the
// plug-in, cleaned up, neither ends that user's session nor reads or reaches any device through it.
TEST_F(OtherUserTest, WhileNotRunningThePlugInLeavesAnotherUsersVendorSessionsAlone) {
  const LoginRecord login = nvrtest::MakeLogin(nvrtest::DefaultDevice());
  const int32_t other = CleanUpAndLetAnotherUserLogIn();
  ASSERT_GE(other, 0);
  // Drops the other user's own start and login from the journal, so that whatever is in it later
  // was called by the plug-in.
  sim_journal_clear();

  // The vendor would accept `other`, since it names a live session. The refusal therefore has to
  // come from the plug-in knowing that it is stopped, not from the vendor turning the ID down.
  EXPECT_EQ(SDK_Logout(other), NVR_ERR_LOGOUT);
  DeviceInfoExRecord info{};
  EXPECT_EQ(SDK_GetDevInfoEx(other, &info), NVR_FAILED);
  EXPECT_EQ(info.alarmInputCount, 0u);
  RemoteDeviceEntry cameras[NVR_REMOTE_DEVICE_MAX] = {};
  EXPECT_EQ(SDK_SVR_GetRemoteDeviceInfo(other, 0, cameras), NVR_FAILED);
  LoginResult result = UntouchedResult();
  EXPECT_EQ(SDK_Login(1, &login, &result), NVR_ERR_LOGIN);
  EXPECT_TRUE(IsUntouched(result));

  EXPECT_EQ(simclient::Names(), std::vector<std::string>{});
  // The one session is the other user's: the plug-in's logout did not end it, and the plug-in's
  // login did not add a second.
  EXPECT_EQ(sim_session_count(), 1);
  EndOtherUserAndStartAgain(other);
}

// What the host may ask of a device by its login ID; each fails with its own failure code.
struct DeviceRequest {
  const char* name;
  int64_t (*call)(int64_t loginId);
  int64_t failure;
};

// Each lambda wraps one export with arguments and local records of its own, so the test can call
// them all through one signature. Only the returned code is checked; what the records hold
// afterwards is thrown away.
const DeviceRequest kDeviceRequests[] = {
    {"SDK_RebootDev", [](int64_t l) { return SDK_RebootDev(l); }, NVR_ERR_REBOOT},
    {"SDK_ResetSystem", [](int64_t l) { return SDK_ResetSystem(l); }, NVR_FAILED},
    {"SDK_PtzControl", [](int64_t l) { return SDK_PtzControl(l, 0, 21, 0, 3, 3, 0, nullptr); }, NVR_ERR_PTZ},
    {"SDK_SetDeviceTime", [](int64_t l) { return SDK_SetDeviceTime(l, 1700000000); }, NVR_ERR_SET_DEVICE_TIME},
    {"SDK_GetDeviceTime", [](int64_t l) { int64_t t = 0; return SDK_GetDeviceTime(l, &t); }, NVR_ERR_GET_DEVICE_TIME},
    {"SDK_ControlIOData", [](int64_t l) { return SDK_ControlIOData(l, 0, 1); }, NVR_FAILED},
    {"SDK_GetDiskStatus", [](int64_t l) { DiskStatusRecord r{}; return SDK_GetDiskStatus(l, &r); }, NVR_FAILED},
    {"SDK_GetRecordPlan", [](int64_t l) { RecordPlanRecord r{}; return SDK_GetRecordPlan(l, 0, &r); }, NVR_FAILED},
    {"SDK_SetRecordPlan", [](int64_t l) { RecordPlanRecord r{}; return SDK_SetRecordPlan(l, 0, &r); }, NVR_FAILED},
    {"SDK_ManualSnap", [](int64_t l) { SnapshotRequest r{}; return SDK_ManualSnap(l, &r); }, NVR_FAILED},
    {"SDK_StartTalk", [](int64_t l) { return SDK_StartTalk(0, l, 0, 0, nullptr); }, NVR_ERR_START_TALK},
    {"SDK_ApplyTalk", [](int64_t l) { TalkAudioFormat f{}; return SDK_ApplyTalk(l, 0, &f); }, NVR_ERR_TALK_FORMAT},
    {"SDK_GetChannelName",
     [](int64_t l) {
       // Twelve records match the default recorder's channels, 4 analog and 8 IP.
       ChannelNameRecord names[12] = {};
       return SDK_GetChannelName(l, 0, names);
     },
     NVR_FAILED},
    {"SDK_SetChannelName", [](int64_t l) { return SDK_SetChannelName(l, 0, "Gate"); }, NVR_FAILED},
    {"SDK_GetTimeZone", [](int64_t l) { TimeZoneRecord r{}; return SDK_GetTimeZone(l, &r); }, NVR_FAILED},
    {"SDK_SetTimeZone",
     [](int64_t l) {
       TimeZoneRecord r{};
       r.timeZoneIndex = 13;
       return SDK_SetTimeZone(l, &r);
     },
     NVR_FAILED},
    {"SDK_QueryPresetPointInfo",
     [](int64_t l) {
       auto r = std::make_unique<PresetListRecord>();
       return SDK_QueryPresetPointInfo(l, 0, r.get());
     },
     NVR_FAILED},
    {"SDK_QueryLoopInfo",
     [](int64_t l) {
       auto r = std::make_unique<CruiseListRecord>();
       return SDK_QueryLoopInfo(l, 0, r.get());
     },
     NVR_FAILED},
};

// Nor does any request a host makes of a device by login ID reach another user's session, not even
// one that would change or restart the device.
TEST_F(OtherUserTest, WhileNotRunningNoRequestReachesAnotherUsersDevice) {
  const int32_t other = CleanUpAndLetAnotherUserLogIn();
  ASSERT_GE(other, 0);

  for (const DeviceRequest& request : kDeviceRequests) {
    SCOPED_TRACE(request.name);
    // Cleared for each request, so a vendor call found in the journal belongs to the request named
    // in the trace.
    sim_journal_clear();
    EXPECT_EQ(request.call(other), request.failure);
    EXPECT_EQ(simclient::Names(), std::vector<std::string>{});
  }

  EXPECT_EQ(sim_session_count(), 1);
  EndOtherUserAndStartAgain(other);
}

TEST_F(SessionTest, HostTextWithoutTerminatorsIsReadOnlyWithinItsField) {
  // On the heap and exactly the record's size, so that reading past it is caught.
  auto login = std::make_unique<LoginRecord>();
  login->port = 8000;
  // This and the next two lines fill the fields to their last byte and leave no terminator.
  // Reading any of them as an ordinary C string would run on into whatever follows.
  std::memset(login->address, 'a', sizeof login->address);
  std::memset(login->user, 'u', sizeof login->user);
  std::memset(login->password, 'p', sizeof login->password);
  sim_journal_clear();

  // The login fails because no device has such an address; the point is what the vendor was given
  // on the way, checked below.
  EXPECT_EQ(SDK_Login(1, login.get(), nullptr), NVR_ERR_LOGIN);

  const auto calls = simclient::Calls("NET_DVR_Login_V30");
  ASSERT_EQ(calls.size(), 1u);
  // Exactly as many letters as the field has bytes: a shorter text would mean a lost last
  // character, a longer one a read beyond the field. The password cannot be checked like this, as
  // the journal does not show its text.
  EXPECT_EQ(calls[0].Arg("address"), std::string(sizeof login->address, 'a'));
  EXPECT_EQ(calls[0].Arg("user"), std::string(sizeof login->user, 'u'));
}

TEST_F(SessionTest, NullLoginRecordIsRejectedWithoutAVendorCall) {
  LoginResult result = UntouchedResult();
  sim_journal_clear();

  EXPECT_EQ(SDK_Login(1, nullptr, &result), NVR_ERR_LOGIN);

  EXPECT_TRUE(simclient::Calls().empty());
  EXPECT_TRUE(IsUntouched(result));
}

TEST_F(SessionTest, LogoutEndsTheSessionAndItsMessageSubscription) {
  const int64_t loginId = LoginSubscribed(nvrtest::DefaultDevice(), 5);
  sim_journal_clear();

  EXPECT_EQ(SDK_Logout(loginId), 0);

  const auto calls = simclient::Calls("NET_DVR_Logout_V30");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Int("login"), loginId);
  // The raise still names the old ID, but with the session's records gone there is no host ID or
  // callback to report it to.
  EXPECT_TRUE(RaiseException(loginId).empty());

  // The vendor hands the ID out again: the old subscription must not come back with it.
  sim_force_next_login_id(static_cast<int32_t>(loginId));
  // The new session has a positive host ID but sets no message callback. A report after this login
  // could only come from the callback of the session before it.
  ASSERT_EQ(LoginDefault(6), loginId);
  EXPECT_TRUE(RaiseException(loginId).empty());
}

TEST_F(SessionTest, LogoutRefusedByTheVendorKeepsTheDevice) {
  const int64_t loginId = LoginSubscribed(nvrtest::DefaultDevice(), 5);
  // Only the next logout is refused, with a network error. The vendor session stays open, so the
  // plug-in has to keep the host ID and the callback that go with it, and the exception below must
  // still arrive with host ID 5.
  sim_fail("NET_DVR_Logout_V30", 1, SIM_ERROR_NETWORK);

  EXPECT_EQ(SDK_Logout(loginId), NVR_ERR_LOGOUT);

  EXPECT_EQ(sim_session_count(), 1);
  const auto reports = RaiseException(loginId);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].hostDeviceId, 5);
}

TEST_F(SessionTest, LogoutOfAnUnknownLoginIsRefused) {
  const int64_t loginId = LoginSubscribed(nvrtest::DefaultDevice(), 5);

  // One past the only open session is an ID nobody holds. The exception raised afterwards shows
  // that the real session's subscription was not dropped by mistake.
  EXPECT_EQ(SDK_Logout(loginId + 1), NVR_ERR_LOGOUT);

  EXPECT_EQ(RaiseException(loginId).size(), 1u);
}

TEST_F(SessionTest, LogoutOfALoginIdBeyondThirtyTwoBitsTouchesNoSession) {
  const int64_t loginId = LoginSubscribed(nvrtest::DefaultDevice(), 5);
  // The cases depend on the session having ID 0: cut to 32 bits, 2^32, -2^32 and the lowest 64-bit
  // number all become 0 and would log this session out. The highest 64-bit number becomes -1.
  ASSERT_EQ(loginId, 0);
  for (const int64_t outOfRange : {int64_t{1} << 32, -(int64_t{1} << 32), std::numeric_limits<int64_t>::max(),
                                   std::numeric_limits<int64_t>::min()}) {
    SCOPED_TRACE(outOfRange);
    sim_journal_clear();
    EXPECT_EQ(SDK_Logout(outOfRange), NVR_ERR_LOGOUT);
    EXPECT_TRUE(simclient::Calls("NET_DVR_Logout_V30").empty());
  }
  EXPECT_EQ(sim_session_count(), 1);
  EXPECT_EQ(RaiseException(loginId).size(), 1u);
}

TEST_F(SessionTest, OnlyAlarmChannelAndPreviewExceptionsAreReported) {
  const int64_t loginId = LoginSubscribed(nvrtest::DefaultDevice(), 5);
  struct Case {
    uint32_t type;
    bool reported;
  };
  // The type is compared in full: 0x18000 cut to 16 bits would be 0x8000, and 0xFFFFFFFF would be
  // -1 if read as signed.
  const Case cases[] = {
      {kAlarmChannelException, true}, {kPreviewException, true}, {0x8001, false}, {0x8003, false},
      {0x8010, false},                {0x0000, false},           {0x18000, false}, {0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(RaiseException(loginId, c.type).size(), c.reported ? 1u : 0u);
  }
}

TEST_F(SessionTest, ExceptionsOfDevicesWithoutAPositiveHostIdAreIgnored) {
  struct Case {
    int64_t hostDeviceId;
    bool reported;
  };
  // The last case, 2147483648, is one more than a 32-bit signed number can hold. Cut to 32 bits it
  // would turn negative and be ignored, so the report proves that the host ID keeps its full
  // width.
  const Case cases[] = {{0, false}, {-5, false}, {std::numeric_limits<int64_t>::min(), false}, {1, true},
                        {std::numeric_limits<int32_t>::max() + int64_t{1}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostDeviceId);
    const int64_t loginId = LoginSubscribed(nvrtest::DefaultDevice(), c.hostDeviceId);
    const auto reports = RaiseException(loginId, kPreviewException);
    ASSERT_EQ(reports.size(), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_EQ(reports[0].hostDeviceId, c.hostDeviceId);
    }
    // Ends the session inside the loop, so each case starts with a device that has no records from
    // the case before.
    ASSERT_EQ(SDK_Logout(loginId), 0);
  }
}

TEST_F(SessionTest, ExceptionsOfDevicesWithoutMessageCallbackAreDropped) {
  // The host ID is positive, so the missing message callback is the one thing that can hold the
  // report back.
  const int64_t loginId = LoginDefault(5);
  ASSERT_GE(loginId, 0);

  EXPECT_TRUE(RaiseException(loginId).empty());
}

class StatusUserTest : public SessionTest {
 protected:
  // gtest constructs the fixture before calling SetUp. Set in a test body, the user value would
  // come too late, since the plug-in is running by then.
  StatusUserTest() { statusUser_ = &statusUserValue; }
  int statusUserValue = 0;
};

// The status callback's user value goes to no one: the report carries the device's message
// callback with the message user value, a null one too, never the status user value in its place.
TEST_F(StatusUserTest, StatusCallbackGetsTheMessageUserValueNeverTheStatusUserValue) {
  int messageUser = 0;
  // The null case matters most: a plug-in that fell back to the status user value when no message
  // user is set would pass with the first user and fail with the second.
  for (void* user : {static_cast<void*>(&messageUser), static_cast<void*>(nullptr)}) {
    SCOPED_TRACE(user == nullptr ? "null message user" : "message user set");
    const int64_t loginId = LoginSubscribed(nvrtest::DefaultDevice(), 77, user);

    const auto reports = RaiseException(loginId);

    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].hostDeviceId, 77);
    EXPECT_EQ(reports[0].messageCallback, &MessageSink);
    EXPECT_EQ(reports[0].messageUser, user);
    EXPECT_NE(reports[0].messageUser, static_cast<void*>(&statusUserValue));
    // The report's host ID is converted to a pointer here to catch the status user value being
    // passed in the host ID's place, where the checks on `messageUser` would not see it.
    EXPECT_NE(reinterpret_cast<void*>(reports[0].hostDeviceId), static_cast<void*>(&statusUserValue));
    ASSERT_EQ(SDK_Logout(loginId), 0);
  }
}

TEST_F(SessionTest, StatusCallbackMayCallThePlugInBack) {
  const int64_t loginId = LoginSubscribed(nvrtest::DefaultDevice(), 5);
  // Starts at 1 so that the 0 checked later can only come from a logout that ran inside the hook
  // and succeeded.
  std::atomic<int64_t> logoutResult{1};
  // The hook runs in the middle of a report and calls two exports that change the very device
  // being reported. A plug-in that kept a non-recursive lock on its devices during the callback
  // would hang here.
  nvrtest::StatusRecorder::Instance().SetHook([&](const StatusReport&) {
    SDK_SetMessCallback(loginId, &nvrtest::OtherMessageSink, nullptr);
    logoutResult = SDK_Logout(loginId);
  });

  EXPECT_EQ(RaiseException(loginId).size(), 1u);

  EXPECT_EQ(logoutResult.load(), 0);
  // The hook has logged the device out, so a second exception finds nothing to report and the hook
  // does not run again.
  EXPECT_TRUE(RaiseException(loginId).empty());
}

TEST_F(SessionTest, ChannelIndexesCountAnalogChannelsFirstThenIpChannels) {
  const SimDevice noAnalog = nvrtest::LayoutDevice("127.0.0.2", 0, 1, 8, 33);
  sim_add_device(&noAnalog);
  const LoginRecord noAnalogLogin = nvrtest::MakeLogin(noAnalog);
  const int64_t defaultId = LoginDefault();
  const int64_t noAnalogId = SDK_Login(2, &noAnalogLogin, nullptr);
  ASSERT_GE(defaultId, 0);
  ASSERT_GE(noAnalogId, 0);
  constexpr int64_t kUnknownLogin = 77;

  struct Case {
    const char* device;
    int64_t loginId;
    int64_t channelIndex;
    int32_t channel;
  };
  // With 4 analog channels, index 3 is channel 1 + 3 = 4, and index 11 is the IP channel 33 + (11
  // - 4) = 40. Index 12 is one past the last of the 12 channels and gives 0. For a login the
  // plug-in does not know, no layout is at hand and the channel is the index plus one.
  const Case cases[] = {
      {"4 analog from 1, 8 IP from 33", defaultId, 0, 1},
      {"4 analog from 1, 8 IP from 33", defaultId, 3, 4},
      {"4 analog from 1, 8 IP from 33", defaultId, 4, 33},
      {"4 analog from 1, 8 IP from 33", defaultId, 11, 40},
      {"4 analog from 1, 8 IP from 33", defaultId, 12, 0},
      {"no analog, 8 IP from 33", noAnalogId, 0, 33},
      {"no analog, 8 IP from 33", noAnalogId, 7, 40},
      {"no analog, 8 IP from 33", noAnalogId, 8, 0},
      {"unknown login", kUnknownLogin, 0, 1},
      {"unknown login", kUnknownLogin, 5, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + ", index " + std::to_string(c.channelIndex));
    EXPECT_EQ(nvrtest::ChannelSentForIndex(c.loginId, c.channelIndex), c.channel);
  }
}

// The device hands a logged-out ID to the next login another thread makes: the logout must not
// take the new session's records with it, so an exception of the new session is still reported.
TEST_F(SessionTest, ALogoutDoesNotForgetASessionThatReusedItsId) {
  constexpr int kLoginThreads = 4;
  constexpr int kRoundsPerThread = 150;
  constexpr int64_t kFirstHostId = 100;
  std::atomic<int> unreported{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kLoginThreads; ++t) {
    threads.emplace_back([&, t] {
      // Login IDs move from thread to thread, but each thread keeps a host ID of its own, 100 to
      // 103, and so can count its own reports among everyone's.
      const int64_t hostId = kFirstHostId + t;
      const LoginRecord login = nvrtest::MakeLogin(nvrtest::DefaultDevice());
      const auto reportsOf = [hostId] {
        const auto reports = Reports();
        return std::count_if(reports.begin(), reports.end(),
                             [hostId](const StatusReport& report) { return report.hostDeviceId == hostId; });
      };
      for (int round = 0; round < kRoundsPerThread; ++round) {
        const int64_t loginId = SDK_Login(hostId, &login, nullptr);
        ASSERT_GE(loginId, 0);
        ASSERT_EQ(SDK_SetMessCallback(loginId, &MessageSink, nullptr), 0);
        const auto before = reportsOf();
        sim_raise_exception(static_cast<int32_t>(loginId), kPreviewException);
        // Counted straight after the raise without waiting, so the test relies on the report being
        // recorded before sim_raise_exception returns. A missing report means that another
        // thread's logout removed the records of this thread's new session.
        if (reportsOf() != before + 1) ++unreported;
        // Frees the ID for whichever thread logs in next; that reuse is what brings about the
        // race.
        ASSERT_EQ(SDK_Logout(loginId), 0);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(unreported.load(), 0);
}

// Host threads log devices in and out while simulator threads raise exceptions for the same
// login IDs: every report must name a device that was logged in with a positive host ID.
TEST_F(SessionTest, ExceptionsRaceWithLoginsAndLogouts) {
  constexpr int kLoginThreads = 4;
  constexpr int kRoundsPerThread = 150;
  // Rounds go on past kRoundsPerThread until at least one exception has been reported.
  constexpr int kMaxRoundsPerThread = 100000;
  constexpr int kExceptionThreads = 3;
  constexpr int64_t kFirstHostId = 100;
  // Host ID 0 must never be reported. The session stays open throughout, so the raising threads
  // hit it again and again among those that may be reported.
  const int64_t hiddenLogin = LoginSubscribed(nvrtest::DefaultDevice(), 0);
  std::atomic<int> loginThreadsDone{0};
  std::atomic<int> failures{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kLoginThreads; ++t) {
    threads.emplace_back([&, t] {
      const LoginRecord login = nvrtest::MakeLogin(nvrtest::DefaultDevice());
      for (int round = 0; round < kRoundsPerThread || (Reports().empty() && round < kMaxRoundsPerThread); ++round) {
        const int64_t loginId = SDK_Login(kFirstHostId + t, &login, nullptr);
        // The || chain stops at the first call that fails, so a round adds at most one failure.
        if (loginId < 0 || SDK_SetMessCallback(loginId, &MessageSink, nullptr) != 0 || SDK_Logout(loginId) != 0)
          ++failures;
      }
      // Every login thread has to get here, or the exception threads never stop. That is why
      // failures are counted above: a failed ASSERT would leave the lambda before this line.
      ++loginThreadsDone;
    });
  }
  for (int t = 0; t < kExceptionThreads; ++t) {
    threads.emplace_back([&, t] {
      const uint32_t type = t % 2 == 0 ? kAlarmChannelException : kPreviewException;
      // The body runs before the condition is looked at, so each thread raises its exceptions at
      // least once even when the logins are already over.
      do {
        // Goes through IDs 0 to 4, five numbers for the at most five sessions open at once: the
        // hidden one and one for each login thread. Many raises hit an ID that has just been freed
        // or is just being taken.
        for (int32_t loginId = 0; loginId <= kLoginThreads; ++loginId) sim_raise_exception(loginId, type);
      } while (loginThreadsDone.load() < kLoginThreads);
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  ASSERT_FALSE(Reports().empty()) << "no exception was ever reported, so nothing below was checked";
  for (const StatusReport& report : Reports()) {
    // Only 100 to 103 were used by the login threads. A report for the hidden session would carry
    // 0 and fail here.
    EXPECT_GE(report.hostDeviceId, kFirstHostId);
    EXPECT_LT(report.hostDeviceId, kFirstHostId + kLoginThreads);
    EXPECT_EQ(report.messageCallback, &MessageSink);
  }
  EXPECT_TRUE(RaiseException(hiddenLogin).empty());
  // The hidden session is the one left: each round of the login threads closed what it opened,
  // despite the exceptions.
  EXPECT_EQ(sim_session_count(), 1);
}

}  // namespace
