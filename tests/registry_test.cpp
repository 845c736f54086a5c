// The device and message registries as the host sees them: replacing, removing and looking up
// devices and message subscriptions, and what is left at SDK_CleanUp.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

#include "alarm_support.h"
#include "plugin_fixture.h"
#include "session_support.h"

namespace {

using nvrtest::MessageSink;
using nvrtest::OtherMessageSink;

class RegistryTest : public nvrtest::StatusTest {
 protected:
  int64_t Login(const SimDevice& device, int64_t hostDeviceId) {
    const LoginRecord login = nvrtest::MakeLogin(device);
    return SDK_Login(hostDeviceId, &login, nullptr);
  }
};

TEST_F(RegistryTest, SecondLoginUnderTheSameIdReplacesTheDevice) {
  const SimDevice second = nvrtest::LayoutDevice("127.0.0.2", 0, 1, 16, 65);
  sim_add_device(&second);
  sim_force_next_login_id(5);
  ASSERT_EQ(Login(nvrtest::DefaultDevice(), 11), 5);
  ASSERT_EQ(SDK_SetMessCallback(5, &MessageSink, nullptr), 0);
  sim_force_next_login_id(5);
  ASSERT_EQ(Login(second, 22), 5);

  const auto reports = RaiseException(5);

  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].hostDeviceId, 22);
  EXPECT_EQ(reports[0].messageCallback, &MessageSink);
  EXPECT_EQ(nvrtest::ChannelSentForIndex(5, 0), 65);   // the first device would give 1
  EXPECT_EQ(nvrtest::ChannelSentForIndex(5, 12), 77);  // and 0 here
}

TEST_F(RegistryTest, RemovingWhatIsNotRegisteredChangesNothing) {
  const int64_t subscribed = Login(nvrtest::DefaultDevice(), 11);
  ASSERT_EQ(SDK_SetMessCallback(subscribed, &MessageSink, nullptr), 0);
  const int64_t unsubscribed = Login(nvrtest::DefaultDevice(), 22);
  ASSERT_GE(unsubscribed, 0);

  EXPECT_EQ(SDK_Logout(unsubscribed), 0);  // no message subscription to remove
  EXPECT_EQ(SDK_Logout(unsubscribed), NVR_ERR_LOGOUT);
  EXPECT_EQ(SDK_Logout(1000), NVR_ERR_LOGOUT);

  const auto reports = RaiseException(subscribed);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].hostDeviceId, 11);
}

TEST_F(RegistryTest, ExceptionsFindNothingInEmptyRegistries) {
  EXPECT_TRUE(RaiseException(0).empty());
  EXPECT_TRUE(RaiseException(-1).empty());
  EXPECT_TRUE(RaiseException(std::numeric_limits<int32_t>::max()).empty());
}

TEST_F(RegistryTest, MessageCallbackOfALoginNotYetMadeIsUsedOnceTheDeviceLogsIn) {
  int user = 0;
  ASSERT_EQ(SDK_SetMessCallback(3, &MessageSink, &user), 0);
  EXPECT_TRUE(RaiseException(3).empty());  // no device record yet

  sim_force_next_login_id(3);
  ASSERT_EQ(Login(nvrtest::DefaultDevice(), 33), 3);

  const auto reports = RaiseException(3);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].hostDeviceId, 33);
  EXPECT_EQ(reports[0].messageUser, &user);
}

// The subscription's key is the login ID's low 32 bits, so a wider ID names the same login.
TEST_F(RegistryTest, SetMessCallbackAgainReplacesCallbackAndUserValue) {
  const int64_t loginId = Login(nvrtest::DefaultDevice(), 11);
  for (const int64_t again : {loginId, loginId + (int64_t{1} << 32)}) {
    SCOPED_TRACE(again);
    int firstUser = 0;
    int secondUser = 0;
    ASSERT_EQ(SDK_SetMessCallback(loginId, &MessageSink, &firstUser), 0);
    ASSERT_EQ(SDK_SetMessCallback(again, &OtherMessageSink, &secondUser), 0);

    const auto reports = RaiseException(loginId);

    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].messageCallback, &OtherMessageSink);
    EXPECT_EQ(reports[0].messageUser, &secondUser);
  }
}

TEST_F(RegistryTest, RejectedSetMessCallbackChangesNothing) {
  int user = 0;
  const int64_t loginId = Login(nvrtest::DefaultDevice(), 11);
  ASSERT_EQ(SDK_SetMessCallback(loginId, &MessageSink, &user), 0);

  EXPECT_EQ(SDK_SetMessCallback(loginId, nullptr, nullptr), NVR_FAILED);
  EXPECT_EQ(SDK_SetMessCallback(-1, &OtherMessageSink, nullptr), NVR_FAILED);
  EXPECT_EQ(SDK_SetMessCallback(std::numeric_limits<int64_t>::min(), &OtherMessageSink, nullptr), NVR_FAILED);

  const auto reports = RaiseException(loginId);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].messageCallback, &MessageSink);
  EXPECT_EQ(reports[0].messageUser, &user);
}

TEST_F(RegistryTest, RegistrationsLeftAtCleanUpGoWithoutCallingTheHost) {
  const int64_t loginId = Login(nvrtest::DefaultDevice(), 11);
  ASSERT_EQ(SDK_SetMessCallback(loginId, &MessageSink, nullptr), 0);

  testing::internal::CaptureStdout();
  EXPECT_EQ(SDK_CleanUp(), 0);
  EXPECT_EQ(SDK_Init(&nvrtest::StatusRecorder::Callback, nullptr), 0);
  testing::internal::GetCapturedStdout();

  EXPECT_TRUE(Reports().empty());
  EXPECT_TRUE(RaiseException(loginId).empty());
}

// The message registry publishes a few subscriptions for calls that need no count; the others are
// called the counted way, and a logout makes room for one of them. Each message reaches its own
// login's callback, whichever way, and none reaches a login that has logged out.
class ManySubscriptionsTest : public nvrtest::AlarmTest {
 protected:
  static constexpr size_t kLogins = 9;

  void SubscribeAt(size_t index) {
    loginIds_[index] = Subscribe(HostDeviceOf(index), nvrtest::DefaultDevice(), &recorders_[index]);
  }
  static int64_t HostDeviceOf(size_t index) { return 100 + static_cast<int64_t>(index); }

  // Each logged-in login gets a motion message on the channel of this round; only its own callback
  // is called, with its own device.
  void ExpectEachReachesItsOwn(size_t channel) {
    const nvrtest::VendorMessage motion =
        nvrtest::ChannelMessage(SIM_ALARM_STATE_V40, SIM_KIND_MOTION, nvrtest::StatesAt(64, {channel}));
    for (size_t i = 0; i < kLogins; ++i) {
      if (loginIds_[i] >= 0) {
        EXPECT_EQ(nvrtest::Send(loginIds_[i], motion), 1) << i;
      }
    }
    for (size_t i = 0; i < kLogins; ++i) {
      SCOPED_TRACE(i);
      const std::vector<AlarmStateRecord> states = recorders_[i].TakeStates();
      EXPECT_EQ(states.empty(), loginIds_[i] < 0);
      for (const AlarmStateRecord& state : states) EXPECT_EQ(state.hostDeviceId, HostDeviceOf(i));
    }
  }

  std::array<nvrtest::MessageRecorder, kLogins> recorders_;
  std::array<int64_t, kLogins> loginIds_{};
};

TEST_F(ManySubscriptionsTest, MessagesReachTheirOwnLoginsWhenMoreSubscribeThanArePublished) {
  ASSERT_EQ(SDK_Logout(loginId_), 0);
  for (size_t i = 0; i < kLogins; ++i) SubscribeAt(i);
  ExpectEachReachesItsOwn(1);

  for (size_t i : {size_t{0}, size_t{2}, size_t{5}}) {
    ASSERT_EQ(SDK_Logout(loginIds_[i]), 0);
    loginIds_[i] = -1;
  }
  ExpectEachReachesItsOwn(2);

  for (size_t i : {size_t{0}, size_t{5}}) SubscribeAt(i);
  ExpectEachReachesItsOwn(3);
}

}  // namespace
