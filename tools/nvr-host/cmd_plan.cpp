// plan: a channel's weekly record plan, replaced first with --set or --clear.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <vector>

#include "commands.h"

namespace host {

namespace {

// Shows a channel's weekly record plan and can replace it first. The plan is built while the
// command line is parsed: the callback in AddPlanOptions turns the --set values into
// g_options.newPlan, so malformed input is refused before RunPlan gets a session. A null newPlan
// means the command just reads, and both PlanConfirmation and RunPlan depend on that. After a
// replacement PrintPlan reads the plan back from the device, so the table shows what the device
// reports and not what was sent.
const char* const kDays[NVR_PLAN_DAYS] = {"day 0", "day 1", "day 2", "day 3", "day 4", "day 5", "day 6"};

// What SDK_SetRecordPlan takes for each kind of recording: a bit mask, not the type number it reads.
const std::map<std::string, int64_t> kRecordingMasks{
    {"scheduled", 0x100}, {"motion", 0x1}, {"alarm", 0x10}, {"motion-or-alarm", 0x11}};

constexpr int kMinutesPerHour = 60;
constexpr int kMinutesPerDay = 24 * kMinutesPerHour;
// Used both as the number of values --set expects and as the step by which BuildPlan walks the
// flat list, so the two stay in line.
constexpr int kValuesPerSegment = 3;  // DAYS FROM-TO RECORDING

struct Options {
  int64_t channel = 0;
  std::vector<std::string> segments;  // DAYS FROM-TO RECORDING, three values a segment
  int64_t preRecord = 0;
  bool redundant = false;
  int64_t stream = 0;
  CLI::Option* set = nullptr;
  CLI::Option* clear = nullptr;
  // Null unless --set or --clear was given; the parse callback fills it.
  std::unique_ptr<RecordPlanRecord> newPlan;  // built from the options once they are read
} g_options;

// These are the type numbers a plan is read with, which differ from the masks above: alarm is 2
// here but 0x10 when written. A number outside 0 to 3 shows as a question mark.
const char* RecordTypeText(int64_t type) {
  switch (type) {
    case 0: return "scheduled";
    case 1: return "motion";
    case 2: return "alarm";
    case 3: return "motion or alarm";
    default: return "?";
  }
}

// Pads to two digits, so 8 and 5 give 08:05. The values may come straight from the device;
// snprintf cuts an oversized one to fit the buffer.
std::string Clock(int64_t hour, int64_t minute) {
  char text[16];
  std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(hour), static_cast<long long>(minute));
  return text;
}

// A slot counts as free when it starts and stops at the same time, which holds for a zeroed one.
// ParseSpan refuses spans of no length, so a segment built from --set cannot be mistaken for a
// free slot.
bool Empty(const RecordPlanSegment& segment) {
  return segment.startHour == segment.stopHour && segment.startMinute == segment.stopMinute;
}

// "0-6", "1,3,5", "2-4,6": the days a segment is on.
std::vector<int> ParseDays(const std::string& text) {
  // The indexing below leans on this pattern: days are single digits, and a dash is followed by
  // another digit.
  static const std::regex kDayList("[0-6](-[0-6])?(,[0-6](-[0-6])?)*");
  if (!std::regex_match(text, kDayList))
    throw CLI::ValidationError("days \"" + text + "\": give days 0 to 6 as a list or ranges (0-6, 1,3,5, 1-5)");
  std::vector<int> days;
  // Each step lands on a digit. For 2-4,6 it reads 2 at position 0, sees the dash, takes 4 as the
  // end and moves on to position 4 for the 6, giving 2, 3, 4, 6. A repeated day is kept twice and
  // later refused by WriteDay as an overlap.
  for (size_t at = 0; at < text.size(); at += 2) {
    const int first = text[at] - '0';
    int last = first;
    if (at + 1 < text.size() && text[at + 1] == '-') {
      last = text[at + 2] - '0';
      at += 2;
    }
    if (last < first) throw CLI::ValidationError("days \"" + text + "\": a range runs upwards (1-5)");
    for (int day = first; day <= last; ++day) days.push_back(day);
  }
  return days;
}

struct Span {
  int from;  // minutes since midnight
  int to;    // up to kMinutesPerDay
};

// "08:00-17:30", "00:00-24:00".
Span ParseSpan(const std::string& text) {
  // Lets hour 24 through with any minute; the range test below narrows that to 24:00.
  static const std::regex kSpan("([01][0-9]|2[0-4]):([0-5][0-9])-([01][0-9]|2[0-4]):([0-5][0-9])");
  std::smatch match;
  if (!std::regex_match(text, match, kSpan))
    throw CLI::ValidationError("time \"" + text + "\": give HH:MM-HH:MM (08:00-17:30, 00:00-24:00)");
  const Span span{std::stoi(match[1]) * kMinutesPerHour + std::stoi(match[2]),
                  std::stoi(match[3]) * kMinutesPerHour + std::stoi(match[4])};
  // 24:30 is 1470 minutes and is refused, while 24:00 is exactly 1440 and passes as an end. A span
  // across midnight such as 22:00-06:00 is refused too (1320 is not before 360) and has to be
  // given as two segments.
  if (span.to > kMinutesPerDay || span.from >= span.to)
    throw CLI::ValidationError("time \"" + text + "\": a segment ends after it starts, at 24:00 at the latest");
  return span;
}

int64_t ParseRecording(const std::string& text) {
  const auto mask = kRecordingMasks.find(text);
  if (mask == kRecordingMasks.end())
    throw CLI::ValidationError("recording \"" + text + "\": give scheduled, motion, alarm or motion-or-alarm");
  return mask->second;
}

struct DaySegment {
  Span span;
  int64_t recording;
};

// Splits minutes since midnight back into hours and minutes: 1050 becomes 17:30, and an end of
// 1440 is stored as hour 24, minute 0.
void Write(const DaySegment& segment, RecordPlanSegment* out) {
  out->recordType = segment.recording;
  out->startHour = segment.span.from / kMinutesPerHour;
  out->startMinute = segment.span.from % kMinutesPerHour;
  out->stopHour = segment.span.to / kMinutesPerHour;
  out->stopMinute = segment.span.to % kMinutesPerHour;
}

// Each day's segments in order of time; more than a day holds, or two that overlap, are refused.
void WriteDay(int day, std::vector<DaySegment> segments, RecordPlanRecord* plan) {
  // Once sorted by start, comparing each segment with the one before it is enough to find an
  // overlap.
  std::sort(segments.begin(), segments.end(),
            [](const DaySegment& a, const DaySegment& b) { return a.span.from < b.span.from; });
  // Must come before the loop, which writes into a fixed array of NVR_PLAN_SEGMENTS slots.
  if (segments.size() > NVR_PLAN_SEGMENTS)
    throw CLI::ValidationError(std::string(kDays[day]) + " has more than " + std::to_string(NVR_PLAN_SEGMENTS) +
                               " segments");
  for (size_t k = 0; k < segments.size(); ++k) {
    // Segments that touch are fine: 08:00-12:00 followed by 12:00-18:00 compares 720 with 720 and
    // passes.
    if (k > 0 && segments[k].span.from < segments[k - 1].span.to)
      throw CLI::ValidationError(std::string(kDays[day]) + " has segments that overlap");
    Write(segments[k], &plan->segments[day][k]);
  }
}

// Turns the flat list of --set values into a whole week. With --clear the list is empty, so the
// loop adds nothing and the plan keeps just empty segments.
std::unique_ptr<RecordPlanRecord> BuildPlan() {
  if (g_options.segments.size() % kValuesPerSegment != 0)
    throw CLI::ValidationError("--set takes three values: DAYS FROM-TO RECORDING (0-6 08:00-18:00 motion)");
  std::vector<DaySegment> days[NVR_PLAN_DAYS];
  for (size_t at = 0; at < g_options.segments.size(); at += kValuesPerSegment) {
    const Span span = ParseSpan(g_options.segments[at + 1]);
    const int64_t recording = ParseRecording(g_options.segments[at + 2]);
    // Copies the segment to each day named. With 0-6 00:00-08:00 motion and 1-5 08:00-18:00
    // scheduled, days 1 to 5 get two segments and days 0 and 6 get one, 12 in all.
    for (const int day : ParseDays(g_options.segments[at])) days[day].push_back({span, recording});
  }
  // make_unique value-initialises the record, so slots that WriteDay leaves alone stay zero and
  // count as empty.
  auto plan = std::make_unique<RecordPlanRecord>();
  for (int day = 0; day < NVR_PLAN_DAYS; ++day) WriteDay(day, std::move(days[day]), plan.get());
  plan->recordTime = g_options.preRecord;
  plan->redundant = g_options.redundant ? 1 : 0;
  plan->streamType = g_options.stream;
  return plan;
}

size_t SegmentCount(const RecordPlanRecord& plan) {
  size_t count = 0;
  for (const auto& day : plan.segments)
    count += static_cast<size_t>(std::count_if(day, day + NVR_PLAN_SEGMENTS,
                                               [](const RecordPlanSegment& segment) { return !Empty(segment); }));
  return count;
}

// Sends the prepared record as a whole, so days without a segment are cleared on the device as
// well. Call it only when newPlan is set, since it is dereferenced here.
void SetPlan(Session& session, int32_t channel) {
  const auto write = Need(session.api.SetRecordPlan, "SDK_SetRecordPlan");
  Check("SDK_SetRecordPlan", write(session.loginId, channel, g_options.newPlan.get()));
  const size_t segments = SegmentCount(*g_options.newPlan);
  session.out.Say("record plan of channel " + std::to_string(channel) + " replaced: " + std::to_string(segments) +
                      " segments a week, pre-recording " + std::to_string(g_options.preRecord) + " s",
                  {{"type", "planSet"},
                   {"channel", channel},
                   {"segments", segments},
                   {"preRecord", g_options.preRecord},
                   {"redundant", g_options.redundant},
                   {"streamType", g_options.stream}});
}

void PrintPlan(Session& session, int32_t channel) {
  const auto read = Need(session.api.GetRecordPlan, "SDK_GetRecordPlan");
  auto plan = std::make_unique<RecordPlanRecord>();
  Check("SDK_GetRecordPlan", read(session.loginId, channel, plan.get()));
  Table table("segment", {{"day", "day"},
                          {"segment", "segment", Align::kRight},
                          {"from", "from"},
                          {"to", "to"},
                          {"recording", "recordType"}});
  for (int day = 0; day < NVR_PLAN_DAYS; ++day)
    for (int k = 0; k < NVR_PLAN_SEGMENTS; ++k) {
      const RecordPlanSegment& segment = plan->segments[day][k];
      // Free slots are skipped but the slot number is kept, so the segment column can have gaps if
      // the device stores them that way.
      if (Empty(segment)) continue;
      table.Add({{kDays[day], day},
                 Number(k),
                 Text(Clock(segment.startHour, segment.startMinute)),
                 Text(Clock(segment.stopHour, segment.stopMinute)),
                 Text(RecordTypeText(segment.recordType))});
    }
  session.out.Say("record plan of channel " + std::to_string(channel) + " (post-recording " +
                      std::to_string(plan->recordTime) + " s, redundant " + std::to_string(plan->redundant) +
                      ", stream " + std::to_string(plan->streamType) + ")",
                  {{"type", "plan"},
                   {"channel", channel},
                   {"recordTime", plan->recordTime},
                   {"redundant", plan->redundant},
                   {"streamType", plan->streamType}});
  table.Print(session.out);
}

void RunPlan(Session& session) {
  const int32_t channel = ChannelArgument(session, g_options.channel);
  // The replacement comes first so that the plan printed next is the new one; a refused write is
  // checked in SetPlan.
  if (g_options.newPlan) SetPlan(session, channel);
  PrintPlan(session, channel);
}

void AddPlanOptions(CLI::App& app) {
  app.add_option("--channel", g_options.channel, "Host channel index (from 0)")->required();
  // Several --set options add up: TakeAll appends their values to one vector, three per option, in
  // the order given.
  g_options.set = app.add_option("--set", g_options.segments,
                                 "Replace the plan first with these segments, one --set each: the days (0 to 6, "
                                 "as 0-6 or 1,3,5), the time (HH:MM-HH:MM, up to 24:00) and the recording "
                                 "(scheduled, motion, alarm, motion-or-alarm); up to 6 a day, none overlapping")
                      ->expected(kValuesPerSegment)
                      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                      ->type_name("DAYS FROM-TO RECORDING");
  g_options.clear = app.add_flag("--clear", "Replace the plan first with one that records nothing")->excludes(g_options.set);
  CLI::Option* preRecord =
      app.add_option("--pre-record", g_options.preRecord, "Seconds recorded before each event (with --set or --clear)")
          ->check(CLI::Range(int64_t{0}, int64_t{3600}));
  CLI::Option* redundant =
      app.add_flag("--redundant", g_options.redundant, "Record on the redundant disk too (with --set or --clear)");
  CLI::Option* stream =
      app.add_option("--stream", g_options.stream, "Stream recorded: 0 main, 1 sub (with --set or --clear)")
          ->check(CLI::Range(int64_t{0}, int64_t{1}));
  // Runs once the options are parsed, when the counts and values are final. The option pointers
  // are captured by value because the local variables are gone by then.
  app.callback([preRecord, redundant, stream] {
    const bool replacing = g_options.set->count() > 0 || g_options.clear->count() > 0;
    // Without a new plan these three settings would have nowhere to go, so they are refused
    // instead of being silently ignored.
    if (!replacing && (preRecord->count() > 0 || redundant->count() > 0 || stream->count() > 0))
      throw CLI::ValidationError("--pre-record, --redundant and --stream go with --set or --clear");
    if (replacing) g_options.newPlan = BuildPlan();
  });
}

// Returns an empty text when the plan is just read, as there is then nothing to confirm.
std::string PlanConfirmation() {
  if (!g_options.newPlan) return std::string();
  return "Replace the record plan of channel " + std::to_string(g_options.channel);
}

const RegisterCommand kPlan{{"plan", "The weekly record plan of a channel, replaced first with --set or --clear",
                             "nvr-host plan --channel 0 --set 0-6 00:00-08:00 motion --set 1-5 08:00-18:00 scheduled "
                             "--pre-record 5",
                             &AddPlanOptions, &RunPlan, &PlanConfirmation}};

}  // namespace

}  // namespace host
