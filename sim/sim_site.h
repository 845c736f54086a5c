// A site described in a file (NVR_SIM_SITE): its devices with what they hold, and a timeline of
// faults. sim_site_file.cpp reads the file into a Site; sim_site.cpp puts it in place when the
// vendor library is initialised and runs its timeline.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hcnetsdk_sim.h"
#include "hcnetsdk_sim_ptz.h"
#include "hcnetsdk_sim_search.h"
#include "hcnetsdk_sim_status.h"

namespace sim {

struct SiteUser {
  std::string user;
  std::string password;
};

struct SiteRoute {
  int32_t channel;
  int32_t route;
  std::vector<SimCruisePoint> points;
};

struct SiteSpan {
  int32_t channel;
  SimTime start;
  SimTime stop;
  uint8_t fileType;
};

struct SiteLogRecord {
  SimTime time;
  uint32_t majorType;
  uint32_t minorType;
  std::string user;
  uint32_t channel;
  std::string info;
};

enum class SiteEvent { kMotion, kRule };

struct SiteAlarm {
  int32_t channel;
  SiteEvent event;
  int64_t periodMs;
};

struct SiteDevice {
  std::string name;  // what faults call the device
  SimDevice device;  // its first user and password included
  std::vector<SiteUser> users;
  std::map<int32_t, std::string> channelNames;
  std::optional<std::vector<SimDisk>> disks;  // empty: made from the disk count
  std::optional<std::vector<int32_t>> ptzChannels;  // empty: every channel has PTZ
  std::vector<SiteRoute> routes;
  int32_t recentDays = 0;  // recordings of the last days (0: none, or the listed spans)
  std::vector<int32_t> recordedChannels;  // of the recent days; empty: every channel
  std::vector<SiteSpan> spans;
  bool generatedLog = false;  // the day's log over the recordings' days
  std::vector<SiteLogRecord> logRecords;
  std::vector<SiteAlarm> alarms;
  bool sendsSample = false;  // live streams and playbacks send the sample by themselves
};

enum class FaultKind { kOffline, kStall, kSlow, kRefuse, kClockJump };

constexpr int64_t kForEver = -1;

struct SiteFault {
  FaultKind kind;
  int32_t device = -1;  // index into Site::devices; -1: every device (refusals only)
  int64_t startMs = 0;
  int64_t durationMs = kForEver;
  int32_t channel = -1;  // a stall's channel; -1: every channel of the device
  int64_t delayMs = 0;
  std::string operation;  // refused
  uint32_t error = SIM_ERROR_NETWORK;
  int64_t nth = 0;        // refused the nth call in the window only (0: see rate)
  double rate = 1;        // refused share of the calls in the window
  int64_t clockSeconds = 0;

  int64_t EndMs() const { return durationMs == kForEver ? INT64_MAX : startMs + durationMs; }
  bool ActiveAt(int64_t ms) const { return ms >= startMs && ms < EndMs(); }
};

struct Site {
  std::vector<SiteDevice> devices;
  std::vector<SiteFault> faults;
};

// The site a file describes, or the text of what is wrong with it ("<file>:<line>:<column>: ...").
std::variant<Site, std::string> ReadSite(const std::string& path);

// The vendor operations a refusal may name.
bool IsVendorOperation(const std::string& name);

}  // namespace sim
