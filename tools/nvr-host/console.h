// What a command prints: aligned tables and lines for people, or JSON Lines (one object per
// record, event or progress step) for scripts. Texts are UTF-8 inside and converted for the console.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace host {

using Json = nlohmann::ordered_json;

class Console {
 public:
  Console(std::FILE* stream, bool json, bool terminal) : stream_(stream), json_(json), terminal_(terminal) {}

  bool JsonMode() const { return json_; }
  bool Terminal() const { return terminal_; }
  // The terminal's width in columns, or 0 off a terminal.
  size_t Columns() const;

  // One line of text; nothing in JSON mode.
  void Line(const std::string& text);
  // One JSON object; nothing in text mode.
  void Record(const Json& record);
  // A line in text mode, the object in JSON mode.
  void Say(const std::string& text, const Json& record);
  // Raw text (progress redraws); flushed.
  void Write(const std::string& text);
  // Ends a line left open by a redraw before anything else is printed.
  void EndOpenLine();
  void MarkOpenLine() { openLine_ = true; }

 private:
  std::FILE* stream_;
  bool json_;
  bool terminal_;
  bool openLine_ = false;
};

enum class Align { kLeft, kRight };

struct Column {
  std::string header;
  std::string key;  // the field of the JSON object
  Align align = Align::kLeft;
};

// Rows printed under aligned headers, or one JSON object per row with `type` set.
class Table {
 public:
  Table(std::string type, std::vector<Column> columns) : type_(std::move(type)), columns_(std::move(columns)) {}

  // Each cell: what is shown, and the value in JSON (the shown text when null).
  struct Cell {
    std::string text;
    Json value;
  };
  void Add(std::vector<Cell> cells);
  bool Empty() const { return rows_.empty(); }
  void Print(Console& console) const;

 private:
  std::string type_;
  std::vector<Column> columns_;
  std::vector<std::vector<Cell>> rows_;
};

Table::Cell Text(const std::string& text);
Table::Cell Number(long long value);
Table::Cell Unsigned(unsigned long long value);

// Labelled values, one per line in text, one object in JSON.
class Card {
 public:
  explicit Card(std::string type) : type_(std::move(type)) {}
  void Add(const std::string& label, const std::string& key, Table::Cell cell);
  void Print(Console& console) const;

 private:
  std::string type_;
  std::vector<std::pair<std::string, std::string>> labels_;  // label, key
  std::vector<Table::Cell> cells_;
};

// Columns a UTF-8 text takes on a terminal: East Asian wide characters take two.
size_t Utf8Columns(const std::string& utf8);

}  // namespace host
