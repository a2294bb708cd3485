#include "legacy/punch_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "base/parse.h"
#include "base/strings.h"
#include "legacy/legacy_fields.h"
#include "base/utf8.h"

namespace legacy {
namespace {

constexpr std::string_view kSkipFile = "；這個檔略過";
constexpr std::string_view kNameUnreadable = "701Server 打卡檔名稱無效";
constexpr std::string_view kNameNotDigits = "打卡檔 {} 名稱須為 YYYYMMDD.dut";
constexpr std::string_view kNameBadDate = "打卡檔 {} 日期無效";
constexpr std::string_view kBadLength = "打卡檔 {} 的記錄長度不符";
constexpr std::string_view kTextBadHeader = "考勤資料格式不符，每日打卡略過";
constexpr std::string_view kTooManyPunches = "打卡紀錄超過單次 1,000,000 筆上限，之後的略過（可設日期範圍分次匯入）";
constexpr std::string_view kRejectedLines = "每日打卡略過 {} 列不符合的資料（例如{}），其餘照常匯入";
constexpr std::string_view kLineExample = "第 {} 列{}";
constexpr std::string_view kBadFormat = "格式錯誤";
constexpr std::string_view kBadDate = "日期無效";
constexpr std::string_view kBadPosition = "人員位置無效";
constexpr std::string_view kBadTime = "時間無效";
constexpr std::string_view kLineTemplate = "{},{},{:02}:{:02}\r\n";
constexpr std::string_view kDayTemplate = "{}-{}-{}";
constexpr std::size_t kSlotsOffset = 28;
constexpr std::size_t kSlots = 8;
constexpr std::uint16_t kLastMinute = 1439;

bool all_digits(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> day_of_stem(std::string_view stem) {
  if (stem.size() != 8 || !all_digits(stem)) return std::nullopt;
  return fmt::format(kDayTemplate, stem.substr(0, 4), stem.substr(4, 2), stem.substr(6, 2));
}

std::optional<int> two_digits(std::string_view t) {
  if (t.size() != 2 || !all_digits(t)) return std::nullopt;
  return (t[0] - '0') * 10 + (t[1] - '0');
}

// The three comma-separated fields of a punch line, or none when it has another count. A text of
// a million lines is read here, so the fields are found in place rather than listed.
std::optional<std::array<std::string_view, 3>> three_fields(std::string_view line) {
  const std::size_t first = line.find(',');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = line.find(',', first + 1);
  if (second == std::string_view::npos || line.find(',', second + 1) != std::string_view::npos) return std::nullopt;
  return std::array<std::string_view, 3>{line.substr(0, first), line.substr(first + 1, second - first - 1),
                                         line.substr(second + 1)};
}

int digits_value(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

// Why a line is refused (empty when it is a punch), with its fields.
std::string_view line_reason(std::string_view line, std::array<std::string_view, 3>& out) {
  const auto split = three_fields(line);
  if (!split) return kBadFormat;
  const std::array<std::string_view, 3>& fields = *split;
  out = fields;
  if (!is_valid_date_text(fields[0])) return kBadDate;
  const auto position = all_digits(fields[1]) ? base::parse_u32(fields[1]) : std::nullopt;
  if (!position || *position < 1 || *position > 65535) return kBadPosition;
  const std::size_t colon = fields[2].find(':');
  if (colon == std::string_view::npos) return kBadTime;
  const auto hour = two_digits(fields[2].substr(0, colon));
  const auto minute = two_digits(fields[2].substr(colon + 1));
  if (!hour || !minute || *hour > 23 || *minute > 59) return kBadTime;
  return {};
}

// Date digits, user position and minute of a checked punch in one number.
std::uint64_t punch_key(const LegacyPunch& p) {
  std::uint64_t date = 0;
  for (char c : p.date)
    if (c != '-') date = date * 10 + static_cast<std::uint64_t>(c - '0');
  const std::uint64_t minute = static_cast<std::uint64_t>((p.time[0] - '0') * 600 + (p.time[1] - '0') * 60 +
                                                          (p.time[3] - '0') * 10 + (p.time[4] - '0'));
  return date << 27 | static_cast<std::uint64_t>(p.user_no) << 11 | minute;
}

}  // namespace

bool is_valid_date_text(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  const std::string_view parts[] = {text.substr(0, 4), text.substr(5, 2), text.substr(8, 2)};
  for (auto p : parts)
    if (!all_digits(p)) return false;
  const int year = digits_value(parts[0]);
  const int month = digits_value(parts[1]);
  const int day = digits_value(parts[2]);
  if (year < 1900 || year > 2100) return false;
  const std::chrono::year_month_day d{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                      std::chrono::day(static_cast<unsigned>(day))};
  return d.ok();
}

base::Outcome<std::vector<std::filesystem::path>> select_daily_files(
    const std::filesystem::path& folder, std::string_view kind, const std::optional<std::string>& date_from,
    const std::optional<std::string>& date_to) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return base::refuse(base::RefusalKind::unavailable, ec.message());
  std::vector<std::filesystem::path> chosen;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const std::string name = it->path().filename().string();
    if (!base::is_valid_utf8(name)) continue;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || !base::iequals_ascii(std::string_view(name).substr(dot + 1), kind))
      continue;
    const auto day = day_of_stem(std::string_view(name).substr(0, dot));
    if (!day || !is_valid_date_text(*day)) continue;
    if (date_from && *day < *date_from) continue;
    if (date_to && *day > *date_to) continue;
    chosen.push_back(it->path());
  }
  if (ec) return base::refuse(base::RefusalKind::unavailable, ec.message());
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

base::Outcome<PunchFileLines> convert_punch_file(const std::filesystem::path& name, std::string_view bytes) {
  constexpr auto kInvalid = base::RefusalKind::invalid_input;
  const std::string file = name.filename().string();
  const std::string stem = name.stem().string();
  if (!base::is_valid_utf8(stem)) return base::refuse(kInvalid, fmt::format("{}{}", kNameUnreadable, kSkipFile));
  const auto day = day_of_stem(stem);
  if (!day) return base::refuse(kInvalid, fmt::format(kNameNotDigits, file) + std::string(kSkipFile));
  if (!is_valid_date_text(*day)) return base::refuse(kInvalid, fmt::format(kNameBadDate, file) + std::string(kSkipFile));
  if (bytes.empty() || bytes.size() % kPunchRecordBytes != 0 || bytes.size() > kMaxPunchFileBytes)
    return base::refuse(kInvalid, fmt::format(kBadLength, file) + std::string(kSkipFile));
  PunchFileLines out{*day, {}};
  const std::size_t records = bytes.size() / kPunchRecordBytes;
  for (std::size_t n = 1; n < records; ++n) {
    for (std::size_t k = 0; k < kSlots; ++k) {
      const std::uint16_t v = read_u16_le(bytes, n * kPunchRecordBytes + kSlotsOffset + 2 * k);
      if (v >= 1 && v <= kLastMinute) out.lines += fmt::format(kLineTemplate, *day, n, v / 60, v % 60);
    }
  }
  return out;
}

std::vector<LegacyPunch> parse_punch_text(std::string_view text, std::vector<std::string>& warnings) {
  std::vector<LegacyPunch> punches;
  if (base::trim_space(text).empty()) return punches;
  if (text.size() > kMaxPunchTextBytes) {
    warnings.emplace_back(kPunchTextTooLargeText);
    return punches;
  }
  // A spreadsheet saved as CSV often starts with a byte-order mark; the header is still the header.
  if (text.starts_with(base::kUtf8Bom)) text.remove_prefix(base::kUtf8Bom.size());
  std::size_t rejected = 0;
  std::string example;
  std::unordered_set<std::uint64_t> seen;
  std::size_t line_no = 0;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    at = end + 1;
    ++line_no;
    if (line_no == 1) {
      if (base::trim_space(line) != kPunchHeader) {
        warnings.emplace_back(kTextBadHeader);
        return {};
      }
      if (last) break;
      continue;
    }
    if (base::trim_space(line).empty()) {
      if (last) break;
      continue;
    }
    if (punches.size() >= kMaxPunches) {
      warnings.emplace_back(kTooManyPunches);
      break;
    }
    std::array<std::string_view, 3> fields;
    const std::string_view reason = line_reason(line, fields);
    if (!reason.empty()) {
      if (rejected++ == 0) example = fmt::format(kLineExample, line_no, reason);
    } else {
      LegacyPunch p{std::string(fields[0]), std::string(fields[2]), *base::parse_u32(fields[1])};
      if (seen.insert(punch_key(p)).second) punches.push_back(std::move(p));
    }
    if (last) break;
  }
  if (rejected > 0) warnings.push_back(fmt::format(kRejectedLines, rejected, example));
  return punches;
}

}  // namespace legacy
