// Writes the fuzz targets' seed corpus from what the simulator's default site sends:
//   fuzz_seeds <folder>     (the committed one is fuzz/corpus)
// Each target's seeds go to <folder>/<target>/, in the target's input format.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device_reads.h"
#include "hcnetsdk_sim.h"
#include "hcnetsdk_sim_alarm.h"
#include "hcnetsdk_sim_log.h"
#include "hcnetsdk_sim_search.h"

// The simulator's vendor operations, called directly: the seeds are the device's own records.
extern "C" {
int32_t NET_DVR_Init();
int32_t NET_DVR_Cleanup();
int32_t NET_DVR_Login_V30(const char* address, uint16_t port, const char* user, const char* password, void* info);
int32_t NET_DVR_FindFile_V40(int32_t loginId, void* condition);
int32_t NET_DVR_FindNextFile_V30(int32_t findHandle, void* data);
int32_t NET_DVR_FindClose_V30(int32_t findHandle);
int32_t NET_DVR_GetDVRConfig(int32_t loginId, uint32_t command, int32_t channel, void* output, uint32_t outputSize,
                             uint32_t* returned);
int32_t NET_DVR_GetDVRWorkState_V30(int32_t loginId, void* workState);
int32_t NET_DVR_GetAlarmOut_V30(int32_t loginId, void* outputs);
int32_t NET_DVR_FindDVRLog_V30(int32_t loginId, int32_t selectMode, uint32_t majorType, uint32_t minorType,
                               const void* startTime, const void* stopTime, int32_t onlySmart);
int32_t NET_DVR_FindNextLog_V30(int32_t logHandle, void* log);
int32_t NET_DVR_FindLogClose_V30(int32_t logHandle);
}

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& bytes, size_t offset, uint32_t value) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  std::memcpy(bytes.data() + offset, &value, 4);
}

bool WriteSeed(const std::string& folder, const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::string path = folder + "/" + target + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

int32_t LoginDefault() {
  SimDevice device{};
  sim_default_device(&device);
  uint8_t info[80] = {};
  return NET_DVR_Login_V30(device.address, device.port, device.user, device.password, info);
}

// The first recordings of channel 1 on the default site's recorder, as the device sends them.
std::vector<Bytes> FileRecords(int32_t loginId, size_t count) {
  Bytes condition(160, 0);
  Put32(condition, 0, 1);
  Put32(condition, 4, 255);
  const uint32_t span[12] = {2000, 1, 1, 0, 0, 0, 2099, 12, 31, 23, 59, 59};
  for (size_t i = 0; i < 12; ++i) Put32(condition, 48 + 4 * i, span[i]);
  std::vector<Bytes> records;
  const int32_t handle = NET_DVR_FindFile_V40(loginId, condition.data());
  if (handle < 0) return records;
  for (Bytes record(188, 0); records.size() < count; record.assign(188, 0)) {
    if (NET_DVR_FindNextFile_V30(handle, record.data()) != SIM_FIND_FILE) break;
    records.push_back(record);
  }
  NET_DVR_FindClose_V30(handle);
  return records;
}

// record_search: maximum, then (status selector, file record) pairs; selector 0 is a file, 4 busy.
bool RecordSearchSeeds(const std::string& folder, int32_t loginId) {
  const std::vector<Bytes> records = FileRecords(loginId, 4);
  if (records.size() < 4) return false;
  Bytes plain{8};
  for (const Bytes& record : records) {
    plain.push_back(0);
    plain.insert(plain.end(), record.begin(), record.end());
  }
  Bytes busy{2, 4};
  busy.insert(busy.end(), 188, 0);
  busy.push_back(0);
  busy.insert(busy.end(), records[0].begin(), records[0].end());
  return WriteSeed(folder, "record_search", "four_files", plain) &&
         WriteSeed(folder, "record_search", "busy_then_file", busy);
}

// alarm_messages: command selector (the index among the seven commands), login selector 0 (the
// default recorder), then the message as the simulator's builders make it.
bool AlarmSeeds(const std::string& folder) {
  const uint32_t time = sim_alarm_pack_time(2026, 12, 20, 10, 30, 15);
  const uint8_t states[64] = {1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 1};
  const uint8_t picture[16] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xD9};
  uint8_t message[SIM_ALARM_MAX_SIZE];
  const auto write = [&](const char* name, uint8_t selector, int32_t length) {
    if (length < 0) return false;
    Bytes seed{selector, 0};
    seed.insert(seed.end(), message, message + length);
    return WriteSeed(folder, "alarm_messages", name, seed);
  };
  // The builders carry the picture by its address in this process: a fixed stand-in keeps the
  // seeds the same from run to run (the fuzz target never reads the picture).
  const auto withPicture = [&](size_t addressOffset, int32_t length) {
    const uint64_t standIn = 0x1000;
    if (length >= 0) std::memcpy(message + addressOffset, &standIn, sizeof standIn);
    return length;
  };
  const uint32_t capacity = sizeof message;
  return write("input", 0, sim_alarm_build_input(SIM_ALARM_STATE, 3, message, capacity)) &&
         write("motion", 0, sim_alarm_build_channels(SIM_ALARM_STATE, SIM_KIND_MOTION, states, 16, message, capacity)) &&
         write("v40_video_loss",
               1, sim_alarm_build_channels(SIM_ALARM_STATE_V40, SIM_KIND_VIDEO_LOSS, states, 64, message, capacity)) &&
         write("v40_disk_error",
               1, sim_alarm_build_entries(SIM_ALARM_STATE_V40, SIM_KIND_DISK_ERROR, states, 33, message, capacity)) &&
         write("rule", 2, withPicture(344, sim_alarm_build_rule(4, time, 1, 2, 77, picture, sizeof picture, message, capacity))) &&
         write("event_1151", 3, sim_alarm_build_event(SIM_ALARM_EVENT_1151, 1, time, message, capacity)) &&
         write("event_1150", 4, sim_alarm_build_event(SIM_ALARM_EVENT_1150, 33, 0, message, capacity)) &&
         write("event_1130", 5, sim_alarm_build_event(SIM_ALARM_EVENT_1130, 2, 0, message, capacity)) &&
         write("picture_event", 6,
               withPicture(904, sim_alarm_build_picture_event(1, time, picture, sizeof picture, message, capacity)));
}

// The record the default recorder answers a read with: channel 1 where the command names one.
Bytes DeviceRecord(int32_t loginId, const fuzz::DeviceRead& read) {
  Bytes record(read.size, 0);
  Put32(record, 0, static_cast<uint32_t>(read.size));
  uint32_t returned = 0;
  const uint32_t perChannel[] = {1002, 1008, 1058, 3383, 6179};
  int32_t channel = 0;
  for (uint32_t command : perChannel) channel = command == read.command ? 1 : channel;
  if (read.command != 0) {
    NET_DVR_GetDVRConfig(loginId, read.command, channel, record.data(), static_cast<uint32_t>(record.size()), &returned);
  } else if (read.operation == "NET_DVR_GetDVRWorkState_V30") {
    NET_DVR_GetDVRWorkState_V30(loginId, record.data());
  } else {
    NET_DVR_GetAlarmOut_V30(loginId, record.data());
  }
  return record;
}

// device_config: export selector, no failures, channel index 0, then the device's record of the
// export's first read, cut to a few KiB to keep the corpus small.
bool DeviceConfigSeeds(const std::string& folder, int32_t loginId) {
  constexpr size_t kSeedLimit = 4096;
  for (size_t index = 0; index < fuzz::kConfigExportCount; ++index) {
    Bytes record = DeviceRecord(loginId, fuzz::ReadsOfExport(index).front());
    if (record.size() > kSeedLimit) record.resize(kSeedLimit);
    Bytes seed{static_cast<uint8_t>(index), 0, 0};
    seed.insert(seed.end(), record.begin(), record.end());
    if (!WriteSeed(folder, "device_config", "export_" + std::to_string(index), seed)) return false;
  }
  return true;
}

// device_log: pages (mode 0) of capacity 3, and video losses (mode 1) of channel 0, each answered
// with the first log records of the default recorder: status selector 0, the record's first 232
// bytes, then its information text with its length.
bool DeviceLogSeeds(const std::string& folder, int32_t loginId) {
  constexpr size_t kInfoOffset = 232;
  const uint32_t span[12] = {2000, 1, 1, 0, 0, 0, 2099, 12, 31, 23, 59, 59};
  const int32_t handle = NET_DVR_FindDVRLog_V30(loginId, 2, 0, 0, span, span + 6, 0);
  if (handle < 0) return false;
  Bytes answers;
  Bytes record(12072, 0);
  for (int found = 0; found < 4 && NET_DVR_FindNextLog_V30(handle, record.data()) == SIM_LOG_FOUND; ++found) {
    const char* info = reinterpret_cast<const char*>(record.data() + kInfoOffset);
    const size_t length = strnlen(info, 254);
    answers.push_back(0);
    answers.insert(answers.end(), record.begin(), record.begin() + kInfoOffset);
    answers.push_back(static_cast<uint8_t>(length));
    answers.insert(answers.end(), info, info + length);
    record.assign(record.size(), 0);
  }
  NET_DVR_FindLogClose_V30(handle);
  if (answers.empty()) return false;
  Bytes pages{0, 2, 0};
  pages.insert(pages.end(), answers.begin(), answers.end());
  Bytes losses{1, 7, 0};
  losses.insert(losses.end(), answers.begin(), answers.end());
  return WriteSeed(folder, "device_log", "pages", pages) && WriteSeed(folder, "device_log", "video_losses", losses);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  NET_DVR_Init();
  const int32_t loginId = LoginDefault();
  const bool written = loginId >= 0 && RecordSearchSeeds(folder, loginId) && AlarmSeeds(folder) &&
                       DeviceConfigSeeds(folder, loginId) && DeviceLogSeeds(folder, loginId);
  NET_DVR_Cleanup();
  if (!written) std::fprintf(stderr, "seeds not written\n");
  return written ? 0 : 1;
}
