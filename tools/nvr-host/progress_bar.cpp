#include "progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "steps.h"

namespace host {

namespace {
constexpr uint64_t kFull = 100;
constexpr int kWidth = 40;
constexpr auto kPlainLineGap = std::chrono::seconds(1);
}  // namespace

void ProgressBar::Show(uint64_t percent, const char* label) {
  if (terminal_) {
    Redraw(percent, label);
  } else if (PlainLineDue(percent)) {
    DemoPrint("  progress %3llu%%  %s\n", static_cast<unsigned long long>(percent), label);
  }
}

void ProgressBar::Break() {
  if (terminal_ && drawn_) DemoPrint("\n");
  drawn_ = false;
}

void ProgressBar::Redraw(uint64_t percent, const char* label) {
  const int filled = static_cast<int>(std::min(percent, kFull) * kWidth / kFull);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '-');
  DemoPrint("\r  [%s] %3llu%%  %-12s", bar.c_str(), static_cast<unsigned long long>(percent), label);
  drawn_ = true;
}

bool ProgressBar::PlainLineDue(uint64_t percent) {
  const auto now = std::chrono::steady_clock::now();
  const bool reachedEnd = percent >= kFull && lastShown_ < kFull;
  if (percent == lastShown_ || (!reachedEnd && lastShown_ != UINT64_MAX && now - lastLine_ < kPlainLineGap))
    return false;
  lastShown_ = percent;
  lastLine_ = now;
  return true;
}

}  // namespace host
