// Another user of the vendor library in the host's process: while it lives, the plug-in is cleaned
// up and the library is started again, with a session of that user's own on the default recorder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "nvr_adapter.h"
#include "plugin_fixture.h"

// The vendor library as that user calls it.
extern "C" int NET_DVR_Init();
extern "C" int NET_DVR_Cleanup();
extern "C" int32_t NET_DVR_Login_V30(const char* address, uint16_t port, const char* user, const char* password,
                                     void* deviceInfo);
extern "C" int NET_DVR_Logout_V30(int32_t loginId);

namespace nvrtest {

class OtherVendorUser {
 public:
  // For a plug-in that runs; the journal is cleared once the other user is logged in.
  OtherVendorUser() {
    testing::internal::CaptureStdout();
    SDK_CleanUp();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(NET_DVR_Init(), 0);
    const LoginRecord login = MakeLogin(DefaultDevice());
    unsigned char deviceInfo[80] = {};
    loginId_ = NET_DVR_Login_V30(login.address, login.port, login.user, login.password, deviceInfo);
    EXPECT_GE(loginId_, 0);
    sim_journal_clear();
  }
  // Ends the other user's session and library, and starts the plug-in again.
  ~OtherVendorUser() {
    NET_DVR_Logout_V30(loginId_);
    NET_DVR_Cleanup();
    testing::internal::CaptureStdout();
    EXPECT_EQ(SDK_Init(nullptr, nullptr), 0);
    testing::internal::GetCapturedStdout();
  }
  OtherVendorUser(const OtherVendorUser&) = delete;
  OtherVendorUser& operator=(const OtherVendorUser&) = delete;

  int32_t LoginId() const { return loginId_; }

 private:
  int32_t loginId_ = -1;
};

}  // namespace nvrtest
