#include "demo.h"

namespace host {

bool DemoLiveView(DemoSession& /*session*/) {
  std::printf("\n== Live view ==\n  (not available yet)\n");
  return true;
}

}  // namespace host
