// The main path of every export that reaches the vendor or allocates, as one table, for the sweeps that fail
// each of its vendor calls or allocations in turn. Each path runs in a plug-in started against a
// fresh simulator with the default recorder logged in.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hcnetsdk_sim.h"
#include "hcnetsdk_sim_alarm.h"
#include "hcnetsdk_sim_download.h"
#include "hcnetsdk_sim_live.h"
#include "hcnetsdk_sim_log.h"
#include "hcnetsdk_sim_playback.h"
#include "hcnetsdk_sim_search.h"
#include "hcnetsdk_sim_talk_upgrade.h"
#include "nvr_adapter.h"
#include "plugin_fixture.h"

namespace nvrtest {

struct PathState {
  int64_t loginId = -1;  // the default recorder's session
  int64_t handle = -1;   // what the setup opened for the path (a stream, a second session)
  RecordFileEntry recording{};  // a recording the setup found, for a download by file
};

struct ExportPath {
  std::string name;
  int64_t failure;  // the export's failure code
  // Vendor operations whose failure the export passes over, returning success all the same
  // ("<operation>" or, for one numbered configuration command, "<operation>:<command>").
  std::set<std::string> tolerated;
  std::function<void(PathState&)> setup;           // preparation, never faulted
  std::function<int64_t(PathState&)> run;          // the path itself
  std::function<void(PathState&, int64_t)> settle;  // what the host does afterwards, given the result
  // Vendor operations that keep what they were to release when they fail (the vendor's own leak).
  std::set<std::string> releases;
  bool watched = false;  // the path puts entries in a worker's watch list
};

// Runs fn with standard output captured and thrown away (start-up and clean-up print lines).
template <class Fn>
auto Quietly(Fn fn) {
  testing::internal::CaptureStdout();
  auto result = fn();
  testing::internal::GetCapturedStdout();
  return result;
}

inline int64_t LoginDefaultRecorder(int64_t hostDeviceId) {
  const LoginRecord login = MakeLogin(DefaultDevice());
  return SDK_Login(hostDeviceId, &login, nullptr);
}

// The plug-in started against a fresh simulator, the default recorder logged in.
class PathEnvironment {
 public:
  PathEnvironment() {
    sim_reset();
    sim_load_default_site();
    EXPECT_EQ(Quietly([] { return SDK_Init(nullptr, nullptr); }), 0);
    state_.loginId = LoginDefaultRecorder(1);
    EXPECT_GE(state_.loginId, 0);
  }
  ~PathEnvironment() {
    Quietly([] { return SDK_CleanUp(); });
  }
  PathEnvironment(const PathEnvironment&) = delete;
  PathEnvironment& operator=(const PathEnvironment&) = delete;

  PathState& State() { return state_; }

 private:
  PathState state_;
};

// What the vendor side holds open: sessions, live streams, playbacks, record searches,
// downloads, alarm channels, log searches, talk sessions, upgrades.
struct VendorHoldings {
  int32_t sessions;
  int32_t liveStreams;
  int32_t playbacks;
  int32_t searches;
  int32_t downloads;
  int32_t alarmChannels;
  int32_t logSearches;
  int32_t talks;
  int32_t upgrades;
  bool operator==(const VendorHoldings& other) const {
    return sessions == other.sessions && liveStreams == other.liveStreams && playbacks == other.playbacks &&
           searches == other.searches && downloads == other.downloads && alarmChannels == other.alarmChannels &&
           logSearches == other.logSearches && talks == other.talks && upgrades == other.upgrades;
  }
};

inline VendorHoldings Holdings() {
  return VendorHoldings{sim_session_count(),     sim_live_handles(nullptr, 0),   sim_playback_handles(nullptr, 0),
                        sim_search_open_count(), sim_download_handles(nullptr, 0), sim_alarm_channel_count(),
                        sim_log_search_open_count(), sim_talk_open_count(),      sim_upgrade_open_count()};
}

inline std::ostream& operator<<(std::ostream& out, const VendorHoldings& holdings) {
  return out << "sessions " << holdings.sessions << ", live " << holdings.liveStreams << ", playbacks "
             << holdings.playbacks << ", searches " << holdings.searches << ", downloads " << holdings.downloads
             << ", alarm channels " << holdings.alarmChannels << ", log searches " << holdings.logSearches
             << ", talks " << holdings.talks << ", upgrades " << holdings.upgrades;
}

// Whether a worker keeps polling the vendor: a watch-list entry left behind is polled about once
// a millisecond. A pass that began before a stop may still ask once for what the stop removed, so
// only a second query of the same handle counts.
inline bool WorkerPolled(int milliseconds) {
  const int32_t mark = sim_journal_size();
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  const int32_t size = sim_journal_size();
  std::map<std::string, int> queries;
  for (int32_t index = mark; index < size; ++index) {
    const simclient::Call call = simclient::Entry(index);
    const bool positionQuery = (call.name == "NET_DVR_PlayBackControl" || call.name == "NET_DVR_PlayBackControl_V40") &&
                               call.Int("code") == 13;
    const bool progressQuery = call.name == "NET_DVR_GetUpgradeState";
    if ((positionQuery || progressQuery) && ++queries[call.name + " " + call.Arg("handle")] > 1) return true;
  }
  return false;
}

// After a faulted run: the host's settling leaves the vendor holding what it held before, no
// watch-list entry stays behind, and the same path run again without a fault succeeds.
inline void ExpectCleanAfterFault(const ExportPath& path, PathState& state, int64_t result,
                                  const VendorHoldings& baseline) {
  path.settle(state, result);
  EXPECT_EQ(Holdings(), baseline);
  if (path.watched) {
    EXPECT_FALSE(WorkerPolled(20)) << "a watch-list entry was left behind";
  }
  path.setup(state);
  const int64_t again = path.run(state);
  EXPECT_GE(again, 0) << "the fault-free run after the fault failed";
  path.settle(state, again);
  EXPECT_EQ(Holdings(), baseline);
}

namespace paths {

inline HostTime Time(int64_t year, int64_t month, int64_t day, int64_t hour) {
  HostTime time{};
  time.year = year;
  time.month = month;
  time.day = day;
  time.hour = hour;
  return time;
}

// Local midnight `daysBack` days ago: the default site records the last seven days.
inline HostTime DaysAgo(int daysBack) {
  std::time_t now = std::time(nullptr);
  std::tm local = *std::localtime(&now);
  local.tm_mday -= daysBack;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  std::mktime(&local);
  return Time(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 0);
}

inline const HostTime& PlaybackStart() {
  static const HostTime time = Time(2024, 5, 1, 10);
  return time;
}
inline const HostTime& PlaybackStop() {
  static const HostTime time = Time(2024, 5, 1, 11);
  return time;
}

inline int64_t IgnoreMedia(int32_t, void*, void*) { return 0; }

// The data user value of the latest playback or download started, and the one its data last
// reached.
inline std::atomic<uintptr_t> g_startToken{0};
inline std::atomic<uintptr_t> g_dataReached{0};
inline void* NextStartToken() { return reinterpret_cast<void*>(++g_startToken); }
inline int64_t RecordDataUser(int32_t, void*, void* user) {
  g_dataReached.store(reinterpret_cast<uintptr_t>(user));
  return 0;
}
inline int64_t IgnoreMessage(int32_t, void*, void*) { return 0; }

constexpr int64_t kPlaybackId = 7;

inline int64_t StartPlayback(const PathState& state) {
  return SDK_StartPlayBackByTimeEx(kPlaybackId, state.loginId, 0, 0, &PlaybackStart(), &PlaybackStop(), nullptr,
                                   &IgnoreMedia, nullptr, &RecordDataUser, NextStartToken());
}

// The data of a started playback or download reaches the callbacks of this start, not those of an
// earlier one that failed and left its registration behind.
inline void ExpectDataReachesThisStart(int32_t (*deliver)(int32_t, uint32_t, const void*, uint32_t), int64_t handle) {
  g_dataReached.store(0);
  const uint8_t block[] = {1};
  if (deliver(static_cast<int32_t>(handle), SIM_PLAY_DATA, block, 1) == 1) {
    EXPECT_EQ(g_dataReached.load(), g_startToken.load());
  }
}

inline void OpenPlayback(PathState& state) {
  state.handle = StartPlayback(state);
  ASSERT_GE(state.handle, 0);
}
inline void ClosePlayback(PathState& state, int64_t) { EXPECT_EQ(SDK_StopPlayBack(state.handle, kPlaybackId), 0); }

inline void OpenLive(PathState& state) {
  state.handle = SDK_StartRealPlay(state.loginId, 0, 0, 0, nullptr, nullptr, &IgnoreMedia);
  ASSERT_GE(state.handle, 0);
}
inline void CloseLive(PathState& state, int64_t) { EXPECT_EQ(SDK_StopRealPlay(state.handle), 0); }

constexpr int64_t kDownloadId = 9;

// Yesterday from ten to eleven, a span the default site has recorded.
inline HostTime Yesterday(int64_t hour) {
  HostTime time = DaysAgo(1);
  time.hour = hour;
  return time;
}

inline int64_t StartDownload(const PathState& state) {
  const HostTime start = Yesterday(10);
  const HostTime stop = Yesterday(11);
  return SDK_DownByWithCallback(kDownloadId, state.loginId, 0, 0, &start, &stop, &IgnoreMedia, nullptr,
                                &RecordDataUser, NextStartToken());
}
inline void OpenDownload(PathState& state) {
  state.handle = StartDownload(state);
  ASSERT_GE(state.handle, 0);
}
inline void CloseDownload(PathState& state, int64_t) { EXPECT_EQ(SDK_StopDownload(state.handle, kDownloadId), 0); }

inline void FindRecording(PathState& state) {
  const HostTime start = DaysAgo(2);
  const HostTime stop = DaysAgo(1);
  int64_t count = 0;
  ASSERT_EQ(SDK_QueryRecordFile(state.loginId, 0, 0, 0, &start, &stop, 1, &state.recording, &count, 5000, 0, 0,
                                nullptr),
            0);
  ASSERT_EQ(count, 1);
}
constexpr const char* kDownloadedFile = "sweep_download.mp4";

inline void OpenAlarmChannel(PathState& state) {
  const IvaListenParams params{0, 1};
  state.handle = SDK_StartIvaListen(state.loginId, &params);
  ASSERT_GE(state.handle, 0);
}

inline LogQuery LastTwoDays() { return LogQuery{0, DaysAgo(2), DaysAgo(0)}; }
inline void OpenLogSearch(PathState& state) {
  const LogQuery query = LastTwoDays();
  state.handle = SDK_StartQueryLog(state.loginId, &query);
  ASSERT_GE(state.handle, 0);
}
inline void CloseLogSearch(PathState& state, int64_t) { EXPECT_EQ(SDK_StopQueryLog(state.handle), 0); }

// Room for the name of every channel of the default recorder and more.
struct AllChannelNames {
  ChannelNameRecord record;
  ChannelNameEntry more[63];
};

constexpr const char* kFirmwareFile = "sweep_firmware.bin";
constexpr int64_t kUpgradeId = 11;

inline void WriteFirmware(PathState&) {
  std::ofstream file(kFirmwareFile, std::ios::binary | std::ios::trunc);
  for (int i = 0; i < 4096; ++i) file.put(static_cast<char>(i * 7));
}

inline int64_t RecordUpgradeUser(int32_t, const UpgradeReport*, void* user) {
  g_dataReached.store(reinterpret_cast<uintptr_t>(user));
  return 0;
}
inline int64_t StartUpgrade(const PathState& state) {
  return SDK_StartUpgrade(state.loginId, kUpgradeId, kFirmwareFile, NextStartToken(), &RecordUpgradeUser);
}
inline void OpenUpgrade(PathState& state) {
  WriteFirmware(state);
  state.handle = StartUpgrade(state);
  ASSERT_GE(state.handle, 0);
}
inline void CloseUpgrade(PathState& state, int64_t) { EXPECT_EQ(SDK_StopUpgrade(state.handle), 0); }

inline void OpenTalk(PathState& state) {
  state.handle = SDK_StartTalk(0, state.loginId, 0, 0, nullptr);
  ASSERT_GE(state.handle, 0);
}

inline void Nothing(PathState&) {}
inline void NothingAfter(PathState&, int64_t) {}

}  // namespace paths

// The table. Each row's run is its export's main path; the failure codes are the export's own.
inline std::vector<ExportPath> ExportPaths() {
  using namespace paths;
  const auto restart = [](PathState& state, int64_t) {
    // Whatever start-up or clean-up did, the host starts the plug-in again and logs in.
    Quietly([] { return SDK_CleanUp(); });
    EXPECT_EQ(Quietly([] { return SDK_Init(nullptr, nullptr); }), 0);
    state.loginId = LoginDefaultRecorder(1);
    EXPECT_GE(state.loginId, 0);
  };
  std::vector<ExportPath> table = {
      {"SDK_Init", NVR_FAILED,
       {"NET_DVR_SetExceptionCallBack_V30", "NET_DVR_SetDVRMessageCallBack_V30", "NET_DVR_StartListen_V30"},
       [](PathState&) { Quietly([] { return SDK_CleanUp(); }); },
       [](PathState&) { return Quietly([] { return SDK_Init(nullptr, nullptr); }); },
       restart,
       {}},
      {"SDK_CleanUp", 0,
       {"NET_DVR_StopListen_V30", "NET_DVR_Cleanup"},
       Nothing,
       [](PathState&) { return Quietly([] { return SDK_CleanUp(); }); },
       restart,
       {"NET_DVR_Cleanup"}},
      {"SDK_Login", NVR_ERR_LOGIN, {}, Nothing, [](PathState&) { return LoginDefaultRecorder(2); },
       [](PathState&, int64_t result) {
         if (result >= 0) {
           EXPECT_EQ(SDK_Logout(result), 0);
         }
       },
       {}},
      // No vendor call: there for the allocation sweep, as it allocates the subscription.
      {"SDK_SetMessCallback", NVR_FAILED, {}, Nothing,
       [](PathState& state) { return SDK_SetMessCallback(state.loginId, &IgnoreMessage, nullptr); }, NothingAfter, {}},
      {"SDK_Logout", NVR_ERR_LOGOUT, {},
       [](PathState& state) {
         state.handle = LoginDefaultRecorder(2);
         ASSERT_GE(state.handle, 0);
       },
       [](PathState& state) { return SDK_Logout(state.handle); },
       [](PathState& state, int64_t result) {
         if (result != 0) {
           EXPECT_EQ(SDK_Logout(state.handle), 0);
         }
       },
       {}},
      {"SDK_StartRealPlay", NVR_ERR_START_REAL_PLAY, {"NET_DVR_SetRealDataCallBack", "NET_DVR_MakeKeyFrame"}, Nothing,
       [](PathState& state) { return SDK_StartRealPlay(state.loginId, 0, 0, 0, nullptr, nullptr, &IgnoreMedia); },
       [](PathState&, int64_t result) {
         if (result >= 0) {
           EXPECT_EQ(SDK_StopRealPlay(result), 0);
         }
       },
       {}},
      {"SDK_StopRealPlay", NVR_ERR_STOP_REAL_PLAY, {}, OpenLive, [](PathState& state) { return SDK_StopRealPlay(state.handle); },
       [](PathState& state, int64_t result) {
         if (result != 0) {
           EXPECT_EQ(SDK_StopRealPlay(state.handle), 0);
         }
       },
       {}},
      {"SDK_QueryRecordFile", NVR_ERR_SEARCH, {"NET_DVR_FindClose_V30"}, Nothing,
       [](PathState& state) {
         const HostTime start = DaysAgo(3);
         const HostTime stop = DaysAgo(1);
         RecordFileEntry entries[2] = {};
         int64_t count = 0;
         return SDK_QueryRecordFile(state.loginId, 0, 0, 0, &start, &stop, 2, entries, &count, 5000, 0, 0, nullptr);
       },
       NothingAfter,
       {"NET_DVR_FindClose_V30"}},
      {"SDK_QueryRecordStatus", NVR_FAILED, {}, Nothing,
       [](PathState& state) {
         const HostTime month = DaysAgo(0);
         uint8_t days[32] = {};
         return SDK_QueryRecordStatus(state.loginId, 0, 0, &month, 0, days);
       },
       NothingAfter,
       {}},
      {"SDK_StartPlayBackByTimeEx", NVR_ERR_START_PLAYBACK, {"NET_DVR_SetPlayDataCallBack"}, Nothing,
       [](PathState& state) { return StartPlayback(state); },
       [](PathState&, int64_t result) {
         if (result >= 0) ExpectDataReachesThisStart(&sim_playback_deliver, result);
         // A refused start keeps the callbacks until the host's stop for the ID.
         EXPECT_EQ(SDK_StopPlayBack(result >= 0 ? result : -1, kPlaybackId), result >= 0 ? 0 : NVR_ERR_STOP_PLAYBACK);
       },
       {},
       true},
      {"SDK_StopPlayBack", NVR_ERR_STOP_PLAYBACK, {}, OpenPlayback,
       [](PathState& state) { return SDK_StopPlayBack(state.handle, kPlaybackId); },
       [](PathState& state, int64_t result) {
         if (result != 0) {
           EXPECT_EQ(SDK_StopPlayBack(state.handle, kPlaybackId), 0);
         }
       },
       {},
       true},
      {"SDK_PausePlayBack", NVR_ERR_PAUSE_PLAYBACK, {}, OpenPlayback,
       [](PathState& state) { return SDK_PausePlayBack(state.handle, true); }, ClosePlayback, {}, true},
      {"SDK_PlayBackScale", NVR_FAILED, {"NET_DVR_PlayBackControl_V40"}, OpenPlayback,
       [](PathState& state) { return SDK_PlayBackScale(kPlaybackId, state.handle, 4, 1); }, ClosePlayback, {}, true},
      {"SDK_SeekPlayBack", NVR_ERR_SEEK_PLAYBACK, {}, OpenPlayback,
       [](PathState& state) {
         std::tm local{};
         local.tm_year = 124;
         local.tm_mon = 4;
         local.tm_mday = 1;
         local.tm_hour = 10;
         local.tm_min = 30;
         local.tm_isdst = -1;
         return SDK_SeekPlayBack(kPlaybackId, state.handle, static_cast<int64_t>(std::mktime(&local)), 0);
       },
       ClosePlayback,
       {},
       true},
      {"SDK_PtzControl move", NVR_ERR_PTZ, {}, Nothing,
       [](PathState& state) { return SDK_PtzControl(state.loginId, 0, 1, 0, 0, 4, 0, nullptr); }, NothingAfter, {}},
      {"SDK_PtzControl named preset", NVR_ERR_PTZ, {"NET_DVR_PTZPreset_Other"}, Nothing,
       [](PathState& state) { return SDK_PtzControl(state.loginId, 0, 16, 0, 0, 3, 0, "door"); }, NothingAfter, {}},
      {"SDK_QueryPresetPointInfo", NVR_FAILED, {}, Nothing,
       [](PathState& state) {
         PresetListRecord record{};
         return SDK_QueryPresetPointInfo(state.loginId, 0, &record);
       },
       NothingAfter,
       {}},
      {"SDK_QueryLoopInfo", NVR_FAILED, {"NET_DVR_GetPTZCruise"}, Nothing,
       [](PathState& state) {
         CruiseListRecord record{};
         return SDK_QueryLoopInfo(state.loginId, 0, &record);
       },
       NothingAfter,
       {}},
      {"SDK_GetRecordPlan", NVR_FAILED, {}, Nothing,
       [](PathState& state) {
         RecordPlanRecord plan{};
         return SDK_GetRecordPlan(state.loginId, 0, &plan);
       },
       NothingAfter,
       {}},
      {"SDK_SetRecordPlan", NVR_FAILED, {}, Nothing,
       [](PathState& state) {
         RecordPlanRecord plan{};
         return SDK_SetRecordPlan(state.loginId, 0, &plan);
       },
       NothingAfter,
       {}},
      {"SDK_GetDiskStatus", NVR_FAILED, {}, Nothing,
       [](PathState& state) {
         DiskStatusRecord disks{};
         return SDK_GetDiskStatus(state.loginId, &disks);
       },
       NothingAfter,
       {}},
      {"SDK_GetIOStateData", NVR_FAILED, {}, Nothing,
       [](PathState& state) {
         int64_t states[NVR_MAX_ALARM_OUTPUTS + 1] = {};
         return SDK_GetIOStateData(state.loginId, states);
       },
       NothingAfter,
       {}},
      {"SDK_ControlIOData", NVR_FAILED, {}, Nothing, [](PathState& state) { return SDK_ControlIOData(state.loginId, 1, 1); },
       NothingAfter, {}},
      // A failed read of the first group prints the vendor's error and lists no channel.
      {"SDK_GetNetChnState", NVR_FAILED, {"NET_DVR_GetDVRConfig"}, Nothing,
       [](PathState& state) {
         auto record = std::make_unique<NetChannelStateRecord>();
         return Quietly([&] { return SDK_GetNetChnState(state.loginId, record.get()); });
       },
       NothingAfter,
       {}},
      {"SDK_RebootDev", NVR_ERR_REBOOT, {}, Nothing, [](PathState& state) { return SDK_RebootDev(state.loginId); },
       NothingAfter, {}},
      {"SDK_ResetSystem", NVR_FAILED, {}, Nothing, [](PathState& state) { return SDK_ResetSystem(state.loginId); },
       NothingAfter, {}},
      {"SDK_CapturePicture", NVR_FAILED, {}, OpenLive,
       [](PathState& state) { return SDK_CapturePicture(state.handle, "sweep_capture.jpg"); },
       [](PathState& state, int64_t result) {
         CloseLive(state, result);
         std::remove("sweep_capture.jpg");
       },
       {}},
      {"SDK_ManualSnap", NVR_FAILED, {},
       [](PathState& state) { ASSERT_EQ(SDK_SetMessCallback(state.loginId, &IgnoreMessage, nullptr), 0); },
       [](PathState& state) {
         SnapshotRequest request{};
         return SDK_ManualSnap(state.loginId, &request);
       },
       NothingAfter,
       {}},
      {"SDK_StartIvaListen", NVR_ERR_START_LISTEN, {}, Nothing,
       [](PathState& state) {
         const IvaListenParams params{0, 1};
         return SDK_StartIvaListen(state.loginId, &params);
       },
       [](PathState&, int64_t result) {
         if (result >= 0) {
           EXPECT_EQ(SDK_StopListen(0, result), 0);
         }
       },
       {}},
      {"SDK_StopListen", NVR_ERR_STOP_LISTEN, {}, OpenAlarmChannel, [](PathState& state) { return SDK_StopListen(0, state.handle); },
       [](PathState& state, int64_t result) {
         if (result != 0) {
           EXPECT_EQ(SDK_StopListen(0, state.handle), 0);
         }
       },
       {}},
      // The start command and the data callback are the vendor's to refuse; the transfer stays
      // open for the host to stop.
      {"SDK_DownByWithCallback", NVR_FAILED, {"NET_DVR_PlayBackControl_V40", "NET_DVR_SetPlayDataCallBack_V40"}, Nothing,
       [](PathState& state) { return StartDownload(state); },
       [](PathState&, int64_t result) {
         if (result >= 0) {
           ExpectDataReachesThisStart(&sim_download_deliver, result);
           EXPECT_EQ(SDK_StopDownload(result, kDownloadId), 0);
         }
       },
       {},
       true},
      {"SDK_DownByFile", NVR_FAILED, {"NET_DVR_PlayBackControl_V40"}, FindRecording,
       [](PathState& state) {
         return SDK_DownByFile(kDownloadId, state.loginId, &state.recording, kDownloadedFile, &IgnoreMedia, nullptr,
                               &IgnoreMedia, nullptr);
       },
       [](PathState&, int64_t result) {
         if (result >= 0) {
           EXPECT_EQ(SDK_StopDownload(result, kDownloadId), 0);
         }
         std::remove(kDownloadedFile);
       },
       {}},
      {"SDK_PauseDownload", NVR_FAILED, {}, OpenDownload, [](PathState& state) { return SDK_PauseDownload(state.handle, true); },
       CloseDownload, {}, true},
      // A refused stop leaves the transfer for the host to stop again.
      {"SDK_StopDownload", NVR_FAILED, {}, OpenDownload,
       [](PathState& state) { return SDK_StopDownload(state.handle, kDownloadId); },
       [](PathState& state, int64_t result) {
         if (result != 0) {
           EXPECT_EQ(SDK_StopDownload(state.handle, kDownloadId), 0);
         }
       },
       {}, true},
      {"SDK_StartQueryLog", NVR_FAILED, {}, Nothing,
       [](PathState& state) {
         const LogQuery query = LastTwoDays();
         return SDK_StartQueryLog(state.loginId, &query);
       },
       [](PathState&, int64_t result) {
         if (result >= 0) {
           EXPECT_EQ(SDK_StopQueryLog(result), 0);
         }
       },
       {}},
      // A failed answer ends the page as the log's end does, unless the device had answered 1001
      // or 1004 after a record.
      {"SDK_QueryNextLog", NVR_FAILED, {"NET_DVR_FindNextLog_V30"}, OpenLogSearch,
       [](PathState& state) {
         std::vector<LogEntry> entries(2);
         LogPage page{2, entries.data(), 0};
         return SDK_QueryNextLog(state.handle, &page);
       },
       CloseLogSearch,
       {}},
      {"SDK_StopQueryLog", NVR_FAILED, {}, OpenLogSearch, [](PathState& state) { return SDK_StopQueryLog(state.handle); },
       [](PathState& state, int64_t result) {
         if (result != 0) {
           EXPECT_EQ(SDK_StopQueryLog(state.handle), 0);
         }
       },
       {}},
      // Whatever the device refuses, the video-loss query reports what it found.
      {"SDK_QueryChannelVideoLostLogs", NVR_FAILED, {"NET_DVR_FindDVRLog_V30", "NET_DVR_FindNextLog_V30", "NET_DVR_FindLogClose_V30"},
       Nothing,
       [](PathState& state) {
         const HostTime start = DaysAgo(2);
         const HostTime stop = DaysAgo(0);
         VideoLossLogEntry entries[4] = {};
         int32_t count = 0;
         return SDK_QueryChannelVideoLostLogs(state.loginId, 0, &start, &stop, entries, 4, &count);
       },
       NothingAfter,
       {"NET_DVR_FindLogClose_V30"}},
      // The IP channel read only counts the channels; after a failure there are none.
      {"SDK_GetDevInfoEx", NVR_FAILED, {"NET_DVR_GetDVRConfig:1062"}, Nothing,
       [](PathState& state) {
         DeviceInfoExRecord record{};
         return SDK_GetDevInfoEx(state.loginId, &record);
       },
       NothingAfter,
       {}},
      {"SDK_SVR_GetRemoteDeviceInfo", NVR_FAILED, {}, Nothing,
       [](PathState& state) {
         std::vector<RemoteDeviceEntry> entries(NVR_REMOTE_DEVICE_MAX);
         return SDK_SVR_GetRemoteDeviceInfo(state.loginId, 0, entries.data());
       },
       NothingAfter,
       {}},
      {"SDK_GetChannelName one", NVR_FAILED, {}, Nothing,
       [](PathState& state) {
         ChannelNameRecord record{};
         return SDK_GetChannelName(state.loginId, 0, &record);
       },
       NothingAfter,
       {}},
      // A channel whose name cannot be read is listed without one.
      {"SDK_GetChannelName all", NVR_FAILED, {"NET_DVR_GetDVRConfig"}, Nothing,
       [](PathState& state) {
         AllChannelNames names{};
         return SDK_GetChannelName(state.loginId, -1, &names.record);
       },
       NothingAfter,
       {}},
      {"SDK_SetChannelName", NVR_FAILED, {}, Nothing,
       [](PathState& state) { return SDK_SetChannelName(state.loginId, 0, "door"); }, NothingAfter, {}},
      {"SDK_GetDeviceTime", NVR_ERR_GET_DEVICE_TIME, {}, Nothing,
       [](PathState& state) {
         int64_t time = 0;
         return SDK_GetDeviceTime(state.loginId, &time);
       },
       NothingAfter,
       {}},
      {"SDK_SetDeviceTime", NVR_ERR_SET_DEVICE_TIME, {}, Nothing,
       [](PathState& state) { return SDK_SetDeviceTime(state.loginId, 1700000000); }, NothingAfter, {}},
      {"SDK_GetTimeZone", NVR_FAILED, {}, Nothing,
       [](PathState& state) {
         TimeZoneRecord record{};
         return SDK_GetTimeZone(state.loginId, &record);
       },
       NothingAfter,
       {}},
      // The settings read before the write only fill what the host does not set.
      {"SDK_SetTimeZone", NVR_FAILED, {"NET_DVR_GetDVRConfig:224"}, Nothing,
       [](PathState& state) {
         TimeZoneRecord record{};
         record.timeZoneIndex = 8;
         return SDK_SetTimeZone(state.loginId, &record);
       },
       NothingAfter,
       {}},
      {"SDK_ApplyTalk", NVR_ERR_TALK_FORMAT, {}, Nothing,
       [](PathState& state) {
         TalkAudioFormat format{};
         return SDK_ApplyTalk(state.loginId, 0, &format);
       },
       NothingAfter,
       {}},
      // The client volume is the vendor's to refuse; the session stays open for the host to stop.
      {"SDK_StartTalk", NVR_ERR_START_TALK, {"NET_DVR_SetVoiceComClientVolume"}, Nothing,
       [](PathState& state) { return SDK_StartTalk(0, state.loginId, 0, 0, nullptr); },
       [](PathState&, int64_t result) {
         if (result >= 0) {
           EXPECT_EQ(SDK_StopTalk(result), 0);
         }
       },
       {}},
      {"SDK_StopTalk", NVR_ERR_STOP_TALK, {}, OpenTalk, [](PathState& state) { return SDK_StopTalk(state.handle); },
       [](PathState& state, int64_t result) {
         if (result != 0) {
           EXPECT_EQ(SDK_StopTalk(state.handle), 0);
         }
       },
       {}},
      {"SDK_StartUpgrade", NVR_ERR_START_UPGRADE, {}, WriteFirmware, [](PathState& state) { return StartUpgrade(state); },
       [](PathState&, int64_t result) {
         if (result < 0) return;
         // The reports of this start reach its own callback and user value.
         g_dataReached.store(0);
         EXPECT_TRUE(WaitUntil([] { return g_dataReached.load() != 0; }));
         EXPECT_EQ(g_dataReached.load(), g_startToken.load());
         EXPECT_EQ(SDK_StopUpgrade(result), 0);
       },
       {},
       true},
      // A refused stop leaves the upgrade reporting, for the host to stop again.
      {"SDK_StopUpgrade", NVR_ERR_STOP_UPGRADE, {}, OpenUpgrade, [](PathState& state) { return SDK_StopUpgrade(state.handle); },
       [](PathState& state, int64_t result) {
         if (result != 0) {
           EXPECT_EQ(SDK_StopUpgrade(state.handle), 0);
         }
       },
       {},
       true},
  };
  return table;
}

}  // namespace nvrtest
