/*
 * Paces and words the status lines of long jobs, as text or as JSON records. An Update takes in
 * the newest values and asks ShowNow whether a line is due; Show then calls Shown, which restarts
 * the pace, and writes a record or passes text on to Draw. Values that arrive between two lines
 * stay pending, and Finish shows them before it closes the open line. FollowToEnd drives a
 * Progress from a polled state until the job ends, fails, stalls or is interrupted.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "session.h"
#include "times.h"

namespace host {

namespace {

constexpr auto kRedrawPeriod = std::chrono::milliseconds(100);
constexpr auto kPlainPeriod = std::chrono::milliseconds(1000);
constexpr size_t kBarWidth = 30;
constexpr size_t kNarrowestBar = 5;
// Serves both as the width when the console reports none and as the cap on a wide terminal.
constexpr size_t kLineWidth = 79;
constexpr uint64_t kEnd = 100;
constexpr auto kStallLimit = std::chrono::seconds(30);
constexpr double kKibibyte = 1024;
constexpr double kMebibyte = kKibibyte * 1024;
constexpr double kGibibyte = kMebibyte * 1024;

// The format must take exactly one double. Text beyond 31 characters is cut, since snprintf keeps
// within the buffer.
std::string Fixed(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Rounds halves away from zero: 2.25 becomes 22.5, then 23, then 2.3.
double Tenths(double value) { return std::round(value * 10) / 10; }

// The room of a redrawn line: one column short of the terminal's width, so that it never wraps.
size_t LineRoom(const Console& console) {
  const size_t columns = console.Columns();
  // Zero is tested first because 0 - 1 would wrap to a huge unsigned value. 60 columns give 59,
  // 120 give 79.
  return columns == 0 ? kLineWidth : std::min(columns - 1, kLineWidth);
}

// A redrawn line covers a longer one drawn before it, and is cut to the room.
std::string OverPrevious(std::string line, size_t room) {
  line.resize(room, ' ');
  return line;
}

std::string Bar(double percent, size_t width) {
  // Rounds down, so the last cell fills only at 100: 99.9 of width 30 gives 29. The percent must
  // lie within 0 to 100, or `width - filled` would wrap.
  const auto filled = static_cast<size_t>(percent * static_cast<double>(width) / 100);
  return "[" + std::string(filled, '#') + std::string(width - filled, '-') + "] ";
}

}  // namespace

std::string ByteText(double bytes) {
  // The largest unit is tried first, so each test needs only a lower bound: 1572864 passes the MiB
  // test and prints as "1.5 MiB".
  if (bytes >= kGibibyte) return Fixed("%.2f GiB", bytes / kGibibyte);
  if (bytes >= kMebibyte) return Fixed("%.1f MiB", bytes / kMebibyte);
  if (bytes >= kKibibyte) return Fixed("%.0f KiB", bytes / kKibibyte);
  return Fixed("%.0f B", bytes);
}

PacedLine::PacedLine(Console& console, std::string job)
    : console_(console), job_(std::move(job)), start_(Clock::now()), lastShown_(start_) {}

double PacedLine::Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

// A final call ignores the pace and returns `pending_`, so Finish doesn't repeat a state already
// on show; as the flag starts true, a job finished without an Update still gets a line. Any other
// call marks the state pending before it decides, and a caller told true must call Shown to clear
// that.
bool PacedLine::ShowNow(bool final) {
  if (final) return pending_;
  // JSON records keep the slow pace even on a terminal.
  const bool redraw = console_.Terminal() && !console_.JsonMode();
  pending_ = true;
  // `lastShown_` starts at the construction time, so without the `shown_` test the first line
  // would wait a whole period.
  return !shown_ || Clock::now() - lastShown_ >= (redraw ? kRedrawPeriod : kPlainPeriod);
}

void PacedLine::Shown() {
  shown_ = true;
  pending_ = false;
  lastShown_ = Clock::now();
}

void PacedLine::Draw(const std::string& line) {
  if (console_.Terminal()) {
    // The carriage return goes back to the line's start without ending it. The line is marked open
    // so that EndOpenLine can close it later.
    console_.Write("\r" + OverPrevious(line, LineRoom(console_)));
    console_.MarkOpenLine();
  } else {
    console_.Line(line);
  }
}

void PacedLine::DrawPercent(double percent, const std::string& figures) {
  const std::string shown = Fixed("%3.0f%%", percent);
  if (!console_.Terminal()) {
    Draw("  " + job_ + " " + shown + "  " + figures);
    return;
  }
  // The bar goes when too little room is left.
  const size_t used = 2 + shown.size() + 1 + figures.size() + 3;
  const size_t room = LineRoom(console_);
  // Compared before subtracting, as these are unsigned sizes.
  const size_t bar = room > used ? std::min(room - used, kBarWidth) : 0;
  Draw("  " + shown + " " + (bar >= kNarrowestBar ? Bar(percent, bar) : std::string()) + figures);
}

void Progress::Update(double percent, uint64_t bytes) {
  // The clamp keeps Bar's fill within its width and the time left from going negative.
  percent_ = std::clamp(percent, 0.0, 100.0);
  bytes_ = bytes;
  if (ShowNow(false)) Show();
}

void Progress::Finish() {
  if (ShowNow(true)) Show();
  console_.EndOpenLine();
}

// The average since construction, not the speed of the moment, so a pause lowers it only
// gradually.
double Progress::Rate() const {
  const double seconds = Seconds();
  return seconds > 0 ? static_cast<double>(bytes_) / seconds : 0;
}

// Assumes that the rest goes at the average pace so far: 25 % after 10 seconds gives 10 * 75 / 25
// = 30 seconds. -1 stands for unknown, since 0 % would divide by zero; Figures shows it as dashes
// and the JSON record as null.
double Progress::SecondsLeft() const {
  if (percent_ <= 0) return -1;
  return Seconds() * (100 - percent_) / percent_;
}

std::string Progress::Figures() const {
  const double left = SecondsLeft();
  return ByteText(static_cast<double>(bytes_)) + "  " + ByteText(Rate()) + "/s  " +
         (left < 0 ? std::string("--:--") : DurationText(left)) + " left";
}

void Progress::Show() {
  Shown();
  if (console_.JsonMode()) {
    const double left = SecondsLeft();
    // The cast drops the fraction while the text line rounds it, so 99.6 is 99 here and 100% on
    // the terminal.
    console_.Record({{"type", "progress"},
                     {"job", job_},
                     {"percent", static_cast<int>(percent_)},
                     {"bytes", bytes_},
                     {"bytesPerSecond", static_cast<uint64_t>(Rate())},
                     {"secondsLeft", left < 0 ? Json(nullptr) : Json(Tenths(left))}});
    return;
  }
  DrawPercent(percent_, Figures());
}

TimedProgress::TimedProgress(Console& console, std::string job, double totalSeconds)
    : PacedLine(console, std::move(job)), total_(totalSeconds) {}

bool TimedProgress::Update() {
  // Capped at the total, so that the percent stops at 100 and the time left at 0. A total of zero
  // is over at the first call.
  elapsed_ = std::min(Seconds(), total_);
  const bool over = elapsed_ >= total_;
  if (ShowNow(false)) Show();
  return over;
}

void TimedProgress::Finish() {
  if (ShowNow(true)) Show();
  console_.EndOpenLine();
}

void TimedProgress::Show() {
  Shown();
  // A job of no length counts as complete, which also avoids dividing by zero.
  const double percent = total_ > 0 ? elapsed_ * 100 / total_ : 100;
  if (console_.JsonMode()) {
    // Carries the same keys as the record of Progress, with zeros for the bytes, and adds the two
    // times.
    console_.Record({{"type", "progress"},
                     {"job", job_},
                     {"percent", static_cast<int>(percent)},
                     {"bytes", 0},
                     {"bytesPerSecond", 0},
                     {"secondsLeft", Tenths(total_ - elapsed_)},
                     {"seconds", Tenths(elapsed_)},
                     {"totalSeconds", Tenths(total_)}});
    return;
  }
  DrawPercent(percent, Fixed("%.1f s", elapsed_) + " of " + Fixed("%.1f s", total_));
}

void Meter::Update(uint64_t blocks, uint64_t bytes) {
  blocks_ = blocks;
  bytes_ = bytes;
  if (ShowNow(false)) Show();
}

void Meter::Finish() {
  if (ShowNow(true)) Show();
  console_.EndOpenLine();
}

void Meter::Show() {
  Shown();
  const double seconds = Seconds();
  // The record gives bits per second, the text line bytes per second: 125000 bytes in one second
  // are 1000000 here.
  const double bitRate = seconds > 0 ? static_cast<double>(bytes_) * 8 / seconds : 0;
  if (console_.JsonMode()) {
    console_.Record({{"type", "progress"},
                     {"job", job_},
                     {"seconds", Tenths(seconds)},
                     {"blocks", blocks_},
                     {"bytes", bytes_},
                     {"bitsPerSecond", static_cast<uint64_t>(bitRate)}});
    return;
  }
  const double byteRate = seconds > 0 ? static_cast<double>(bytes_) / seconds : 0;
  Draw("  " + job_ + " " + Fixed("%5.1f s", seconds) + "  " + std::to_string(blocks_) + " blocks  " +
       ByteText(static_cast<double>(bytes_)) + "  " + ByteText(byteRate) + "/s");
}

void FollowToEnd(Console& console, const std::string& job, const std::function<JobState()>& state,
                 bool (*stopAsked)()) {
  Progress progress(console, job);
  // Starting from zeros means that a job which reports nothing but zeros counts as not moving from
  // the outset, so the stall limit covers its start too.
  JobState last{0, 0};
  auto lastMove = std::chrono::steady_clock::now();
  for (;;) {
    const JobState now = state();
    progress.Update(static_cast<double>(now.percent), now.bytes);
    // Tested before `failed`, so a job at 100 counts as done whatever that flag says. The Update
    // above has already stored this last state for the Finish after the loop.
    if (now.percent >= kEnd) break;
    if (now.failed) {
      // Fail throws, so the last state is shown and the line closed first.
      progress.Finish();
      Fail(kExitRefused, "the device reports that the " + job + " failed");
    }
    // Any difference counts as movement, a step backwards included, and restarts the stall clock.
    if (now.percent != last.percent || now.bytes != last.bytes) {
      last = now;
      lastMove = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - lastMove > kStallLimit) {
      progress.Finish();
      Fail(kExitRefused, "the " + job + " stopped moving before the end");
    }
    if (!Rest(std::chrono::milliseconds(50))) {
      progress.Finish();
      if (stopAsked == nullptr || stopAsked()) EndInterrupted();
    }
  }
  progress.Finish();
}

}  // namespace host
