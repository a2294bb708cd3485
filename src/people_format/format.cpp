/*
 * Reads, checks and stores the layout of the people text files. Stored JSON passes through
 * read_people_format, which checks only shape and types, and then validate_people_format, which
 * checks the content; loading falls back to the default layout when either step fails. Saving
 * validates first, then tidies the custom headers and writes the JSON. The helpers at the end turn
 * a layout into column codes, header texts and a separator character.
 */
#include "people_format/format.h"

#include <fmt/core.h>

#include <set>

#include "base/json.h"
#include "base/strings.h"
#include "db/settings.h"

namespace people_format {
namespace {

constexpr std::string_view kUnreadableText = "格式設定內容無效";
constexpr std::string_view kSlotCountText = "排列順序必須是 {} 格";
constexpr std::string_view kBadSlotText = "第 {} 格的代號無效";
constexpr std::string_view kRepeatedSlotText = "第 {} 格的 {} 重複；每個欄位只能排一次";
constexpr std::string_view kNameMissingText = "排列順序要包含 C（姓名），匯入時才能核對人員";
constexpr std::string_view kBadSeparatorText = "間隔符號無效";
constexpr std::string_view kBadEncodingText = "文字檔編碼無效";
constexpr std::string_view kBadRangeText = "卡片範圍要在 1 到 65535 之間，起始不能大於結束";
constexpr std::string_view kBadHeaderKeyText = "抬頭的欄位代號無效";
constexpr std::string_view kHeaderTooLongText = "{} 的抬頭最多 40 字";
constexpr std::string_view kHeaderCharactersText = "{} 的抬頭不能含 Tab、逗號、分號、引號或換行";

// The position of a name here is its index in format_of and in the array form of the JSON, so
// reordering this list alone would mix up the fields.
constexpr std::array<std::string_view, 6> kFields = {"order", "headers", "separator", "from", "to", "encoding"};

std::unexpected<std::string> unreadable() { return std::unexpected(std::string(kUnreadableText)); }

// A code of more than one character gives null instead of being matched by its first letter, so
// "AB" is not taken for column A.
const PeopleColumn* column_of(std::string_view code) {
  return code.size() == 1 ? people_column(code[0]) : nullptr;
}

std::expected<Format, std::string> format_of(const std::array<const base::json::Value*, 6>& v) {
  using Kind = base::json::Value::Kind;
  Format format;
  format.order.clear();
  if (v[0]->kind != Kind::Array) return unreadable();
  for (const auto& slot : v[0]->array) {
    if (!slot.is_string()) return unreadable();
    format.order.push_back(slot.text);
  }
  if (!v[1]->is_object()) return unreadable();
  for (const auto& [code, text] : v[1]->object) {
    if (!text.is_string()) return unreadable();
    format.headers[code] = text.text;
  }
  if (!v[2]->is_string() || !v[5]->is_string()) return unreadable();
  format.separator = v[2]->text;
  format.encoding = v[5]->text;
  const auto from = v[3]->as_uint64(), to = v[4]->as_uint64();
  // The upper bound keeps the casts below from wrapping: 4294967297 would become 1 and pass as a
  // valid position. The narrower limit of 65535 is left to validate_people_format.
  if (!from || !to || *from > UINT32_MAX || *to > UINT32_MAX) return unreadable();
  format.from = static_cast<std::uint32_t>(*from);
  format.to = static_cast<std::uint32_t>(*to);
  return format;
}

}  // namespace

Format default_people_format() {
  Format format;
  // These are exactly kOrderSlots codes with C among them, so the default passes
  // validate_people_format. The other fields keep the initial values given in Format.
  format.order = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "W", "O", "P", "Q", "R"};
  return format;
}

std::expected<Format, std::string> read_people_format(std::string_view json) {
  const auto parsed = base::json::parse(json);
  if (!parsed) return unreadable();
  // The pointers lead into `parsed` and are good only until this function returns; format_of
  // copies what it needs.
  std::array<const base::json::Value*, 6> values{};
  if (parsed->kind == base::json::Value::Kind::Array) {
    if (parsed->array.size() != kFields.size()) return unreadable();
    for (std::size_t i = 0; i < kFields.size(); ++i) values[i] = &parsed->array[i];
  } else if (parsed->is_object()) {
    // All six keys must be present. Other keys are ignored.
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      values[i] = parsed->find(kFields[i]);
      if (values[i] == nullptr) return unreadable();
    }
  } else {
    return unreadable();
  }
  return format_of(values);
}

std::string people_format_json(const Format& format) {
  base::json::Array order(format.order.begin(), format.order.end());
  base::json::Object headers;
  for (const auto& [code, text] : format.headers) headers[code] = text;
  return base::json::dump(base::json::ordered({{"order", std::move(order)},
                                               {"headers", std::move(headers)},
                                               {"separator", format.separator},
                                               {"from", format.from},
                                               {"to", format.to},
                                               {"encoding", format.encoding}}));
}

std::expected<void, std::string> validate_people_format(const Format& format) {
  if (format.order.size() != kOrderSlots) return std::unexpected(fmt::format(kSlotCountText, kOrderSlots));
  std::set<std::string> seen;
  for (std::size_t slot = 1; slot <= format.order.size(); ++slot) {
    const std::string& code = format.order[slot - 1];
    if (code.empty()) continue;
    if (column_of(code) == nullptr) return std::unexpected(fmt::format(kBadSlotText, slot));
    // M marks a skipped column and may fill several slots, while another code may appear once. For
    // A, C, A the third slot is reported.
    if (code != "M" && !seen.insert(code).second) return std::unexpected(fmt::format(kRepeatedSlotText, slot, code));
  }
  if (!seen.contains("C")) return std::unexpected(std::string(kNameMissingText));
  if (format.separator != "tab" && format.separator != "comma" && format.separator != "semicolon" &&
      format.separator != "space") {
    return std::unexpected(std::string(kBadSeparatorText));
  }
  if (format.encoding != "big5" && format.encoding != "utf8") return std::unexpected(std::string(kBadEncodingText));
  if (format.from < 1 || format.from > 65535 || format.to < 1 || format.to > 65535 || format.from > format.to) {
    return std::unexpected(std::string(kBadRangeText));
  }
  for (const auto& [code, text] : format.headers) {  // std::map: ascending key order
    if (column_of(code) == nullptr) return std::unexpected(std::string(kBadHeaderKeyText));
    if (base::char_count(text) > kMaxHeaderChars) return std::unexpected(fmt::format(kHeaderTooLongText, code));
    // Any of these characters could split the header line into extra cells or lines, or upset
    // quoting. A space is allowed, as in the default "Card #".
    if (text.find_first_of("\t\r\n,;\"") != std::string::npos) {
      return std::unexpected(fmt::format(kHeaderCharactersText, code));
    }
  }
  return {};
}

Format load_people_format(db::Db& db) {
  const auto stored = db::read_app_setting(db, kPeopleFormatKey);
  // The first test catches a failed read, the second a setting without a value. Both give the
  // default, so the caller is not told about a database error.
  if (!stored || !*stored) return default_people_format();
  auto format = read_people_format(**stored);
  if (!format || !validate_people_format(*format)) return default_people_format();
  return std::move(*format);
}

std::expected<void, std::string> save_people_format(db::Db& db, Format format) {
  // The check runs before trimming, so spaces around a header count towards its 40 characters. It
  // also guarantees that each header code below is one known letter.
  if (auto valid = validate_people_format(format); !valid) return valid;
  std::map<std::string, std::string> kept;
  for (const auto& [code, text] : format.headers) {
    const std::string_view trimmed = base::trim_space(text);
    const PeopleColumn* column = code.empty() ? nullptr : people_column(code[0]);
    // Blank headers and those equal to the default are not stored. "Name" for column C is dropped,
    // so that column would follow a later change in the table.
    if (trimmed.empty() || column == nullptr || trimmed == column->default_header) continue;
    kept[code] = std::string(trimmed);
  }
  format.headers = std::move(kept);
  return db::upsert_app_setting(db, kPeopleFormatKey, people_format_json(format));
}

// The pointer leads into the constant table, so it stays valid for the whole run and is not owned
// by the caller. Null means that no column has this code.
const PeopleColumn* people_column(char code) {
  for (const auto& column : PEOPLE_COLUMNS) {
    if (column.code == code) return &column;
  }
  return nullptr;
}

std::string people_column_header(const std::map<std::string, std::string>& headers, char code) {
  if (const auto found = headers.find(std::string(1, code)); found != headers.end()) {
    // A blank custom header counts as none and gives way to the default. Any other is returned
    // with its surrounding spaces.
    if (!base::trim_space(found->second).empty()) return found->second;
  }
  const PeopleColumn* column = people_column(code);
  return column != nullptr ? std::string(column->default_header) : std::string();
}

std::vector<char> people_column_order(const std::vector<std::string>& order) {
  std::vector<char> codes;
  for (const auto& slot : order) {
    // Dropped slots leave no gap: A, M, an empty slot and C give A, C. Only the first character is
    // looked at, which is enough for a validated order.
    if (!slot.empty() && slot[0] != 'M') codes.push_back(slot[0]);
  }
  return codes;
}

char separator_char(std::string_view separator) {
  if (separator == "comma") return ',';
  if (separator == "semicolon") return ';';
  if (separator == "space") return ' ';
  // The tab covers "tab" itself and any unknown word.
  return '\t';
}

}  // namespace people_format
