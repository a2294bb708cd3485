#include "http/params.h"

#include <charconv>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "base/parse.h"
#include "base/strings.h"

namespace http {

ParamMap parse_query(std::string_view text) {
  ParamMap m;
  for (std::string_view piece : base::split(text, '&')) {
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    m.insert_or_assign(percent_decode(piece.substr(0, eq)), percent_decode(piece.substr(eq + 1)));
  }
  return m;
}

const std::string* find_param(const ParamMap& m, std::string_view name) {
  auto it = m.find(std::string(name));
  return it == m.end() ? nullptr : &it->second;
}

std::string_view query_value(const ParamMap& m, std::string_view name) {
  const std::string* v = find_param(m, name);
  return v ? std::string_view(*v) : std::string_view();
}

std::string_view param_str(const ParamMap& m, std::string_view name) { return base::trim_space(query_value(m, name)); }

std::string_view text_param_or(const ParamMap& m, std::string_view name, std::string_view fallback) {
  const std::string* v = find_param(m, name);
  return v ? std::string_view(*v) : fallback;
}

std::optional<std::uint32_t> optional_uint_param(const ParamMap& m, std::string_view name) {
  const std::string* v = find_param(m, name);
  if (!v) return std::nullopt;
  return base::parse_u32(base::trim_space(*v));
}

std::uint32_t uint_param(const ParamMap& m, std::string_view name) { return optional_uint_param(m, name).value_or(0); }

StrictUint strict_optional_uint_param(const ParamMap& m, std::string_view name) {
  const std::string* v = find_param(m, name);
  if (!v) return {};
  const std::string_view t = base::trim_space(*v);
  if (t.empty()) return {};
  auto n = base::parse_u32(t);
  if (!n) return StrictUint{true, std::nullopt};
  return StrictUint{false, n};
}

std::expected<std::int64_t, std::string> required_id_param(const ParamMap& m) {
  const std::string* v = find_param(m, "id");
  auto n = v ? base::parse_i64(*v) : std::nullopt;
  if (!n) return std::unexpected(std::string(kInvalidIdText));
  return *n;
}

std::expected<std::optional<std::int64_t>, std::string> parse_optional_id(std::string_view text) {
  if (text.empty()) return std::optional<std::int64_t>{};
  auto n = base::parse_i64(text);
  if (!n) return std::unexpected(std::string(kInvalidIdText));
  return std::optional<std::int64_t>{*n};
}

std::expected<std::optional<std::int64_t>, std::string> named_optional_id(const ParamMap& m, std::string_view name) {
  const std::string* v = find_param(m, name);
  if (!v || v->empty()) return std::optional<std::int64_t>{};
  auto n = base::parse_i64(*v);
  if (!n) return std::unexpected(std::string(name) + std::string(kInvalidSuffixText));
  return std::optional<std::int64_t>{*n};
}

PositiveId positive_id_param(const ParamMap& m, std::string_view name) {
  const std::string* v = find_param(m, name);
  if (!v) return {};
  auto n = base::parse_i64(*v);
  if (!n || *n <= 0) return PositiveId{IdState::Invalid, 0};
  return PositiveId{IdState::Valid, *n};
}

std::vector<std::int64_t> id_list_param(const ParamMap& m, std::string_view name) {
  std::vector<std::int64_t> out;
  const std::string* v = find_param(m, name);
  if (!v) return out;
  for (std::string_view piece : base::split(*v, ','))
    if (auto n = base::parse_i64(base::trim_space(piece))) out.push_back(*n);
  return out;
}

std::optional<std::vector<std::uint32_t>> number_list_param(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (std::string_view piece : base::split(text, ',')) {
    if (piece.empty()) continue;
    auto n = base::parse_u32(piece);
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

std::expected<std::vector<std::uint32_t>, std::string> parse_user_list_param(const ParamMap& m) {
  const std::string* v = find_param(m, "users");
  if (!v) return std::unexpected(std::string(kChoosePeopleText));
  auto list = number_list_param(*v);
  if (!list) return std::unexpected(std::string(kBadPeopleListText));
  return std::move(*list);
}

bool form_flag(const ParamMap& m, std::string_view name) {
  const std::string_view v = query_value(m, name);
  return find_param(m, name) && (v == "1" || v == "true" || v == "on");
}

std::vector<std::pair<std::string_view, bool>> first_flag_param(const ParamMap& m,
                                                                std::span<const std::string_view> names) {
  std::vector<std::pair<std::string_view, bool>> out;
  for (std::string_view name : names)
    if (const std::string* v = find_param(m, name)) out.emplace_back(name, *v == "1");
  return out;
}

std::expected<KeepClearSet, std::string> keep_clear_or_set_param(const ParamMap& m, std::string_view name) {
  const std::string* v = find_param(m, name);
  const std::string_view t = v ? base::trim_space(*v) : std::string_view();
  if (t == "keep") return KeepClearSet{};
  if (!t.empty()) {
    auto n = base::parse_i64(t);
    if (!n) return std::unexpected(std::string(kBadDeptOrTitleText));
    return KeepClearSet{KeepClearSet::Action::Set, *n};
  }
  return KeepClearSet{v ? KeepClearSet::Action::Clear : KeepClearSet::Action::Keep, 0};
}

RangeQuery parse_range_query(const ParamMap& m) {
  RangeQuery r;
  r.from = uint_param(m, "from");
  r.to = uint_param(m, "to");
  if (const std::string* v = find_param(m, "dept")) r.dept = base::parse_i64(base::trim_space(*v)).value_or(0);
  return r;
}

PeopleListSort parse_people_list_query(const ParamMap& m, bool with_access) {
  PeopleListSort q;
  q.depts = std::string(query_value(m, "depts"));
  q.sort = std::string(query_value(m, "sort"));
  q.desc = find_param(m, "desc") && query_value(m, "desc") == "1";
  q.with_access = with_access;
  return q;
}

FillMode import_fill_mode(std::string_view raw_query) {
  for (std::string_view piece : base::split(raw_query, '&')) {
    if (piece == "fill=clear") return FillMode::Clear;
    if (piece == "fill=empty") return FillMode::Empty;
  }
  return FillMode::Neither;
}

std::expected<base::json::Value, std::string> json_data_param(const ParamMap& m) {
  auto doc = base::json::parse(query_value(m, "data"));
  if (!doc) return std::unexpected(std::string(kBadDataParamText));
  return std::move(*doc);
}

std::string json_str_field_owned(const base::json::Value& body, std::string_view name) {
  return base::json_text_member(body, name);
}

std::string param_string(const ParamMap& m, std::string_view name) { return std::string(param_str(m, name)); }

std::string query_value_string(const ParamMap& m, std::string_view name) { return std::string(query_value(m, name)); }

std::uint32_t query_u32_or(const ParamMap& m, std::string_view name, std::uint32_t fallback) {
  const std::string* v = find_param(m, name);
  if (!v) return fallback;
  return base::parse_u32(*v).value_or(fallback);
}

std::optional<Date> query_date(const ParamMap& m, std::string_view name) {
  const std::string* v = find_param(m, name);
  if (!v) return std::nullopt;
  return base::parse_ymd(*v);
}

std::expected<Date, std::string> parse_date_field(std::string_view text, std::string_view label) {
  auto d = base::parse_ymd(base::trim_space(text));
  if (!d) return std::unexpected(std::string(label) + std::string(kDateFieldSuffixText));
  return *d;
}

std::expected<DateBounds, std::string> date_bounds_param(const ParamMap& m) {
  DateBounds out;
  for (auto [name, label, bound] : {std::tuple{"from", kFromDateLabel, &out.from}, std::tuple{"to", kToDateLabel, &out.to}}) {
    const std::string_view text = param_str(m, name);
    if (text.empty()) continue;
    *bound = base::parse_iso_date(text);
    if (!*bound) return std::unexpected(std::string(label) + std::string(kDateFieldSuffixText));
  }
  return out;
}

}  // namespace http
