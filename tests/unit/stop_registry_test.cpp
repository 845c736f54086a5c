// What a stop or a logout leaves registered: nothing under its key, also when the device refused
// the stop. No export shows a holder left behind (its gate is closed, so it only takes memory until
// the clean-up), so this suite links the plug-in's code and looks into its registries.
#include <gtest/gtest.h>

#include <cstdint>

#include "alarm/message_holder.h"
#include "core/device_info.h"
#include "core/plugin_context.h"
#include "hcnetsdk_sim.h"
#include "media/download.h"
#include "media/live_view.h"
#include "media/playback.h"
#include "nvr_adapter.h"
#include "plugin_fixture.h"

namespace {

int64_t Ignore(int32_t, void*, void*) { return 0; }

class StopRegistryTest : public nvrtest::LoggedInTest {
 protected:
  core::PluginContext& Context() { return *core::Context(); }
};

TEST_F(StopRegistryTest, AStopLeavesNoLiveHolder) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "accepted");
    const int64_t handle = SDK_StartRealPlay(loginId_, 1, 0, 0, nullptr, nullptr, &Ignore);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(Context().liveStreams.CopyLookup(handle));
    if (refused) sim_fail("NET_DVR_StopRealPlay", 1, SIM_ERROR_NETWORK);
    SDK_StopRealPlay(handle);
    EXPECT_FALSE(Context().liveStreams.CopyLookup(handle));
    if (refused) {
      EXPECT_EQ(SDK_StopRealPlay(handle), 0);
    }
  }
}

TEST_F(StopRegistryTest, AStopLeavesNoPlaybackOrDownloadHolder) {
  const HostTime start{0, 2024, 5, 1, 10, 0, 0};
  const HostTime stop{0, 2024, 5, 1, 11, 0, 0};
  const int64_t playback =
      SDK_StartPlayBackByTimeEx(5, loginId_, 0, 0, &start, &stop, nullptr, &Ignore, nullptr, &Ignore, nullptr);
  ASSERT_GE(playback, 0);
  sim_fail("NET_DVR_StopPlayBack", 1, SIM_ERROR_NETWORK);
  SDK_StopPlayBack(playback, 5);
  EXPECT_FALSE(Context().playbacks.CopyLookup(5));
  EXPECT_FALSE(Context().playbackStates.CopyLookup(5));
  const int64_t download = SDK_DownByWithCallback(6, loginId_, 0, 0, &start, &stop, &Ignore, nullptr, &Ignore, nullptr);
  ASSERT_GE(download, 0);
  SDK_StopDownload(download, 6);
  EXPECT_FALSE(Context().downloads.CopyLookup(6));
}

TEST_F(StopRegistryTest, ALogoutLeavesNoDeviceAndNoSubscription) {
  ASSERT_EQ(SDK_SetMessCallback(loginId_, &Ignore, nullptr), 0);
  ASSERT_TRUE(Context().devices.CopyLookup(loginId_));
  ASSERT_EQ(SDK_Logout(loginId_), 0);
  EXPECT_FALSE(Context().devices.CopyLookup(loginId_));
  EXPECT_FALSE(Context().messages.CopyLookup(loginId_));
}

}  // namespace
