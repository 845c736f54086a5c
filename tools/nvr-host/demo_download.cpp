/*
 * Downloads two recordings of one channel in two ways and checks each result. The two smallest
 * recordings are searched out first; one is fetched as a time span through callbacks, the other is
 * written to a file by the library itself. In the first way, the callbacks fill a shared, locked
 * DownloadReports while the calling thread draws the progress, then the download is stopped, the
 * file closed and the checksum compared with the simulator's. The second way sends no reports, so
 * it waits on the simulator and then looks at the file's size. Both must stop their download under
 * the id they started it with.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "demo.h"
#include "hcnetsdk_sim_download.h"
#include "progress_bar.h"
#include "steps.h"

namespace host {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t kChannelIndex = 0;
// The two ids differ so that each download is stopped under its own number. The id also names the
// scratch files: 1 gives 1.dat, 1_1.dat and so on.
constexpr int64_t kByTimeId = 1;
constexpr int64_t kByFileId = 2;
constexpr uint64_t kEnd = 100;
constexpr size_t kMaxEntries = 64;
constexpr int64_t kSearchTimeoutMs = 5000;
constexpr int64_t kSpanSeconds = 30;
// Slow enough for the progress to be seen, on a span of 30 s of recording.
constexpr uint32_t kDemoRate = 2 * 1024 * 1024;
// Limits both the wait for the 100 percent report and the wait for the written file. At kDemoRate,
// 60 s is enough for 120 MiB.
constexpr auto kStepLimit = std::chrono::seconds(60);
// Start value and prime of 64-bit FNV-1a. The sum can only match the simulator's if both sides use
// the same pair.
constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
constexpr const char* kByTimeFile = demo_files::kDownloadByTime;
constexpr const char* kByFileFile = demo_files::kDownloadByFile;

// What the plug-in reported: progress on its worker thread, data on a vendor thread.
struct DownloadReports {
  // Guards all the fields below, which the callbacks write while the calling thread reads them.
  std::mutex lock;
  std::condition_variable changed;
  uint64_t percent = 0;
  uint64_t totalKiB = 0;
  // Null makes OnData count and sum without writing; it is set back to null once the file is
  // closed.
  std::FILE* out = nullptr;
  uint64_t checksum = kFnvOffset;
  uint64_t bytes = 0;
  uint64_t blocks = 0;
};

// Stores the latest progress and wakes FollowToTheEnd. The notification comes after the lock is
// released, so the woken thread does not run straight into a held lock.
int64_t OnPosition(int32_t kind, void* record, void* user) {
  if (kind != NVR_MEDIA_DOWNLOAD_POSITION || record == nullptr) return 0;
  auto* reports = static_cast<DownloadReports*>(user);
  const auto& position = *static_cast<const DownloadPosRecord*>(record);
  {
    std::lock_guard<std::mutex> guard(reports->lock);
    reports->percent = position.percent;
    reports->totalKiB = position.totalKiB;
  }
  reports->changed.notify_all();
  return 0;
}

int64_t OnData(int32_t kind, void* record, void* user) {
  if (kind != NVR_MEDIA_DOWNLOAD_DATA || record == nullptr) return 0;
  auto* reports = static_cast<DownloadReports*>(user);
  const auto& data = *static_cast<const MediaDataRecord*>(record);
  // Held during the file write too, so DownloadByTime cannot close the file in the middle of a
  // block.
  std::lock_guard<std::mutex> guard(reports->lock);
  if (reports->out != nullptr && data.data != nullptr) std::fwrite(data.data, 1, data.length, reports->out);
  // FNV-1a takes one byte at a time, XOR first and then multiply, wrapping at 64 bits. The result
  // carries over from block to block, so the way the stream is split does not change it, but the
  // order of the bytes does.
  for (uint64_t i = 0; i < data.length; ++i) reports->checksum = (reports->checksum ^ data.data[i]) * kFnvPrime;
  reports->bytes += data.length;
  ++reports->blocks;
  return 0;
}

std::string EntryName(const RecordFileEntry& entry) {
  // A name that fills the whole field has no terminator, hence the bounded length.
  return std::string(entry.name, strnlen(entry.name, sizeof entry.name));
}

// Gives the local date daysBack days ago with the given time of day; despite the name, 1 means
// yesterday.
HostTime Today(int64_t hour, int64_t minute, int64_t second, int daysBack) {
  std::time_t now = std::time(nullptr) - daysBack * 86400;
  std::tm calendar{};
  if (const std::tm* local = std::localtime(&now)) calendar = *local;
  // tm counts years from 1900 and months from 0, so tm_year 125 and tm_mon 0 become 2025 and 1.
  return HostTime{0, calendar.tm_year + 1900, calendar.tm_mon + 1, calendar.tm_mday, hour, minute, second};
}

// The recordings of channel 0 since yesterday, smallest first.
std::vector<RecordFileEntry> SmallestRecordings(const DemoSession& session) {
  // The window runs from 00:00:00 yesterday to 23:59:59 today.
  const HostTime from = Today(0, 0, 0, 1);
  const HostTime to = Today(23, 59, 59, 0);
  std::vector<RecordFileEntry> entries(kMaxEntries);
  int64_t count = 0;
  if (session.api.QueryRecordFile == nullptr ||
      session.api.QueryRecordFile(session.loginId, kChannelIndex, 0, 0, &from, &to, entries.size(), entries.data(),
                                  &count, kSearchTimeoutMs, 0, 0, nullptr) != 0)
    return {};
  // Drops the entries the search did not fill, which would otherwise sort to the front with size
  // 0.
  entries.resize(static_cast<size_t>(count));
  std::sort(entries.begin(), entries.end(),
            [](const RecordFileEntry& a, const RecordFileEntry& b) { return a.sizeKiB < b.sizeKiB; });
  return entries;
}

// The first 30 s of a recording that starts on a whole minute, else the whole recording.
HostTime SpanStop(const RecordFileEntry& entry) {
  HostTime stop = entry.startTime;
  // Both ends count, so a start at second 0 stops at 29. No carry into the minute is done: a start
  // at second 30 still gives 59, while 31 would give 60 and falls back to the recording's own end.
  stop.second += kSpanSeconds - 1;
  return stop.second <= 59 ? stop : entry.stopTime;
}

bool FollowToTheEnd(DownloadReports& reports, ProgressBar& bar) {
  const auto deadline = Clock::now() + kStepLimit;
  std::unique_lock<std::mutex> guard(reports.lock);
  while (Clock::now() < deadline) {
    const uint64_t percent = reports.percent;
    const std::string label = std::to_string(reports.totalKiB) + " KiB";
    // The values were copied under the lock, so drawing can go on without holding up the
    // callbacks.
    guard.unlock();
    bar.Show(percent, label.c_str());
    guard.lock();
    // Tested after drawing, so the bar also shows the final 100 percent.
    if (percent >= kEnd) break;
    // A report that arrives during the drawing notifies nobody; the 40 ms limit makes sure it is
    // picked up soon anyway.
    reports.changed.wait_for(guard, std::chrono::milliseconds(40));
  }
  // Read again under the lock, so an end reported during the last wait still counts although the
  // deadline has passed.
  const bool ended = reports.percent >= kEnd;
  guard.unlock();
  bar.Break();
  return ended;
}

std::vector<std::string> ScratchFiles(int64_t downloadId) {
  std::vector<std::string> found;
  const std::string id = std::to_string(downloadId);
  // Looks for 1.dat, 1_1.dat, 1_2.dat and so on for id 1, and stops at the first name that is not
  // there. A file system error counts as not there.
  for (int part = 0;; ++part) {
    const std::string name = part == 0 ? id + ".dat" : id + "_" + std::to_string(part) + ".dat";
    std::error_code error;
    if (!fs::exists(fs::path("temp_download") / name, error)) return found;
    found.push_back(name);
  }
}

void PrintScratchFiles(const char* when, int64_t downloadId) {
  const std::vector<std::string> files = ScratchFiles(downloadId);
  DemoPrint("  scratch files %s: %s", when, files.empty() ? "none" : "");
  for (const std::string& name : files) DemoPrint("temp_download/%s ", name.c_str());
  DemoPrint("\n");
}

bool CompareChecksum(const DemoSession& session, int64_t handle, const DownloadReports& reports) {
  const auto state = SimFunction<decltype(&sim_download_state)>(session.vendor, "sim_download_state");
  SimDownloadState sent{};
  // Without the simulator's figures there is nothing to compare with, and that does not fail the
  // step.
  if (state == nullptr || state(static_cast<int32_t>(handle), &sent) != 0) return true;
  const bool match = sent.streamChecksum == reports.checksum;
  DemoPrint("  wrote %llu bytes in %llu blocks to %s, checksum %016llx; the simulator sent %016llx: %s\n",
              static_cast<unsigned long long>(reports.bytes), static_cast<unsigned long long>(reports.blocks),
              kByTimeFile, static_cast<unsigned long long>(reports.checksum),
              static_cast<unsigned long long>(sent.streamChecksum), match ? "match" : "MISMATCH");
  return match;
}

void SetSimRate(const DemoSession& session, uint32_t bytesPerSecond) {
  if (const auto setRate = SimFunction<decltype(&sim_download_set_rate)>(session.vendor, "sim_download_set_rate"))
    setRate(bytesPerSecond);
}

bool DownloadByTime(const DemoSession& session, const RecordFileEntry& entry) {
  const HostTime stop = SpanStop(entry);
  DemoPrint("  by time: %s, first %lld s, into %s\n", EntryName(entry).c_str(),
              static_cast<long long>(kSpanSeconds), kByTimeFile);
  // Both callbacks get a pointer to this local object, so the download has to be stopped before
  // the function returns.
  DownloadReports reports;
  reports.out = std::fopen(kByTimeFile, "wb");
  SetSimRate(session, kDemoRate);
  const int64_t handle = session.api.DownByWithCallback(kByTimeId, session.loginId, kChannelIndex, 0, &entry.startTime,
                                                        &stop, &OnPosition, &reports, &OnData, &reports);
  // Set back before the handle is tested, so the default rate returns on the failure path too.
  SetSimRate(session, SIM_DOWNLOAD_DEFAULT_RATE);
  if (handle < 0) {
    DemoPrint("  SDK_DownByWithCallback failed: %lld\n", static_cast<long long>(handle));
    if (reports.out != nullptr) std::fclose(reports.out);
    return false;
  }
  DemoPrint("  SDK_DownByWithCallback: handle %lld\n", static_cast<long long>(handle));
  ProgressBar bar(session.terminal);
  const bool ended = FollowToTheEnd(reports, bar);
  if (!ended) DemoPrint("  the end was not reported within %lld s\n", static_cast<long long>(kStepLimit.count()));
  PrintScratchFiles("before the stop", kByTimeId);
  const int64_t stopped = session.api.StopDownload(handle, kByTimeId);
  DemoPrint("  SDK_StopDownload: %lld\n", static_cast<long long>(stopped));
  PrintScratchFiles("after the stop", kByTimeId);
  {
    // Closing and clearing under the lock means that a late OnData finds null, not a closed file.
    std::lock_guard<std::mutex> guard(reports.lock);
    if (reports.out != nullptr) std::fclose(reports.out);
    reports.out = nullptr;
  }
  const bool match = CompareChecksum(session, handle, reports);
  // Passing needs all four: the end was reported, the stop returned 0, no scratch files are left
  // and the checksum does not differ.
  return ended && stopped == 0 && ScratchFiles(kByTimeId).empty() && match;
}

bool WaitWritten(const DemoSession& session, int64_t handle) {
  const auto wait = SimFunction<decltype(&sim_download_wait_finished)>(session.vendor, "sim_download_wait_finished");
  // Without the simulator's function nothing is waited for, and the file size check in
  // DownloadByFile has to decide.
  if (wait == nullptr) return true;
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kStepLimit);
  return wait(static_cast<int32_t>(handle), static_cast<int32_t>(limit.count())) == 1;
}

bool DownloadByFile(const DemoSession& session, const RecordFileEntry& entry) {
  const std::string path = (fs::current_path() / kByFileFile).string();
  DemoPrint("  by file: %s (%llu KiB) into %s; a download by file sends no reports\n", EntryName(entry).c_str(),
              static_cast<unsigned long long>(entry.sizeKiB), path.c_str());
  const int64_t handle =
      session.api.DownByFile(kByFileId, session.loginId, &entry, path.c_str(), nullptr, nullptr, nullptr, nullptr);
  // Here 0 is a failure as well, unlike in DownloadByTime, where only negative handles are.
  if (handle <= 0) {
    DemoPrint("  SDK_DownByFile failed: %lld\n", static_cast<long long>(handle));
    return false;
  }
  DemoPrint("  SDK_DownByFile: handle %lld; the device writes the file\n", static_cast<long long>(handle));
  const bool written = WaitWritten(session, handle);
  // Called even if the wait ran out, so the download does not stay open.
  const int64_t stopped = session.api.StopDownload(handle, kByFileId);
  std::error_code error;
  // With an error code passed in, a missing file sets the error instead of throwing. The size is
  // then meaningless, so 0 is printed.
  const auto size = fs::file_size(path, error);
  DemoPrint("  SDK_StopDownload: %lld; %s holds %llu bytes\n", static_cast<long long>(stopped), kByFileFile,
              static_cast<unsigned long long>(error ? 0 : size));
  return written && stopped == 0 && !error && size > 0;
}

bool ApiAvailable(const HostApi& api) {
  return api.DownByWithCallback != nullptr && api.DownByFile != nullptr && api.StopDownload != nullptr;
}

}  // namespace

bool DemoDownload(DemoSession& session) {
  PrintHeading("Download");
  if (!ApiAvailable(session.api)) {
    DemoPrint("  (the plug-in does not export the download functions)\n");
    return true;
  }
  const std::vector<RecordFileEntry> entries = SmallestRecordings(session);
  // Each way of downloading takes its own recording. A failed search returns an empty list and
  // ends here too.
  if (entries.size() < 2) {
    DemoPrint("  fewer than two recordings found on channel %lld\n", static_cast<long long>(kChannelIndex));
    return false;
  }
  const bool byTime = DownloadByTime(session, entries[0]);
  // The second download runs even if the first one failed, as its call stands left of &&.
  return DownloadByFile(session, entries[1]) && byTime;
}

}  // namespace host
