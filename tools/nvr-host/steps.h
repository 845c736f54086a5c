// The steps that the demo and the login command share: start and stop the plug-in, log in and out,
// and show what the plug-in reported about the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host_api.h"

namespace host {

void PrintHeading(const char* title);
// Device text of a fixed-width field for the terminal: control bytes are shown as dots.
std::string Printable(const char* text, size_t width);

// SDK_Init / SDK_CleanUp. The plug-in writes its own lines to standard output, so ours are flushed
// first to keep the order.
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
// Host channel index -> device channel number. The plug-in keeps that mapping to itself, so the
// device numbers are read from what reaches the simulator; with a real vendor library only the
// host side of the table is shown.
void PrintChannelTable(const HostApi& api, const Library& vendor, int64_t loginId, const LoginResult& device);

}  // namespace host
