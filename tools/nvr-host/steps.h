// The steps that the demo and the login command share: start and stop the plug-in, log in and out,
// and show what the plug-in reported about the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host_api.h"

namespace host {

// The demo's lines go to a stream of their own (the console's standard output), apart from the
// plug-in's lines on standard output; device texts in them are in the system's narrow code page.
void SetDemoStream(std::FILE* stream);
std::FILE* DemoStream();
#if defined(__MINGW32__)
__attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void DemoPrint(const char* format, ...);

void PrintHeading(const char* title);
// Device text of a fixed-width field for the terminal: control bytes are shown as dots.
std::string Printable(const char* text, size_t width);
// The same in UTF-8, converted from the system's ANSI code page.
std::string DeviceText(const char* text, size_t width);

// SDK_Init / SDK_CleanUp.
bool StartPlugin(const HostApi& api, StatusCallback statusCallback);
void StopPlugin(const HostApi& api);

// Fills a login request; false (with the reason) when a text does not fit its field.
bool MakeLoginRecord(std::string_view address, uint16_t port, std::string_view user, std::string_view password,
                     LoginRecord* record, std::string* error);
// Overwrites the password in memory once it is no longer needed.
void WipeBytes(void* bytes, size_t size);
void WipeLoginRecord(LoginRecord* record);
void WipeText(std::string* text);

// SDK_Login; returns the login ID, or a negative code after saying what it means.
int64_t LogIn(const HostApi& api, int64_t hostDeviceId, const LoginRecord& record, LoginResult* device);
bool LogOut(const HostApi& api, int64_t loginId);

void PrintDevice(const LoginResult& device);
// The device's channels as the host counts them (from 0, analog channels first), with each
// one's number among the channels of its kind (from 1). The login result gives the counts only;
// the device's own channel numbers stay inside the plug-in.
struct ChannelRow {
  uint64_t index;
  const char* kind;  // "analog" or "IP"
  uint64_t number;
};
std::vector<ChannelRow> ChannelRows(const LoginResult& device);
void PrintChannelTable(const LoginResult& device);

}  // namespace host
