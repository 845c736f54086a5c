// The trace's settings file and the JSON it writes, with the plug-in's code linked in: what a
// settings file can say and what it cannot, and that every text, whatever its bytes, comes out as
// valid JSON.
#include <gtest/gtest.h>

#include <string>

#include "core/platform.h"
#include "core/trace_arguments.h"
#include "core/trace_json.h"
#include "core/trace_settings.h"

namespace {

using trace::Level;
using trace::Settings;

// Starts from default settings, so whatever the text leaves out or gets wrong shows up as a
// default in the result. "/plugins" is the directory a relative trace path is joined to; an
// absolute path stays as it is.
Settings Applied(const std::string& text) {
  Settings settings;
  trace::ApplySettingsText(text, "/plugins", &settings);
  return settings;
}

TEST(TraceSettings, FileKeysValuesAndComments) {
  struct Case {
    const char* text;
    std::string path;
    Level level;
    uint64_t maxMebibytes;
  };
  // Keys and level names match in any letter case, and a byte order mark, a section header, CRLF
  // ends and quotes around a path are tolerated. A value that is unknown, zero, negative, too big
  // for 64 bits or followed by a unit leaves the default standing: level kCalls and 64 MiB.
  const Case cases[] = {
      {"", "", Level::kCalls, 64},
      {"trace = /var/log/nvr.jsonl\n", "/var/log/nvr.jsonl", Level::kCalls, 64},
      {"\xEF\xBB\xBF[adapter]\r\nTRACE=nvr.jsonl\r\ntrace_level = Vendor\r\ntrace_max_mib = 2\r\n",
       platform::JoinPath("/plugins", "nvr.jsonl"), Level::kVendor, 2},
      {"trace = \"/with space/t.jsonl\"\ntrace_level=all", "/with space/t.jsonl", Level::kAll, 64},
      {"# trace = /commented\n; trace_level = all\nother = 1\n", "", Level::kCalls, 64},
      {"trace_level = loud\ntrace_max_mib = 0\n", "", Level::kCalls, 64},
      {"trace_max_mib = -3\n", "", Level::kCalls, 64},
      {"trace_max_mib = 99999999999999999999\n", "", Level::kCalls, 64},
      {"trace_max_mib = 12MB\n", "", Level::kCalls, 64},
      {"trace\n", "", Level::kCalls, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Settings settings = Applied(c.text);
    EXPECT_EQ(settings.path, c.path);
    EXPECT_EQ(settings.level, c.level);
    // The file gives mebibytes but the settings hold bytes, so 2 in the file must come out as 2 *
    // kMebibyte.
    EXPECT_EQ(settings.maxBytes, c.maxMebibytes * trace::kMebibyte);
  }
}

std::string Encoded(std::string_view bytes) {
  std::string out;
  trace::JsonWriter json(out);
  json.Text(bytes);
  return out;
}

TEST(TraceJson, TextsOfAnyBytesAreValidJson) {
  struct Case {
    // A std::string, since one case holds a NUL byte that would end a C string early; its length
    // of 6 is passed explicitly.
    std::string bytes;
    const char* json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"quote \" and \\ back", "\"quote \\\" and \\\\ back\""},
      {"tab\tnew\nline", "\"tab\\u0009new\\u000aline\""},
      {"\xE9\x80\x9A\xE9\x81\x93", "\"\xE9\x80\x9A\xE9\x81\x93\""},  // UTF-8 passes as it is
      {"\xB5\xC0\xB5\xC0", "\"\\u00b5\\u00c0\\u00b5\\u00c0\""},      // GBK text, not UTF-8
      {"cut \xE9\x80", "\"cut \\u00e9\\u0080\""},
      {"\xC0\x80 overlong", "\"\\u00c0\\u0080 overlong\""},
      {"\xED\xA0\x80 surrogate", "\"\\u00ed\\u00a0\\u0080 surrogate\""},
      {std::string("nul\0in", 6), "\"nul\\u0000in\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Encoded(c.bytes), c.json);
}

TEST(TraceJson, ArgumentsNamedAsPasswordsAreNeverWritten) {
  std::string out;
  trace::JsonWriter json(out);
  json.BeginObject();
  const char* password = "Secret99";
  const char* empty = "";
  const char* address = "10.0.0.1";
  // The names come from the parameter list text, matched to the values by position. A password
  // leaves only whether it was empty.
  trace::EncodeArguments(json, "(address, password, userPassword)", address, password, empty);
  json.EndObject();
  EXPECT_EQ(out, "{\"address\":\"10.0.0.1\",\"password\":\"given\",\"userPassword\":\"empty\"}");
}

TEST(TraceJson, TextsAreReadNoFurtherThanTheirBound) {
  // No terminating NUL, so reading past the four bytes given by sizeof would leave the array.
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  std::string out;
  trace::JsonWriter json(out);
  trace::Encode(json, trace::Text{unterminated, sizeof unterminated});
  EXPECT_EQ(out, "\"abcd\"");
}

}  // namespace
