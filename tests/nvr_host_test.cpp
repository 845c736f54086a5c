// nvr-host as a user runs it against the simulated site: the output of a few commands in both
// forms, the exit codes, the plain progress lines off a terminal, and an interrupted download.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#if !defined(_WIN32)
#include "pseudo_terminal.h"
#endif
#include "nvr_adapter.h"
#include "text_lines.h"

namespace nvrtest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr const char* kProgram = "nvr-host.exe";
#else
constexpr const char* kProgram = "nvr-host";
#endif
// Given to each run as NVR_PASSWORD unless a test passes another, and searched for in outputs and
// files that must not show it.
constexpr const char* kPassword = "Sim12345";

// One finished run. Both texts have plain \n line ends on every platform, so the checks need no
// second form.
struct Outcome {
  int exitCode;
  std::string out;
  std::string err;
};

std::string ProgramPath() { return ProgramFolder() + kProgram; }

// Windows programs end their lines with \r\n; the checks read them with \n alone.
std::string WithoutCarriageReturns(std::string text) {
  // Searches from the start after each removal, so several returns before one line end all go. A
  // return with no line end behind it stays, which is what the test of plain progress lines looks
  // for.
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// The leak check of a sanitized child runs a tracer at its exit that can itself crash on a loaded
// machine and fail the run; the plug-in's leaks are checked by its own suites.
void QuietLeakCheck() { SetEnvironment("ASAN_OPTIONS", "detect_leaks=0"); }

// The variables are set in the test process and inherited by the child, so they outlast the run. A
// test that sets others, such as NVR_PORT, has to empty them again. Waiting comes before the
// outputs are taken, so that they are complete.
Outcome RunHost(const std::vector<std::string>& arguments, const char* password = kPassword) {
  QuietLeakCheck();
  SetEnvironment("NVR_PASSWORD", password);
  ChildProcess child(ProgramPath(), arguments);
  const int exitCode = child.Wait();
  return Outcome{exitCode, WithoutCarriageReturns(child.Out()), WithoutCarriageReturns(child.Err())};
}

// Every line of a JSON run is one object with a type.
std::vector<json> Records(const std::string& out) {
  std::vector<json> records;
  for (const std::string& line : Lines(out)) {
    // Parsed without exceptions: a line that is not JSON gives a value that is no object, and the
    // check below then reports the line itself.
    json record = json::parse(line, nullptr, false);
    EXPECT_TRUE(record.is_object() && record.contains("type")) << line;
    records.push_back(record);
  }
  return records;
}

// Keeps the order of the run, which the tests rely on when they compare the first or a numbered
// record. A record without a type is taken as having an empty one.
std::vector<json> OfType(const std::vector<json>& records, const std::string& type) {
  std::vector<json> found;
  std::copy_if(records.begin(), records.end(), std::back_inserter(found),
               [&](const json& record) { return record.value("type", "") == type; });
  return found;
}

// Binary, so that the bytes arrive unchanged on Windows too. The stream lives for this one
// statement, so the file is closed before a child can open it, and an older content is replaced.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file that does not exist reads as an empty text. A check for something absent therefore also
// passes when the file was not made.
std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The simulated site has recordings all day long on the days before today.
std::string Yesterday() {
  // The day before on the local calendar, worked out anew at each call.
  const std::time_t then = std::time(nullptr) - 24 * 3600;
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", std::localtime(&then));
  return day;
}

// What the console makes of a UTF-8 text on this platform.
std::string ConsoleText(const std::string& utf8) {
#if defined(_WIN32)
  // GetConsoleOutputCP gives 0 when the process has no console; the system's ANSI code page stands
  // in then.
  const UINT console = GetConsoleOutputCP() != 0 ? GetConsoleOutputCP() : GetACP();
  std::wstring wide(utf8.size(), L'\0');
  // UTF-8 gives at most one UTF-16 unit per byte, so the buffer is large enough before it is cut
  // to the number of units written.
  wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0],
                                                      static_cast<int>(wide.size()))));
  // Four bytes per unit leaves room for the longest form of a character; the size returned then
  // cuts the text to its real length.
  std::string text(wide.size() * 4, '\0');
  text.resize(static_cast<size_t>(WideCharToMultiByte(console, 0, wide.data(), static_cast<int>(wide.size()), &text[0],
                                                      static_cast<int>(text.size()), nullptr, nullptr)));
  return text;
#else
  return utf8;
#endif
}

TEST(NvrHost, InfoShowsTheDeviceAndItsChannelsInBothForms) {
  const Outcome text = RunHost({"info"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("  serial number    SIM-NVR-0001"), std::string::npos) << text.out;
  const std::vector<std::string> lines = Lines(text.out);
  // Searched as a whole line, so a changed heading or spacing fails here before the rows are
  // looked at.
  const auto header = std::find(lines.begin(), lines.end(), "  index  kind    number");
  ASSERT_NE(header, lines.end()) << text.out;
  // The twelve rows under it are aligned on the header: right-aligned numbers end where it ends.
  for (auto row = header + 1; row != header + 13; ++row) {
    // Comes before the row is read: with fewer than twelve rows the iterator would otherwise run
    // past the end.
    ASSERT_NE(row, lines.end());
    EXPECT_EQ(row->size(), header->size()) << *row;
  }
  EXPECT_EQ(*(header + 1), "      0  analog       1");
  // Numbers start again at 1 for the IP channels: after four analog ones, index 11 is IP channel
  // 11 - 4 + 1 = 8.
  EXPECT_EQ(*(header + 12), "     11  IP           8");

  const Outcome scripted = RunHost({"info", "--json"});
  ASSERT_EQ(scripted.exitCode, 0) << scripted.err;
  const std::vector<json> records = Records(scripted.out);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front()["type"], "login");
  // The last record must be the logout with result 0, so nothing may be printed after it.
  EXPECT_EQ(records.back(), json({{"type", "logout"}, {"result", 0}}));
  const std::vector<json> devices = OfType(records, "device");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["analogChannels"], 4);
  EXPECT_EQ(devices[0]["ipChannels"], 8);
  const std::vector<json> channels = OfType(records, "channel");
  ASSERT_EQ(channels.size(), 12u);
  // The two records on either side of the change of kind: index 3 is analog number 4, and index 4
  // is IP number 1.
  EXPECT_EQ(channels[3], json({{"type", "channel"}, {"index", 3}, {"kind", "analog"}, {"number", 4}}));
  EXPECT_EQ(channels[4], json({{"type", "channel"}, {"index", 4}, {"kind", "IP"}, {"number", 1}}));
  EXPECT_EQ(OfType(records, "disk").size(), 2u);
  EXPECT_EQ(OfType(records, "clock").size(), 1u);
}

TEST(NvrHost, SearchListsTheSameRecordingsInBothForms) {
  const Outcome text = RunHost({"search", "--channel", "0", "--day", Yesterday()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // The option stands before the command here and behind it in the info test: both places must
  // work.
  const Outcome scripted = RunHost({"--json", "search", "--channel", "0", "--day", Yesterday()});
  ASSERT_EQ(scripted.exitCode, 0) << scripted.err;
  const std::vector<json> records = Records(scripted.out);
  const std::vector<json> found = OfType(records, "recording");
  ASSERT_FALSE(found.empty());
  // The count announced must match the number of recordings actually printed.
  ASSERT_EQ(OfType(records, "search").at(0)["count"], found.size());
  EXPECT_NE(text.out.find(std::to_string(found.size()) + " recording(s) on channel 0"), std::string::npos) << text.out;
  // A numeric offset is required, with no fraction and no Z. IsoEpoch below reads that same form.
  const std::regex isoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
  for (const json& recording : found) {
    const std::string name = recording["name"];
    EXPECT_NE(text.out.find("  " + name + "  "), std::string::npos) << name;
    EXPECT_TRUE(std::regex_match(recording["start"].get<std::string>(), isoTime)) << recording;
    EXPECT_TRUE(std::regex_match(recording["stop"].get<std::string>(), isoTime)) << recording;
  }
}

// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SS+HH:MM" as --json prints it.
int64_t IsoEpoch(const std::string& iso) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offsetHours = 0, offsetMinutes = 0;
  char sign = '+';
  // Asks for all nine parts. A text that ends in Z, or lacks seconds or the colon of the offset,
  // gives -1, so this reads what the tool prints and not every form the tool accepts.
  if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d%c%d:%d", &year, &month, &day, &hour, &minute, &second, &sign,
                  &offsetHours, &offsetMinutes) != 9)
    return -1;
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at its end. The lengths of the other months then follow one formula.
  const int64_t y = year - (month <= 2);
  const int64_t era = y / 400;
  const int64_t yearOfEra = y - era * 400;
  // Days since 1 March: for 1 May the month counts as 2 and (153 * 2 + 2) / 5 = 61, the 31 days of
  // March and 30 of April.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  // An era is 400 years or 146097 days, and 719468 moves day 0 to 1 January 1970. For 2024-05-01:
  // 5 * 146097 + 24 * 365 + 6 - 0 + 61 - 719468 = 19844 days.
  const int64_t days = era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 719468;
  // The sign covers hours and minutes together. The offset is subtracted at the end, so 16:00 at
  // +08:00 becomes 08:00 UTC.
  const int64_t offset = (sign == '-' ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
  return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

// What --json prints is accepted back as it is, and ISO 8601 in UTC or with an offset or a fraction
// names the same moment.
TEST(NvrHost, TimesPrintedByJsonAreAcceptedBack) {
  const Outcome search = RunHost({"--json", "search", "--channel", "0", "--day", Yesterday()});
  ASSERT_EQ(search.exitCode, 0) << search.err;
  const std::vector<json> found = OfType(Records(search.out), "recording");
  ASSERT_FALSE(found.empty());
  const std::string from = found[0]["start"];
  const std::string to = found[0]["stop"];
  // The texts go back exactly as they were printed, and the logs command must print the same ones
  // again, offset included.
  const Outcome fedBack = RunHost({"--json", "logs", "--from", from, "--to", to});
  ASSERT_EQ(fedBack.exitCode, 0) << fedBack.err;
  const std::vector<json> spans = OfType(Records(fedBack.out), "logs");
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0]["from"], from);
  EXPECT_EQ(spans[0]["to"], to);

  const int64_t moment = 1714550400;  // 2024-05-01 08:00:00 UTC
  // The forms differ in offset and precision but meet at 08:00 UTC: 16:00 less 8 hours, 03:00 plus
  // 5. The fraction .750 is dropped, since the comparison is in whole seconds.
  for (const char* same : {"2024-05-01T08:00:00Z", "2024-05-01T08:00:00.750Z", "2024-05-01T16:00:00+08:00",
                           "2024-05-01T03:00:00-0500", "2024-05-01T16:00+08"}) {
    const Outcome run = RunHost({"--json", "logs", "--from", same, "--to", "2024-05-03"});
    ASSERT_EQ(run.exitCode, 0) << same << ": " << run.err;
    const std::vector<json> logs = OfType(Records(run.out), "logs");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(IsoEpoch(logs[0]["from"]), moment) << same << " read as " << logs[0]["from"];
  }
  // An offset of 25 hours is a usage error with exit 2, and not a time wrapped into the next day.
  const Outcome bad = RunHost({"logs", "--from", "2024-05-01T08:00:00+25:00"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("ISO 8601"), std::string::npos) << bad.err;
}

// The plug-in names cruise routes itself in the system's ANSI code page.
TEST(NvrHost, DeviceTextsAreConvertedForTheConsoleAndForJson) {
  const Outcome text = RunHost({"ptz", "--channel", "0", "cruises"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // The text form follows the console's code page, while the JSON below must hold the same name as
  // UTF-8 on each platform.
  EXPECT_NE(text.out.find(ConsoleText("巡航路径1")), std::string::npos) << text.out;
  const Outcome scripted = RunHost({"ptz", "--channel", "0", "cruises", "--json"});
  ASSERT_EQ(scripted.exitCode, 0) << scripted.err;
  const std::vector<json> routes = OfType(Records(scripted.out), "cruise");
  ASSERT_FALSE(routes.empty());
  EXPECT_EQ(routes[0]["name"], "巡航路径1");
  EXPECT_EQ(routes[0]["points"][0]["preset"], 1);
}

#if defined(_WIN32)
// What a console shows is characters, whatever its code page: the screen is read back in UTF-16.
std::wstring ScreenText(HANDLE screen) {
  // Gives an empty text if the handle is no console screen, so the search in the test fails with
  // its own message.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(screen, &info) == 0) return std::wstring();
  // From the top left corner to the end of the cursor's row. The rows follow each other without
  // line ends, as the screen holds cells and not lines.
  std::wstring text(static_cast<size_t>(info.dwSize.X) * static_cast<size_t>(info.dwCursorPosition.Y + 1), L' ');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(screen, &text[0], static_cast<DWORD>(text.size()), COORD{0, 0}, &read);
  text.resize(read);
  // A wide character may fill its two cells with itself.
  text.erase(std::unique(text.begin(), text.end(), [](wchar_t a, wchar_t b) { return a == b && a > 0x7F; }),
             text.end());
  // Two equal characters above 0x7F that really follow each other are folded as well, so a text
  // searched for here must not contain such a pair.
  return text;
}

// Wine has a console only on a display or on a terminal; the suite's console run (under `script`,
// which gives it a pseudo-terminal) sets NVR_TEST_CONSOLE so that a missing console fails there.
bool ConsoleRequired() { return std::getenv("NVR_TEST_CONSOLE") != nullptr; }

// A code page without Chinese, so that only characters written as such reach the screen.
class ConsoleOutputCodePage {
 public:
  // The old page is stored before the new one is set, as the initializer runs before the body.
  explicit ConsoleOutputCodePage(UINT codePage) : saved_(GetConsoleOutputCP()) { SetConsoleOutputCP(codePage); }
  ~ConsoleOutputCodePage() { SetConsoleOutputCP(saved_); }
  // A copy would restore the saved page a second time, possibly while the test still needs the
  // other one.
  ConsoleOutputCodePage(const ConsoleOutputCodePage&) = delete;
  ConsoleOutputCodePage& operator=(const ConsoleOutputCodePage&) = delete;

 private:
  UINT saved_;
};

constexpr UINT kUsEnglishCodePage = 437;

TEST(NvrHost, DeviceTextsAreReadableInAWindowsConsole) {
  // AllocConsole also fails when the process has a console already, and then gives
  // ERROR_ACCESS_DENIED. That case goes on; any other error means there is no console to test on.
  if (GetConsoleWindow() == nullptr && AllocConsole() == 0 && GetLastError() != ERROR_ACCESS_DENIED) {
    if (ConsoleRequired()) FAIL() << "no console was made";
    GTEST_SKIP() << "no console can be made here";
  }
  // TRUE makes the screen's handle inheritable. Without it the child could not write to the
  // screen, even though its startup record names the handle.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                            CONSOLE_TEXTMODE_BUFFER, nullptr);
  DWORD mode = 0;
  // A handle alone is not enough: GetConsoleMode fails on one that is not a working console, and
  // the test then ends before it starts a child.
  if (screen == INVALID_HANDLE_VALUE || GetConsoleMode(screen, &mode) == 0) {
    if (screen != INVALID_HANDLE_VALUE) CloseHandle(screen);
    if (ConsoleRequired()) FAIL() << "no console screen was made";
    GTEST_SKIP() << "no usable console screen here (Wine has one only on a display or a terminal)";
  }
  // Set before the child starts and kept until the test ends, so the tool writes under this code
  // page throughout.
  const ConsoleOutputCodePage western(kUsEnglishCodePage);
  QuietLeakCheck();
  SetEnvironment("NVR_PASSWORD", kPassword);
  // The path is quoted because it may contain blanks, which would otherwise split it into several
  // arguments.
  std::string commandLine = "\"" + ProgramPath() + "\" ptz --channel 0 cruises";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  // Makes the child use the three handles below. Output and errors share the screen, so a message
  // of a failed run is seen there too.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = screen;
  startup.hStdError = screen;
  PROCESS_INFORMATION child{};
  ASSERT_NE(CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child), 0);
  // The screen is read only after the child has ended, when everything it had to say is on it.
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(child.hProcess, &exitCode);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  // Read before the handle is closed, since closing the last handle gives up the screen buffer
  // with its text.
  const std::wstring shown = ScreenText(screen);
  CloseHandle(screen);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_NE(shown.find(L"\u5de1\u822a\u8def\u5f84" L"1"), std::wstring::npos) << "the console shows no 巡航路径1";
}
#endif

TEST(NvrHost, ExitCodesSayHowACommandEnded) {
  struct Case {
    std::vector<std::string> arguments;
    const char* password;
    int exitCode;
    // An empty text is found in any output, so such a case checks the exit code alone.
    const char* said;  // on standard error
  };
  // Exit 3 stands for a refused login, 2 for a command given wrongly and 1 for a plug-in that
  // cannot be loaded. A channel or output the device does not have counts as given wrongly,
  // although that takes a login to know.
  const Case cases[] = {
      {{"info"}, "wrong", 3, "refused: wrong password (SDK_Login -9932)"},
      {{"info", "--user", "nobody"}, kPassword, 3, "unknown user"},
      {{"search", "--channel", "0", "--day", "2024-13-01"}, kPassword, 2, "expected a date YYYY-MM-DD"},
      {{"search", "--channel", "12", "--day", "2024-05-01"}, kPassword, 2, "channel 12 is not one of the device's 12"},
      {{"info", "--password", "Sim12345"}, kPassword, 2, "never taken from the command line"},
      {{"frobnicate"}, kPassword, 2, ""},
      {{"io", "--set", "99", "1"}, kPassword, 2, "output 99 is not one of the device's"},
      {{"upgrade", "no-such-firmware.dav"}, kPassword, 2, "File does not exist: no-such-firmware.dav"},
      {{"trace", "no-such-trace.jsonl"}, kPassword, 2, "File does not exist: no-such-trace.jsonl"},
      {{"talk", "--channel", "0", "--seconds", "0"}, kPassword, 2, "Value 0 not in range 0.1 to 3600"},
      {{"--plugin", "no-such-plugin", "info"}, kPassword, 1, "cannot load the plug-in"},
  };
  for (const Case& c : cases) {
    const Outcome run = RunHost(c.arguments, c.password);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments[0] << ": " << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    // Checked for each case, including the one that gives the password as an option: the message
    // that refuses it must not repeat it.
    EXPECT_EQ(run.err.find("Sim12345"), std::string::npos) << "a password was shown back";
  }
}

TEST(NvrHost, EveryCommandHasHelpWithAnExample) {
  const Outcome overview = RunHost({"--help"});
  ASSERT_EQ(overview.exitCode, 0);
  for (const char* command :
       {"info", "check", "live", "search", "calendar", "playback", "download", "alarms", "logs", "video-loss", "ptz",
        "names", "rename", "time", "timezone", "plan", "snapshot", "io", "reboot", "talk-format", "upgrade", "trace", "demo",
        "cameras", "factory-reset", "completion", "talk"}) {
    // The two blanks are the indent of the list, so a name that merely occurs inside a sentence
    // after one blank is not enough.
    EXPECT_NE(overview.out.find("  " + std::string(command)), std::string::npos) << command;
    const Outcome help = RunHost({command, "--help"});
    EXPECT_EQ(help.exitCode, 0) << command << ": " << help.err;
    // The example must follow its heading directly and start with the command itself, so that it
    // can be typed as shown.
    EXPECT_NE(help.out.find("Example:\n  nvr-host " + std::string(command)), std::string::npos) << help.out;
  }
  for (const char* subcommand : {"move", "preset", "cruise", "pattern", "presets", "cruises", "patterns"}) {
    const Outcome help = RunHost({"ptz", subcommand, "--help"});
    EXPECT_EQ(help.exitCode, 0) << subcommand << ": " << help.err;
    // For the PTZ commands the channel stands before the subcommand, and the example has to show
    // it there.
    EXPECT_NE(help.out.find("Example:\n  nvr-host ptz --channel 0 " + std::string(subcommand)), std::string::npos)
        << help.out;
  }
}

// --trace switches the plug-in's trace on for one run, into a new file only; the trace command shows
// it, with every export of the run and the vendor calls under them, and no password in the file.
TEST(NvrHost, ATracedRunIsShownByTheTraceCommand) {
  const std::string file = "host-trace.jsonl";
  // A trace goes into a new file only, so one left by an earlier run would make the first run
  // below fail as the second is meant to.
  fs::remove(file);
  fs::remove(file + ".1");
  const Outcome traced = RunHost({"--trace", file, "info"});
  ASSERT_EQ(traced.exitCode, 0) << traced.err;
  EXPECT_EQ(RunHost({"--trace", file, "info"}).exitCode, 2) << "a second run must not add to the file";
  // The run logged in with the password, so the trace had the opportunity to record it.
  EXPECT_EQ(ReadText(file).find(kPassword), std::string::npos);

  const Outcome shown = RunHost({"--json", "trace", file});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  const std::vector<json> records = Records(shown.out);
  // A set, since an export may have several rows; the check asks for its presence and not for how
  // often it was called.
  std::set<std::string> exports;
  for (const json& row : OfType(records, "trace_export")) exports.insert(row.at("export").get<std::string>());
  for (const char* name : {"SDK_Init", "SDK_Login", "SDK_GetDevInfoEx", "SDK_Logout", "SDK_CleanUp"}) {
    EXPECT_EQ(exports.count(name), 1u) << name;
  }
  bool vendorLogin = false;
  // The two leading blanks are part of the value: a vendor call is shown indented under the export
  // that made it.
  for (const json& row : OfType(records, "trace_record")) vendorLogin |= row.at("call") == "  NET_DVR_Login_V30";
  EXPECT_TRUE(vendorLogin);

  const Outcome table = RunHost({"trace", file});
  EXPECT_EQ(table.exitCode, 0);
  EXPECT_NE(table.out.find("Calls by export"), std::string::npos) << table.out;
}

TEST(NvrHost, WithoutACommandItPrintsItsHelpAndExits2) {
  // No command is a usage error: the help goes to standard error with exit 2, and the demo must
  // not start by itself.
  const Outcome run = RunHost({});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("Usage: nvr-host"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Demo"), std::string::npos) << run.out;
}

// Each of address, port and user: the option, else the environment, else the default.
TEST(NvrHost, TheEnvironmentAndHostPortReachTheLogin) {
  struct Case {
    // Pairs of a variable and its value, set for the one run and emptied after it.
    std::vector<std::pair<const char*, const char*>> environment;
    std::vector<std::string> arguments;
    int exitCode;
    const char* said;  // on standard error
  };
  // A refused login names the address and port it used, and that shows which source won. The two
  // cases with exit 0 can pass only if the options override the environment, whose values lead to
  // no login. A port given twice is refused and not chosen between.
  const Case cases[] = {
      {{{"NVR_PORT", "8001"}}, {"info"}, 3, "login to 127.0.0.1:8001 refused"},
      {{{"NVR_ADDRESS", "127.0.0.2"}}, {"info"}, 3, "login to 127.0.0.2:8000 refused"},
      {{{"NVR_ADDRESS", "127.0.0.1:8002"}}, {"info"}, 3, "login to 127.0.0.1:8002 refused"},
      {{{"NVR_USER", "nobody"}}, {"info"}, 3, "unknown user"},
      {{}, {"info", "--address", "127.0.0.1:8003"}, 3, "login to 127.0.0.1:8003 refused"},
      {{{"NVR_PORT", "8001"}, {"NVR_USER", "nobody"}}, {"info", "--port", "8000", "--user", "admin"}, 0, ""},
      {{{"NVR_ADDRESS", "127.0.0.2:8001"}}, {"info", "--address", "127.0.0.1", "--port", "8000"}, 0, ""},
      {{{"NVR_PORT", "eighty"}}, {"info"}, 2, "NVR_PORT: \"eighty\" is not a port"},
      {{}, {"info", "--address", "127.0.0.1:8000", "--port", "8000"}, 2, "give it once"},
  };
  for (const Case& c : cases) {
    for (const auto& [name, value] : c.environment) SetEnvironment(name, value);
    const Outcome run = RunHost(c.arguments);
    // Emptied and not removed, so the tool has to treat an empty variable as one that is not set.
    // Otherwise the next case would not fall back to the defaults.
    for (const auto& [name, value] : c.environment) SetEnvironment(name, "");
    EXPECT_EQ(run.exitCode, c.exitCode) << c.said << ": " << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
}

// The demo prints for people: --json is refused before anything runs. It logs in with the
// password of NVR_PASSWORD, writes into --out-dir only, and keeps the plug-in's lines apart.
TEST(NvrHost, TheDemoHonoursTheGlobalOptionsOrRefusesThem) {
  const Outcome scripted = RunHost({"demo", "--json", "--out-dir", "demo-json"});
  EXPECT_EQ(scripted.exitCode, 2);
  EXPECT_NE(scripted.err.find("nvr-host: the demo prints for people"), std::string::npos) << scripted.err;
  EXPECT_TRUE(scripted.out.empty()) << scripted.out;
  // The refusal comes before the output folder is made, not merely before the login.
  EXPECT_FALSE(fs::exists("demo-json"));

  // Files left by an earlier run would change the outcome: the demo refuses a folder that holds
  // its snapshot already.
  fs::remove_all("demo-out");
  fs::remove("demo-plugin.log");
  // The wrong password ends the demo at its login, which is enough to see where its files and the
  // plug-in's lines go.
  const Outcome refused = RunHost({"demo", "--out-dir", "demo-out", "--plugin-log", "demo-plugin.log"}, "wrong");
  EXPECT_EQ(refused.exitCode, 3) << refused.err;
  EXPECT_NE(refused.out.find("SDK_Login failed: -9932 (wrong password)"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("its files are in " + fs::absolute("demo-out").string()), std::string::npos)
      << refused.out;
  EXPECT_TRUE(fs::exists(fs::path("demo-out") / "temp_download"));
  const std::vector<std::string> pluginLines = Lines(ReadText("demo-plugin.log"));
  // Without this the loop below would pass on an empty log and show nothing about the lines being
  // kept apart.
  EXPECT_FALSE(pluginLines.empty());
  for (const std::string& line : pluginLines) EXPECT_EQ(refused.out.find(line), std::string::npos) << line;

  // Standing in the way on purpose: the demo has to stop with exit 2 and leave these bytes alone.
  WriteText("demo-out/nvr-demo-snapshot.jpg", "precious");
  const Outcome taken = RunHost({"demo", "--out-dir", "demo-out"});
  EXPECT_EQ(taken.exitCode, 2);
  EXPECT_NE(taken.err.find("holds nvr-demo-snapshot.jpg already"), std::string::npos) << taken.err;
  EXPECT_EQ(ReadText("demo-out/nvr-demo-snapshot.jpg"), "precious");
  fs::remove_all("demo-out");
  fs::remove("demo-plugin.log");
}

// With a site file the demo logs in to its first device, with that device's first user.
TEST(NvrHost, TheDemoRunsOnTheFirstDeviceOfASite) {
  WriteText("demo-site.json", R"({"devices": [
    {"address": "127.0.0.1", "port": 8123, "users": [{"user": "keeper", "password": "Keeper-2026"}]},
    {"address": "127.0.0.1", "port": 8000, "users": [{"user": "admin", "password": "Sim12345"}]}]})");
  // The name is relative, so it depends on the child running in the same folder as the test.
  SetEnvironment("NVR_SIM_SITE", "demo-site.json");
  fs::remove_all("demo-site-out");
  // The password still comes from NVR_PASSWORD and not from the site file: address and user are
  // those of the first device, yet the login fails for the password.
  const Outcome run = RunHost({"demo", "--out-dir", "demo-site-out"}, "wrong");
  // Emptied right after the run, so that later tests get the default site again, whatever the
  // checks below find.
  SetEnvironment("NVR_SIM_SITE", "");
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_NE(run.out.find("demo-site.json (NVR_SIM_SITE)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("127.0.0.1:8123 as keeper"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("(wrong password)"), std::string::npos) << run.out;
  fs::remove_all("demo-site-out");
  fs::remove("demo-site.json");
}

// The calls of one kind a run's trace shows: "vendor" for what reached the simulated device,
// "export" for what the tool asked of the plug-in.
std::vector<std::string> TracedCalls(const std::string& trace, const std::string& type) {
  std::vector<std::string> calls;
  for (const std::string& line : Lines(ReadText(trace))) {
    // A line that is not a JSON object is passed over without a word, and a trace that was not
    // written gives an empty list.
    const json record = json::parse(line, nullptr, false);
    if (record.is_object() && record.value("type", "") == type) calls.push_back(record.value("name", ""));
  }
  return calls;
}

// An empty result means that no vendor call was traced, which is also so when there is no trace
// file.
std::vector<std::string> VendorCalls(const std::string& trace) { return TracedCalls(trace, "vendor"); }

// Without a terminal to ask on, a restart or an upgrade needs --yes: refused before the login, so
// nothing reaches the device.
TEST(NvrHost, ARebootWithoutYesAndWithoutATerminalChangesNothing) {
  // The file has to exist: a missing one also ends with exit 2, and the upgrade would then be
  // refused for the wrong reason.
  WriteText("nvr_host_test_firmware.bin", std::string(4096, 'f'));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"reboot"}, {"upgrade", "nvr_host_test_firmware.bin"}, {"factory-reset"}}) {
    // Each run needs a new trace file. A trace left by the previous command would itself be
    // refused with exit 2.
    fs::remove("refused-trace.jsonl");
    std::vector<std::string> traced = {"--json", "--trace", "refused-trace.jsonl"};
    traced.insert(traced.end(), arguments.begin(), arguments.end());
    const Outcome run = RunHost(traced);
    EXPECT_EQ(run.exitCode, 2) << arguments[0] << ": " << run.err;
    // Exit 2 has many causes, so the message is what ties the refusal to the missing confirmation.
    EXPECT_NE(run.err.find("Give --yes to go ahead"), std::string::npos) << run.err;
    EXPECT_TRUE(OfType(Records(run.out), "login").empty()) << run.out;
    EXPECT_TRUE(VendorCalls("refused-trace.jsonl").empty()) << arguments[0];
  }
  fs::remove("nvr_host_test_firmware.bin");
  fs::remove("confirmed-trace.jsonl");
  const Outcome confirmed = RunHost({"--json", "--trace", "confirmed-trace.jsonl", "reboot", "--yes"});
  EXPECT_EQ(confirmed.exitCode, 0) << confirmed.err;
  EXPECT_EQ(OfType(Records(confirmed.out), "reboot").size(), 1u) << confirmed.out;
  const std::vector<std::string> calls = VendorCalls("confirmed-trace.jsonl");
  // The counterpart to the empty traces above: with --yes the restart does reach the device, so
  // the trace would have shown a call.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "NET_DVR_RebootDVR"), calls.end());
  fs::remove("refused-trace.jsonl");
  fs::remove("confirmed-trace.jsonl");
}

// A record plan given on the command line replaces the device's and is read back as given; like a
// restart it needs --yes without a terminal, and a plan that does not fit a day is refused before
// the login.
TEST(NvrHost, ARecordPlanIsReplacedOnlyAfterAYes) {
  const std::vector<std::string> plan = {"plan",     "--channel", "0",        "--set", "0-6",   "00:00-08:00",
                                         "motion-or-alarm", "--set", "1-5", "08:00-18:00", "scheduled", "--set",
                                         "6",        "20:00-24:00", "alarm", "--pre-record", "5"};
  fs::remove("plan-trace.jsonl");
  std::vector<std::string> unconfirmed = {"--json", "--trace", "plan-trace.jsonl"};
  unconfirmed.insert(unconfirmed.end(), plan.begin(), plan.end());
  const Outcome refused = RunHost(unconfirmed);
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
  // Not even a login is among the vendor's calls, so the question is settled before the device is
  // contacted.
  EXPECT_TRUE(VendorCalls("plan-trace.jsonl").empty());

  // The confirmed run reuses the trace's name, which must be free again.
  fs::remove("plan-trace.jsonl");
  std::vector<std::string> confirmed = unconfirmed;
  confirmed.push_back("--yes");
  const Outcome run = RunHost(confirmed);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<json> records = Records(run.out);
  ASSERT_EQ(OfType(records, "planSet").size(), 1u) << run.out;
  // Each range of days is spread out: 0-6 gives 7 segments, 1-5 gives 5 and day 6 one more,
  // together 13.
  EXPECT_EQ(OfType(records, "planSet")[0].at("segments"), 13) << run.out;
  std::vector<std::string> segments;
  for (const json& segment : OfType(records, "segment"))
    segments.push_back(std::to_string(segment.at("day").get<int>()) + " " + segment.at("from").get<std::string>() +
                       "-" + segment.at("to").get<std::string>() + " " + segment.at("recordType").get<std::string>());
  // The plan as read back is ordered by day and then by time, not by the order of the options:
  // days 1 to 5 have the 00:00 segment and then the 08:00 one.
  std::vector<std::string> expected = {"0 00:00-08:00 motion or alarm"};
  for (int day = 1; day <= 5; ++day)
    for (const char* rest : {" 00:00-08:00 motion or alarm", " 08:00-18:00 scheduled"})
      expected.push_back(std::to_string(day) + rest);
  expected.insert(expected.end(), {"6 00:00-08:00 motion or alarm", "6 20:00-24:00 alarm"});
  EXPECT_EQ(segments, expected) << run.out;
  const std::vector<std::string> calls = VendorCalls("plan-trace.jsonl");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "NET_DVR_SetDVRConfig"), calls.end());
  fs::remove("plan-trace.jsonl");

  struct Case {
    std::vector<std::string> segments;
    const char* message;
  };
  // One --set may carry several segments, three values each. The first case has two: 08:00-09:00
  // on day 3 lies inside the 00:00-24:00 of days 0 to 6.
  for (const Case& bad : {Case{{"0-6", "00:00-24:00", "scheduled", "3", "08:00-09:00", "motion"}, "overlap"},
                          Case{{"0", "09:00-08:00", "motion"}, "ends after it starts"},
                          Case{{"7", "08:00-09:00", "motion"}, "days 0 to 6"},
                          Case{{"0", "08:00-09:00", "burst"}, "motion-or-alarm"},
                          Case{{"0", "08:00-09:00"}, "three values"}}) {
    // --yes is given, so that the plan itself is the reason for the refusal and not a missing
    // confirmation.
    std::vector<std::string> arguments = {"--json", "plan", "--channel", "0", "--yes", "--set"};
    arguments.insert(arguments.end(), bad.segments.begin(), bad.segments.end());
    const Outcome outcome = RunHost(arguments);
    EXPECT_EQ(outcome.exitCode, 2) << bad.message;
    EXPECT_NE(outcome.err.find(bad.message), std::string::npos) << outcome.err;
    EXPECT_TRUE(OfType(Records(outcome.out), "login").empty()) << outcome.out;
  }
  std::vector<std::string> seventh = {"--json", "plan", "--channel", "0", "--yes"};
  for (int hour = 0; hour < 7; ++hour) {
    char span[16];
    // Half-hour spans from 00:00 to 06:30 that do not overlap, each valid alone. Only their
    // number, seven on one day against a limit of six, can be refused.
    std::snprintf(span, sizeof span, "%02d:00-%02d:30", hour, hour);
    seventh.insert(seventh.end(), {"--set", "2", span, "motion"});
  }
  const Outcome crowded = RunHost(seventh);
  EXPECT_EQ(crowded.exitCode, 2);
  EXPECT_NE(crowded.err.find("day 2 has more than 6 segments"), std::string::npos) << crowded.err;
}

// The cruise and a pattern reach the head. Each run starts a fresh simulated head: one that is not
// cruising refuses a stop, and one that has recorded no pattern refuses to run it; the tool says so
// with exit 4.
TEST(NvrHost, ACruiseAndAPatternReachTheDevice) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    const char* vendorCall;
  };
  // The vendor call is expected in the refused cases too: it shows that the device refused, with
  // exit 4, and not the tool beforehand.
  for (const Case& run : {Case{{"cruise", "start"}, 0, "NET_DVR_PTZCruise_Other"},
                          Case{{"cruise", "stop"}, 4, "NET_DVR_PTZCruise_Other"},
                          Case{{"pattern", "run", "2"}, 4, "NET_DVR_RemoteControl"}}) {
    fs::remove("ptz-trace.jsonl");
    std::vector<std::string> arguments = {"--trace", "ptz-trace.jsonl", "ptz", "--channel", "0"};
    arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
    const Outcome outcome = RunHost(arguments);
    EXPECT_EQ(outcome.exitCode, run.exitCode) << run.arguments[0] << ": " << outcome.err;
    const std::vector<std::string> calls = VendorCalls("ptz-trace.jsonl");
    EXPECT_NE(std::find(calls.begin(), calls.end(), run.vendorCall), calls.end()) << run.arguments[0];
  }
  // Pattern 9 is a usage error with exit 2, unlike pattern 2 above, which is a valid number that
  // has not been recorded.
  EXPECT_EQ(RunHost({"ptz", "--channel", "0", "pattern", "run", "9"}).exitCode, 2);
  fs::remove("ptz-trace.jsonl");
}

// A playback is sped up, moved and paused while it plays, and still plays to its end; a seek
// outside its span is a usage error before anything plays.
TEST(NvrHost, APlaybackIsSteeredWhileItPlays) {
  // Shared by both runs below, so that they differ only in where the seek goes.
  const std::vector<std::string> span = {"playback", "--channel", "0", "--from", "2024-05-01 08:00",
                                         "--to", "2024-05-01 08:10", "--speed", "8"};
  fs::remove("playback-trace.jsonl");
  std::vector<std::string> steered = {"--json", "--trace", "playback-trace.jsonl"};
  steered.insert(steered.end(), span.begin(), span.end());
  steered.insert(steered.end(), {"--seek", "2024-05-01 08:05", "--pause", "0.2"});
  const Outcome run = RunHost(steered);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<json> records = Records(run.out);
  ASSERT_EQ(OfType(records, "seek").size(), 1u) << run.out;
  // Compares the beginning alone, as the offset that follows depends on the time zone of the host.
  EXPECT_EQ(OfType(records, "seek")[0].at("time").get<std::string>().rfind("2024-05-01T08:05:00", 0), 0u) << run.out;
  EXPECT_EQ(OfType(records, "pause").size(), 1u) << run.out;
  EXPECT_EQ(OfType(records, "resume").size(), 1u) << run.out;
  EXPECT_EQ(OfType(records, "done").size(), 1u) << run.out;
  const std::vector<std::string> exports = TracedCalls("playback-trace.jsonl", "export");
  for (const char* name : {"SDK_PlayBackScale", "SDK_SeekPlayBack", "SDK_PausePlayBack"})
    EXPECT_NE(std::find(exports.begin(), exports.end(), name), exports.end()) << name;
  // Pausing and resuming go through the same export, so one pause on the command line makes two
  // calls.
  EXPECT_EQ(std::count(exports.begin(), exports.end(), "SDK_PausePlayBack"), 2) << "a pause and a resume";
  fs::remove("playback-trace.jsonl");

  std::vector<std::string> outside = span;
  // An hour past the start of a ten-minute span.
  outside.insert(outside.end(), {"--seek", "2024-05-01 09:00"});
  const Outcome refused = RunHost(outside);
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("--seek must lie between --from and --to"), std::string::npos) << refused.err;
}

TEST(NvrHost, ATalkSessionIsOpenedAndClosed) {
  fs::remove("talk-trace.jsonl");
  const Outcome run = RunHost({"--json", "--trace", "talk-trace.jsonl", "talk", "--channel", "0", "--seconds", "0.2"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<json> records = Records(run.out);
  EXPECT_EQ(OfType(records, "talk").size(), 1u) << run.out;
  EXPECT_EQ(OfType(records, "done").size(), 1u) << run.out;
  const std::vector<std::string> exports = TracedCalls("talk-trace.jsonl", "export");
  // Looks for the three steps of a session in the trace; their order is not checked.
  for (const char* name : {"SDK_ApplyTalk", "SDK_StartTalk", "SDK_StopTalk"})
    EXPECT_NE(std::find(exports.begin(), exports.end(), name), exports.end()) << name;
  fs::remove("talk-trace.jsonl");
  const std::vector<json> progress = OfType(records, "progress");
  ASSERT_FALSE(progress.empty()) << run.out;
  // The last progress record must reach the whole, even for a session as short as this one.
  EXPECT_EQ(progress.back()["percent"], 100) << run.out;
  EXPECT_EQ(progress.back()["totalSeconds"], 0.2) << run.out;
}

// What the session shows is its time: seconds gone of the whole, ending at all of it.
TEST(NvrHost, ATalkSessionShowsItsTimeNotBytes) {
  const Outcome run = RunHost({"talk", "--channel", "0", "--seconds", "0.3"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Elapsed and total are shown in seconds with one decimal, where a download shows bytes, a rate
  // and the time left.
  const std::regex progressLine(R"(  talk +\d+%  \d+\.\d s of 0\.3 s)");
  std::vector<std::string> shown;
  for (const std::string& line : Lines(run.out))
    if (std::regex_match(line, progressLine)) shown.push_back(line);
  ASSERT_FALSE(shown.empty()) << run.out;
  // The last line must show the full time, not the value of the last tick before the end.
  EXPECT_EQ(shown.back(), "  talk 100%  0.3 s of 0.3 s") << run.out;
  EXPECT_EQ(run.out.find(" B/s"), std::string::npos) << run.out;
}

TEST(NvrHost, SigtermEndsACommandWith143AfterItsLogout) {
  QuietLeakCheck();
  SetEnvironment("NVR_PASSWORD", kPassword);
  // A minute is far longer than the test needs, so the run can end early only through the signal.
  ChildProcess child(ProgramPath(), {"--json", "live", "--channel", "0", "--seconds", "60"});
  // Waits for the first progress, so that the signal arrives after the login and while the view is
  // running. Earlier there might be no session to log out of.
  ASSERT_TRUE(child.WaitForOutput([](const std::string& out) { return out.find("\"progress\"") != std::string::npos; }))
      << child.Out();
  if (!child.Terminate()) GTEST_SKIP() << "no SIGTERM here";
  // 143 is 128 + 15, the number of SIGTERM, as a shell reports a program ended by that signal.
  EXPECT_EQ(child.Wait(), 143) << child.Err();
  const std::vector<json> records = Records(child.Out());
  ASSERT_GE(records.size(), 2u);
  // The record before the last tells how the run ended, and the logout follows it: the signal must
  // not cut the session off.
  EXPECT_EQ(records[records.size() - 2]["exitCode"], 143);
  EXPECT_EQ(records.back(), json({{"type", "logout"}, {"result", 0}}));
}

// The simulated cameras have the recorder's password: it reaches the host but is never shown.
TEST(NvrHost, CamerasAreListedWithoutTheirPasswords) {
  const Outcome text = RunHost({"cameras"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // The word in brackets stands where the password would be, and tells only that one is set.
  EXPECT_NE(text.out.find("  1  192.168.1.101  8000  admin  (set)"), std::string::npos) << text.out;
  const Outcome scripted = RunHost({"--json", "cameras"});
  ASSERT_EQ(scripted.exitCode, 0) << scripted.err;
  const std::vector<json> cameras = OfType(Records(scripted.out), "camera");
  ASSERT_EQ(cameras.size(), 8u);
  EXPECT_EQ(cameras[7]["address"], "192.168.1.108");
  EXPECT_EQ(cameras[7]["passwordSet"], true);
  EXPECT_EQ(text.out.find(kPassword), std::string::npos);
  // Neither form may contain it. The cameras share the recorder's password, so this one search
  // covers them all.
  EXPECT_EQ(scripted.out.find(kPassword), std::string::npos);
}

// The scripts come from the command tree that --help shows: every command is in both.
TEST(NvrHost, CompletionScriptsNameEveryCommand) {
  const Outcome bash = RunHost({"completion", "bash"});
  ASSERT_EQ(bash.exitCode, 0) << bash.err;
  const Outcome powershell = RunHost({"completion", "powershell"});
  ASSERT_EQ(powershell.exitCode, 0) << powershell.err;
  EXPECT_NE(bash.out.find("complete -o default -F _nvr_host nvr-host"), std::string::npos);
  EXPECT_NE(powershell.out.find("Register-ArgumentCompleter -Native -CommandName nvr-host"), std::string::npos);
  for (const char* command : {"info", "download", "ptz move", "reboot", "demo", "completion"}) {
    // The command's path with a leading blank is a label of the script's case statement; ptz move
    // shows that subcommands have one of their own.
    EXPECT_NE(bash.out.find("\" " + std::string(command) + "\")"), std::string::npos) << command;
    EXPECT_NE(powershell.out.find("'" + std::string(command) + "' = @("), std::string::npos) << command;
  }
  // The option is refused on the command line, so the completion must not offer it.
  EXPECT_EQ(bash.out.find("--password"), std::string::npos);
#if !defined(_WIN32)
  // Bash itself completes with it.
  WriteText("completion.bash", bash.out);
  // Six words, numbered from 0, with the cursor on word 5, the unfinished pre. The function has to
  // pass over --json and over --channel with its value to find out that ptz is being completed.
  ChildProcess shell("/bin/bash", {"-c", "source ./completion.bash; COMP_WORDS=(nvr-host --json ptz --channel 0 pre);"
                                         " COMP_CWORD=5; _nvr_host; echo \"${COMPREPLY[*]}\""});
  EXPECT_EQ(shell.Wait(), 0) << shell.Err();
  // Both names that begin with pre, and none of the other subcommands.
  EXPECT_EQ(shell.Out(), "preset presets\n");
  fs::remove("completion.bash");
#endif
}

// Off a terminal the bar becomes plain lines, at most one a second and the last, in order.
TEST(NvrHost, ProgressIsPlainLinesWhenNotOnATerminal) {
  const auto started = std::chrono::steady_clock::now();
  const Outcome run = RunHost({"download", "--channel", "0", "--from", Yesterday() + " 08:15", "--to",
                               Yesterday() + " 08:18", "--out", "plain-progress.dat"});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // RunHost has taken out the returns that belong to line ends, so one found here would come from
  // a bar redrawn in place.
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  // The time left may be --:-- instead of minutes and seconds, for a line printed without an
  // estimate.
  const std::regex progressLine(R"(  download +(\d+)%  [\d.]+ [KMG]?i?B  [\d.]+ [KMG]?i?B/s  (\d+:\d\d|--:--) left)");
  std::vector<int> percents;
  for (const std::string& line : Lines(run.out)) {
    std::smatch match;
    if (std::regex_match(line, match, progressLine)) percents.push_back(std::stoi(match[1]));
  }
  // Two lines at least, or their order would say nothing.
  ASSERT_GE(percents.size(), 2u) << run.out;
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << run.out;
  EXPECT_EQ(percents.back(), 100);
  // One line a second over the measured time, which includes the program's start, and 2 more for
  // the cut-off fraction and the last line.
  EXPECT_LE(percents.size(), static_cast<size_t>(seconds) + 2) << run.out;
  EXPECT_GT(fs::file_size("plain-progress.dat"), 0u);
  fs::remove("plain-progress.dat");
}

#if !defined(_WIN32)
// Columns a line takes on a terminal, its escape sequences left out: East Asian wide
// characters take two.
size_t ShownColumns(const std::string& line) {
  // An escape, a bracket, parameters, and a closing letter or sign: the sequences for colours and
  // cursor moves, which take no column.
  static const std::regex escape("\x1b\\[[0-9;?]*[ -/]*[@-~]");
  const std::string text = std::regex_replace(line, escape, "");
  size_t columns = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes 10xxxxxx continue a UTF-8 character, so each character is counted once, at its first
    // byte.
    if ((byte & 0xC0) == 0x80) continue;
    // A first byte from 0xE0 starts a character of three or four bytes, counted as two columns. A
    // narrow one of that length counts two as well, which makes the limit stricter and not looser.
    columns += byte >= 0xE0 ? 2 : 1;
  }
  return columns;
}

// The lines redrawn in place on a terminal: the pieces of a line that holds a carriage return of
// its own (the terminal turns every line end into "\r\n").
std::vector<std::string> RedrawnLines(const std::string& shown) {
  std::vector<std::string> redrawn;
  for (size_t start = 0; start < shown.size();) {
    size_t end = shown.find("\r\n", start);
    // The last line may have no end of its own; it is taken up to the end of the text.
    if (end == std::string::npos) end = shown.size();
    const std::string line = shown.substr(start, end - start);
    // The line ends are cut off by now, so a return left in the line was sent by the program to go
    // back to the start of the row.
    if (line.find('\r') != std::string::npos) {
      std::istringstream pieces(line);
      // Each piece is one state of the bar. The empty ones, from a return at the very start or
      // from two in a row, are left out.
      for (std::string piece; std::getline(pieces, piece, '\r');)
        if (!piece.empty()) redrawn.push_back(piece);
    }
    start = end + 2;
  }
  return redrawn;
}

#endif

// On a terminal 50 columns wide no redrawn line wraps: each is at most 49 columns. Other lines are
// text, which may wrap as any text does.
TEST(NvrHost, ProgressBarsFitANarrowTerminal) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a pseudo-terminal";
#else
  constexpr unsigned short kColumns = 50;
  QuietLeakCheck();
  SetEnvironment("NVR_PASSWORD", kPassword);
  // One bar of each kind: the download shows bytes and a rate, the talk session its time.
  const std::vector<std::vector<std::string>> runs = {
      {"download", "--channel", "0", "--from", Yesterday() + " 08:15", "--to", Yesterday() + " 08:18", "--out",
       "narrow.dat"},
      {"talk", "--channel", "0", "--seconds", "0.5"},
  };
  for (const std::vector<std::string>& arguments : runs) {
    const TerminalRun run = RunOnTerminal(ProgramPath(), arguments, kColumns);
    ASSERT_EQ(run.exitCode, 0) << arguments[0] << ":\n" << run.shown;
    const std::vector<std::string> redrawn = RedrawnLines(run.shown);
    // Without any redrawn line the loop over the widths would pass without checking anything.
    ASSERT_FALSE(redrawn.empty()) << arguments[0] << ": nothing redrawn\n" << run.shown;
    EXPECT_EQ(redrawn.back().rfind("  100% [", 0), 0u) << arguments[0] << ": the bar ends as " << redrawn.back();
    // A line that wrapped could not be redrawn, since a carriage return goes back only to the
    // start of the last row and leaves the rows above standing.
    for (const std::string& line : redrawn) EXPECT_LT(ShownColumns(line), kColumns) << arguments[0] << ": " << line;
  }
  fs::remove("narrow.dat");
#endif
}

// A download goes to FILE.part and replaces FILE only once complete, and only with --force.
TEST(NvrHost, AnExistingFileSurvivesARefusedOrForcelessDownload) {
  const std::vector<std::string> byTime = {"download", "--channel", "0", "--from", Yesterday() + " 08:15", "--to",
                                           Yesterday() + " 08:16"};
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    // The rest of the test works from this name: the file is written before the run, must be
    // unchanged after it, and the other of the two must not appear.
    const char* existing;  // the file there before: "keep.dat" or its .part
    int exitCode;
    const char* said;
  };
  // Exit 2 means that the tool refused by itself, 4 that the device did. In the last case --force
  // is given, yet the old file survives because nothing came to replace it.
  const Case cases[] = {
      {"without --force", byTime, "keep.dat", 2, "keep.dat exists; add --force to replace it"},
      {"a .part not made by this run", byTime, "keep.dat.part", 2, "keep.dat.part exists"},
      {"refused by the device", {"download", "--name", "ch01_19990101000000_size_64", "--force"}, "keep.dat", 4,
       "SDK_DownByFile refused"},
  };
  for (const Case& c : cases) {
    WriteText(c.existing, "precious");
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--out", "keep.dat"});
    const Outcome run = RunHost(arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(ReadText(c.existing), "precious") << c.what;
    // Made into a std::string so that the texts are compared and not two pointers.
    const std::string other = c.existing == std::string("keep.dat") ? "keep.dat.part" : "keep.dat";
    EXPECT_FALSE(fs::exists(other)) << c.what;
    // The next case must start with neither file, since either one could cause a refusal of its
    // own.
    fs::remove(c.existing);
  }
  WriteText("keep.dat", "replaced");
  std::vector<std::string> forced = byTime;
  forced.insert(forced.end(), {"--out", "keep.dat", "--force"});
  const Outcome run = RunHost(forced);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The old content had 8 bytes, so the size alone shows that the file was replaced.
  EXPECT_GT(fs::file_size("keep.dat"), 1000u);
  EXPECT_FALSE(fs::exists("keep.dat.part"));
  fs::remove("keep.dat");
}

// Where the plug-in put its scratch folder, as its first console line says; empty before it.
std::string ScratchFolder(const std::string& pluginLog) {
  static const std::string kRunPath = "Plugin run path: ";
  // rfind with position 0 tests whether the line begins with the text, without searching further.
  for (const std::string& line : Lines(ReadText(pluginLog)))
    if (line.rfind(kRunPath, 0) == 0) return line.substr(kRunPath.size());
  return std::string();
}

bool ScratchFilesLeft(const std::string& folder) {
  // No folder name yet, or a folder that is gone, counts as nothing left. The test uses that in
  // both directions: it waits for true during the download and expects false after it.
  std::error_code error;
  return !folder.empty() && fs::exists(fs::u8path(folder)) && !fs::is_empty(fs::u8path(folder), error);
}

// The file the download was to replace is left as it was.
TEST(NvrHost, AnInterruptedDownloadStillLogsOutAndLeavesNoScratchFiles) {
  QuietLeakCheck();
  SetEnvironment("NVR_PASSWORD", kPassword);
  WriteText("interrupted.dat", "precious");
  fs::remove("interrupted-plugin.log");
  // Five hours of recording, so that the download is still running when the interrupt arrives.
  ChildProcess child(ProgramPath(), {"--json", "--plugin-log", "interrupted-plugin.log", "download", "--channel", "0",
                                     "--from", Yesterday() + " 06:00", "--to", Yesterday() + " 11:00", "--out",
                                     "interrupted.dat", "--force"});
  // Under way: data has arrived and the device writes its scratch file.
  ASSERT_TRUE(child.WaitForOutput([](const std::string& out) {
    static const std::regex dataArrived(R"("type":"progress".*"bytes":[1-9])");
    return std::regex_search(out, dataArrived) && ScratchFilesLeft(ScratchFolder("interrupted-plugin.log"));
  })) << child.Out();
  if (!child.Interrupt()) GTEST_SKIP() << "Ctrl-C cannot be sent to one program here";
  // 130 is 128 + 2, the number of SIGINT, as a shell reports a program ended by Ctrl-C.
  EXPECT_EQ(child.Wait(), 130) << child.Err();
  const std::vector<json> records = Records(child.Out());
  ASSERT_GE(records.size(), 2u);
  // The interruption is reported first and the logout comes last, with result 0: the command still
  // ends its session in order.
  EXPECT_EQ(records[records.size() - 2]["type"], "interrupted");
  EXPECT_EQ(records.back(), json({{"type", "logout"}, {"result", 0}}));
  EXPECT_FALSE(ScratchFilesLeft(ScratchFolder("interrupted-plugin.log")));
  // --force was given, so the old file could have been replaced. It stays because the download did
  // not complete, and the unfinished .part is gone too.
  EXPECT_EQ(ReadText("interrupted.dat"), "precious");
  EXPECT_FALSE(fs::exists("interrupted.dat.part"));
  fs::remove("interrupted.dat");
  fs::remove("interrupted-plugin.log");
}

// The plug-in empties temp_download under the folder it starts in: a command starts it in a
// folder of the tool's own, removed afterwards, and a temp_download of the user's is left alone.
TEST(NvrHost, AUsersTempDownloadFolderIsLeftAlone) {
  fs::create_directories("temp_download");
  // A file inside, because an emptied folder would still exist and the folder alone would prove
  // nothing.
  WriteText("temp_download/mine.txt", "precious");
  fs::remove("own-folder-plugin.log");
  const Outcome run = RunHost({"--plugin-log", "own-folder-plugin.log", "download", "--channel", "0", "--from",
                               Yesterday() + " 08:15", "--to", Yesterday() + " 08:16", "--out", "own-folder.dat"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadText("temp_download/mine.txt"), "precious");
  EXPECT_GT(fs::file_size("own-folder.dat"), 1000u);
  const std::string scratch = ScratchFolder("own-folder-plugin.log");
  // Without the folder's name in the log the two checks on its parent would look at an empty path.
  ASSERT_FALSE(scratch.empty());
  EXPECT_NE(fs::u8path(scratch).parent_path(), fs::absolute("."));
  // The folder around the scratch folder is the tool's own, and it has to be gone once the command
  // has ended, not just its content.
  EXPECT_FALSE(fs::exists(fs::u8path(scratch).parent_path())) << scratch;
  fs::remove_all("temp_download");
  fs::remove("own-folder.dat");
  fs::remove("own-folder-plugin.log");
}

// The steps that change the device. A check without --write lists them as skipped, and the
// summary's count leaves them out. The texts must match the step names the tool prints, letter for
// letter.
const char* const kWriteSteps[] = {"rename channel", "set preset", "switch alarm output", "set clock"};

bool IsWriteStep(const json& step) {
  // Taken as a std::string, so that the search compares the texts themselves.
  return std::find(std::begin(kWriteSteps), std::end(kWriteSteps), step["step"].get<std::string>()) !=
         std::end(kWriteSteps);
}

// Gives the values of the first step with that name. A missing step is reported here, and an empty
// object is returned in its place.
json ValuesOf(const std::vector<json>& steps, const std::string& name) {
  for (const json& step : steps)
    if (step["step"] == name) return step["values"];
  ADD_FAILURE() << "no step " << name;
  return json::object();
}

// Every feature once, in the order a site uses them, each with what it found.
TEST(NvrHost, CheckPassesEveryStepOnTheDefaultSite) {
  const Outcome run = RunHost({"check", "--json", "--seconds", "1"});
  ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
  const std::vector<json> records = Records(run.out);
  const std::vector<json> steps = OfType(records, "step");
  std::vector<std::string> names;
  for (const json& step : steps) {
    names.push_back(step["step"]);
    // Without --write the changing steps are still listed, as skipped, so the list has the same
    // length either way.
    EXPECT_EQ(step["result"], IsWriteStep(step) ? "skipped" : "ok") << step;
  }
  const std::vector<std::string> expected = {
      "login", "device card", "channel table", "channel names", "IP cameras", "disks", "channel states",
      "alarm outputs", "time and time zone", "record plan", "talk format",
      "live view", "record search", "calendar", "playback", "download", "snapshot",
      "device log", "video loss", "PTZ presets", "PTZ cruises", "PTZ patterns", "alarms",
      "rename channel", "set preset", "switch alarm output", "set clock"};
  EXPECT_EQ(names, expected);
  // The stream's own parameter sets: the simulator streams its 320x180 H.264 sample at 15 frames/s.
  for (const char* stream : {"live view", "playback"}) {
    const json values = ValuesOf(steps, stream);
    EXPECT_EQ(values["codec"], "H.264") << stream;
    EXPECT_EQ(values["width"], 320) << stream;
    EXPECT_EQ(values["height"], 180) << stream;
    EXPECT_EQ(values["framesPerSecond"], 15.0) << stream;
    EXPECT_TRUE(values["keyFrameSeconds"].is_number()) << stream;
    EXPECT_GT(values["blocks"].get<int>(), 0) << stream;
  }
  EXPECT_GT(ValuesOf(steps, "playback")["positionReports"].get<int>(), 0);
  // At least one mebibyte, 1048576 bytes, so a download that stopped after its first block does
  // not pass.
  EXPECT_GE(ValuesOf(steps, "download")["bytes"].get<int64_t>(), 1 << 20);
  EXPECT_EQ(ValuesOf(steps, "snapshot")["width"], 64);
  EXPECT_EQ(ValuesOf(steps, "snapshot")["height"], 48);
  const std::vector<json> summary = OfType(records, "summary");
  ASSERT_EQ(summary.size(), 1u);
  // 27 steps less the 4 that were skipped: 23 count as ok.
  EXPECT_EQ(summary[0]["ok"], steps.size() - std::size(kWriteSteps));
  EXPECT_EQ(summary[0]["refused"], 0);
  EXPECT_EQ(summary[0]["exitCode"], 0);
}

// The same as a table, and as a Markdown report in a file of its own; an existing one is kept.
TEST(NvrHost, CheckWritesItsReportAsANewFile) {
  // A report goes only into a new file, so one left by an earlier run would end this run with exit
  // 2.
  fs::remove("check.md");
  const Outcome run = RunHost({"check", "--seconds", "1", "--report", "check.md"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Fixed texts are matched exactly, while the number of blocks and the time taken differ from run
  // to run.
  const std::regex liveRow(R"(  live view +0  ok +\d+ blocks, .*H\.264 320x180 15\.0 fps +\d+\.\d)");
  EXPECT_TRUE(std::regex_search(run.out, liveRow)) << run.out;
  const std::string report = ReadText("check.md");
  EXPECT_NE(report.find("# Device check: SIM-NVR-4A8IP\n"), std::string::npos) << report;
  EXPECT_NE(report.find("| Firmware | 84344852 |"), std::string::npos) << report;
  EXPECT_NE(report.find("| Step | Channel | Result | Figure | Time (s) |"), std::string::npos) << report;
  EXPECT_TRUE(std::regex_search(report, std::regex(R"(\| snapshot \| 0 \| ok \| 64x48 JPEG)"))) << report;
  // This step belongs to no channel, so its cell is empty; the snapshot above shows channel 0 in
  // the same place.
  EXPECT_TRUE(std::regex_search(report, std::regex(R"(\| set clock \|  \| skipped \|)"))) << report;

  const Outcome again = RunHost({"check", "--seconds", "1", "--report", "check.md"});
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_NE(again.err.find("check.md exists; add --force to replace it"), std::string::npos) << again.err;
  // Compared with the first run's text, since a rewritten report would have other times in it.
  EXPECT_EQ(ReadText("check.md"), report);
  fs::remove("check.md");
}

// What the changes touch is read before the first step and after the last.
TEST(NvrHost, CheckWithWriteLeavesTheDeviceAsItFoundIt) {
  const Outcome run = RunHost({"check", "--json", "--write", "--seconds", "1"});
  ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
  const std::vector<json> records = Records(run.out);
  for (const json& step : OfType(records, "step")) {
    // A change is accepted only together with the tool's own comparison, the step left as found.
    if (IsWriteStep(step) || step["step"] == "left as found") {
      EXPECT_EQ(step["result"], "ok") << step;
    }
  }
  const std::vector<json> states = OfType(records, "deviceState");
  // Exactly two readings, the first from before the changes and the second from after them.
  ASSERT_EQ(states.size(), 2u);
  ASSERT_EQ(states[0]["when"], "before");
  ASSERT_EQ(states[1]["when"], "after");
  const json& before = states[0]["state"];
  const json& after = states[1]["state"];
  // The size is checked first, here and for the outputs, since two missing lists would also be
  // equal.
  ASSERT_EQ(before["names"].size(), 12u) << before;
  EXPECT_EQ(after["names"], before["names"]);
  // Makes sure that there is a list to compare, for the same reason.
  ASSERT_TRUE(before["presets"].is_array()) << before;
  EXPECT_EQ(after["presets"], before["presets"]);
  ASSERT_EQ(before["outputs"].size(), 4u) << before;
  EXPECT_EQ(after["outputs"], before["outputs"]);
  // The device clock has not moved more than this computer's in between (nor gone back).
  const int64_t deviceMoved = after["clock"]["device"].get<int64_t>() - before["clock"]["device"].get<int64_t>();
  const int64_t computerMoved =
      after["clock"]["computer"].get<int64_t>() - before["clock"]["computer"].get<int64_t>();
  EXPECT_GE(deviceMoved, -1);
  EXPECT_LE(deviceMoved, computerMoved + 1);
}

// The default recorder with its PTZ turned off, and the device refusing every playback.
constexpr const char* kTwoFaultSite = R"({
  "devices": [{
    "address": "127.0.0.1", "port": 8000, "users": [{"user": "admin", "password": "Sim12345"}],
    "deviceClass": 101, "serialNumber": "SIM-NVR-0001-20261222",
    "analogChannels": {"count": 4, "first": 1}, "ipChannels": {"count": 8, "first": 33},
    "disks": 2, "alarmInputs": 16, "alarmOutputs": 4, "ptz": false,
    "recordings": {"lastDays": 7}, "log": {"generated": true}
  }],
  "faults": [{"kind": "refuse", "operation": "NET_DVR_PlayBackByTime_V40", "error": 23}]
})";

// Exactly the two steps the site breaks are refused; every other one still runs.
TEST(NvrHost, CheckRecordsEachRefusedStepAndRunsTheRest) {
  WriteText("two-faults.json", kTwoFaultSite);
  SetEnvironment("NVR_SIM_SITE", "two-faults.json");
  const Outcome run = RunHost({"check", "--json", "--seconds", "1"});
  // Emptied before the checks, so that a failed one cannot leave later tests on this site.
  SetEnvironment("NVR_SIM_SITE", "");
  fs::remove("two-faults.json");
  EXPECT_EQ(run.exitCode, 4) << run.err;
  // The tool's own count agrees with the two below; a step that was skipped or not supported is
  // not among them.
  EXPECT_NE(run.err.find("2 of 27 steps did not pass"), std::string::npos) << run.err;
  std::vector<json> refused;
  for (const json& step : OfType(Records(run.out), "step")) {
    // A step that the device lacks may also be reported as not supported, which is not a refusal.
    if (step["result"] == "refused") refused.push_back(step);
    else EXPECT_TRUE(step["result"] == "ok" || step["result"] == "skipped" || step["result"] == "not supported") << step;
  }
  // Two must be there before they are looked at by number; they come in the order of the steps,
  // playback before the presets.
  ASSERT_EQ(refused.size(), 2u) << run.out;
  EXPECT_EQ(refused[0]["step"], "playback");
  EXPECT_EQ(refused[0]["export"], "SDK_StartPlayBackByTimeEx");
  // A playback has an error code of its own, while the query of the presets below gives the
  // general one.
  EXPECT_EQ(refused[0]["code"], NVR_ERR_START_PLAYBACK);
  EXPECT_EQ(refused[1]["step"], "PTZ presets");
  EXPECT_EQ(refused[1]["export"], "SDK_QueryPresetPointInfo");
  EXPECT_EQ(refused[1]["code"], NVR_FAILED);
}

}  // namespace
}  // namespace nvrtest
