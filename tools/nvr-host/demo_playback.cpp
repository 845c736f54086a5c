#include "demo.h"

namespace host {

bool DemoPlayback(DemoSession& /*session*/) {
  std::printf("\n== Playback ==\n  (not available yet)\n");
  return true;
}

}  // namespace host
