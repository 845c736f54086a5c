// ptz: moves a camera, sets, recalls and clears presets, starts and stops the cruise and patterns,
// lists presets, cruise routes and patterns.
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "commands.h"
#include "host_platform.h"
#include "steps.h"

namespace host {

namespace {

// Controls a camera through one SDK call and lists what the device has stored for it. AddOptions
// sets up a subcommand per action and keeps their pointers in g_options, where Run looks for the
// one that was parsed. Moves, presets, the cruise and patterns go through Control, which puts the
// arguments in the SDK's order. The three lists each query the SDK into a zeroed record and print
// the filled entries as a table.
constexpr int32_t kGoToPreset = 15;
constexpr int32_t kSetPreset = 16;
constexpr int32_t kClearPreset = 17;
constexpr int32_t kCruiseRouteOne = 18;
constexpr int32_t kRunPattern = 39;
constexpr int32_t kStopPattern = 40;
constexpr int32_t kPatternCount = 8;

// The words of these maps serve twice: AddOptions accepts exactly these keys, and the actions look
// them up with at(), which would throw on an unknown one. A new entry here is therefore accepted
// and sent without further changes.
const std::map<std::string, int32_t> kMoves{{"up", 1},         {"down", 2},       {"left", 3},        {"right", 4},
                                            {"up-left", 5},    {"down-left", 6},  {"up-right", 7},    {"down-right", 8},
                                            {"zoom-in", 9},    {"zoom-out", 10},  {"focus-near", 11}, {"focus-far", 12},
                                            {"iris-open", 13}, {"iris-close", 14}};
const std::map<std::string, int32_t> kPresetActions{{"go", kGoToPreset}, {"set", kSetPreset}, {"clear", kClearPreset}};
const std::map<std::string, int32_t> kPatternActions{{"run", kRunPattern}, {"stop", kStopPattern}};
// A plain list, since starting and stopping the cruise use the same command number and differ in
// the stop flag.
const std::vector<std::string> kCruiseActions{"start", "stop"};

struct Options {
  int64_t channel = 0;
  std::string move;
  int64_t speed = 4;
  double seconds = 1;
  std::string presetAction;
  int64_t preset = 1;
  std::string name;
  std::string cruiseAction;
  std::string patternAction;
  int64_t pattern = 1;
  // The subcommands, stored while the options are set up so that Run can ask which of them was
  // parsed.
  CLI::App* moveCommand = nullptr;
  CLI::App* presetCommand = nullptr;
  CLI::App* cruiseCommand = nullptr;
  CLI::App* patternCommand = nullptr;
  CLI::App* presetsCommand = nullptr;
  CLI::App* cruisesCommand = nullptr;
  CLI::App* patternsCommand = nullptr;
} g_options;

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

// The SDK has one number for speed and preset alike, so the meaning of speedOrPreset depends on
// the command. Returns the SDK's result unchecked, so callers have to pass it to Check or keep it
// for later.
int64_t Control(Session& session, int32_t channel, int32_t command, bool stop, int64_t speedOrPreset,
                const char* name = nullptr, int32_t pattern = 0) {
  const auto control = Need(session.api.PtzControl, "SDK_PtzControl");
  return control(session.loginId, channel, command, stop ? 1 : 0, pattern, speedOrPreset, 0, name);
}

void Move(Session& session, int32_t channel) {
  const int32_t command = kMoves.at(g_options.move);
  // Checked before the guard exists, so a move that the device refused is not followed by a stop.
  Check("SDK_PtzControl", Control(session, channel, command, false, g_options.speed));
  int64_t stopped = 0;
  {
    // Sends the same command again with the stop flag, so the camera does not keep moving when the
    // wait is interrupted or something in the block throws. The result is kept and checked after
    // the block.
    Finally stopMove([&] { stopped = Control(session, channel, command, true, g_options.speed); });
    session.out.Say("channel " + std::to_string(channel) + ": " + g_options.move + " at speed " +
                        std::to_string(g_options.speed) + " for " + Seconds(g_options.seconds) + " s",
                    {{"type", "ptz"}, {"channel", channel}, {"move", g_options.move}, {"speed", g_options.speed}});
    // The result is not needed: whether the time has passed or an interrupt cut it short, the next
    // thing is the stop.
    Rest(std::chrono::milliseconds(static_cast<int64_t>(g_options.seconds * 1000)));
  }
  Check("SDK_PtzControl", stopped);
  session.out.Say("  stopped", {{"type", "done"}});
}

void Preset(Session& session, int32_t channel) {
  // The device renames a preset on every preset command, going to it included.
  const std::string name = Utf8ToDeviceText(g_options.name);
  Check("SDK_PtzControl",
        Control(session, channel, kPresetActions.at(g_options.presetAction), false, g_options.preset, name.c_str()));
  session.out.Say("channel " + std::to_string(channel) + ": preset " + std::to_string(g_options.preset) + " " +
                      g_options.presetAction + (g_options.name.empty() ? "" : " \"" + g_options.name + "\""),
                  {{"type", "preset"},
                   {"channel", channel},
                   {"action", g_options.presetAction},
                   {"preset", g_options.preset},
                   {"name", g_options.name}});
}

// The device runs one cruise for the host: route 1.
void Cruise(Session& session, int32_t channel) {
  const bool stop = g_options.cruiseAction == "stop";
  // The stop flag tells start from stop, with the same command number for both.
  Check("SDK_PtzControl", Control(session, channel, kCruiseRouteOne, stop, 0));
  session.out.Say("channel " + std::to_string(channel) + ": cruise on route 1 " + (stop ? "stopped" : "started"),
                  {{"type", "cruise"}, {"channel", channel}, {"route", 1}, {"action", g_options.cruiseAction}});
}

void Pattern(Session& session, int32_t channel) {
  const int32_t pattern = static_cast<int32_t>(g_options.pattern);
  // Running and stopping are separate command numbers here, so the stop flag stays false for both,
  // unlike for the cruise.
  Check("SDK_PtzControl",
        Control(session, channel, kPatternActions.at(g_options.patternAction), false, 0, nullptr, pattern));
  session.out.Say("channel " + std::to_string(channel) + ": pattern " + std::to_string(pattern) + " " +
                      (g_options.patternAction == "run" ? "running" : "stopped"),
                  {{"type", "pattern"}, {"channel", channel}, {"pattern", pattern}, {"action", g_options.patternAction}});
}

// Rounds to a whole number for the table, so 12.6 shows as 13; the cell's data keeps the full
// value.
std::string Position(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

void Presets(Session& session, int32_t channel) {
  const auto query = Need(session.api.QueryPresetPointInfo, "SDK_QueryPresetPointInfo");
  auto list = std::make_unique<PresetListRecord>();
  Check("SDK_QueryPresetPointInfo", query(session.loginId, channel, list.get()));
  Table table("preset", {{"preset", "preset", Align::kRight},
                         {"name", "name"},
                         {"pan", "pan", Align::kRight},
                         {"tilt", "tilt", Align::kRight},
                         {"zoom", "zoom", Align::kRight}});
  // The count comes from the device, so the size of the array limits the loop too. The headline
  // below shows the count as reported.
  for (uint32_t k = 0; k < list->count && k < NVR_PRESET_LIST_SIZE; ++k) {
    const PresetListEntry& entry = list->entries[k];
    table.Add({Unsigned(entry.presetNumber),
               Text(DeviceText(entry.name, sizeof entry.name)),
               {Position(entry.pan), entry.pan},
               {Position(entry.tilt), entry.tilt},
               {Position(entry.zoom), entry.zoom}});
  }
  session.out.Line(std::to_string(list->count) + " preset(s) on channel " + std::to_string(channel) +
                   " (positions in the device's units)");
  table.Print(session.out);
}

// Builds both forms of a route's points in one pass: the text it returns, and the JSON array it
// appends to, which the caller must have created as an array.
std::string PointsText(const CruiseRouteEntry& route, Json* points) {
  std::string text;
  for (uint32_t j = 0; j < NVR_CRUISE_POINT_SLOTS; ++j) {
    const CruisePointSlot& point = route.points[j];
    // A slot counts as free when all three values are zero. Testing the index alone would drop
    // points at the first preset, whose index is 0.
    if (point.presetIndex == 0 && point.dwell == 0 && point.speed == 0) continue;
    // Indexes start at 0 but presets are numbered from 1, so index 0 with a dwell of 5 and a speed
    // of 3 reads "preset 1 5 s speed 3".
    text += (text.empty() ? "" : ", ") + std::string("preset ") + std::to_string(point.presetIndex + 1) + " " +
            std::to_string(point.dwell) + " s speed " + std::to_string(point.speed);
    points->push_back({{"preset", point.presetIndex + 1}, {"dwell", point.dwell}, {"speed", point.speed}});
  }
  return text;
}

void Cruises(Session& session, int32_t channel) {
  const auto query = Need(session.api.QueryLoopInfo, "SDK_QueryLoopInfo");
  auto list = std::make_unique<CruiseListRecord>();  // zeroed: the counts start at 0
  Check("SDK_QueryLoopInfo", query(session.loginId, channel, list.get()));
  Table table("cruise", {{"route", "route", Align::kRight}, {"name", "name"}, {"points", "points"}});
  // Goes through all the route slots and skips those numbered 0, so filled slots need not be next
  // to each other. The reported routeCount is just for the headline.
  for (const CruiseRouteEntry& route : list->routes) {
    if (route.routeNumber == 0) continue;
    Json points = Json::array();
    const std::string text = PointsText(route, &points);
    table.Add({Unsigned(route.routeNumber), Text(DeviceText(route.name, sizeof route.name)), {text, points}});
  }
  session.out.Line(std::to_string(list->routeCount) + " cruise route(s) on channel " + std::to_string(channel));
  table.Print(session.out);
}

void Patterns(Session& session, int32_t channel) {
  const auto query = Need(session.api.QueryPatternInfo, "SDK_QueryPatternInfo");
  auto list = std::make_unique<PatternListRecord>();
  Check("SDK_QueryPatternInfo", query(session.loginId, channel, list.get()));
  Table table("pattern", {{"pattern", "pattern", Align::kRight}, {"name", "name"}});
  for (uint32_t i = 0; i < list->count && i < NVR_PATTERN_SLOTS; ++i) {
    const PatternListEntry& entry = list->patterns[i];
    // The pattern's number is its slot plus one, so free slots are skipped without shifting the
    // rest: with slots 0 and 2 present, patterns 1 and 3 are listed.
    if (entry.present != 0) table.Add({Unsigned(i + 1), Text(DeviceText(entry.name, sizeof entry.name))});
  }
  table.Print(session.out);
}

// Asks the subcommands in turn. The final else can stand for the pattern list without a test
// because the parser insists on exactly one subcommand; a new one needs its own branch before it.
void Run(Session& session) {
  const int32_t channel = ChannelArgument(session, g_options.channel);
  if (g_options.moveCommand->parsed()) Move(session, channel);
  else if (g_options.presetCommand->parsed()) Preset(session, channel);
  else if (g_options.cruiseCommand->parsed()) Cruise(session, channel);
  else if (g_options.patternCommand->parsed()) Pattern(session, channel);
  else if (g_options.presetsCommand->parsed()) Presets(session, channel);
  else if (g_options.cruisesCommand->parsed()) Cruises(session, channel);
  else Patterns(session, channel);
}

// Takes the accepted words from the lookup table itself, so that the parser and the at() lookups
// cannot drift apart. They come out in alphabetical order, as a std::map keeps them.
std::vector<std::string> Keys(const std::map<std::string, int32_t>& table) {
  std::vector<std::string> keys;
  for (const auto& entry : table) keys.push_back(entry.first);
  return keys;
}

void AddOptions(CLI::App& app) {
  app.add_option("--channel", g_options.channel, "Host channel index (from 0)")->required();
  // Exactly one subcommand must be given; Run relies on this.
  app.require_subcommand(1);
  app.fallthrough();
  CLI::App* move = g_options.moveCommand = app.add_subcommand("move", "Move for a while, then stop");
  move->add_option("direction", g_options.move, "The move")->required()->check(CLI::IsMember(Keys(kMoves)));
  move->add_option("--speed", g_options.speed, "Speed 1 to 7")->check(CLI::Range(1, 7))->capture_default_str();
  // The lower limit keeps the wait in Move at 100 ms or more.
  move->add_option("--seconds", g_options.seconds, "How long")->check(SecondsBetween(0.1, 60))->capture_default_str();
  CLI::App* preset = g_options.presetCommand = app.add_subcommand("preset", "Set, go to or clear a preset");
  preset->add_option("action", g_options.presetAction, "set, go or clear")
      ->required()
      ->check(CLI::IsMember(Keys(kPresetActions)));
  preset->add_option("number", g_options.preset, "Preset number")->required()->check(CLI::Range(1, 256));
  preset->add_option("--name", g_options.name, "The preset's name (the device renames it on every preset command)");
  CLI::App* cruise = g_options.cruiseCommand = app.add_subcommand("cruise", "Start or stop the cruise on route 1");
  cruise->add_option("action", g_options.cruiseAction, "start or stop")->required()->check(CLI::IsMember(kCruiseActions));
  CLI::App* pattern = g_options.patternCommand = app.add_subcommand("pattern", "Run or stop a pattern");
  pattern->add_option("action", g_options.patternAction, "run or stop")
      ->required()
      ->check(CLI::IsMember(Keys(kPatternActions)));
  // The limit of 8 also means that the cast to int32_t in Pattern cannot lose anything.
  pattern->add_option("number", g_options.pattern, "Pattern number")->required()->check(CLI::Range(1, kPatternCount));
  g_options.presetsCommand = app.add_subcommand("presets", "List the presets");
  g_options.cruisesCommand = app.add_subcommand("cruises", "List the cruise routes");
  g_options.patternsCommand = app.add_subcommand("patterns", "List the patterns");
  // Pairs each of the seven subcommands with its example, so that the loop below can treat them
  // alike.
  const std::pair<CLI::App*, const char*> examples[] = {
      {move, "nvr-host ptz --channel 0 move left --speed 5 --seconds 2"},
      {preset, "nvr-host ptz --channel 0 preset go 1"},
      {cruise, "nvr-host ptz --channel 0 cruise start"},
      {pattern, "nvr-host ptz --channel 0 pattern run 2"},
      {g_options.presetsCommand, "nvr-host ptz --channel 0 presets"},
      {g_options.cruisesCommand, "nvr-host ptz --channel 0 cruises"},
      {g_options.patternsCommand, "nvr-host ptz --channel 0 patterns"}};
  for (const auto& [sub, example] : examples) {
    // Passes options that the subcommand does not know up to ptz, so --channel can also come last,
    // as in: ptz move left --channel 0.
    sub->fallthrough();
    sub->footer(std::string("Example:\n  ") + example);
  }
}

// Comes after g_options and the maps, which are thus already initialised when this object is
// constructed at start-up, as statics of one source file are set up in order.
const RegisterCommand kPtz{{"ptz", "PTZ: move, preset set|go|clear, cruise start|stop, pattern run|stop, presets, cruises, patterns",
                            "nvr-host ptz --channel 0 preset set 1 --name Gate", &AddOptions, &Run}};

}  // namespace

}  // namespace host
