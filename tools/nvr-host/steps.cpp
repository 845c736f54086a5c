#include "steps.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "host_platform.h"
#include "session.h"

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

std::string DeviceText(const char* text, size_t width) { return DeviceTextToUtf8(Printable(text, width)); }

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
  if (loginId < 0) std::printf("  SDK_Login failed: %lld (%s)\n", static_cast<long long>(loginId),
                              CodeMeaning("SDK_Login", loginId).c_str());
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

std::vector<ChannelRow> ChannelRows(const LoginResult& device) {
  std::vector<ChannelRow> rows;
  for (uint64_t n = 1; n <= device.analogChannelCount; ++n) rows.push_back({rows.size(), "analog", n});
  for (uint64_t n = 1; n <= device.ipChannelCount; ++n) rows.push_back({rows.size(), "IP", n});
  return rows;
}

void PrintChannelTable(const LoginResult& device) {
  PrintHeading("Channels");
  const std::vector<ChannelRow> rows = ChannelRows(device);
  if (rows.empty()) std::printf("  the device has no channels\n");
  else std::printf("  %5s  %-6s  %s\n", "index", "kind", "number");
  for (const ChannelRow& row : rows)
    std::printf("  %5llu  %-6s  %llu\n", static_cast<unsigned long long>(row.index), row.kind,
                static_cast<unsigned long long>(row.number));
}

}  // namespace host
