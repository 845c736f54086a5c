// Device answers that the fuzz targets (fuzz/) found mishandled, each kept as a case here: the
// simulator answers with the exact bytes, and the export must give its failure code or a sound
// result, never undefined behaviour or a read past what the device sent.
#include <cstring>

#include "hcnetsdk_sim_answers.h"
#include "plugin_fixture.h"

namespace nvrtest {
namespace {

class VendorAnswerTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    loginId_ = LoginDefault();
    ASSERT_GE(loginId_, 0);
  }

  int64_t loginId_ = -1;
};

TEST_F(VendorAnswerTest, ADeviceClockFieldNoCalendarFieldHoldsFailsTheTimeRead) {
  struct Case {
    uint32_t fields[6];  // year, month, day, hour, minute, second
    int64_t result;
  };
  const Case cases[] = {
      {{2026, 0x80000000u, 20, 10, 0, 0}, NVR_ERR_GET_DEVICE_TIME},
      {{0xFFFFFFFFu, 12, 20, 10, 0, 0}, NVR_ERR_GET_DEVICE_TIME},
      {{2026, 12, 20, 10, 0, 0x80000000u}, NVR_ERR_GET_DEVICE_TIME},
      {{2026, 12, 20, 10, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    sim_answer_next("NET_DVR_GetDVRConfig:118", 1, c.fields, sizeof c.fields);
    int64_t time = 7;
    EXPECT_EQ(SDK_GetDeviceTime(loginId_, &time), c.result) << c.fields[0] << "-" << c.fields[1];
    if (c.result != 0) {
      EXPECT_EQ(time, 7);
    }
  }
}

}  // namespace
}  // namespace nvrtest
