/*
 * Holds the recursive stream lock across three stdio calls, keeping each line whole.
 */
#include <cstdio>

#include "core/platform.h"

namespace platform {

void PrintLine(std::string_view line) {
  LockConsole();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  UnlockConsole();
}

}  // namespace platform
