#include "http/params.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "base/strings.h"

namespace http {
namespace {

template <class T>
std::optional<T> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  } else if (std::numeric_limits<T>::is_signed && !text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // Accumulate towards the sign so that the minimum of a signed type reads too.
  T value = 0;
  for (char c : text) {
    const T digit = static_cast<T>(c - '0');
    if (negative) {
      if (value < (std::numeric_limits<T>::min() + digit) / 10) return std::nullopt;
      value = static_cast<T>(value * 10 - digit);
    } else {
      if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
      value = static_cast<T>(value * 10 + digit);
    }
  }
  return value;
}

const std::string* find(const ParamMap& m, std::string_view name) {
  auto it = m.find(std::string(name));
  return it == m.end() ? nullptr : &it->second;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two bytes read as an unsigned number in base 16 by the ordinary parser: "+5" is 5.
std::optional<unsigned char> escape_byte(char a, char b) {
  if (a == '+') {
    const int d = hex_digit(b);
    return d < 0 ? std::nullopt : std::optional<unsigned char>(static_cast<unsigned char>(d));
  }
  const int hi = hex_digit(a), lo = hex_digit(b);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<unsigned char>(hi * 16 + lo);
}

std::optional<Date> make_date(long long year, unsigned month, unsigned day) {
  if (year < -32767 || year > 32767) return std::nullopt;
  Date d{std::chrono::year(static_cast<int>(year)), std::chrono::month(month), std::chrono::day(day)};
  if (!d.ok()) return std::nullopt;
  return d;
}

// "%Y-%m-%d" as the calendar parser reads it: a year of 1 to 4 digits (more with a sign), a
// month and a day of 1 or 2 digits, the dashes as written, and nothing after.
std::optional<Date> parse_ymd_pattern(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&](std::size_t max) -> std::optional<long long> {
    const std::size_t from = i;
    long long v = 0;
    while (i < s.size() && i - from < max && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      if (v > 1'000'000'000) return std::nullopt;
      ++i;
    }
    if (i == from) return std::nullopt;
    return v;
  };
  long long sign = 1;
  std::size_t year_width = 4;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    sign = s[i] == '-' ? -1 : 1;
    year_width = 10;
    ++i;
  }
  auto year = digits(year_width);
  if (!year || i >= s.size() || s[i++] != '-') return std::nullopt;
  auto month = digits(2);
  if (!month || i >= s.size() || s[i++] != '-') return std::nullopt;
  auto day = digits(2);
  if (!day || i != s.size()) return std::nullopt;
  return make_date(sign * *year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
}

}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view t) { return parse_decimal<std::uint32_t>(t); }
std::optional<std::uint16_t> parse_u16(std::string_view t) { return parse_decimal<std::uint16_t>(t); }
std::optional<std::uint64_t> parse_u64(std::string_view t) { return parse_decimal<std::uint64_t>(t); }
std::optional<std::int64_t> parse_i64(std::string_view t) { return parse_decimal<std::int64_t>(t); }

std::string percent_decode(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%' && i + 2 < s.size()) {
      // At least two bytes follow: they are consumed whether or not they form a byte.
      auto b = escape_byte(s[i + 1], s[i + 2]);
      bytes += b ? static_cast<char>(*b) : '%';
      i += 2;
    } else if (c == '+') {
      bytes += ' ';
    } else {
      bytes += c;
    }
  }
  return base::utf8_lossy(bytes);
}

ParamMap parse_query(std::string_view text) {
  ParamMap m;
  for (std::string_view piece : split(text, '&')) {
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    m.insert_or_assign(percent_decode(piece.substr(0, eq)), percent_decode(piece.substr(eq + 1)));
  }
  return m;
}

std::string_view query_value(const ParamMap& m, std::string_view name) {
  const std::string* v = find(m, name);
  return v ? std::string_view(*v) : std::string_view();
}

std::string_view param_str(const ParamMap& m, std::string_view name) { return base::trim_space(query_value(m, name)); }

std::string_view text_param_or(const ParamMap& m, std::string_view name, std::string_view fallback) {
  const std::string* v = find(m, name);
  return v ? std::string_view(*v) : fallback;
}

std::optional<std::uint32_t> optional_uint_param(const ParamMap& m, std::string_view name) {
  const std::string* v = find(m, name);
  if (!v) return std::nullopt;
  return parse_u32(base::trim_space(*v));
}

std::uint32_t uint_param(const ParamMap& m, std::string_view name) { return optional_uint_param(m, name).value_or(0); }

StrictUint strict_optional_uint_param(const ParamMap& m, std::string_view name) {
  const std::string* v = find(m, name);
  if (!v) return {};
  const std::string_view t = base::trim_space(*v);
  if (t.empty()) return {};
  auto n = parse_u32(t);
  if (!n) return StrictUint{true, std::nullopt};
  return StrictUint{false, n};
}

std::expected<std::int64_t, std::string> required_id_param(const ParamMap& m) {
  const std::string* v = find(m, "id");
  auto n = v ? parse_i64(*v) : std::nullopt;
  if (!n) return std::unexpected(std::string(kInvalidIdText));
  return *n;
}

std::expected<std::optional<std::int64_t>, std::string> parse_optional_id(std::string_view text) {
  if (text.empty()) return std::optional<std::int64_t>{};
  auto n = parse_i64(text);
  if (!n) return std::unexpected(std::string(kInvalidIdText));
  return std::optional<std::int64_t>{*n};
}

std::expected<std::optional<std::int64_t>, std::string> named_optional_id(const ParamMap& m, std::string_view name) {
  const std::string* v = find(m, name);
  if (!v || v->empty()) return std::optional<std::int64_t>{};
  auto n = parse_i64(*v);
  if (!n) return std::unexpected(std::string(name) + std::string(kInvalidSuffixText));
  return std::optional<std::int64_t>{*n};
}

PositiveId positive_id_param(const ParamMap& m, std::string_view name) {
  const std::string* v = find(m, name);
  if (!v) return {};
  auto n = parse_i64(*v);
  if (!n || *n <= 0) return PositiveId{IdState::Invalid, 0};
  return PositiveId{IdState::Valid, *n};
}

std::vector<std::int64_t> id_list_param(const ParamMap& m, std::string_view name) {
  std::vector<std::int64_t> out;
  const std::string* v = find(m, name);
  if (!v) return out;
  for (std::string_view piece : split(*v, ','))
    if (auto n = parse_i64(base::trim_space(piece))) out.push_back(*n);
  return out;
}

std::optional<std::vector<std::uint32_t>> number_list_param(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (std::string_view piece : split(text, ',')) {
    if (piece.empty()) continue;
    auto n = parse_u32(piece);
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

std::expected<std::vector<std::uint32_t>, std::string> parse_user_list_param(const ParamMap& m) {
  const std::string* v = find(m, "users");
  if (!v) return std::unexpected(std::string(kChoosePeopleText));
  auto list = number_list_param(*v);
  if (!list) return std::unexpected(std::string(kBadPeopleListText));
  return std::move(*list);
}

bool form_flag(const ParamMap& m, std::string_view name) {
  const std::string_view v = query_value(m, name);
  return find(m, name) && (v == "1" || v == "true" || v == "on");
}

std::vector<std::pair<std::string_view, bool>> first_flag_param(const ParamMap& m,
                                                                std::initializer_list<std::string_view> names) {
  std::vector<std::pair<std::string_view, bool>> out;
  for (std::string_view name : names)
    if (const std::string* v = find(m, name)) out.emplace_back(name, *v == "1");
  return out;
}

std::expected<KeepClearSet, std::string> keep_clear_or_set_param(const ParamMap& m, std::string_view name) {
  const std::string* v = find(m, name);
  const std::string_view t = v ? base::trim_space(*v) : std::string_view();
  if (t == "keep") return KeepClearSet{};
  if (!t.empty()) {
    auto n = parse_i64(t);
    if (!n) return std::unexpected(std::string(kBadDeptOrTitleText));
    return KeepClearSet{KeepClearSet::Action::Set, *n};
  }
  return KeepClearSet{v ? KeepClearSet::Action::Clear : KeepClearSet::Action::Keep, 0};
}

RangeQuery parse_range_query(const ParamMap& m) {
  RangeQuery r;
  r.from = uint_param(m, "from");
  r.to = uint_param(m, "to");
  if (const std::string* v = find(m, "dept")) r.dept = parse_i64(base::trim_space(*v)).value_or(0);
  return r;
}

PeopleListQuery parse_people_list_query(const ParamMap& m, bool with_access) {
  PeopleListQuery q;
  q.depts = std::string(query_value(m, "depts"));
  q.sort = std::string(query_value(m, "sort"));
  q.desc = find(m, "desc") && query_value(m, "desc") == "1";
  q.with_access = with_access;
  return q;
}

FillMode import_fill_mode(std::string_view raw_query) {
  for (std::string_view piece : split(raw_query, '&')) {
    if (piece == "fill=clear") return FillMode::Clear;
    if (piece == "fill=empty") return FillMode::Empty;
  }
  return FillMode::Neither;
}

std::string format_date(Date d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

std::optional<Date> parse_iso_date(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return std::nullopt;
  }
  auto d = parse_ymd_pattern(text);
  if (!d || format_date(*d) != text) return std::nullopt;
  return d;
}

std::uint32_t parse_card_number(std::string_view text) {
  const std::string_view t = base::trim_space(text);
  const std::size_t colon = t.find(':');
  if (colon == std::string_view::npos) return parse_u32(t).value_or(0);
  const std::uint32_t site = parse_u32(base::trim_space(t.substr(0, colon))).value_or(0);
  const std::uint32_t card = parse_u32(base::trim_space(t.substr(colon + 1))).value_or(0);
  return ((site & 0xFFFFu) << 16) | (card & 0xFFFFu);
}

std::string card_code_text(std::uint32_t code) { return fmt::format("{}:{:05}", code >> 16, code & 0xFFFFu); }

std::string json_str_field_owned(const base::json::Value& body, std::string_view name) {
  const base::json::Value* v = body.find(name);
  return v && v->is_string() ? v->text : std::string();
}

std::string param_string(const ParamMap& m, std::string_view name) { return std::string(param_str(m, name)); }

std::string query_value_string(const ParamMap& m, std::string_view name) { return std::string(query_value(m, name)); }

std::uint32_t query_u32_or(const ParamMap& m, std::string_view name, std::uint32_t fallback) {
  const std::string* v = find(m, name);
  if (!v) return fallback;
  return parse_u32(*v).value_or(fallback);
}

std::optional<Date> query_date(const ParamMap& m, std::string_view name) {
  const std::string* v = find(m, name);
  if (!v) return std::nullopt;
  return parse_ymd_pattern(*v);
}

std::expected<Date, std::string> parse_date_field(std::string_view text, std::string_view label) {
  auto d = parse_ymd_pattern(base::trim_space(text));
  if (!d) return std::unexpected(std::string(label) + std::string(kDateFieldSuffixText));
  return *d;
}

std::string strip_hyphens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '-') out += c;
  return out;
}

}  // namespace http
