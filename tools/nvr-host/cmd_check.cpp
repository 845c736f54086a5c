// check: qualifies a device in one run: every feature of the plug-in tried once, a table of what
// works, and with --report the same as a Markdown file to attach to a ticket.
#include <chrono>
#include <cstdio>
#include <optional>

#include "check.h"
#include "commands.h"
#include "output_file.h"
#include "progress.h"
#include "steps.h"
#include "times.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

// Runs a planned list of steps against one device and turns their outcomes into records, a table
// and an optional Markdown report. RunCheck settles the channels, sets up the report file, builds
// the plan and runs it in order, while RunStep turns what a step throws into a StepReport so that
// the next step can still run. The reports are then tallied, and the tally decides the exit code.
// One CheckRun is passed to the planners, the step bodies and the report, and carries what they
// share.
CheckOptions g_options;

// Which step of how many runs now: redrawn on a terminal, a plain line at most once a second
// elsewhere.
class StepLine : public PacedLine {
 public:
  using PacedLine::PacedLine;

  void Show(size_t number, size_t total, const PlannedStep& step) {
    // When no line is due, the step goes by without being shown, and Shown is not called for it.
    if (!ShowNow(false)) return;
    Shown();
    if (console_.JsonMode()) {
      console_.Record({{"type", "progress"},
                       {"job", job_},
                       {"step", number},
                       {"steps", total},
                       {"current", step.step},
                       {"channel", step.channel < 0 ? Json(nullptr) : Json(step.channel)}});
      return;
    }
    Draw("  " + job_ + " " + std::to_string(number) + "/" + std::to_string(total) + "  " + step.step +
         (step.channel < 0 ? "" : ", channel " + std::to_string(step.channel)));
  }
  void Finish() { console_.EndOpenLine(); }
};

// A negative channel marks a step that belongs to no channel: blank in the table and the report,
// null in the JSON records.
std::string ChannelText(int64_t channel) { return channel < 0 ? std::string() : std::to_string(channel); }

Json ChannelValue(int64_t channel) { return channel < 0 ? Json(nullptr) : Json(channel); }

// A plain refusal's figure is what its code means; the result names the export and the code.
void Refusal(const CommandFailure& failure, StepReport* report) {
  // The exit code separates a refusal by the device from other command failures, which count as
  // failed.
  report->result = failure.ExitCode() == kExitRefused ? StepResult::kRefused : StepResult::kFailed;
  report->figure = Figure{failure.what()};
  const Json& record = failure.Record();
  // Without both entries exportName stays empty, and StepRecord and ResultText then leave the
  // export and code out.
  if (!record.is_object() || !record.contains("export") || !record.contains("code")) return;
  report->exportName = record["export"].get<std::string>();
  report->code = record["code"].get<int64_t>();
  const std::string meaning = CodeMeaning(report->exportName.c_str(), report->code);
  // Shortened only if the text is exactly the standard sentence: "X refused: 7 (busy)" becomes
  // "busy", as the result column already names X and 7. A text that says more is kept whole.
  if (report->figure.text == report->exportName + " refused: " + std::to_string(report->code) + " (" + meaning + ")")
    report->figure.text = meaning;
}

// One step, whatever it ends with; only Ctrl-C ends the check.
StepReport RunStep(CheckRun& run, const PlannedStep& planned) {
  StepReport report;
  report.step = planned.step;
  report.channel = planned.channel;
  const auto start = Clock::now();
  // The std::exception handler comes last, so it gets only what the three before it did not match.
  try {
    report.figure = planned.body(run, static_cast<int32_t>(planned.channel));
  } catch (const CommandFailure& failure) {
    // Thrown on, this leaves RunCheck as well, before the table, the report and the summary.
    if (failure.ExitCode() == kExitInterrupted) throw;
    Refusal(failure, &report);
  } catch (const StepNotSupported& reason) {
    report.result = StepResult::kNotSupported;
    report.figure = Figure{reason.what()};
  } catch (const StepSkipped& reason) {
    report.result = StepResult::kSkipped;
    report.figure = Figure{reason.what()};
  } catch (const std::exception& failure) {
    report.result = StepResult::kFailed;
    report.figure = Figure{failure.what()};
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // A step that timed itself wins over the clock around its body: with 3.0 in the figure and 3.4
  // measured here, 3.0 is reported. A negative figure means it gave no time, and 3.4 is used.
  report.seconds = report.figure.seconds >= 0 ? report.figure.seconds : seconds;
  return report;
}

Json StepRecord(const StepReport& report) {
  Json record{{"type", "step"},
              {"step", report.step},
              {"channel", ChannelValue(report.channel)},
              {"result", ResultName(report.result)}};
  if (!report.exportName.empty()) {
    record["export"] = report.exportName;
    record["code"] = report.code;
  }
  record["figure"] = report.figure.text;
  record["values"] = report.figure.values;
  record["seconds"] = report.seconds;
  return record;
}

struct Tally {
  // Indexed by the numeric value of StepResult, so each result must lie between 0 and 4; a further
  // one needs a longer array.
  size_t counts[5] = {};
  double seconds = 0;

  size_t Of(StepResult result) const { return counts[static_cast<size_t>(result)]; }
  // Unsupported and skipped steps do not count against the device: 10 ok, 2 refused, 1 skipped and
  // 1 failed make 3 not passed out of 14.
  size_t NotPassed() const { return Of(StepResult::kRefused) + Of(StepResult::kFailed); }
  size_t Steps() const {
    size_t all = 0;
    for (size_t count : counts) all += count;
    return all;
  }
  std::string Text() const {
    std::string text = std::to_string(Steps()) + " steps: " + std::to_string(Of(StepResult::kOk)) + " ok, " +
                       std::to_string(Of(StepResult::kRefused)) + " refused, " +
                       std::to_string(Of(StepResult::kNotSupported)) + " not supported, " +
                       std::to_string(Of(StepResult::kSkipped)) + " skipped";
    // Failures are named only when there are some, unlike the other four counts, which appear even
    // at 0.
    if (Of(StepResult::kFailed) > 0) text += ", " + std::to_string(Of(StepResult::kFailed)) + " failed";
    return text + " (" + OneDecimal(seconds) + " s)";
  }
};

Tally Count(const std::vector<StepReport>& reports) {
  Tally tally;
  for (const StepReport& report : reports) {
    ++tally.counts[static_cast<size_t>(report.result)];
    // Adds the reported times, which may be a step's own figure, so the sum can differ from the
    // time the whole run took.
    tally.seconds += report.seconds;
  }
  return tally;
}

void PrintTable(Console& out, const std::vector<StepReport>& reports) {
  Table table("step", {{"step", "step"},
                       {"channel", "channel", Align::kRight},
                       {"result", "result"},
                       {"figure", "figure"},
                       {"time s", "seconds", Align::kRight}});
  for (const StepReport& report : reports)
    table.Add({Text(report.step), Text(ChannelText(report.channel)), Text(ResultText(report)), Text(report.figure.text),
               Text(OneDecimal(report.seconds))});
  out.Line("");
  table.Print(out);
}

std::vector<int32_t> CheckedChannels(Session& session) {
  if (!g_options.allChannels) return {ChannelArgument(session, g_options.channel)};
  std::vector<int32_t> channels;
  for (const ChannelRow& row : ChannelRows(session.device)) channels.push_back(static_cast<int32_t>(row.index));
  // An empty channel list is a usage failure, so the steps are planned for at least one channel.
  if (channels.empty()) Fail(kExitUsage, "the device has no channels");
  return channels;
}

std::vector<PlannedStep> Plan(CheckRun& run) {
  // The order of these calls is the order in which the steps run. The whole list is built before
  // the first step, because the progress line shows the total.
  std::vector<PlannedStep> plan;
  PlanDeviceSteps(run, &plan);
  PlanMediaSteps(run, &plan);
  PlanEventSteps(run, &plan);
  PlanWriteSteps(run, &plan);
  return plan;
}

// A Markdown table cell: one line, its bars escaped.
std::string Cell(const std::string& text) {
  std::string cell;
  // A bar would close the cell and a line break would end the row, so "a|b" becomes "a\|b" and a
  // CR LF pair becomes two spaces.
  for (char c : text) {
    if (c == '|')
      cell += "\\|";
    else if (c == '\n' || c == '\r')
      cell += ' ';
    else
      cell += c;
  }
  return cell;
}

// The width is deduced from the array, so the size handed to DeviceText cannot disagree with the
// field. A pointer does not match this template.
template <size_t Width>
std::string Field(const char (&field)[Width]) {
  return DeviceText(field, Width);
}

std::string Markdown(const CheckRun& run, const std::vector<StepReport>& reports, const Tally& tally) {
  const Session& session = run.session;
  const DeviceInfoExRecord& info = run.deviceInfo;
  // The record's fields are used only when haveDeviceInfo is set. Otherwise model and firmware
  // read "(not read)" and the class is left out, while serial number and address come from the
  // session in either case.
  const std::string model = run.haveDeviceInfo ? Field(info.deviceTypeName) : "(not read)";
  // The blank first row is there because a Markdown table needs a header row above its dashes.
  std::string text = "# Device check: " + Cell(model) + "\n\n| | |\n|---|---|\n";
  text += "| Device | " + Cell(model) + (run.haveDeviceInfo ? " (" + Cell(Field(info.deviceClass)) + ")" : "") + " |\n";
  text += "| Serial number | " + Cell(Field(session.device.serialNumber)) + " |\n";
  text += "| Firmware | " + Cell(run.haveDeviceInfo ? Field(info.softwareVersion) : "(not read)") + " |\n";
  text += "| Address | " + Cell(session.connection.address + ":" + std::to_string(session.connection.port)) + " |\n";
  text += std::string("| Plug-in | nvr-adapter ") + NVR_ADAPTER_VERSION + " |\n";
  text += "| Date | " + TimeText(Now()) + " |\n";
  text += "| Result | " + Cell(tally.Text()) + " |\n\n";
  text += "| Step | Channel | Result | Figure | Time (s) |\n|---|---:|---|---|---:|\n";
  for (const StepReport& report : reports)
    text += "| " + Cell(report.step) + " | " + ChannelText(report.channel) + " | " + Cell(ResultText(report)) + " | " +
            Cell(report.figure.text) + " | " + OneDecimal(report.seconds) + " |\n";
  return text;
}

void WriteReport(OutputFile& file, const std::string& text) {
  // Finish is reached only after a complete write, so a short one does not put a cut-off report
  // under the final name.
  if (std::fwrite(text.data(), 1, text.size(), file.Stream()) != text.size())
    Fail(kExitFailure, "cannot write " + file.PartPath());
  file.Finish();
}

}  // namespace

const char* ResultName(StepResult result) {
  // Without a default label a compiler can warn when a new result is missing here; the "?" is left
  // for values outside the enum.
  switch (result) {
    case StepResult::kOk:
      return "ok";
    case StepResult::kRefused:
      return "refused";
    case StepResult::kNotSupported:
      return "not supported";
    case StepResult::kSkipped:
      return "skipped";
    case StepResult::kFailed:
      return "failed";
  }
  return "?";
}

std::string ResultText(const StepReport& report) {
  // Gives, for example, "refused: X 7". A refusal that came without an export reads plain
  // "refused".
  if (report.result == StepResult::kRefused && !report.exportName.empty())
    return "refused: " + report.exportName + " " + std::to_string(report.code);
  return ResultName(report.result);
}

std::string OneDecimal(double value) {
  char text[32];
  // Rounds to one digit, so 2.36 gives "2.4"; the size argument makes an overlong number come out
  // cut rather than overrun the buffer.
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

void RunCheck(Session& session, const CheckOptions& options) {
  CheckRun run{session, options, CheckedChannels(session)};
  std::optional<OutputFile> report;
  // Constructed ahead of the steps, so whatever its constructor throws ends the command before any
  // of them has run.
  if (!options.report.path.empty()) report.emplace(options.report);
  // The state is read before the plan is even built, so it shows the device as it was before the
  // steps that write to it.
  if (options.write) {
    run.stateBefore = ReadDeviceState(run);
    session.out.Record({{"type", "deviceState"}, {"when", "before"}, {"state", run.stateBefore}});
  }
  const std::vector<PlannedStep> plan = Plan(run);
  std::vector<StepReport> reports;
  StepLine line(session.out, "check");
  for (const PlannedStep& step : plan) {
    // The reports are those of finished steps, so with 4 done out of 20 this shows 5/20.
    line.Show(reports.size() + 1, plan.size(), step);
    reports.push_back(RunStep(run, step));
    session.out.Record(StepRecord(reports.back()));
  }
  // Closes the open progress line before the table is printed below it.
  line.Finish();
  const Tally tally = Count(reports);
  if (!session.out.JsonMode()) PrintTable(session.out, reports);
  if (report) WriteReport(*report, Markdown(run, reports, tally));
  // One exit code stands for refused and failed steps alike; the summary record carries it too,
  // since it is written before the throw below.
  const int exitCode = tally.NotPassed() > 0 ? kExitRefused : kExitOk;
  session.out.Say("", {{"type", "summary"},
                       {"steps", tally.Steps()},
                       {"ok", tally.Of(StepResult::kOk)},
                       {"refused", tally.Of(StepResult::kRefused)},
                       {"notSupported", tally.Of(StepResult::kNotSupported)},
                       {"skipped", tally.Of(StepResult::kSkipped)},
                       {"failed", tally.Of(StepResult::kFailed)},
                       {"seconds", tally.seconds},
                       {"report", report ? Json(report->Path()) : Json(nullptr)},
                       {"exitCode", exitCode}});
  session.out.Line(tally.Text() + (report ? "; report written to " + report->Path() : ""));
  // Thrown last, so a run with refusals still delivers its table, report and summary.
  if (exitCode != kExitOk)
    throw CommandFailure(kExitRefused, std::to_string(tally.NotPassed()) + " of " + std::to_string(tally.Steps()) +
                                           " steps did not pass");
}

namespace {

void AddOptions(CLI::App& app) {
  CLI::Option* channel =
      app.add_option("--channel", g_options.channel, "Host channel index (from 0) to check")->capture_default_str();
  // The exclusion looks at what was given on the command line, so the default value of --channel
  // does not clash with this flag.
  app.add_flag("--all-channels", g_options.allChannels, "Check every channel of the device")->excludes(channel);
  app.add_flag("--write", g_options.write,
               "Also rename a channel, set a preset, switch an alarm output and set the clock, each undone at once");
  app.add_option("--seconds", g_options.seconds, "How long live view, playback and the alarm subscription run")
      ->check(SecondsBetween(0.1, 3600))
      ->capture_default_str();
  AddOutputOptions(app, &g_options.report, "Markdown report to write", "--report");
}

const RegisterCommand kCheck{{"check", "Qualify a device: every feature once, a table of what works",
                              "nvr-host check --channel 0 --seconds 3 --report check.md", &AddOptions,
                              [](Session& session) { RunCheck(session, g_options); }}};

}  // namespace

}  // namespace host
