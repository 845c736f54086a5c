#include "demo.h"

namespace host {

bool DemoRecordSearch(DemoSession& /*session*/) {
  std::printf("\n== Record search ==\n  (not available yet)\n");
  return true;
}

}  // namespace host
