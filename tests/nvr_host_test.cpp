// nvr-host as a user runs it against the simulated site: the output of a few commands in both
// forms, the exit codes, the plain progress lines off a terminal, and an interrupted download.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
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
constexpr const char* kPassword = "Sim12345";

struct Outcome {
  int exitCode;
  std::string out;
  std::string err;
};

std::string ProgramPath() { return ProgramFolder() + kProgram; }

// Windows programs end their lines with \r\n; the checks read them with \n alone.
std::string WithoutCarriageReturns(std::string text) {
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// The leak check of a sanitized child runs a tracer at its exit that can itself crash on a loaded
// machine and fail the run; the plug-in's leaks are checked by its own suites.
void QuietLeakCheck() { SetEnvironment("ASAN_OPTIONS", "detect_leaks=0"); }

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
    json record = json::parse(line, nullptr, false);
    EXPECT_TRUE(record.is_object() && record.contains("type")) << line;
    records.push_back(record);
  }
  return records;
}

std::vector<json> OfType(const std::vector<json>& records, const std::string& type) {
  std::vector<json> found;
  std::copy_if(records.begin(), records.end(), std::back_inserter(found),
               [&](const json& record) { return record.value("type", "") == type; });
  return found;
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The simulated site has recordings all day long on the days before today.
std::string Yesterday() {
  const std::time_t then = std::time(nullptr) - 24 * 3600;
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", std::localtime(&then));
  return day;
}

// What the console makes of a UTF-8 text on this platform.
std::string ConsoleText(const std::string& utf8) {
#if defined(_WIN32)
  const UINT console = GetConsoleOutputCP() != 0 ? GetConsoleOutputCP() : GetACP();
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0],
                                                      static_cast<int>(wide.size()))));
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
  const auto header = std::find(lines.begin(), lines.end(), "  index  kind    number");
  ASSERT_NE(header, lines.end()) << text.out;
  // The twelve rows under it are aligned on the header: right-aligned numbers end where it ends.
  for (auto row = header + 1; row != header + 13; ++row) {
    ASSERT_NE(row, lines.end());
    EXPECT_EQ(row->size(), header->size()) << *row;
  }
  EXPECT_EQ(*(header + 1), "      0  analog       1");
  EXPECT_EQ(*(header + 12), "     11  IP           8");

  const Outcome scripted = RunHost({"info", "--json"});
  ASSERT_EQ(scripted.exitCode, 0) << scripted.err;
  const std::vector<json> records = Records(scripted.out);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front()["type"], "login");
  EXPECT_EQ(records.back(), json({{"type", "logout"}, {"result", 0}}));
  const std::vector<json> devices = OfType(records, "device");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["analogChannels"], 4);
  EXPECT_EQ(devices[0]["ipChannels"], 8);
  const std::vector<json> channels = OfType(records, "channel");
  ASSERT_EQ(channels.size(), 12u);
  EXPECT_EQ(channels[3], json({{"type", "channel"}, {"index", 3}, {"kind", "analog"}, {"number", 4}}));
  EXPECT_EQ(channels[4], json({{"type", "channel"}, {"index", 4}, {"kind", "IP"}, {"number", 1}}));
  EXPECT_EQ(OfType(records, "disk").size(), 2u);
  EXPECT_EQ(OfType(records, "clock").size(), 1u);
}

TEST(NvrHost, SearchListsTheSameRecordingsInBothForms) {
  const Outcome text = RunHost({"search", "--channel", "0", "--day", Yesterday()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  const Outcome scripted = RunHost({"--json", "search", "--channel", "0", "--day", Yesterday()});
  ASSERT_EQ(scripted.exitCode, 0) << scripted.err;
  const std::vector<json> records = Records(scripted.out);
  const std::vector<json> found = OfType(records, "recording");
  ASSERT_FALSE(found.empty());
  ASSERT_EQ(OfType(records, "search").at(0)["count"], found.size());
  EXPECT_NE(text.out.find(std::to_string(found.size()) + " recording(s) on channel 0"), std::string::npos) << text.out;
  const std::regex isoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
  for (const json& recording : found) {
    const std::string name = recording["name"];
    EXPECT_NE(text.out.find("  " + name + "  "), std::string::npos) << name;
    EXPECT_TRUE(std::regex_match(recording["start"].get<std::string>(), isoTime)) << recording;
    EXPECT_TRUE(std::regex_match(recording["stop"].get<std::string>(), isoTime)) << recording;
  }
}

// The plug-in names cruise routes itself in the system's ANSI code page.
TEST(NvrHost, DeviceTextsAreConvertedForTheConsoleAndForJson) {
  const Outcome text = RunHost({"ptz", "--channel", "0", "cruises"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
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
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(screen, &info) == 0) return std::wstring();
  std::wstring text(static_cast<size_t>(info.dwSize.X) * static_cast<size_t>(info.dwCursorPosition.Y + 1), L' ');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(screen, &text[0], static_cast<DWORD>(text.size()), COORD{0, 0}, &read);
  text.resize(read);
  // A wide character may fill its two cells with itself.
  text.erase(std::unique(text.begin(), text.end(), [](wchar_t a, wchar_t b) { return a == b && a > 0x7F; }),
             text.end());
  return text;
}

TEST(NvrHost, DeviceTextsAreReadableInAWindowsConsole) {
  if (GetConsoleWindow() == nullptr && AllocConsole() == 0 && GetLastError() != ERROR_ACCESS_DENIED)
    GTEST_SKIP() << "no console can be made here";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                            CONSOLE_TEXTMODE_BUFFER, nullptr);
  DWORD mode = 0;
  if (screen == INVALID_HANDLE_VALUE || GetConsoleMode(screen, &mode) == 0) {
    if (screen != INVALID_HANDLE_VALUE) CloseHandle(screen);
    GTEST_SKIP() << "no usable console screen here (Wine without a display has none)";
  }
  QuietLeakCheck();
  SetEnvironment("NVR_PASSWORD", kPassword);
  std::string commandLine = "\"" + ProgramPath() + "\" ptz --channel 0 cruises";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = screen;
  startup.hStdError = screen;
  PROCESS_INFORMATION child{};
  ASSERT_NE(CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child), 0);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(child.hProcess, &exitCode);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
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
    const char* said;  // on standard error
  };
  const Case cases[] = {
      {{"info"}, "wrong", 3, "refused: wrong password (SDK_Login -9932)"},
      {{"info", "--user", "nobody"}, kPassword, 3, "unknown user"},
      {{"search", "--channel", "0", "--day", "2024-13-01"}, kPassword, 2, "expected a date YYYY-MM-DD"},
      {{"search", "--channel", "12", "--day", "2024-05-01"}, kPassword, 2, "channel 12 is not one of the device's 12"},
      {{"info", "--password", "Sim12345"}, kPassword, 2, "never taken from the command line"},
      {{"frobnicate"}, kPassword, 2, ""},
      {{"io", "--set", "99", "1"}, kPassword, 4, "SDK_ControlIOData refused: -1"},
      {{"--plugin", "no-such-plugin", "info"}, kPassword, 1, "cannot load the plug-in"},
  };
  for (const Case& c : cases) {
    const Outcome run = RunHost(c.arguments, c.password);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments[0] << ": " << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Sim12345"), std::string::npos) << "a password was shown back";
  }
}

TEST(NvrHost, EveryCommandHasHelpWithAnExample) {
  const Outcome overview = RunHost({"--help"});
  ASSERT_EQ(overview.exitCode, 0);
  for (const char* command : {"info", "live",       "search", "calendar", "playback",    "download", "alarms",
                              "logs", "video-loss", "ptz",    "names",    "rename",      "time",     "timezone",
                              "plan", "snapshot",   "io",     "reboot",   "talk-format", "upgrade",  "demo"}) {
    EXPECT_NE(overview.out.find("  " + std::string(command)), std::string::npos) << command;
    const Outcome help = RunHost({command, "--help"});
    EXPECT_EQ(help.exitCode, 0) << command;
    EXPECT_NE(help.out.find("Example:\n  nvr-host " + std::string(command)), std::string::npos) << help.out;
  }
}

TEST(NvrHost, WithoutACommandItPrintsItsHelpAndExits2) {
  const Outcome run = RunHost({});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("Usage: nvr-host"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Demo"), std::string::npos) << run.out;
}

// Each of address, port and user: the option, else the environment, else the default.
TEST(NvrHost, TheEnvironmentAndHostPortReachTheLogin) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> environment;
    std::vector<std::string> arguments;
    int exitCode;
    const char* said;  // on standard error
  };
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
  EXPECT_FALSE(fs::exists("demo-json"));

  fs::remove_all("demo-out");
  fs::remove("demo-plugin.log");
  const Outcome refused = RunHost({"demo", "--out-dir", "demo-out", "--plugin-log", "demo-plugin.log"}, "wrong");
  EXPECT_EQ(refused.exitCode, 3) << refused.err;
  EXPECT_NE(refused.out.find("SDK_Login failed: -9932 (wrong password)"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("its files are in " + fs::absolute("demo-out").string()), std::string::npos)
      << refused.out;
  EXPECT_TRUE(fs::exists(fs::path("demo-out") / "temp_download"));
  const std::vector<std::string> pluginLines = Lines(ReadText("demo-plugin.log"));
  EXPECT_FALSE(pluginLines.empty());
  for (const std::string& line : pluginLines) EXPECT_EQ(refused.out.find(line), std::string::npos) << line;

  WriteText("demo-out/nvr-demo-snapshot.jpg", "precious");
  const Outcome taken = RunHost({"demo", "--out-dir", "demo-out"});
  EXPECT_EQ(taken.exitCode, 2);
  EXPECT_NE(taken.err.find("holds nvr-demo-snapshot.jpg already"), std::string::npos) << taken.err;
  EXPECT_EQ(ReadText("demo-out/nvr-demo-snapshot.jpg"), "precious");
  fs::remove_all("demo-out");
  fs::remove("demo-plugin.log");
}

// Off a terminal the bar becomes plain lines, at most one a second and the last, in order.
TEST(NvrHost, ProgressIsPlainLinesWhenNotOnATerminal) {
  const auto started = std::chrono::steady_clock::now();
  const Outcome run = RunHost({"download", "--channel", "0", "--from", Yesterday() + " 08:15", "--to",
                               Yesterday() + " 08:18", "--out", "plain-progress.dat"});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  const std::regex progressLine(R"(  download +(\d+)%  [\d.]+ [kMG]?B  [\d.]+ [kMG]?B/s  (\d+:\d\d|--:--) left)");
  std::vector<int> percents;
  for (const std::string& line : Lines(run.out)) {
    std::smatch match;
    if (std::regex_match(line, match, progressLine)) percents.push_back(std::stoi(match[1]));
  }
  ASSERT_GE(percents.size(), 2u) << run.out;
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << run.out;
  EXPECT_EQ(percents.back(), 100);
  EXPECT_LE(percents.size(), static_cast<size_t>(seconds) + 2) << run.out;
  EXPECT_GT(fs::file_size("plain-progress.dat"), 0u);
  fs::remove("plain-progress.dat");
}

// A download goes to FILE.part and replaces FILE only once complete, and only with --force.
TEST(NvrHost, AnExistingFileSurvivesARefusedOrForcelessDownload) {
  const std::vector<std::string> byTime = {"download", "--channel", "0", "--from", Yesterday() + " 08:15", "--to",
                                           Yesterday() + " 08:16"};
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* existing;  // the file there before: "keep.dat" or its .part
    int exitCode;
    const char* said;
  };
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
    const std::string other = c.existing == std::string("keep.dat") ? "keep.dat.part" : "keep.dat";
    EXPECT_FALSE(fs::exists(other)) << c.what;
    fs::remove(c.existing);
  }
  WriteText("keep.dat", "replaced");
  std::vector<std::string> forced = byTime;
  forced.insert(forced.end(), {"--out", "keep.dat", "--force"});
  const Outcome run = RunHost(forced);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_GT(fs::file_size("keep.dat"), 1000u);
  EXPECT_FALSE(fs::exists("keep.dat.part"));
  fs::remove("keep.dat");
}

bool ScratchFilesLeft() {
  std::error_code error;
  return fs::exists("temp_download") && !fs::is_empty("temp_download", error);
}

// The file the download was to replace is left as it was.
TEST(NvrHost, AnInterruptedDownloadStillLogsOutAndLeavesNoScratchFiles) {
  QuietLeakCheck();
  SetEnvironment("NVR_PASSWORD", kPassword);
  WriteText("interrupted.dat", "precious");
  ChildProcess child(ProgramPath(), {"--json", "download", "--channel", "0", "--from", Yesterday() + " 06:00", "--to",
                                     Yesterday() + " 11:00", "--out", "interrupted.dat", "--force"});
  // Under way: data has arrived and the device writes its scratch file.
  ASSERT_TRUE(child.WaitForOutput([](const std::string& out) {
    static const std::regex dataArrived(R"("type":"progress".*"bytes":[1-9])");
    return std::regex_search(out, dataArrived) && ScratchFilesLeft();
  })) << child.Out();
  if (!child.Interrupt()) GTEST_SKIP() << "Ctrl-C cannot be sent to one program here";
  EXPECT_EQ(child.Wait(), 130) << child.Err();
  const std::vector<json> records = Records(child.Out());
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[records.size() - 2]["type"], "interrupted");
  EXPECT_EQ(records.back(), json({{"type", "logout"}, {"result", 0}}));
  EXPECT_FALSE(ScratchFilesLeft());
  EXPECT_EQ(ReadText("interrupted.dat"), "precious");
  EXPECT_FALSE(fs::exists("interrupted.dat.part"));
  fs::remove("interrupted.dat");
}

}  // namespace
}  // namespace nvrtest
