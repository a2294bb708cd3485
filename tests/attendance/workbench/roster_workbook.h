// Roster workbooks built in tests: with the project's writer (every cell an inline text), or as a
// stored container around sheet XML written by hand, for what a spreadsheet program writes and
// our writer never does (shared strings, numbers, formulas, the 1904 date system).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "xlsx/writer.h"
#include "zip/zip.h"

namespace roster_test {

inline const std::vector<std::string> kHeader = {"員工編號", "姓名", "出勤日期", "安排", "班別1",
                                                 "班別2",   "班別3", "班別4",   "備註"};

// A first sheet of text cells: the header, then the rows.
inline std::string written_workbook(const std::vector<std::vector<std::string>>& rows) {
  xlsx::XlsxSheet sheet{.name = "排班"};
  sheet.rows.push_back(kHeader);
  sheet.rows.insert(sheet.rows.end(), rows.begin(), rows.end());
  return xlsx::write_xlsx_workbook({sheet}).value();
}

inline void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Every entry stored (method 0), in the order given.
inline std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, central;
  for (const auto& [name, data] : entries) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto crc = zip::crc32_of(data);
    out += "PK\x03\x04";
    put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
    put32(out, crc), put32(out, size), put32(out, size);
    put16(out, static_cast<std::uint32_t>(name.size())), put16(out, 0);
    out += name + data;
    central += "PK\x01\x02";
    put16(central, 20), put16(central, 20), put16(central, 0), put16(central, 0), put16(central, 0), put16(central, 0);
    put32(central, crc), put32(central, size), put32(central, size);
    put16(central, static_cast<std::uint32_t>(name.size())), put16(central, 0), put16(central, 0);
    put16(central, 0), put16(central, 0), put32(central, 0), put32(central, offset);
    central += name;
  }
  const auto central_at = static_cast<std::uint32_t>(out.size());
  out += central;
  out += "PK\x05\x06";
  put16(out, 0), put16(out, 0), put16(out, static_cast<std::uint32_t>(entries.size())),
      put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size())), put32(out, central_at);
  put16(out, 0);
  return out;
}

// One cell of hand-written sheet XML.
inline std::string text_cell(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}
inline std::string number_cell(const std::string& ref, const std::string& value) {
  return "<c r=\"" + ref + "\"><v>" + value + "</v></c>";
}
inline std::string shared_cell(const std::string& ref, int index) {
  return "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(index) + "</v></c>";
}
inline std::string formula_cell(const std::string& ref, const std::string& value) {
  return "<c r=\"" + ref + "\" t=\"str\"><f>TRIM(\"" + value + "\")</f><v>" + value + "</v></c>";
}

// The header row as shared strings 0 to 8, the way spreadsheet programs keep texts.
inline std::string shared_header_row() {
  std::string row = "<row r=\"1\">";
  for (int i = 0; i < 9; ++i) row += shared_cell(std::string(1, static_cast<char>('A' + i)) + "1", i);
  return row + "</row>";
}

struct HandSheet {
  std::vector<std::string> rows;       // "<row …>…</row>" after the header
  std::vector<std::string> extra_strings;  // shared strings 9, 10, …
  bool date1904 = false;
  std::vector<std::pair<std::string, std::string>> extra_parts;  // further stored entries
};

inline std::string hand_workbook(const HandSheet& s) {
  std::string strings = "<sst>";
  for (const auto& h : kHeader) strings += "<si><t>" + h + "</t></si>";
  for (const auto& e : s.extra_strings) strings += "<si><t>" + e + "</t></si>";
  strings += "</sst>";
  std::string sheet = "<worksheet><sheetData>" + shared_header_row();
  for (const auto& r : s.rows) sheet += r;
  sheet += "</sheetData></worksheet>";
  std::vector<std::pair<std::string, std::string>> parts = {
      {"xl/workbook.xml", std::string("<workbook><workbookPr") + (s.date1904 ? " date1904=\"1\"" : "") +
                              "/><sheets><sheet name=\"任意\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml", strings},
      {"xl/worksheets/sheet1.xml", sheet}};
  parts.insert(parts.end(), s.extra_parts.begin(), s.extra_parts.end());
  return stored_zip(parts);
}

}  // namespace roster_test
