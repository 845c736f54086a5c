/*
 * Lays out a command's results either as aligned text or as JSON, one object per line. Table and
 * Card hold cells that carry both forms, the shown text and the typed value, and choose between
 * them by the console's mode when printed. Text layout measures terminal columns instead of bytes,
 * so that accented and East Asian text lines up. The console also remembers whether a progress
 * redraw left its line open, and closes that line before the next text line.
 */
#include "console.h"

#include <algorithm>

#include "host_platform.h"

namespace host {

namespace {

bool IsWide(uint32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Text wider than `width` is returned whole, never cut. The fill is counted in columns: a text of
// two wide characters is 6 bytes but 4 columns, so a width of 6 adds two blanks.
std::string Padded(const std::string& text, size_t width, Align align) {
  const size_t shown = Utf8Columns(text);
  const std::string fill(shown < width ? width - shown : 0, ' ');
  return align == Align::kLeft ? text + fill : fill + text;
}

// Tables end without trailing blanks.
std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

size_t Utf8Columns(const std::string& utf8) {
  size_t width = 0;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // E4 B8 AD decodes as 4, then 0x138, then 0x4E2D, which is wide and adds two columns.
    uint32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    // The second condition stops a sequence cut off at the end of the text from being read past
    // it.
    for (size_t k = 1; k < length && i + k < utf8.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    width += IsWide(c) ? 2 : 1;
    i += length;
  }
  return width;
}

size_t Console::Columns() const { return terminal_ ? TerminalColumns(stream_) : 0; }

void Console::Line(const std::string& text) {
  if (json_) return;
  EndOpenLine();
  WriteUtf8(stream_, text + "\n");
}

void Console::Record(const Json& record) {
  if (!json_) return;
  // An indent of -1 keeps the object on one line, and `replace` turns invalid UTF-8 into U+FFFD
  // where dump would otherwise throw.
  WriteUtf8Bytes(stream_, record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

void Console::Say(const std::string& text, const Json& record) {
  if (json_) Record(record);
  else Line(text);
}

void Console::Write(const std::string& text) { WriteUtf8(stream_, text); }

void Console::EndOpenLine() {
  if (!openLine_) return;
  openLine_ = false;
  std::fputs("\n", stream_);
}

// The null value makes Print use the text in JSON too; Number and Unsigned keep a real JSON number
// beside their text.
Table::Cell Text(const std::string& text) { return Table::Cell{text, nullptr}; }
Table::Cell Number(long long value) { return Table::Cell{std::to_string(value), value}; }
Table::Cell Unsigned(unsigned long long value) { return Table::Cell{std::to_string(value), value}; }

void Table::Add(std::vector<Cell> cells) {
  // Short rows are filled with empty cells and surplus cells dropped, so Print can index every row
  // by column.
  cells.resize(columns_.size());
  rows_.push_back(std::move(cells));
}

void Table::Print(Console& console) const {
  if (console.JsonMode()) {
    for (const auto& row : rows_) {
      Json record{{"type", type_}};
      for (size_t i = 0; i < columns_.size(); ++i)
        record[columns_[i].key] = row[i].value.is_null() ? Json(row[i].text) : row[i].value;
      console.Record(record);
    }
    return;
  }
  std::vector<size_t> widths;
  for (const Column& column : columns_) widths.push_back(Utf8Columns(column.header));
  for (const auto& row : rows_)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Utf8Columns(row[i].text));
  // Takes a function from column index to text, so the header and the rows share one layout.
  const auto line = [&](auto cellText) {
    std::string text = " ";
    for (size_t i = 0; i < columns_.size(); ++i) text += " " + Padded(cellText(i), widths[i], columns_[i].align) + " ";
    console.Line(TrimRight(text));
  };
  line([&](size_t i) { return columns_[i].header; });
  for (const auto& row : rows_) line([&](size_t i) { return row[i].text; });
}

// `labels_` and `cells_` grow together; Print pairs them by index.
void Card::Add(const std::string& label, const std::string& key, Table::Cell cell) {
  labels_.emplace_back(label, key);
  cells_.push_back(std::move(cell));
}

void Card::Print(Console& console) const {
  if (console.JsonMode()) {
    Json record{{"type", type_}};
    for (size_t i = 0; i < cells_.size(); ++i)
      record[labels_[i].second] = cells_[i].value.is_null() ? Json(cells_[i].text) : cells_[i].value;
    console.Record(record);
    return;
  }
  size_t width = 0;
  for (const auto& label : labels_) width = std::max(width, Utf8Columns(label.first));
  for (size_t i = 0; i < cells_.size(); ++i)
    console.Line(TrimRight("  " + Padded(labels_[i].first, width, Align::kLeft) + "  " + cells_[i].text));
}

}  // namespace host
