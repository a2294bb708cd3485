/*
 * Turns member settings JSON into one checked shape and reads it back for the rest of the module.
 * A save and a load run through the same normalize routine, which rebuilds the document key by key
 * and stops at the first refusal; they differ only in how a plan whose door group is gone is
 * treated. A save gets the refusal back, while a load swaps in the whole default document. The
 * lookups for plan hours and terms load the settings afresh on each call, so nothing is cached
 * between them.
 */
#include "members/member_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/strings.h"
#include "db/settings.h"

namespace members {
namespace {

namespace json = base::json;

constexpr std::string_view kTermRefusal = "{}要 1～{} 個字，且不能有 < > \" \\";
constexpr std::string_view kRecycleRefusal = "可回收天數要在 0～365 天";
constexpr std::string_view kAnonymizeRefusal = "個資保留天數要在 30～3650 天，或 0（不自動匿名化）";
constexpr std::string_view kPlansFormatRefusal = "方案範本格式不對";
constexpr std::string_view kPlansCountRefusal = "方案範本要 1～20 個";
constexpr std::string_view kPlanIdRefusal = "方案代碼要 1～16 個英數字且不能重複";
constexpr std::string_view kPlanNameLabel = "方案名稱";
constexpr std::string_view kPlanDaysRefusal = "「{}」的天數要在 1～3660";
constexpr std::string_view kPlanHoursRefusal = "「{}」的小時要在 0～72（0＝用天數）";
constexpr std::string_view kPlanGroupRefusal = "「{}」的門組已不存在，請重選";
constexpr std::string_view kPlanZoneRefusal = "「{}」的時段無效";
constexpr std::string_view kPlanAntipassbackRefusal = "「{}」不能勾一進一出：這個功能還沒在卡機上驗證過";
constexpr std::string_view kNoActivePlanRefusal = "至少要有一個啟用中的方案";

// A word that can be renamed: its key in the document, the default text and the label a refusal
// uses. The array below drives both the defaults and the check, so a term added there is required
// at once, and a stored document without it then loads as the defaults.
struct Term {
  std::string_view key;
  std::string_view fallback;
  std::string_view label;
};
constexpr Term kTerms[] = {{"member", "會員", "會員的稱呼"},
                           {"plan", "會員方案", "方案的稱呼"},
                           {"join", "入會日", "入會日的稱呼"},
                           {"expire", "到期日", "到期日的稱呼"}};
constexpr std::size_t kTermLimit = 8;
constexpr std::size_t kPlanNameLimit = 20;
constexpr std::size_t kPlanIdMaxBytes = 16;
constexpr std::size_t kMaxPlans = 20;

// A deleted door group refuses a save; a stored document only reads that plan as switched off.
enum class GroupCheck { refuse, deactivate };

// Builds one default template without a door group. `hours` is left out when it is 0 and
// `antipassback` is not written at all, so readers of the default document must cope with absent
// keys, as plan_hours does by falling back to 0.
json::Value plan(std::string_view id, std::string_view name, int days, int hours, bool active) {
  json::Object p;
  p["active"] = active;
  p["days"] = days;
  p["group_id"] = 0;
  if (hours != 0) p["hours"] = hours;
  p["id"] = id;
  p["name"] = name;
  p["zone"] = 0;
  return json::Value(std::move(p));
}

// None when the member is absent or not a number, so the caller chooses between refusing (`days`,
// `zone`) and a default (`hours`, `group_id`). A number sent as text, such as "30", also reads as
// none.
std::optional<std::int64_t> int_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (!m || m->kind != json::Value::Kind::Number) return std::nullopt;
  return m->as_int64();
}

std::optional<bool> bool_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (!m || m->kind != json::Value::Kind::Bool) return std::nullopt;
  return m->boolean;
}

bool plan_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool has_forbidden_char(std::string_view text) { return text.find_first_of("<>\"\\") != std::string_view::npos; }

// Takes over known keys only, so anything else in the input is dropped. A database error while
// looking up a door group is returned as a refusal too.
base::Outcome<json::Value> normalize(db::Db& db, const json::Value& value, GroupCheck check) {
  static const json::Value kNull;
  const json::Value* terms_in = value.find("terms");
  json::Object terms;
  for (const Term& t : kTerms) {
    const json::Value* v = terms_in && terms_in->is_object() ? terms_in->find(t.key) : nullptr;
    // A missing term is passed as kNull, reads as empty text and is refused; the fallback words of
    // kTerms are not filled in one by one.
    auto text = normalize_term_text(v ? *v : kNull, kTermLimit, t.label);
    if (!text) return std::unexpected(text.error());
    terms[std::string(t.key)] = std::move(*text);
  }
  const auto recycle = int_member(value, "recycle_days");
  if (!recycle || *recycle < 0 || *recycle > 365)
    return base::refuse(base::RefusalKind::invalid_input, kRecycleRefusal);
  const auto anonymize = int_member(value, "anonymize_days");
  // 0 turns automatic anonymizing off, so 0, 30 and 3650 pass while 29 is refused.
  if (!anonymize || !(*anonymize == 0 || (*anonymize >= 30 && *anonymize <= 3650)))
    return base::refuse(base::RefusalKind::invalid_input, kAnonymizeRefusal);
  const bool share_link = bool_member(value, "share_link").value_or(true);
  const json::Value* plans_in = value.find("plans");
  if (!plans_in || plans_in->kind != json::Value::Kind::Array)
    return base::refuse(base::RefusalKind::invalid_input, kPlansFormatRefusal);
  if (plans_in->array.empty() || plans_in->array.size() > kMaxPlans)
    return base::refuse(base::RefusalKind::invalid_input, kPlansCountRefusal);

  json::Array plans;
  std::set<std::string> seen;
  bool any_active = false;
  for (const json::Value& p : plans_in->array) {
    const json::Value* id_v = p.find("id");
    const std::string id(base::trim_space(id_v && id_v->is_string() ? std::string_view(id_v->text) : ""));
    // The id enters `seen` only after the other tests pass, and a failed insert marks a duplicate.
    // The comparison is on trimmed, case-sensitive text: " day" after "day" is refused, "Day" is
    // not.
    const bool id_ok = !id.empty() && id.size() <= kPlanIdMaxBytes && std::ranges::all_of(id, plan_id_char) &&
                       seen.insert(id).second;
    if (!id_ok) return base::refuse(base::RefusalKind::invalid_input, kPlanIdRefusal);
    const json::Value* name_v = p.find("name");
    auto name = normalize_term_text(name_v ? *name_v : kNull, kPlanNameLimit, kPlanNameLabel);
    if (!name) return std::unexpected(name.error());
    // Days are required even for a plan measured in hours, so the default 1h plan carries 1 day
    // and 1 hour.
    const auto days = int_member(p, "days");
    if (!days || *days < 1 || *days > 3660)
      return base::refuse(base::RefusalKind::invalid_input, fmt::format(kPlanDaysRefusal, *name));
    const std::int64_t hours = int_member(p, "hours").value_or(0);
    if (hours < 0 || hours > 72)
      return base::refuse(base::RefusalKind::invalid_input, fmt::format(kPlanHoursRefusal, *name));
    const std::int64_t group_id = int_member(p, "group_id").value_or(0);
    bool active = bool_member(p, "active").value_or(true);
    // Group 0 skips the lookup; another id must have a row in access_groups.
    if (group_id != 0) {
      auto found = db.query_int("SELECT 1 FROM access_groups WHERE id=?1", group_id);
      if (!found) return db::refused(found.error());
      if (!*found) {
        if (check == GroupCheck::refuse)
          return base::refuse(base::RefusalKind::invalid_input, fmt::format(kPlanGroupRefusal, *name));
        active = false;
      }
    }
    const auto zone = int_member(p, "zone");
    if (!zone || *zone < 0 || *zone > 63)
      return base::refuse(base::RefusalKind::invalid_input, fmt::format(kPlanZoneRefusal, *name));
    if (bool_member(p, "antipassback").value_or(false))
      return base::refuse(base::RefusalKind::invalid_input, fmt::format(kPlanAntipassbackRefusal, *name));
    // A plan switched off only by a deleted door group still counts, so the stored document stands.
    if (bool_member(p, "active").value_or(true)) any_active = true;
    json::Object out;
    out["active"] = active;
    out["antipassback"] = false;
    out["days"] = *days;
    out["group_id"] = group_id;
    out["hours"] = hours;
    out["id"] = id;
    out["name"] = std::move(*name);
    out["zone"] = *zone;
    plans.emplace_back(std::move(out));
  }
  if (!any_active) return base::refuse(base::RefusalKind::invalid_input, kNoActivePlanRefusal);
  json::Object s;
  s["terms"] = json::Value(std::move(terms));
  s["recycle_days"] = *recycle;
  s["anonymize_days"] = *anonymize;
  s["share_link"] = share_link;
  s["plans"] = json::Value(std::move(plans));
  return json::Value(std::move(s));
}

}  // namespace

// load_member_settings returns this without passing it through normalize, so values changed here
// are not checked; keep them within its ranges, for instance `days` at 1 or more.
json::Value default_member_settings() {
  json::Object s;
  json::Object terms;
  for (const Term& t : kTerms) terms[std::string(t.key)] = t.fallback;
  s["terms"] = json::Value(std::move(terms));
  s["recycle_days"] = 7;
  s["anonymize_days"] = 90;
  s["share_link"] = true;
  s["plans"] = json::Array{plan("day", "單次（當天）", 1, 0, true), plan("3day", "三日", 3, 0, true),
                           plan("month", "月會員", 30, 0, true),   plan("year", "年會員", 365, 0, true),
                           plan("1h", "1 小時", 1, 1, false),      plan("3h", "3 小時", 1, 3, false)};
  return json::Value(std::move(s));
}

// A value that is not a JSON string is treated as empty and so refused. The limit applies after
// trimming.
base::Outcome<std::string> normalize_term_text(const json::Value& value, std::size_t limit, std::string_view label) {
  const std::string_view text = base::trim_space(value.is_string() ? std::string_view(value.text) : "");
  const std::size_t chars = base::char_count(text);
  if (chars == 0 || chars > limit || has_forbidden_char(text))
    return base::refuse(base::RefusalKind::invalid_input, fmt::format(kTermRefusal, label, limit));
  return std::string(text);
}

base::Outcome<json::Value> normalize_member_settings(db::Db& db, const json::Value& value) {
  return normalize(db, value, GroupCheck::refuse);
}

// A failure at the read, the parse, a rule or the group lookup gives the complete defaults: with
// one invalid plan in the stored document, its own terms and periods are not used either. The
// stored text stays as it is.
json::Value load_member_settings(db::Db& db) {
  auto stored = db::read_app_setting(db, kMemberSettingsKey);
  if (!stored || !*stored) return default_member_settings();
  auto parsed = json::parse(**stored);
  if (!parsed) return default_member_settings();
  auto normal = normalize(db, *parsed, GroupCheck::deactivate);
  if (!normal) return default_member_settings();
  return std::move(*normal);
}

// The result 0 has two meanings, a plan without hours and an unknown id, so a caller that must
// know whether the plan exists resolves it first, as issuing and extending do.
std::int64_t plan_hours(db::Db& db, std::string_view plan_id) {
  const json::Value settings = load_member_settings(db);
  const json::Value* plans = settings.find("plans");
  if (!plans) return 0;
  for (const json::Value& p : plans->array) {
    const json::Value* id = p.find("id");
    if (id && id->is_string() && id->text == plan_id) return int_member(p, "hours").value_or(0);
  }
  return 0;
}

std::int64_t settings_int(const json::Value& settings, std::string_view key, std::int64_t fallback) {
  return int_member(settings, key).value_or(fallback);
}

json::Value member_terms(db::Db& db) {
  json::Value settings = load_member_settings(db);
  const json::Value* terms = settings.find("terms");
  return terms ? *terms : json::Value(json::Object{});
}

}  // namespace members
