#include "steps.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

namespace host {

namespace {

bool CopyField(std::string_view text, char* field, size_t width, const char* what, std::string* error) {
  if (text.size() >= width || text.find('\0') != std::string_view::npos) {
    *error = std::string(what) + " must be shorter than " + std::to_string(width) + " bytes, without NUL";
    return false;
  }
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
  return true;
}

const char* LoginFailure(int64_t code) {
  switch (code) {
    case -9932: return "wrong password";
    case -9931: return "unknown user";
    case -9923: return "too many sessions on the device";
    case -9979: return "the device could not be reached or refused the login";
    default: return "login rejected";
  }
}

// ---- channel table -------------------------------------------------------------------------

constexpr const char* kMonthQueryCall = "NET_DVR_GetDeviceConfig";
constexpr size_t kQueryChannelOffset = 40;  // device channel in the vendor's month search record

struct Journal {
  decltype(&sim_journal_size) size = nullptr;
  decltype(&sim_journal_name) name = nullptr;
  decltype(&sim_journal_record) record = nullptr;

  bool Available() const { return size != nullptr && name != nullptr && record != nullptr; }
};

Journal FindJournal(const Library& vendor) {
  Journal journal;
  journal.size = SimFunction<decltype(journal.size)>(vendor, "sim_journal_size");
  journal.name = SimFunction<decltype(journal.name)>(vendor, "sim_journal_name");
  journal.record = SimFunction<decltype(journal.record)>(vendor, "sim_journal_record");
  return journal;
}

bool EntryIs(const Journal& journal, int32_t index, const char* operation) {
  char name[64] = {};
  const int32_t length = journal.name(index, name, static_cast<int32_t>(sizeof name));
  return length >= 0 && static_cast<size_t>(length) < sizeof name && std::strcmp(name, operation) == 0;
}

std::vector<unsigned char> EntryRecord(const Journal& journal, int32_t index) {
  const int32_t length = journal.record(index, nullptr, 0);
  if (length <= 0) return {};
  std::vector<unsigned char> bytes(static_cast<size_t>(length));
  journal.record(index, bytes.data(), length);
  return bytes;
}

// The device channel of the last month query journalled from entry `first` on.
std::optional<int32_t> LastQueriedChannel(const Journal& journal, int32_t first) {
  for (int32_t index = journal.size() - 1; index >= first; --index) {
    if (!EntryIs(journal, index, kMonthQueryCall)) continue;
    const std::vector<unsigned char> record = EntryRecord(journal, index);
    if (record.size() < kQueryChannelOffset + 4) return std::nullopt;
    uint32_t channel = 0;
    for (size_t i = 0; i < 4; ++i) channel |= uint32_t{record[kQueryChannelOffset + i]} << (8 * i);
    return static_cast<int32_t>(channel);
  }
  return std::nullopt;
}

HostTime ThisMonth() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  HostTime month{};
  month.year = local != nullptr ? local->tm_year + 1900 : 2024;
  month.month = local != nullptr ? local->tm_mon + 1 : 1;
  month.day = 1;
  return month;
}

// Has the plug-in map `index` by making it query that channel, and reads the result off the journal.
std::optional<int32_t> DeviceChannelOf(const HostApi& api, const Journal& journal, int64_t loginId, int64_t index) {
  const HostTime month = ThisMonth();
  uint8_t days[32] = {};
  const int32_t first = journal.size();
  // Whether the device answers does not matter: the query has reached the vendor side either way.
  api.QueryRecordStatus(loginId, index, 0, &month, 0, days);
  return LastQueriedChannel(journal, first);
}

const char* ChannelKind(const LoginResult& device, uint64_t index) {
  return index < device.analogChannelCount ? "analog" : "IP";
}

void PrintIndexRanges(const LoginResult& device) {
  const uint64_t analog = device.analogChannelCount;
  const uint64_t total = analog + device.ipChannelCount;
  if (analog > 0) std::printf("  host indexes 0-%llu: analog channels\n", static_cast<unsigned long long>(analog - 1));
  if (total > analog)
    std::printf("  host indexes %llu-%llu: IP channels\n", static_cast<unsigned long long>(analog),
                static_cast<unsigned long long>(total - 1));
  if (total == 0) std::printf("  the device has no channels\n");
}

// Maps every channel first, so that a missing piece gives a note rather than half a table.
std::optional<std::vector<int32_t>> MapAllChannels(const HostApi& api, const Journal& journal, int64_t loginId,
                                                   uint64_t count) {
  std::vector<int32_t> channels;
  for (uint64_t index = 0; index < count; ++index) {
    const std::optional<int32_t> channel = DeviceChannelOf(api, journal, loginId, static_cast<int64_t>(index));
    if (!channel) return std::nullopt;
    channels.push_back(*channel);
  }
  return channels;
}

const char* MissingForTable(const HostApi& api, const Journal& journal) {
  if (!journal.Available()) return "the vendor library is not the simulator, whose journal shows the device numbers";
  if (api.QueryRecordStatus == nullptr) return "the plug-in does not export SDK_QueryRecordStatus yet";
  return nullptr;
}

}  // namespace

// Device text goes to a terminal: control bytes are shown as dots.
std::string Printable(const char* text, size_t width) {
  std::string shown(text, strnlen(text, width));
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '.';
  }
  return shown;
}

void PrintHeading(const char* title) { std::printf("\n== %s ==\n", title); }

bool StartPlugin(const HostApi& api, StatusCallback statusCallback) {
  PrintHeading("Start the plug-in");
  std::fflush(stdout);
  const int64_t result = api.Init(statusCallback, nullptr);
  std::fflush(stdout);
  if (result != 0) std::printf("  SDK_Init failed: %lld\n", static_cast<long long>(result));
  else std::printf("  SDK_Init: ok\n");
  return result == 0;
}

void StopPlugin(const HostApi& api) {
  PrintHeading("Clean up");
  std::fflush(stdout);
  api.CleanUp();
  std::fflush(stdout);
}

bool MakeLoginRecord(std::string_view address, uint16_t port, std::string_view user, std::string_view password,
                     LoginRecord* record, std::string* error) {
  *record = LoginRecord{};
  record->port = port;
  return CopyField(address, record->address, sizeof record->address, "the address", error) &&
         CopyField(user, record->user, sizeof record->user, "the user name", error) &&
         CopyField(password, record->password, sizeof record->password, "the password", error);
}

void WipeBytes(void* bytes, size_t size) {
  volatile auto* target = static_cast<volatile unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i) target[i] = 0;
}

void WipeLoginRecord(LoginRecord* record) { WipeBytes(record->password, sizeof record->password); }

void WipeText(std::string* text) {
  if (!text->empty()) WipeBytes(&(*text)[0], text->size());
  text->clear();
}

int64_t LogIn(const HostApi& api, int64_t hostDeviceId, const LoginRecord& record, LoginResult* device) {
  PrintHeading("Log in");
  std::printf("  %s:%u as %s\n", Printable(record.address, sizeof record.address).c_str(), record.port,
              Printable(record.user, sizeof record.user).c_str());
  *device = LoginResult{};
  const int64_t loginId = api.Login(hostDeviceId, &record, device);
  if (loginId < 0) std::printf("  SDK_Login failed: %lld (%s)\n", static_cast<long long>(loginId), LoginFailure(loginId));
  else std::printf("  login ID %lld\n", static_cast<long long>(loginId));
  return loginId;
}

bool LogOut(const HostApi& api, int64_t loginId) {
  PrintHeading("Log out");
  const int64_t result = api.Logout(loginId);
  if (result != 0) std::printf("  SDK_Logout failed: %lld\n", static_cast<long long>(result));
  else std::printf("  SDK_Logout: ok\n");
  return result == 0;
}

void PrintDevice(const LoginResult& device) {
  PrintHeading("Device");
  std::printf("  serial number    %s\n", Printable(device.serialNumber, sizeof device.serialNumber).c_str());
  std::printf("  device type      %llu\n", static_cast<unsigned long long>(device.deviceType));
  std::printf("  alarm inputs     %llu\n", static_cast<unsigned long long>(device.alarmInputCount));
  std::printf("  alarm outputs    %llu\n", static_cast<unsigned long long>(device.alarmOutputCount));
  std::printf("  disks            %llu\n", static_cast<unsigned long long>(device.diskCount));
  std::printf("  analog channels  %llu\n", static_cast<unsigned long long>(device.analogChannelCount));
  std::printf("  IP channels      %llu\n", static_cast<unsigned long long>(device.ipChannelCount));
}

void PrintChannelTable(const HostApi& api, const Library& vendor, int64_t loginId, const LoginResult& device) {
  PrintHeading("Channels: host index -> device channel");
  const Journal journal = FindJournal(vendor);
  const uint64_t count = device.analogChannelCount + device.ipChannelCount;
  const char* missing = MissingForTable(api, journal);
  const std::optional<std::vector<int32_t>> channels =
      missing == nullptr ? MapAllChannels(api, journal, loginId, count) : std::nullopt;
  if (!channels) {
    std::printf("  (device channel numbers not available: %s)\n",
                missing != nullptr ? missing : "the channel query did not reach the vendor side");
    PrintIndexRanges(device);
    return;
  }
  std::printf("  %5s  %-6s  %s\n", "index", "kind", "device channel");
  for (uint64_t index = 0; index < count; ++index)
    std::printf("  %5llu  %-6s  %d\n", static_cast<unsigned long long>(index), ChannelKind(device, index),
                (*channels)[index]);
}

}  // namespace host
