/*
 * Switches the plug-in's trace on through environment variables, and prints a finished trace file
 * as a table with summaries. ReadTrace loads the whole file into a TraceFile, sorted by sequence
 * number; RunTraceReport then hands it to one print function after another, each making its own
 * pass over the same records. Fields are read with defaults, so a record that lacks one still gets
 * its row or count. Totals are gathered in ordered maps, which also fixes the order of the rows.
 */
#include "trace_report.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console.h"
#include "host_platform.h"

namespace host {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPathVariable = "NVR_ADAPTER_TRACE";
constexpr const char* kLevelVariable = "NVR_ADAPTER_TRACE_LEVEL";

// With the error code overload a path that can't be examined counts as absent and nothing is
// thrown.
bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::u8path(path), error);
}

// ---- reading ------------------------------------------------------------------------------------

struct TraceFile {
  std::vector<Json> records;  // in sequence order
  size_t unreadable = 0;      // lines that are not JSON objects
};

// Fails only when the file can't be opened. A bad line, such as one cut off in the middle of a
// write, is counted and skipped, and the rest is still shown.
bool ReadTrace(const std::string& path, TraceFile* trace) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    // The file is opened in binary mode, so a CRLF line end leaves its carriage return here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // With exceptions off, broken text gives a discarded value. That is no object either, so the
    // test below catches it together with valid JSON of another kind.
    Json record = Json::parse(line, nullptr, false);
    if (!record.is_object()) {
      ++trace->unreadable;
      continue;
    }
    trace->records.push_back(std::move(record));
  }
  // Stable, so records with equal numbers keep their order in the file; those without a number
  // count as 0 and come first.
  std::stable_sort(trace->records.begin(), trace->records.end(),
                   [](const Json& a, const Json& b) { return a.value("seq", 0ull) < b.value("seq", 0ull); });
  return true;
}

std::string Type(const Json& record) { return record.value("type", std::string()); }
std::string Name(const Json& record) { return record.value("name", std::string()); }
bool IsCall(const Json& record) { return Type(record) == "export" || Type(record) == "vendor"; }

// ---- one line per record --------------------------------------------------------------------------

std::string ValueText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "null";
  if (value.is_object()) {
    std::string text = "{";
    for (auto member = value.begin(); member != value.end(); ++member) {
      if (text.size() > 1) text += ", ";
      text += member.key() + "=" + ValueText(member.value());
    }
    return text + "}";
  }
  if (value.is_array()) {
    std::string text = "[";
    for (const Json& item : value) text += (text.size() > 1 ? ", " : "") + ValueText(item);
    return text + "]";
  }
  return value.dump();
}

// Joins the members of an object as key=value without outer braces, leaving out the skipped keys.
// An empty object gives an empty text.
std::string MembersText(const Json& object, const std::set<std::string>& skipped) {
  std::string text;
  for (auto member = object.begin(); member != object.end(); ++member) {
    if (skipped.count(member.key()) != 0) continue;
    if (!text.empty()) text += ", ";
    text += member.key() + "=" + ValueText(member.value());
  }
  return text;
}

// Left out of the arguments of records that are not calls: the other columns show them, except for
// seq, which shows as the order of the rows.
const std::set<std::string> kCommonFields = {"seq", "time", "thread", "type", "name"};

// Time of day as recorded, in UTC.
std::string TimeOfDay(const Json& record) {
  const std::string time = record.value("time", std::string());
  // Eleven characters are the date and the T: 2024-05-01T08:00:00Z leaves 08:00:00Z. A shorter
  // text is shown whole.
  return time.size() > 11 ? time.substr(11) : time;
}

// Vendor calls are indented by two spaces to set them off from exports. Other records show their
// type in brackets, with the name if there is one, as in [dropped].
std::string CallColumn(const Json& record) {
  if (Type(record) == "export") return Name(record);
  if (Type(record) == "vendor") return "  " + Name(record);
  const std::string name = Name(record);
  return "[" + Type(record) + (name.empty() ? "" : " " + name) + "]";
}

// A record without a result leaves the cell empty. With result -1 and error 7 the text is "-1
// (error 7)".
std::string ResultColumn(const Json& record) {
  if (!record.contains("result")) return "";
  std::string text = ValueText(record.at("result"));
  if (record.contains("error")) text += " (error " + ValueText(record.at("error")) + ")";
  return text;
}

void PrintRecords(Console& console, const TraceFile& trace) {
  Table table("trace_record", {{"Time (UTC)", "time"},
                               {"Thread", "thread", Align::kRight},
                               {"Call", "call"},
                               {"Arguments", "arguments"},
                               {"Result", "result", Align::kRight},
                               {"µs", "duration_us", Align::kRight}});
  for (const Json& record : trace.records) {
    // Calls keep their arguments in a member of their own; other records have their data directly
    // in the record.
    const std::string arguments = IsCall(record) ? MembersText(record.value("args", Json::object()), {})
                                                 : MembersText(record, kCommonFields);
    // A missing duration becomes null and then an empty cell, so it can't be mistaken for a call
    // of 0 µs.
    const Json duration = record.value("duration_us", Json());
    table.Add({Text(TimeOfDay(record)), Unsigned(record.value("thread", 0ull)), Text(CallColumn(record)),
               Text(arguments), Text(ResultColumn(record)),
               duration.is_number() ? Number(duration.get<long long>()) : Text("")});
  }
  table.Print(console);
}

// ---- the summary ----------------------------------------------------------------------------------

struct ExportTotals {
  unsigned long long calls = 0;
  // Calls whose result is negative.
  unsigned long long refused = 0;
  long long totalMicroseconds = 0;
  long long longestMicroseconds = 0;
};

void PrintCallsByExport(Console& console, const TraceFile& trace) {
  std::map<std::string, ExportTotals> totals;
  for (const Json& record : trace.records) {
    if (Type(record) != "export") continue;
    // The first call of an export creates its entry with all totals at 0. Calls of 40 and 100 µs
    // then give 140 in total and 100 as the longest.
    ExportTotals& entry = totals[Name(record)];
    ++entry.calls;
    // A missing result counts as 0 and so not as a refusal.
    if (record.value("result", 0ll) < 0) ++entry.refused;
    const long long duration = record.value("duration_us", 0ll);
    entry.totalMicroseconds += duration;
    entry.longestMicroseconds = std::max(entry.longestMicroseconds, duration);
  }
  Table table("trace_export", {{"Export", "export"},
                               {"Calls", "calls", Align::kRight},
                               {"Refused", "refused", Align::kRight},
                               {"Total µs", "total_us", Align::kRight},
                               {"Longest µs", "longest_us", Align::kRight}});
  for (const auto& [name, entry] : totals) {
    table.Add({Text(name), Unsigned(entry.calls), Unsigned(entry.refused), Number(entry.totalMicroseconds),
               Number(entry.longestMicroseconds)});
  }
  console.Line("");
  console.Line("Calls by export");
  table.Print(console);
}

// Groups by result code first and by export second. One SDK_Init and two SDK_Login calls refused
// with the same code make one row with count 3 and "SDK_Init ×1, SDK_Login ×2".
void PrintRefusals(Console& console, const TraceFile& trace) {
  std::map<long long, std::map<std::string, unsigned long long>> refusals;
  for (const Json& record : trace.records) {
    const long long result = record.value("result", 0ll);
    if (Type(record) == "export" && result < 0) ++refusals[result][Name(record)];
  }
  Table table("trace_refusal", {{"Code", "code", Align::kRight}, {"Count", "count", Align::kRight}, {"Exports", "exports"}});
  // The keys are ascending, so the most negative code comes first.
  for (const auto& [code, exports] : refusals) {
    unsigned long long count = 0;
    std::string names;
    for (const auto& [name, times] : exports) {
      count += times;
      names += (names.empty() ? "" : ", ") + name + " ×" + std::to_string(times);
    }
    table.Add({Number(code), Unsigned(count), Text(names)});
  }
  console.Line("");
  console.Line(refusals.empty() ? "Refusals by code: none" : "Refusals by code");
  if (!refusals.empty()) table.Print(console);
}

// Ranks exports and vendor calls together. The list holds pointers into trace.records, so the
// records must not move or change while it is in use.
void PrintSlowest(Console& console, const TraceFile& trace, size_t count) {
  std::vector<const Json*> calls;
  for (const Json& record : trace.records) {
    if (IsCall(record)) calls.push_back(&record);
  }
  const auto slower = [](const Json* a, const Json* b) {
    return a->value("duration_us", 0ll) > b->value("duration_us", 0ll);
  };
  // Keeps the end of the sorted part inside the list when more calls are asked for than were
  // traced.
  const size_t shown = std::min(count, calls.size());
  // Only the rows to be shown are put in order. Calls of equal duration may come in either order.
  std::partial_sort(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(shown), calls.end(), slower);
  Table table("trace_slowest", {{"Time (UTC)", "time"},
                                {"Thread", "thread", Align::kRight},
                                {"Call", "call"},
                                {"Result", "result", Align::kRight},
                                {"µs", "duration_us", Align::kRight}});
  for (size_t i = 0; i < shown; ++i) {
    const Json& record = *calls[i];
    table.Add({Text(TimeOfDay(record)), Unsigned(record.value("thread", 0ull)), Text(Name(record)),
               Text(ResultColumn(record)), Number(record.value("duration_us", 0ll))});
  }
  console.Line("");
  console.Line("Slowest calls");
  table.Print(console);
}

// Totals of one flow, identified by its name and ID together.
struct StreamTotals {
  // Goes up by one for each traffic record and is shown as "Summaries".
  unsigned long long seconds = 0;
  unsigned long long quietSeconds = 0;  // summaries without a block
  unsigned long long blocks = 0;
  unsigned long long bytes = 0;
  long long longestGap = 0;
  long long hostMicroseconds = 0;
};

void PrintStreams(Console& console, const TraceFile& trace) {
  std::map<std::pair<std::string, long long>, StreamTotals> streams;
  for (const Json& record : trace.records) {
    if (Type(record) != "traffic") continue;
    StreamTotals& entry = streams[{Name(record), record.value("id", 0ll)}];
    // Takes "blocks" if the record has it, otherwise "reports", otherwise 0, so flows that count
    // reports share the same column.
    const unsigned long long blocks = record.value("blocks", record.value("reports", 0ull));
    ++entry.seconds;
    if (blocks == 0) ++entry.quietSeconds;
    entry.blocks += blocks;
    entry.bytes += record.value("bytes", 0ull);
    // Gaps are compared and not added: the row shows the worst one found in any summary of the
    // flow.
    entry.longestGap = std::max(entry.longestGap, record.value("longest_gap_us", 0ll));
    entry.hostMicroseconds += record.value("host_us", 0ll);
  }
  Table table("trace_stream", {{"Flow", "flow"},
                               {"ID", "id", Align::kRight},
                               {"Summaries", "summaries", Align::kRight},
                               {"Quiet", "quiet", Align::kRight},
                               {"Blocks", "blocks", Align::kRight},
                               {"Bytes", "bytes", Align::kRight},
                               {"Longest gap µs", "longest_gap_us", Align::kRight},
                               {"Host µs", "host_us", Align::kRight}});
  for (const auto& [key, entry] : streams) {
    table.Add({Text(key.first), Number(key.second), Unsigned(entry.seconds), Unsigned(entry.quietSeconds),
               Unsigned(entry.blocks), Unsigned(entry.bytes), Number(entry.longestGap),
               Number(entry.hostMicroseconds)});
  }
  console.Line("");
  console.Line(streams.empty() ? "Stream gaps: none traced (level all records them)" : "Stream gaps");
  if (!streams.empty()) table.Print(console);
}

void PrintLosses(Console& console, const TraceFile& trace) {
  unsigned long long dropped = 0;
  for (const Json& record : trace.records) {
    // One such record can stand for many lost ones, so its count is added: records of 3 and 5 give
    // 8.
    if (Type(record) == "dropped") dropped += record.value("records", 0ull);
  }
  Card card("trace_losses");
  card.Add("Records dropped by the plug-in", "dropped", Unsigned(dropped));
  card.Add("Lines that are not JSON", "unreadable", Unsigned(trace.unreadable));
  console.Line("");
  card.Print(console);
}

}  // namespace

// CLI11 writes into these members when it parses, so options has to outlive the app's parsing. A
// level outside the three is refused at that point.
void AddTraceOptions(CLI::App& app, TraceOptions& options) {
  app.add_option("--trace", options.path, "Trace what the plug-in does in this run into a new JSON Lines file");
  app.add_option("--trace-level", options.level, "What the trace records: calls, vendor or all")
      ->check(CLI::IsMember({"calls", "vendor", "all"}))
      ->capture_default_str();
}

// Without a path nothing is set and the run goes on. The variables reach only code that reads them
// afterwards, so this has to come before the plug-in looks at them.
bool SwitchTraceOn(const TraceOptions& options) {
  if (options.path.empty()) return true;
  // For run.jsonl, run.jsonl.1 must be free as well. Both are checked before either variable is
  // set, so a refusal leaves the environment as it was.
  for (const std::string& path : {options.path, options.path + ".1"}) {
    if (!Exists(path)) continue;
    std::fprintf(stderr, "nvr-host: %s exists already; the trace needs a new file\n", path.c_str());
    return false;
  }
  SetEnvironmentText(kPathVariable, options.path);
  SetEnvironmentText(kLevelVariable, options.level);
  return true;
}

// Returns the subcommand so that the caller can tell whether it was chosen. The file's existence
// is checked while parsing, but opening it can still fail in ReadTrace.
CLI::App* AddTraceCommand(CLI::App& app, TraceOptions& options) {
  CLI::App* command = app.add_subcommand("trace", "Show a trace of the plug-in as a table, with a summary");
  command->add_option("file", options.file, "The trace file (JSON Lines)")->required()->check(CLI::ExistingFile);
  command->add_option("--slowest", options.slowest, "How many of the slowest calls to list")->capture_default_str();
  command->footer("Example:\n  nvr-host trace run.jsonl\n\nA trace of one run: nvr-host --trace run.jsonl live --channel 0");
  return command;
}

// An unreadable file ends the run before anything goes to standard output. Lines that could not be
// parsed don't change the exit code; they appear in the last card.
int RunTraceReport(const TraceOptions& options, const ToolOptions& tool) {
  TraceFile trace;
  if (!ReadTrace(options.file, &trace)) {
    std::fprintf(stderr, "nvr-host: %s cannot be read\n", options.file.c_str());
    return kExitFailure;
  }
  // One console serves all the parts, so they share the choice between JSON and tables.
  Console console(stdout, tool.json, StdoutIsTerminal());
  PrintRecords(console, trace);
  PrintCallsByExport(console, trace);
  PrintRefusals(console, trace);
  PrintSlowest(console, trace, options.slowest);
  PrintStreams(console, trace);
  PrintLosses(console, trace);
  return kExitOk;
}

}  // namespace host
