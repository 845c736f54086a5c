/*
 * Provides the login record's filling and wiping, the display form of device text, and the printed
 * steps of a session. The printed steps write through DemoPrint to one shared stream, so
 * SetDemoStream has to be called before the first output that should go elsewhere. StartPlugin,
 * LogIn and LogOut print a failure and return it without throwing, which leaves the order of
 * start, login, logout and clean-up to the caller.
 */
#include "steps.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host_platform.h"
#include "session.h"

namespace host {

namespace {

// The width includes the final NUL, so a field of 16 bytes takes at most 15. A NUL inside the text
// is refused because a reader of the field would stop there. On failure the field is left as it
// was.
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
  // A field filled to its full width may have no NUL, so the search for the end stops at `width`.
  std::string shown(text, strnlen(text, width));
  for (char& c : shown) {
    // As a signed char, a byte from 0x80 up would be negative and count as a control byte.
    // Unsigned, it passes through, which DeviceText needs for its conversion.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '.';
  }
  return shown;
}

// Cleaned before the conversion, because `width` counts bytes in the device's own encoding.
std::string DeviceText(const char* text, size_t width) { return DeviceTextToUtf8(Printable(text, width)); }

namespace {

std::FILE* g_demoStream = stdout;

}  // namespace

// The stream is only borrowed: whoever opened it closes it, and must not do so while output may
// still follow.
void SetDemoStream(std::FILE* stream) { g_demoStream = stream; }

std::FILE* DemoStream() { return g_demoStream; }

// Formats twice: the first pass only measures, the second fills a string of that size. A va_list
// can't be reused once vsnprintf has read it, hence the copy.
void DemoPrint(const char* format, ...) {
  va_list arguments;
  va_list again;
  va_start(arguments, format);
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  // One byte more than the length, for the NUL that vsnprintf writes; pop_back removes it again.
  // "ab" measures 2, takes 3 bytes and ends as 2. An empty result or a format error gives an empty
  // text.
  std::string text(length > 0 ? static_cast<size_t>(length) + 1 : 0, '\0');
  if (length > 0) std::vsnprintf(&text[0], text.size(), format, again);
  va_end(again);
  if (length > 0) text.pop_back();
  WriteNarrow(g_demoStream, text);
}

void PrintHeading(const char* title) { DemoPrint("\n== %s ==\n", title); }

bool StartPlugin(const HostApi& api, StatusCallback statusCallback) {
  PrintHeading("Start the plug-in");
  const int64_t result = api.Init(statusCallback, nullptr);
  if (result != 0) DemoPrint("  SDK_Init failed: %lld\n", static_cast<long long>(result));
  else DemoPrint("  SDK_Init: ok\n");
  return result == 0;
}

void StopPlugin(const HostApi& api) {
  PrintHeading("Clean up");
  api.CleanUp();
}

bool MakeLoginRecord(std::string_view address, uint16_t port, std::string_view user, std::string_view password,
                     LoginRecord* record, std::string* error) {
  *record = LoginRecord{};
  record->port = port;
  // Stops at the first field that doesn't fit, so `error` names that one. Fields copied before it
  // stay in the record, so a record from a failed call is incomplete.
  return CopyField(address, record->address, sizeof record->address, "the address", error) &&
         CopyField(user, record->user, sizeof record->user, "the user name", error) &&
         CopyField(password, record->password, sizeof record->password, "the password", error);
}

void WipeBytes(void* bytes, size_t size) {
  // Volatile makes the compiler keep these writes, which it could otherwise drop for memory that
  // isn't read again.
  volatile auto* target = static_cast<volatile unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i) target[i] = 0;
}

// Erases the password alone; the address and user name stay readable.
void WipeLoginRecord(LoginRecord* record) { WipeBytes(record->password, sizeof record->password); }

void WipeText(std::string* text) {
  // Has to come before clear(), which sets the size to zero and would leave nothing to overwrite.
  if (!text->empty()) WipeBytes(&(*text)[0], text->size());
  text->clear();
}

// Returns the negative code of a refused login to the caller, whereas LogInQuietly throws.
int64_t LogIn(const HostApi& api, int64_t hostDeviceId, const LoginRecord& record, LoginResult* device) {
  PrintHeading("Log in");
  DemoPrint("  %s:%u as %s\n", Printable(record.address, sizeof record.address).c_str(), record.port,
              Printable(record.user, sizeof record.user).c_str());
  *device = LoginResult{};
  const int64_t loginId = api.Login(hostDeviceId, &record, device);
  if (loginId < 0) DemoPrint("  SDK_Login failed: %lld (%s)\n", static_cast<long long>(loginId),
                              CodeMeaning("SDK_Login", loginId).c_str());
  else DemoPrint("  login ID %lld\n", static_cast<long long>(loginId));
  return loginId;
}

bool LogOut(const HostApi& api, int64_t loginId) {
  PrintHeading("Log out");
  const int64_t result = api.Logout(loginId);
  if (result != 0) DemoPrint("  SDK_Logout failed: %lld\n", static_cast<long long>(result));
  else DemoPrint("  SDK_Logout: ok\n");
  return result == 0;
}

void PrintDevice(const LoginResult& device) {
  PrintHeading("Device");
  DemoPrint("  serial number    %s\n", Printable(device.serialNumber, sizeof device.serialNumber).c_str());
  DemoPrint("  device type      %llu\n", static_cast<unsigned long long>(device.deviceType));
  DemoPrint("  alarm inputs     %llu\n", static_cast<unsigned long long>(device.alarmInputCount));
  DemoPrint("  alarm outputs    %llu\n", static_cast<unsigned long long>(device.alarmOutputCount));
  DemoPrint("  disks            %llu\n", static_cast<unsigned long long>(device.diskCount));
  DemoPrint("  analog channels  %llu\n", static_cast<unsigned long long>(device.analogChannelCount));
  DemoPrint("  IP channels      %llu\n", static_cast<unsigned long long>(device.ipChannelCount));
}

std::vector<ChannelRow> ChannelRows(const LoginResult& device) {
  std::vector<ChannelRow> rows;
  // The index runs on across both kinds while the number restarts at 1: two analog channels and
  // one IP channel give 0 analog 1, 1 analog 2, 2 IP 1. ChannelArgument accepts the same range of
  // indexes.
  for (uint64_t n = 1; n <= device.analogChannelCount; ++n) rows.push_back({rows.size(), "analog", n});
  for (uint64_t n = 1; n <= device.ipChannelCount; ++n) rows.push_back({rows.size(), "IP", n});
  return rows;
}

void PrintChannelTable(const LoginResult& device) {
  PrintHeading("Channels");
  const std::vector<ChannelRow> rows = ChannelRows(device);
  if (rows.empty()) DemoPrint("  the device has no channels\n");
  else DemoPrint("  %5s  %-6s  %s\n", "index", "kind", "number");
  for (const ChannelRow& row : rows)
    DemoPrint("  %5llu  %-6s  %llu\n", static_cast<unsigned long long>(row.index), row.kind,
                static_cast<unsigned long long>(row.number));
}

}  // namespace host
