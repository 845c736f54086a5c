/*
 * Shows a step's progress as a bar redrawn in place or as occasional plain lines, depending on
 * `terminal_`. Show sends a terminal's values straight to Redraw and lets PlainLineDue filter the
 * others. Redraw leaves its line open, so Break must come before other output.
 */
#include "progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "host_platform.h"
#include "steps.h"

namespace host {

namespace {
constexpr uint64_t kFull = 100;
constexpr int kWidth = 40;
constexpr size_t kAroundBar = 25;  // "\r  [" and "] 100%  " and a label of 12, and a column spare
constexpr size_t kNarrowest = 5;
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

namespace {

// The bar narrows to the terminal's width, so that the line never wraps.
int BarWidth() {
  const size_t columns = TerminalColumns(DemoStream());
  if (columns == 0 || columns > static_cast<size_t>(kWidth) + kAroundBar) return kWidth;
  // 60 columns leave a bar of 35. At 30 or fewer the width is 0 and just the empty brackets
  // remain.
  return columns > kAroundBar + kNarrowest ? static_cast<int>(columns - kAroundBar) : 0;
}

}  // namespace

void ProgressBar::Redraw(uint64_t percent, const char* label) {
  const int width = BarWidth();
  // Only the bar is capped at full; the number is printed as given. 50 % of 40 cells fills 20.
  const int filled = static_cast<int>(std::min(percent, kFull) * static_cast<uint64_t>(width) / kFull);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(width - filled), '-');
  // The padded label covers what a longer one, up to 12 characters, left behind.
  DemoPrint("\r  [%s] %3llu%%  %-12s", bar.c_str(), static_cast<unsigned long long>(percent), label);
  drawn_ = true;
}

bool ProgressBar::PlainLineDue(uint64_t percent) {
  const auto now = std::chrono::steady_clock::now();
  // Lets the end through without waiting for the gap. UINT64_MAX means nothing was shown yet, so a
  // first value of 100 isn't caught here but passes by the test for that marker below.
  const bool reachedEnd = percent >= kFull && lastShown_ < kFull;
  if (percent == lastShown_ || (!reachedEnd && lastShown_ != UINT64_MAX && now - lastLine_ < kPlainLineGap))
    return false;
  lastShown_ = percent;
  lastLine_ = now;
  return true;
}

}  // namespace host
