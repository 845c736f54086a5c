// Reading a site file: JSON checked key by key, every mistake reported with its line and column.
//
// The JSON library parses the text; what it cannot say is where a value stood, so a mistake in a
// valid document is reported at a path of keys and indexes, and that path is found again in the
// text to give its line and column.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "hcnetsdk_sim_log.h"
#include "hcnetsdk_sim_search.h"
#include "sim_site.h"

namespace sim {

namespace {

using Json = nlohmann::json;

// One step of a path: a key of an object or an index of an array.
struct Step {
  // Read only when isKey is true, while index is read only when it is false. Step{"port"} is
  // therefore a key step and Step{"", 2, false} the third element of an array.
  std::string key;
  size_t index = 0;
  bool isKey = true;
};
using Path = std::vector<Step>;

// Thrown by Node at the first mistake and caught in ReadSite, so reading stops there and a file
// with several mistakes reports one per run. It carries a path instead of an offset because parsed
// values no longer know where they stood.
struct SiteError {
  Path path;
  bool atKey;  // the mistake is the key itself (an unknown key), not its value
  std::string text;
};

// Keys are joined by dots and indexes put in brackets, so the steps devices, 0, port give
// "devices[0].port". The empty path is the document itself.
std::string PathText(const Path& path) {
  std::string text;
  for (const Step& step : path) {
    if (step.isKey) {
      text += (text.empty() ? "" : ".") + step.key;
    } else {
      text += "[" + std::to_string(step.index) + "]";
    }
  }
  return text.empty() ? "the site" : text;
}

// ---- finding a path in the text ---------------------------------------------------------------

// Walks text that the JSON library has already accepted, so it need not check anything.
class Locator {
 public:
  // Keeps a reference, so the text must outlive the locator.
  explicit Locator(const std::string& text) : text_(text) {}

  // Returns the offset where the path's value begins, or its key when atKey is set. If a step
  // cannot be followed, the walk ends at the deepest value reached, so there is still a place to
  // report.
  size_t Find(const Path& path, bool atKey) {
    at_ = 0;
    SkipSpace();
    for (size_t i = 0; i < path.size(); ++i) {
      const bool last = i + 1 == path.size();
      // Only the last step may stop at its key: the earlier ones must land on values, or there
      // would be nothing to descend into.
      if (!(path[i].isKey ? EnterMember(path[i].key, last && atKey) : EnterElement(path[i].index))) break;
    }
    return at_;
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }

  // Takes the offset of an opening quote and returns the one just past the closing quote. A
  // backslash skips two characters, so an escaped quote does not end the string: for "a\"b"
  // starting at 0 the scan visits 1, 2, 4 and 5 and returns 6.
  size_t StringEnd(size_t from) const {
    size_t at = from + 1;
    while (at < text_.size() && text_[at] != '"') at += text_[at] == '\\' ? 2 : 1;
    return std::min(at + 1, text_.size());
  }

  // Moves past one value: a string, a nested object or array, or a scalar.
  void SkipValue() {
    const char first = text_[at_];
    if (first == '"') {
      at_ = StringEnd(at_);
      return;
    }
    // A scalar has no closing mark of its own, so it runs up to the comma, bracket or white space
    // that follows it.
    if (first != '{' && first != '[') {
      while (at_ < text_.size() && std::string_view(",}] \t\r\n").find(text_[at_]) == std::string_view::npos) ++at_;
      return;
    }
    int depth = 0;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      // Strings inside the value are jumped over whole, so a brace or bracket within one does not
      // change the depth.
      if (c == '"') {
        at_ = StringEnd(at_);
        continue;
      }
      ++at_;
      if (c == '{' || c == '[') ++depth;
      // The position has already moved on, so the return leaves it just past the closing bracket.
      // Braces and brackets can share one counter because accepted JSON nests them properly.
      if ((c == '}' || c == ']') && --depth == 0) return;
    }
  }

  // Moves past a value and the comma after it, onto the next one.
  void SkipMember() {
    // After the last member there is no comma, and the position rests on the closing bracket,
    // which is what ends the loops in EnterMember and EnterElement.
    SkipValue();
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == ',') ++at_;
    SkipSpace();
  }

  // Moves onto the value of `key` (or the key itself); false, staying at the object, without it.
  bool EnterMember(const std::string& key, bool stayAtKey) {
    if (text_[at_] != '{') return false;
    const size_t object = at_;
    ++at_;
    SkipSpace();
    while (at_ < text_.size() && text_[at_] == '"') {
      const size_t keyStart = at_;
      const size_t keyEnd = StringEnd(at_);
      const std::string found = Json::parse(text_.substr(keyStart, keyEnd - keyStart)).get<std::string>();
      at_ = keyEnd;
      SkipSpace();
      ++at_;  // the colon
      SkipSpace();
      if (found == key) {
        if (stayAtKey) at_ = keyStart;
        return true;
      }
      SkipMember();
    }
    // Going back to the opening brace makes Find report the object that lacks the key, not the end
    // of its last member.
    at_ = object;
    return false;
  }

  bool EnterElement(size_t index) {
    if (text_[at_] != '[') return false;
    const size_t array = at_;
    ++at_;
    SkipSpace();
    // Elements are counted by skipping over them, so reaching index 3 walks past elements 0, 1 and
    // 2. An index past the end goes back to the opening bracket and returns false.
    for (size_t i = 0; at_ < text_.size() && text_[at_] != ']'; ++i) {
      if (i == index) return true;
      SkipMember();
    }
    at_ = array;
    return false;
  }

  const std::string& text_;
  size_t at_ = 0;
};

// Lines and columns count from 1, and columns count bytes, so a two-byte UTF-8 character advances
// the column by two. With a brace, a newline and two spaces before it, offset 4 is 2:3. An offset
// past the end gives the end of the text.
std::string Place(const std::string& file, const std::string& text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return file + ":" + std::to_string(line) + ":" + std::to_string(column);
}

// ---- checked reading of values ----------------------------------------------------------------

class Node {
 public:
  // The value is held by reference and the path by copy: the document must outlive its nodes, but
  // a node does not depend on the node it came from.
  Node(const Json& value, Path path) : value_(value), path_(std::move(path)) {}

  // Being noreturn lets Choice and DeviceNamed end in a call to it without returning a value. The
  // mistake is placed at the node's value, not at its key.
  [[noreturn]] void Fail(const std::string& text) const { throw SiteError{path_, false, PathText(path_) + ": " + text}; }

  // Refuses every key not in `known`.
  void Keys(std::initializer_list<const char*> known) const {
    // Readers call Keys first, so a value of the wrong kind is reported as "should be an object"
    // before any member is looked up.
    Expect(value_.is_object(), "an object");
    // The library keeps members sorted by key, so of two unknown keys the alphabetically first is
    // reported, whichever comes first in the file.
    for (const auto& member : value_.items()) {
      if (std::none_of(known.begin(), known.end(), [&](const char* name) { return member.key() == name; })) {
        Path path = path_;
        path.push_back(Step{member.key()});
        throw SiteError{path, true, PathText(path) + ": unknown key \"" + member.key() + "\""};
      }
    }
  }

  // A key whose value is null counts as present, so it does not select the default; the typed read
  // that follows refuses it.
  bool Has(const char* key) const { return value_.is_object() && value_.contains(key); }

  Node operator[](const char* key) const {
    Path path = path_;
    path.push_back(Step{key});
    if (!Has(key)) {
      // A missing key has no place in the text, so the mistake is put at the object that should
      // have held it.
      Path owner = path_;
      throw SiteError{owner, false, PathText(path_) + ": \"" + key + "\" is missing"};
    }
    return Node(value_.at(key), path);
  }

  std::vector<Node> Elements() const {
    // The nodes are returned by value, each with its own path, so callers can loop over
    // node["x"].Elements() although the node it is called on is a temporary.
    Expect(value_.is_array(), "an array");
    std::vector<Node> elements;
    for (size_t i = 0; i < value_.size(); ++i) {
      Path path = path_;
      path.push_back(Step{"", i, false});
      elements.emplace_back(value_[i], path);
    }
    return elements;
  }

  // Members of an object as (key, node).
  std::vector<std::pair<std::string, Node>> Members() const {
    Expect(value_.is_object(), "an object");
    std::vector<std::pair<std::string, Node>> members;
    for (const auto& member : value_.items()) {
      Path path = path_;
      path.push_back(Step{member.key()});
      members.emplace_back(member.key(), Node(member.value(), path));
    }
    return members;
  }

  int64_t Integer(int64_t low, int64_t high) const {
    // Numbers written with a fraction or an exponent are floating point to the library and are
    // refused here, so 8000.0 is no port.
    Expect(value_.is_number_integer(), "a whole number");
    // Values above INT64_MAX are stored unsigned and would turn negative in int64_t:
    // 18446744073709551615 would become -1. Capping them keeps them large, so they fail any upper
    // bound below INT64_MAX.
    const int64_t number = value_.is_number_unsigned() && value_.get<uint64_t>() > INT64_MAX
                               ? INT64_MAX
                               : value_.get<int64_t>();
    if (number < low || number > high)
      Fail(std::to_string(number) + " is out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
    return number;
  }

  double Number(double low, double high) const {
    Expect(value_.is_number(), "a number");
    const double number = value_.get<double>();
    // Written as a negated "in range" test so that a NaN, which compares false with both bounds,
    // would fail as well.
    if (!(number >= low && number <= high)) {
      std::ostringstream text;
      text << number << " is out of range (" << low << " to " << high << ")";
      Fail(text.str());
    }
    return number;
  }

  // The limit counts UTF-8 bytes, not characters, because many of these texts end up in fixed char
  // fields.
  std::string Text(size_t maxBytes) const {
    Expect(value_.is_string(), "a text");
    const std::string text = value_.get<std::string>();
    if (text.size() > maxBytes) Fail("\"" + text + "\" is longer than " + std::to_string(maxBytes) + " bytes");
    return text;
  }

  bool Boolean() const {
    Expect(value_.is_boolean(), "true or false");
    return value_.get<bool>();
  }

  bool IsBoolean() const { return value_.is_boolean(); }
  bool IsArray() const { return value_.is_array(); }
  bool IsString() const { return value_.is_string(); }

  // One of `names`, as its index.
  size_t Choice(std::initializer_list<const char*> names) const {
    // Callers cast the index to an enum or use it in a table, so the order of the names is part of
    // the contract: adding or moving one means changing the enum or table in step. The list for
    // the message is built along the way and dropped on a match.
    const std::string text = Text(64);
    size_t index = 0;
    std::string all;
    for (const char* name : names) {
      if (text == name) return index;
      all += std::string(index == 0 ? "" : ", ") + name;
      ++index;
    }
    Fail("\"" + text + "\" is none of " + all);
  }

  SimTime Time() const {
    const std::string text = Text(19);
    SimTime time{};
    char separator = 0, tail = 0;
    // The last %c catches anything after the seconds. Exactly 7 conversions means a complete time
    // with nothing behind it; a trailing character makes it 8, and a cut-off time gives fewer. The
    // widths are upper limits, so single digits such as 2026-1-2T8:0:0 are read too.
    const int read = std::sscanf(text.c_str(), "%4u-%2u-%2u%c%2u:%2u:%2u%c", &time.year, &time.month, &time.day,
                                 &separator, &time.hour, &time.minute, &time.second, &tail);
    if (read != 7 || separator != 'T' || time.year < 1970 || time.year > 2100 || time.month < 1 || time.month > 12 ||
        time.day < 1 || time.day > 31 || time.hour > 23 || time.minute > 59 || time.second > 59)
      Fail("\"" + text + "\" is not a time like 2026-12-22T08:00:00");
    return time;
  }

  const Path& path() const { return path_; }

 private:
  void Expect(bool holds, const char* what) const {
    if (!holds) Fail("should be " + std::string(what));
  }

  const Json& value_;
  Path path_;
};

// ---- the site's parts ---------------------------------------------------------------------------

template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  // Clearing first leaves zeros after a shorter text. A text as long as the field fills it with no
  // ending zero, so code that reads such a field must bound the length, as DeviceNamed does with
  // strnlen.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

// A device has two separate channel ranges. With the defaults of ReadDevice, 4 analog and 8 IP
// channels give 1 to 4 and 33 to 40, and 5 to 32 do not exist. A count of 0 makes its range empty.
bool HasChannel(const SimDevice& device, int64_t channel) {
  return (channel >= device.startChannel && channel < device.startChannel + device.analogChannelCount) ||
         (channel >= device.startDigitalChannel && channel < int64_t{device.startDigitalChannel} + device.ipChannelCount);
}

int32_t Channel(const Node& node, const SimDevice& device) {
  // The bound covers the largest numbering possible, a first channel of up to 255 and up to 65535
  // channels. The exact test is HasChannel's, which needs the device's counts to be read already.
  const auto channel = static_cast<int32_t>(node.Integer(0, 65535 + 255));
  if (!HasChannel(device, channel)) node.Fail("the device has no channel " + std::to_string(channel));
  return channel;
}

void ReadChannels(const Node& node, uint8_t& count, uint8_t& first) {
  node.Keys({"count", "first"});
  count = static_cast<uint8_t>(node["count"].Integer(0, 255));
  // Without "first" the caller's value stays, so ReadDevice has to set its default before the
  // call.
  if (node.Has("first")) first = static_cast<uint8_t>(node["first"].Integer(0, 255));
}

void ReadIpChannels(const Node& node, uint16_t& count, uint8_t& first) {
  node.Keys({"count", "first"});
  count = static_cast<uint16_t>(node["count"].Integer(0, 65535));
  if (node.Has("first")) first = static_cast<uint8_t>(node["first"].Integer(0, 255));
}

void ReadUsers(const Node& node, SiteDevice& site) {
  for (const Node& entry : node.Elements()) {
    entry.Keys({"user", "password"});
    site.users.push_back(SiteUser{entry["user"].Text(63), entry["password"].Text(63)});
  }
  if (site.users.empty()) node.Fail("a device needs at least one user");
  // The first user is also the device's own login, so the order of the list matters.
  CopyField(site.device.user, site.users.front().user);
  CopyField(site.device.password, site.users.front().password);
}

void ReadDisks(const Node& node, SiteDevice& site) {
  // A plain number sets only the count and leaves site.disks unset. A list sets both, and an empty
  // list means no disks, which is not the same as unset.
  if (!node.IsArray()) {
    site.device.diskCount = static_cast<uint8_t>(node.Integer(0, SIM_MAX_DISKS));
    return;
  }
  std::vector<SimDisk> disks;
  for (const Node& entry : node.Elements()) {
    entry.Keys({"capacityMiB", "freeMiB", "status"});
    SimDisk disk{};
    disk.capacity = static_cast<uint32_t>(entry["capacityMiB"].Integer(0, UINT32_MAX));
    // Capacity is read first because it is the upper bound of the free space.
    disk.freeSpace = static_cast<uint32_t>(entry["freeMiB"].Integer(0, disk.capacity));
    if (entry.Has("status")) disk.status = static_cast<uint32_t>(entry["status"].Integer(0, UINT32_MAX));
    disks.push_back(disk);
  }
  if (disks.size() > SIM_MAX_DISKS) node.Fail("more than " + std::to_string(SIM_MAX_DISKS) + " disks");
  site.device.diskCount = static_cast<uint8_t>(disks.size());
  site.disks = std::move(disks);
}

void ReadPtz(const Node& node, SiteDevice& site) {
  if (node.IsBoolean()) {
    // False becomes an empty list, no channel with PTZ, while true leaves the optional unset,
    // every channel with PTZ. The two must not be mixed up.
    if (!node.Boolean()) site.ptzChannels = std::vector<int32_t>{};
    return;
  }
  std::vector<int32_t> channels;
  for (const Node& entry : node.Elements()) channels.push_back(Channel(entry, site.device));
  site.ptzChannels = std::move(channels);
}

void ReadRoutes(const Node& node, SiteDevice& site) {
  for (const Node& entry : node.Elements()) {
    entry.Keys({"channel", "route", "points"});
    SiteRoute route{Channel(entry["channel"], site.device),
                    static_cast<int32_t>(entry["route"].Integer(1, SIM_PTZ_ROUTES)), {}};
    for (const Node& point : entry["points"].Elements()) {
      point.Keys({"preset", "dwell", "speed"});
      route.points.push_back(SimCruisePoint{static_cast<uint8_t>(point["preset"].Integer(0, 255)),
                                            static_cast<uint8_t>(point["dwell"].Integer(0, 255)),
                                            static_cast<uint8_t>(point["speed"].Integer(0, 255))});
    }
    // Checked once the points are read, so a mistake within a point is reported before the excess
    // number of them.
    if (route.points.size() > SIM_PTZ_ROUTE_POINTS)
      entry["points"].Fail("more than " + std::to_string(SIM_PTZ_ROUTE_POINTS) + " points");
    site.routes.push_back(std::move(route));
  }
}

uint8_t FileType(const Node& node) {
  if (!node.IsString()) return static_cast<uint8_t>(node.Integer(0, 255));
  constexpr uint8_t kTypes[] = {SIM_FILE_SCHEDULED, SIM_FILE_MOTION, SIM_FILE_ALARM, SIM_FILE_ALARM_OR_MOTION,
                                SIM_FILE_ALARM_AND_MOTION};
  // The table and the names are matched by position, so both must change together. A number given
  // in place of a name is taken as it is.
  return kTypes[node.Choice({"scheduled", "motion", "alarm", "alarmOrMotion", "alarmAndMotion"})];
}

// Packs the time into one decimal number that sorts as the time does: 2026-12-22T08:00:00 becomes
// 20261222080000. This works because each field after the year is below 100, which Time has
// checked.
uint64_t Key(const SimTime& time) {
  uint64_t key = time.year;
  for (uint32_t field : {time.month, time.day, time.hour, time.minute, time.second}) key = key * 100 + field;
  return key;
}

void ReadRecordings(const Node& node, SiteDevice& site) {
  node.Keys({"lastDays", "channels", "spans"});
  // Equality is true when both are given and when neither is, so exactly one has to be present.
  if (node.Has("lastDays") == node.Has("spans")) node.Fail("give either \"lastDays\" or \"spans\"");
  if (node.Has("lastDays")) {
    site.recentDays = static_cast<int32_t>(node["lastDays"].Integer(1, 366));
    if (node.Has("channels"))
      for (const Node& entry : node["channels"].Elements()) site.recordedChannels.push_back(Channel(entry, site.device));
    return;
  }
  if (node.Has("channels")) node["channels"].Fail("\"channels\" goes with \"lastDays\"; each span names its channel");
  for (const Node& entry : node["spans"].Elements()) {
    entry.Keys({"channel", "start", "stop", "type"});
    // Members in braces are evaluated left to right, so the channel is checked before the times,
    // and the first mistake in that order is the one reported.
    SiteSpan span{Channel(entry["channel"], site.device), entry["start"].Time(), entry["stop"].Time(),
                  entry.Has("type") ? FileType(entry["type"]) : uint8_t{SIM_FILE_SCHEDULED}};
    // Equal times pass, so a span may have no length.
    if (Key(span.stop) < Key(span.start)) entry["stop"].Fail("the span stops before it starts");
    site.spans.push_back(span);
  }
}

void ReadLog(const Node& node, SiteDevice& site) {
  node.Keys({"generated", "records"});
  if (node.Has("generated") == node.Has("records")) node.Fail("give either \"generated\" or \"records\"");
  if (node.Has("generated")) {
    // False is accepted and has the same result as leaving out "log".
    site.generatedLog = node["generated"].Boolean();
    return;
  }
  for (const Node& entry : node["records"].Elements()) {
    entry.Keys({"time", "major", "minor", "user", "channel", "info"});
    SiteLogRecord record{entry["time"].Time(),
                         static_cast<uint32_t>(entry["major"].Integer(0, UINT32_MAX)),
                         static_cast<uint32_t>(entry["minor"].Integer(0, UINT32_MAX)),
                         entry.Has("user") ? entry["user"].Text(16) : "",
                         entry.Has("channel") ? static_cast<uint32_t>(entry["channel"].Integer(0, UINT32_MAX)) : 0,
                         entry.Has("info") ? entry["info"].Text(SIM_LOG_INFO_LEN) : ""};
    site.logRecords.push_back(std::move(record));
  }
}

// Rounds to the nearest millisecond, so 0.0104 seconds is 10. The upper bound on the seconds keeps
// the product far inside int64_t.
int64_t Milliseconds(const Node& node, double highSeconds) { return std::llround(node.Number(0, highSeconds) * 1000); }

// 366 days, or 31622400 seconds. In milliseconds that no longer fits 32 bits, which is why the
// times of faults and alarms are int64_t.
constexpr double kLongestSeconds = 366.0 * 24 * 3600;

void ReadAlarms(const Node& node, SiteDevice& site) {
  for (const Node& entry : node.Elements()) {
    entry.Keys({"channel", "event", "everySeconds"});
    // The names stand in the order of SiteEvent's values.
    const auto event = static_cast<SiteEvent>(entry["event"].Choice({"motion", "rule"}));
    const int32_t channel = Channel(entry["channel"], site.device);
    if (channel > 255) entry["channel"].Fail("alarms are raised on channels 0 to 255");
    const int64_t period = Milliseconds(entry["everySeconds"], kLongestSeconds);
    // Tested after rounding: 0.0096 becomes 10 and passes, 0.004 becomes 4 and is refused. It also
    // keeps a period of 0 out of the timeline.
    if (period < 10) entry["everySeconds"].Fail("should be 0.01 or more");
    site.alarms.push_back(SiteAlarm{channel, event, period});
  }
}

// The order of the reads matters. The channel counts and first numbers come before channel names,
// PTZ, routes, recordings and alarms, because those check their channels against the device filled
// in so far.
SiteDevice ReadDevice(const Node& node) {
  node.Keys({"name", "address", "port", "users", "deviceClass", "serialNumber", "analogChannels", "ipChannels",
             "channelNames", "disks", "alarmInputs", "alarmOutputs", "maxSessions", "ptz", "cruiseRoutes",
             "recordings", "log", "alarms", "media"});
  // Value initialisation zeroes the device, so a count left out of the file is 0.
  SiteDevice site{};
  SimDevice& device = site.device;
  const std::string address = node["address"].Text(63);
  CopyField(device.address, address);
  device.port = static_cast<uint16_t>(node.Has("port") ? node["port"].Integer(1, 65535) : 8000);
  // An unnamed device is called by its address and port, which is why both are read before the
  // name.
  site.name = node.Has("name") ? node["name"].Text(64) : address + ":" + std::to_string(device.port);
  ReadUsers(node["users"], site);
  if (node.Has("deviceClass")) device.deviceType = static_cast<uint8_t>(node["deviceClass"].Integer(0, 255));
  if (node.Has("serialNumber")) CopyField(device.serialNumber, node["serialNumber"].Text(sizeof device.serialNumber));
  // Set before ReadChannels and ReadIpChannels, which overwrite them only when "first" is given.
  device.startChannel = 1;
  device.startDigitalChannel = 33;
  if (node.Has("analogChannels")) ReadChannels(node["analogChannels"], device.analogChannelCount, device.startChannel);
  if (node.Has("ipChannels")) ReadIpChannels(node["ipChannels"], device.ipChannelCount, device.startDigitalChannel);
  if (node.Has("alarmInputs")) device.alarmInputCount = static_cast<uint8_t>(node["alarmInputs"].Integer(0, 255));
  if (node.Has("alarmOutputs")) device.alarmOutputCount = static_cast<uint8_t>(node["alarmOutputs"].Integer(0, 255));
  if (node.Has("maxSessions")) device.maxSessions = static_cast<int32_t>(node["maxSessions"].Integer(0, 1024));
  if (node.Has("disks")) ReadDisks(node["disks"], site);
  if (node.Has("channelNames")) {
    for (const auto& [key, name] : node["channelNames"].Members()) {
      char* end = nullptr;
      const long channel = std::strtol(key.c_str(), &end, 10);
      // The whole key has to be a number: "3a" stops at the a. An empty key also ends at the
      // terminator, so it needs its own test. A number too large for long is clamped by strtol and
      // then fails HasChannel.
      if (key.empty() || *end != '\0' || !HasChannel(device, channel))
        name.Fail("\"" + key + "\" is no channel number of the device");
      site.channelNames[static_cast<int32_t>(channel)] = name.Text(32);
    }
  }
  if (node.Has("ptz")) ReadPtz(node["ptz"], site);
  if (node.Has("cruiseRoutes")) ReadRoutes(node["cruiseRoutes"], site);
  if (node.Has("recordings")) ReadRecordings(node["recordings"], site);
  if (node.Has("log")) ReadLog(node["log"], site);
  if (node.Has("alarms")) ReadAlarms(node["alarms"], site);
  if (node.Has("media")) site.sendsSample = node["media"].Choice({"driven", "sample"}) == 1;
  return site;
}

int32_t DeviceNamed(const Node& node, const std::vector<SiteDevice>& devices) {
  // The limit leaves room for the longest address and port, 63 + 1 + 5 = 69 bytes, as well as for
  // the longest name, 64.
  const std::string name = node.Text(128);
  for (size_t i = 0; i < devices.size(); ++i) {
    const std::string key =
        std::string(devices[i].device.address, strnlen(devices[i].device.address, sizeof devices[i].device.address)) +
        ":" + std::to_string(devices[i].device.port);
    // Either the name or address:port will do, even for a device that has a name. The first match
    // in file order wins.
    if (devices[i].name == name || key == name) return static_cast<int32_t>(i);
  }
  node.Fail("no device is called \"" + name + "\"");
}

void ReadRefusal(const Node& node, SiteFault& fault) {
  const std::string operation = node["operation"].Text(128);
  // Only the part before the first colon has to be a known operation; the full text, with whatever
  // follows the colon, is kept in the fault. Without a colon, find returns npos and substr takes
  // everything.
  if (!IsVendorOperation(operation.substr(0, operation.find(':'))))
    node["operation"].Fail("\"" + operation + "\" is no vendor operation");
  fault.operation = operation;
  if (node.Has("error")) fault.error = static_cast<uint32_t>(node["error"].Integer(1, UINT32_MAX));
  // With neither key given, nth stays 0 and rate 1, the defaults of SiteFault.
  if (node.Has("nth") && node.Has("rate")) node.Fail("give \"nth\" or \"rate\", not both");
  if (node.Has("nth")) fault.nth = node["nth"].Integer(1, INT64_MAX);
  if (node.Has("rate")) fault.rate = node["rate"].Number(0, 1);
}

SiteFault ReadFault(const Node& node, const std::vector<SiteDevice>& devices) {
  SiteFault fault{};
  // The names stand in the order of FaultKind's values.
  fault.kind = static_cast<FaultKind>(node["kind"].Choice({"offline", "stall", "slow", "refuse", "clockJump"}));
  // The kind is read first because it decides which keys are allowed: "delayMs" on a stall is
  // reported as an unknown key instead of being ignored.
  switch (fault.kind) {
    case FaultKind::kOffline: node.Keys({"kind", "device", "start", "duration"}); break;
    case FaultKind::kStall: node.Keys({"kind", "device", "start", "duration", "channel"}); break;
    case FaultKind::kSlow: node.Keys({"kind", "device", "start", "duration", "delayMs"}); break;
    case FaultKind::kRefuse:
      node.Keys({"kind", "device", "start", "duration", "operation", "error", "nth", "rate"});
      break;
    case FaultKind::kClockJump: node.Keys({"kind", "device", "start", "duration", "seconds"}); break;
  }
  // Only a refusal may leave out the device; it then keeps -1, every device.
  if (fault.kind != FaultKind::kRefuse || node.Has("device")) fault.device = DeviceNamed(node["device"], devices);
  if (node.Has("start")) fault.startMs = Milliseconds(node["start"], kLongestSeconds);
  // Left out, the duration stays kForEver. A duration of 0 gives a window that is never active,
  // since ActiveAt needs a time before the end.
  if (node.Has("duration")) fault.durationMs = Milliseconds(node["duration"], kLongestSeconds);
  switch (fault.kind) {
    case FaultKind::kStall:
      // The device index is valid here: a stall must name its device, and DeviceNamed either
      // returns an index into the list or throws.
      if (node.Has("channel")) fault.channel = Channel(node["channel"], devices[static_cast<size_t>(fault.device)].device);
      break;
    case FaultKind::kSlow: fault.delayMs = node["delayMs"].Integer(1, 600000); break;
    case FaultKind::kRefuse: ReadRefusal(node, fault); break;
    case FaultKind::kClockJump: fault.clockSeconds = node["seconds"].Integer(-kLongestSeconds, kLongestSeconds); break;
    case FaultKind::kOffline: break;
  }
  return fault;
}

Site ReadDocument(const Json& document) {
  // The empty path stands for the whole document, so its mistakes read "the site: ..." and are
  // placed where the document begins.
  const Node root(document, {});
  root.Keys({"devices", "faults"});
  Site site;
  for (const Node& entry : root["devices"].Elements()) {
    SiteDevice device = ReadDevice(entry);
    // Each device is compared with those before it, so the later of two equal ones is reported.
    // Unique names and addresses let a fault's device name be looked up.
    for (const SiteDevice& other : site.devices) {
      if (other.name == device.name) entry["name"].Fail("another device is called \"" + device.name + "\"");
      if (other.device.port == device.device.port &&
          std::strncmp(other.device.address, device.device.address, sizeof device.device.address) == 0)
        entry["address"].Fail("another device has this address and port");
    }
    site.devices.push_back(std::move(device));
  }
  // Read after all devices, since a fault refers to a device by name and stores its index in the
  // finished list.
  if (root.Has("faults"))
    for (const Node& entry : root["faults"].Elements()) site.faults.push_back(ReadFault(entry, site.devices));
  return site;
}

// Operations that a refusal can name; one absent from here makes the site file invalid. Lookups
// compare the full, case-sensitive name one by one, so the order is free.
const char* const kVendorOperations[] = {
    "NET_DVR_CaptureJPEGPicture_NEW", "NET_DVR_CapturePicture",
    "NET_DVR_Cleanup",                "NET_DVR_CloseAlarmChan_V30",
    "NET_DVR_CloseUpgradeHandle",     "NET_DVR_FindClose_V30",
    "NET_DVR_FindDVRLog_V30",         "NET_DVR_FindFile_V40",
    "NET_DVR_FindLogClose_V30",       "NET_DVR_FindNextFile_V30",
    "NET_DVR_FindNextLog_V30",        "NET_DVR_GetAlarmOut_V30",
    "NET_DVR_GetDVRConfig",           "NET_DVR_GetDVRWorkState_V30",
    "NET_DVR_GetDeviceConfig",        "NET_DVR_GetFileByName",
    "NET_DVR_GetFileByTime_V40",      "NET_DVR_GetPTZCruise",
    "NET_DVR_GetUpgradeProgress",     "NET_DVR_GetUpgradeState",
    "NET_DVR_Login_V30",              "NET_DVR_Logout_V30",
    "NET_DVR_MakeKeyFrame",           "NET_DVR_PTZControlWithSpeed_Other",
    "NET_DVR_PTZCruise_Other",        "NET_DVR_PTZPreset_Other",
    "NET_DVR_PlayBackByTime_V40",     "NET_DVR_PlayBackControl",
    "NET_DVR_PlayBackControl_V40",    "NET_DVR_RealPlay_V40",
    "NET_DVR_RebootDVR",              "NET_DVR_RemoteControl",
    "NET_DVR_SetAlarmOut",            "NET_DVR_SetDVRConfig",
    "NET_DVR_SetDVRMessageCallBack_V30", "NET_DVR_SetExceptionCallBack_V30",
    "NET_DVR_SetPlayDataCallBack",    "NET_DVR_SetPlayDataCallBack_V40",
    "NET_DVR_SetRealDataCallBack",    "NET_DVR_SetVoiceComClientVolume",
    "NET_DVR_SetupAlarmChan_V30",     "NET_DVR_StartListen_V30",
    "NET_DVR_StartVoiceCom_V30",      "NET_DVR_StopGetFile",
    "NET_DVR_StopListen_V30",         "NET_DVR_StopPlayBack",
    "NET_DVR_StopRealPlay",           "NET_DVR_StopVoiceCom",
    "NET_DVR_Upgrade",
};

}  // namespace

bool IsVendorOperation(const std::string& name) {
  return std::any_of(std::begin(kVendorOperations), std::end(kVendorOperations),
                     [&](const char* operation) { return name == operation; });
}

std::variant<Site, std::string> ReadSite(const std::string& path) {
  // Opened in binary so that the text has the file's exact bytes, with no newline translation to
  // shift offsets and columns.
  std::ifstream file(path, std::ios::binary);
  if (!file) return path + ": cannot be read";
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Declared outside the try blocks because the nodes made in ReadDocument refer into it.
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::parse_error& error) {
    const std::string what = error.what();
    // The library's message begins with its own error number, line and column. Since Place writes
    // the position, only the part after the colon behind "column" is kept, or the whole message if
    // that is not found.
    const size_t detail = what.find(": ", what.find("column"));
    // The library counts bytes from 1 and Place wants an offset from 0. The test for 0 keeps the
    // unsigned subtraction from wrapping to a huge offset.
    const size_t offset = error.byte == 0 ? 0 : error.byte - 1;
    return Place(path, text, offset) + ": not JSON: " + (detail == std::string::npos ? what : what.substr(detail + 2));
  }
  try {
    return ReadDocument(document);
  } catch (const SiteError& error) {
    // The text is walked again only once there is a mistake to place, so a good file does not pay
    // for it.
    return Place(path, text, Locator(text).Find(error.path, error.atKey)) + ": " + error.text;
  }
}

}  // namespace sim
