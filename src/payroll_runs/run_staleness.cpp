/*
 * Works out whether a stored payroll trial run still matches what a calculation would give now,
 * and answers with a list of sentences, empty when nothing stands against it. The core check reads
 * the run's row, rejects runs that cannot qualify, recalculates the month, compares first by text
 * and then by parsed JSON, and turns the differences into sentences. A second layer avoids
 * repeating that work: answers are filed under a change stamp, in process memory and in a database
 * table, and count only while the stamp is the same. The maps in memory are shared between threads
 * and guarded by one mutex.
 */
#include "payroll_runs/run_staleness.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "crypto/sha256.h"
#include "payroll/payroll_helpers.h"
#include "payroll_runs/trial_run.h"

namespace payroll_runs {
namespace {

namespace json = base::json;
using Kind = json::Value::Kind;

// Columns are read back by position in payroll_run_staleness, so their order here must match the
// indexes 0 to 4 used there.
constexpr std::string_view kRunSql =
    "SELECT month,version,status,snapshot_json,snapshot_sha256 FROM payroll_runs WHERE id=?1";
constexpr std::string_view kNewestVersionSql = "SELECT MAX(version) FROM payroll_runs WHERE month=?1";

// The placeholders are filled by position, so reordering one changes what the reader is told.
// Those describing a single difference, from the source data down to the unspecific one, are later
// wrapped in kChangedTemplate.
constexpr std::string_view kNotPreviewTemplate = "v{} 不是待覆核的試算";
constexpr std::string_view kNotNewestTemplate = "v{} 不是本月最新的試算，只能定稿最新一筆（v{}）";
constexpr std::string_view kCannotRecomputeTemplate = "目前無法重算：{}";
constexpr std::string_view kChangedTemplate = "資料已變更：{}";
constexpr std::string_view kSourceChangedTemplate = "官方資料「{}」版本已更新";
constexpr std::string_view kCloseChangedTemplate = "考勤月結 v{} → v{}";
constexpr std::string_view kRulesChangedText = "薪資規則設定（全勤、遲到曠職或加班時數採計）已變更";
constexpr std::string_view kPersonGoneTemplate = "{} 不再列入本月薪資";
constexpr std::string_view kPersonNewTemplate = "{} 新列入本月薪資";
constexpr std::string_view kStatusChangedTemplate = "{} 的計薪狀態變更";
constexpr std::string_view kProfileChangedTemplate = "{} 的薪資設定改用 {} 生效的版本";
constexpr std::string_view kInputChangedTemplate = "{} {} {} → {}";
constexpr std::string_view kItemAmountTemplate = "{}「{}」{} → {}";
constexpr std::string_view kItemContentTemplate = "{}「{}」內容變更";
constexpr std::string_view kItemRemovedTemplate = "{} 移除「{}」{} 元";
constexpr std::string_view kItemAddedTemplate = "{} 新增「{}」{} 元";
constexpr std::string_view kNetChangedTemplate = "{} 實發 {} → {}";
constexpr std::string_view kOtherDifferenceTemplate = "試算內容不同（{}）";
// Stands for both a null and a missing member, since member() makes the two look alike.
constexpr std::string_view kNoValueText = "（無）";

// Pairs a member name looked up in the snapshot with the wording shown for it.
struct Labelled {
  std::string_view key;
  std::string_view label;
};

// Members of `source_versions`, in the order their changes are reported.
constexpr std::array<Labelled, 7> kSourceLabels = {{
    {"labor_grade", "勞保投保薪資分級表"},
    {"labor_share", "勞保保費分擔表"},
    {"labor_disaster", "職災保險費率"},
    {"labor_pension", "勞退月提繳工資分級表"},
    {"health_grade", "健保投保金額分級表"},
    {"health_share", "健保保費負擔表"},
    {"withholding", "薪資所得扣繳稅額表"},
}};

// Inputs that get a sentence of their own. A difference in an input not listed here still makes
// the snapshots unequal, and is reported by its path if nothing else produced a sentence.
constexpr std::array<Labelled, 13> kInputLabels = {{
    {"base_salary", "本薪"},
    {"labor_insured_wage", "勞保投保薪資"},
    {"health_insured_wage", "健保投保金額"},
    {"pension_wage", "勞退提繳工資"},
    {"health_dependents", "健保眷口數"},
    {"tax_withholding_count", "扣繳扶養人數"},
    {"monthly_withholding_method", "月薪扣繳方式"},
    {"employer_pension_rate_percent", "雇主勞退提繳率"},
    {"voluntary_pension_rate_percent", "勞退自提率"},
    {"disaster_rate_basis_points", "職災費率"},
    {"pay_type", "計薪方式"},
    {"daily_rate", "日薪"},
    {"hourly_rate", "時薪"},
}};

// Rule members older snapshots were stored without, with the value the rules loader gives them;
// without these every version stored before them would read as changed.
const std::array<std::pair<std::string_view, json::Value>, 6>& rule_defaults() {
  static const std::array<std::pair<std::string_view, json::Value>, 6> defaults = {{
      {"late_bonus_method", json::Value("none")},
      {"absent_bonus_method", json::Value("prorate")},
      {"late_early_deduct", json::Value(false)},
      {"absent_deduct", json::Value(false)},
      {"bonus_pay_types", json::Value("monthly_only")},
      {"bonus_partial_month", json::Value("prorate")},
  }};
  return defaults;
}

// One static null, so that member() can return a reference that outlives the call and lookups can
// be nested without checks: member(member(x, "a"), "b") is null when "a" is missing.
const json::Value& null_value() {
  static const json::Value null;
  return null;
}

// A member of an object; a missing member (or no object) is null.
const json::Value& member(const json::Value& v, std::string_view name) {
  const json::Value* m = v.find(name);
  return m ? *m : null_value();
}

// Judged by spelling and not by value: 5 is an integer, while 5.0 and 5e0 are not.
bool is_integer(const json::Value& v) {
  return v.kind == Kind::Number && v.text.find_first_of(".eE") == std::string::npos;
}

// An integer and a fraction are unequal even at the same value, so 1 differs from 1.0. Integers
// are compared as signed, then as unsigned for values such as 18446744073709551615, and by their
// text when neither type holds both.
bool numbers_equal(const json::Value& a, const json::Value& b) {
  const bool ai = is_integer(a), bi = is_integer(b);
  if (ai != bi) return false;
  if (ai) {
    if (auto x = a.as_int64(), y = b.as_int64(); x && y) return *x == *y;
    if (auto x = a.as_uint64(), y = b.as_uint64(); x && y) return *x == *y;
    return a.text == b.text;
  }
  auto x = a.as_double(), y = b.as_double();
  return x && y ? *x == *y : a.text == b.text;
}

// The members of an object by name, whichever of its two forms holds them.
std::map<std::string_view, const json::Value*> members_of(const json::Value& v) {
  // The map holds views and pointers into the given value, which must outlive it. Iteration
  // follows name order whichever form the object had, and the first of two equal names is kept.
  std::map<std::string_view, const json::Value*> out;
  if (v.in_order)
    for (const auto& [k, m] : v.members) out.emplace(k, &m);
  else
    for (const auto& [k, m] : v.object) out.emplace(k, &m);
  return out;
}

std::size_t member_count(const json::Value& v) { return v.in_order ? v.members.size() : v.object.size(); }

bool is_text(const json::Value& v) { return v.kind == Kind::String; }

// Anything that is not an array reads as an empty one, so callers can loop over a missing list
// without testing it.
const json::Array& array_or_empty(const json::Value& v) {
  static const json::Array empty;
  return v.kind == Kind::Array ? v.array : empty;
}

// Keeps the first occurrence and its place, so two people with the same name and the same change
// give one sentence.
void push_unique(std::vector<std::string>& list, std::string text) {
  for (const std::string& t : list)
    if (t == text) return;
  list.push_back(std::move(text));
}

// Both numbers must agree for two people to match, and an absent number matches only another
// absent one.
struct MatchKey {
  std::optional<std::uint64_t> user_no;
  std::optional<std::int64_t> person_id;
  bool operator==(const MatchKey&) const = default;
};

MatchKey person_match_key(const json::Value& person) {
  MatchKey key;
  const json::Value& u = member(person, "user_no");
  if (is_integer(u)) key.user_no = u.as_uint64();
  const json::Value& p = member(person, "person_id");
  if (is_integer(p)) key.person_id = p.as_int64();
  return key;
}

// The copy that is compared: the time of computation never counts as a change, and rule members
// missing from an older snapshot take their defaults.
void normalise(json::Value& doc, bool fill_rules) {
  // The parser's ordered form is turned into the map form first, because the assignment below
  // writes to the map. Only the top level is converted; nested objects keep their form.
  if (doc.in_order) {
    for (auto& [k, m] : doc.members) doc.object[k] = std::move(m);
    doc.members.clear();
    doc.in_order = false;
  }
  // Set even where the member was missing, so both sides have it and their member counts agree.
  doc.object["generated_at"] = nullptr;
  if (!fill_rules) return;
  auto rules = doc.object.find("pay_rules");
  if (rules == doc.object.end() || !rules->second.is_object()) return;
  json::Value& r = rules->second;
  for (const auto& [name, value] : rule_defaults()) {
    // A rule that is present keeps its stored value, whatever it is; only absent ones are filled.
    // A snapshot without late_early_deduct thus compares as false, and reads as changed only if
    // the fresh rules say otherwise.
    if (r.find(name)) continue;
    if (r.in_order) r.members.emplace_back(std::string(name), value);
    else r.object.emplace(std::string(name), value);
  }
}

// Expects two records of the same person, already matched by key, and appends to the shared list.
// Sentences use the fresh name, so a renamed person appears under the current one.
void person_changes(const json::Value& stored, const json::Value& fresh, std::vector<std::string>& changes) {
  const std::string n = value_text(member(fresh, "name"));
  if (!json_equal(member(stored, "excluded"), member(fresh, "excluded")))
    push_unique(changes, fmt::format(kStatusChangedTemplate, n));
  if (!json_equal(member(stored, "profile_effective_from"), member(fresh, "profile_effective_from")))
    push_unique(changes, fmt::format(kProfileChangedTemplate, n, value_text(member(fresh, "profile_effective_from"))));
  const json::Value& si = member(stored, "inputs");
  const json::Value& fi = member(fresh, "inputs");
  for (const Labelled& input : kInputLabels) {
    const json::Value& a = member(si, input.key);
    const json::Value& b = member(fi, input.key);
    if (!json_equal(a, b)) push_unique(changes, fmt::format(kInputChangedTemplate, n, input.label, value_text(a), value_text(b)));
  }
  const json::Array& stored_items = array_or_empty(member(stored, "items"));
  const json::Array& fresh_items = array_or_empty(member(fresh, "items"));
  // Items are paired by their text key. One without such a key finds no partner, so it is reported
  // as removed from the stored side and as added on the fresh side.
  auto matching = [](const json::Array& items, const json::Value& key) -> const json::Value* {
    if (!is_text(key)) return nullptr;
    for (const json::Value& item : items)
      if (json_equal(member(item, "key"), key)) return &item;
    return nullptr;
  };
  for (const json::Value& s : stored_items) {
    const json::Value* f = matching(fresh_items, member(s, "key"));
    // Each stored item gives at most one sentence, the most telling first: removed, then amount,
    // then other content. An item going from 1000 to 1200 with a new label is reported for its
    // amount alone.
    if (!f) {
      push_unique(changes, fmt::format(kItemRemovedTemplate, n, value_text(member(s, "label")),
                                       value_text(member(s, "amount"))));
    } else if (!json_equal(member(s, "amount"), member(*f, "amount"))) {
      push_unique(changes, fmt::format(kItemAmountTemplate, n, value_text(member(*f, "label")),
                                       value_text(member(s, "amount")), value_text(member(*f, "amount"))));
    } else if (!json_equal(s, *f)) {
      push_unique(changes, fmt::format(kItemContentTemplate, n, value_text(member(*f, "label"))));
    }
  }
  for (const json::Value& f : fresh_items)
    if (!matching(stored_items, member(f, "key")))
      push_unique(changes, fmt::format(kItemAddedTemplate, n, value_text(member(f, "label")),
                                       value_text(member(f, "amount"))));
  if (!json_equal(member(stored, "net"), member(fresh, "net")))
    push_unique(changes, fmt::format(kNetChangedTemplate, n, value_text(member(stored, "net")),
                                     value_text(member(fresh, "net"))));
}

// Called once the documents are known to differ, and returns at least one sentence. Causes that
// affect the whole month come first, then people who are gone, then new or changed people in the
// fresh order.
std::vector<std::string> change_texts(const json::Value& s, const json::Value& f) {
  std::vector<std::string> changes;
  const json::Value& sv = member(s, "source_versions");
  const json::Value& fv = member(f, "source_versions");
  for (const Labelled& source : kSourceLabels)
    if (!json_equal(member(sv, source.key), member(fv, source.key)))
      push_unique(changes, fmt::format(kSourceChangedTemplate, source.label));
  const json::Value& sc = member(s, "attendance_close");
  const json::Value& fc = member(f, "attendance_close");
  if (!json_equal(sc, fc))
    push_unique(changes, fmt::format(kCloseChangedTemplate, value_text(member(sc, "version")),
                                     value_text(member(fc, "version"))));
  if (!json_equal(member(s, "pay_rules"), member(f, "pay_rules"))) push_unique(changes, std::string(kRulesChangedText));

  const json::Array& stored_people = array_or_empty(member(s, "people"));
  const json::Array& fresh_people = array_or_empty(member(f, "people"));
  // Keys are worked out once per person and stay parallel to the two arrays, so index i in a key
  // list is the same person as index i in its array.
  std::vector<MatchKey> stored_keys, fresh_keys;
  for (const json::Value& p : stored_people) stored_keys.push_back(person_match_key(p));
  for (const json::Value& p : fresh_people) fresh_keys.push_back(person_match_key(p));
  for (std::size_t i = 0; i < stored_people.size(); ++i) {
    bool found = false;
    for (const MatchKey& k : fresh_keys) found = found || k == stored_keys[i];
    if (!found) push_unique(changes, fmt::format(kPersonGoneTemplate, value_text(member(stored_people[i], "name"))));
  }
  for (std::size_t i = 0; i < fresh_people.size(); ++i) {
    const json::Value* stored = nullptr;
    for (std::size_t j = 0; j < stored_people.size() && !stored; ++j)
      if (stored_keys[j] == fresh_keys[i]) stored = &stored_people[j];
    if (!stored) push_unique(changes, fmt::format(kPersonNewTemplate, value_text(member(fresh_people[i], "name"))));
    else if (!json_equal(*stored, fresh_people[i])) person_changes(*stored, fresh_people[i], changes);
  }
  // Catches differences that none of the checks above describes, for instance in the blockers,
  // where the path would end in /blockers/0 if the first of equally many entries changed.
  if (changes.empty()) changes.push_back(fmt::format(kOtherDifferenceTemplate, first_difference_path(s, f)));
  return changes;
}


// Where the value of a member of the top-level object starts and ends in a compact JSON text, or
// none when the text does not have that plain form. Only a shortcut: a miss costs the full
// comparison, never a wrong answer.
std::optional<std::pair<std::size_t, std::size_t>> top_level_member(std::string_view text, std::string_view name) {
  // Returns offsets from the first character of the value to one past its last. In {"a":12,"b":3}
  // the name b is found after stepping over a, and gives 12 and 13.
  const std::size_t n = text.size();
  auto skip_string = [&](std::size_t i) -> std::size_t {  // i at the opening quote
    for (++i; i < n; ++i) {
      // Steps over the escaped character, so an escaped quote does not end the string.
      if (text[i] == '\\') ++i;
      else if (text[i] == '"') return i + 1;
    }
    return std::string_view::npos;
  };
  // Gives the position just past the value, or npos when a string or bracket is left open. A bare
  // number or word ends at the next comma or closing bracket.
  auto skip_value = [&](std::size_t i) -> std::size_t {
    if (i >= n) return std::string_view::npos;
    if (text[i] == '"') return skip_string(i);
    if (text[i] != '{' && text[i] != '[') {
      while (i < n && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
      return i;
    }
    int depth = 0;
    while (i < n) {
      const char c = text[i];
      // Strings are skipped whole, so that brackets inside a name or label do not upset the depth.
      if (c == '"') {
        i = skip_string(i);
        if (i == std::string_view::npos) return i;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      else if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return std::string_view::npos;
  };
  if (n < 2 || text[0] != '{') return std::nullopt;
  std::size_t i = 1;
  while (i < n && text[i] == '"') {
    const std::size_t key_end = skip_string(i);
    if (key_end == std::string_view::npos || key_end >= n || text[key_end] != ':') return std::nullopt;
    // The raw characters between the quotes, with escapes left undecoded; a key spelled with
    // escapes simply does not match.
    const std::string_view key = text.substr(i + 1, key_end - i - 2);
    const std::size_t value_end = skip_value(key_end + 1);
    // Something must follow the value, at least the closing brace; text that ends here is cut
    // short.
    if (value_end == std::string_view::npos || value_end >= n) return std::nullopt;
    if (key == name) return std::pair{key_end + 1, value_end};
    if (text[value_end] != ',') return std::nullopt;
    i = value_end + 1;
  }
  return std::nullopt;
}

// The stored text with its time of computation written as null: when it equals the fresh
// document's text with the same change, the two are equal without parsing the stored one.
std::optional<std::string> without_generated_at(std::string_view text) {
  // For example {"generated_at":"x","n":1} becomes {"generated_at":null,"n":1}, with every other
  // byte untouched. Without that member there is no result, and the caller goes on to the full
  // comparison.
  const auto span = top_level_member(text, "generated_at");
  if (!span) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, span->first)).append("null").append(text.substr(span->second));
  return out;
}
// The stamp is part of the condition, so an answer stored before a later change is not found and
// needs no deleting.
constexpr std::string_view kStoredStalenessSql =
    "SELECT reasons_json FROM payroll_kept_staleness WHERE run_id=?1 AND stamp=?2";
constexpr std::string_view kStoreStalenessSql =
    "INSERT OR REPLACE INTO payroll_kept_staleness(run_id,stamp,reasons_json) VALUES(?1,?2,?3)";
// The same, only while the stamp is still the one it was worked out at.
constexpr std::string_view kStoreWorkedOutSql =
    "INSERT OR REPLACE INTO payroll_kept_staleness(run_id,stamp,reasons_json) SELECT ?1,?2,?3 "
    "WHERE (SELECT stamp FROM payroll_change_watch WHERE id=1)=?2";
// Limit on the answers held in memory; reaching it with a new version empties the whole map.
constexpr std::size_t kKeptStalenesses = 256;

// The staleness worked out per database file and payroll version, with the stamp it was read at.
struct KeptStaleness {
  std::int64_t stamp = 0;
  std::vector<std::string> reasons;
};
using StalenessKey = std::pair<std::string, std::int64_t>;

// Guards both g_kept and g_working. They must be checked and changed under the same lock, or two
// callers could each find nobody working and both start.
std::mutex g_kept_mutex;
std::condition_variable g_kept_changed;
std::map<StalenessKey, KeptStaleness> g_kept;
// The versions being worked out now, with the stamp each is worked out at: a caller at the same
// stamp waits for that answer instead of computing the whole month beside it.
std::map<StalenessKey, std::int64_t> g_working;
// These two are atomic because the accessors at the end read them without taking the mutex.
std::atomic<std::int64_t> g_computations{0};
std::atomic<int> g_waiting{0};
std::mutex g_hook_mutex;
std::function<void()> g_computing_hook;

void run_computing_hook() {
  // The hook is copied under its lock and run outside it, so a hook that blocks does not hold up
  // whoever sets the next one.
  std::function<void()> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_computing_hook;
  }
  if (hook) hook();
}
// The staleness the version's calculation stored at this stamp, if it did.
std::optional<std::vector<std::string>> stored_staleness(db::Db& db, std::int64_t run_id,
                                                         std::optional<std::int64_t> stamp) {
  // Every obstacle, be it no stamp, a failed query, no row, text that does not parse or an entry
  // that is not a string, counts as having no stored answer. The caller then works it out, so a
  // bad row costs time but does not fail the request.
  if (!stamp) return std::nullopt;
  auto text = db.query_text(kStoredStalenessSql, run_id, *stamp);
  if (!text || !*text) return std::nullopt;
  auto list = json::parse(**text);
  if (!list || list->kind != Kind::Array) return std::nullopt;
  std::vector<std::string> out;
  for (const json::Value& r : list->array) {
    if (!is_text(r)) return std::nullopt;
    out.push_back(r.text);
  }
  return out;
}

}  // namespace

// Files the answer for a snapshot just calculated, without comparing anything: at that moment the
// blockers are the only reasons, the same list payroll_run_staleness gives for an unchanged month.
// The snapshot must therefore belong to the stamp current at this call.
base::Outcome<void> keep_calculated_staleness(db::Db& db, std::int64_t run_id, const json::Value& snapshot) {
  auto stamp = db.query_int(payroll::kChangeStampSql);
  if (!stamp) return db::refused(stamp.error());
  // With no stamp there is nothing to file the answer under, so this succeeds without writing.
  if (!*stamp) return {};
  json::Array reasons;
  for (const json::Value& b : array_or_empty(member(snapshot, "blockers")))
    if (is_text(b)) reasons.push_back(b);
  if (auto r = db.run(kStoreStalenessSql, run_id, **stamp, json::dump(json::Value(std::move(reasons)))); !r)
    return db::refused(r.error());
  return {};
}

// Deep equality in which the order of object members does not matter, but that of array elements
// does. A missing member and a null one are different here, as the member counts disagree.
bool json_equal(const json::Value& a, const json::Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::Null: return true;
    case Kind::Bool: return a.boolean == b.boolean;
    case Kind::Number: return numbers_equal(a, b);
    case Kind::String: return a.text == b.text;
    case Kind::Array:
      if (a.array.size() != b.array.size()) return false;
      for (std::size_t i = 0; i < a.array.size(); ++i)
        if (!json_equal(a.array[i], b.array[i])) return false;
      return true;
    case Kind::Object: {
      if (member_count(a) != member_count(b)) return false;
      // Two map forms are walked side by side, relying on both keeping the same key order; the
      // count check above keeps the second iterator in range.
      if (!a.in_order && !b.in_order) {
        for (auto x = a.object.begin(), y = b.object.begin(); x != a.object.end(); ++x, ++y)
          if (x->first != y->first || !json_equal(x->second, y->second)) return false;
        return true;
      }
      // At least one side is in ordered form, so members are looked up by name. With the counts
      // already equal, finding each name of one side leaves no extra name on the other.
      for (const auto& [name, m] : members_of(a)) {
        const json::Value* other = b.find(name);
        if (!other || !json_equal(*m, *other)) return false;
      }
      return true;
    }
  }
  return false;
}

// The form in which a value appears in a sentence. Integers go through the amount format, those
// too large for a signed 64-bit number are plain digits, fractions stay as written, and booleans,
// arrays and objects are shown as JSON.
std::string value_text(const json::Value& v) {
  switch (v.kind) {
    case Kind::Null: return std::string(kNoValueText);
    case Kind::String: return v.text;
    case Kind::Number:
      if (is_integer(v)) {
        if (auto n = v.as_int64()) return payroll::format_amount(*n);
        if (auto u = v.as_uint64()) return std::to_string(*u);
      }
      return v.text;
    default: return json::dump(v);
  }
}

// Descends into the first unequal child until it meets a plain value or arrays of different
// lengths, adding one step each time: {"x":[1,2]} against {"x":[1,3]} adds /x/1. "First" for
// objects means by name, not by place in the document.
std::string first_difference_path(const json::Value& a, const json::Value& b, std::string path) {
  if (a.kind == Kind::Array && b.kind == Kind::Array && a.array.size() == b.array.size()) {
    for (std::size_t i = 0; i < a.array.size(); ++i)
      if (!json_equal(a.array[i], b.array[i]))
        return first_difference_path(a.array[i], b.array[i], fmt::format("{}/{}", path, i));
    return path;
  }
  if (a.kind == Kind::Object && b.kind == Kind::Object) {
    // The second pass finds names that only b has. A name that is null on one side and missing on
    // the other looks equal here, so the path then stops at the object itself.
    for (const json::Value* side : {&a, &b})
      for (const auto& [name, m] : members_of(*side)) {
        (void)m;
        const json::Value& x = member(a, name);
        const json::Value& y = member(b, name);
        if (!json_equal(x, y)) return first_difference_path(x, y, fmt::format("{}/{}", path, name));
      }
  }
  return path;
}

// A refusal means the question could not be answered; a list is an answer, and an empty one says
// the run is unchanged and has no blockers. The early checks each return a single reason and spare
// the costly recalculation.
base::Outcome<std::vector<std::string>> payroll_run_staleness(db::Db& db, std::int64_t run_id) {
  auto st = db.prepare(kRunSql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(run_id); !b) return db::refused(b.error());
  auto row = st->step();
  if (!row) return db::refused(row.error());
  if (!*row) return base::refuse(base::RefusalKind::not_found, kRunNotFoundText);
  const std::string month = st->text(0);
  const std::int64_t version = st->int64(1);
  const std::string status = st->text(2);
  const std::string text = st->text(3);
  const std::string digest = st->text(4);

  if (status != "preview") return std::vector<std::string>{fmt::format(kNotPreviewTemplate, version)};
  auto newest = db.query_int(kNewestVersionSql, month);
  if (!newest) return db::refused(newest.error());
  // A missing maximum counts as this version being the newest. The dereference below is reached
  // only when a value exists and differs, as with version 2 while 3 is the newest.
  if (newest->value_or(version) != version)
    return std::vector<std::string>{fmt::format(kNotNewestTemplate, version, **newest)};
  // Checked before the text is parsed or compared, so content that does not match its digest is
  // not used for any further answer.
  if (crypto::sha256_hex(text) != digest) return std::vector<std::string>{std::string(kRunTamperedText)};

  // A failure here is not returned at once: it becomes a reason further down, after the stored
  // blockers, so the reader sees both.
  auto fresh = payroll_trial_run(db, month);
  if (fresh) {
    // The fresh time must be null before the text comparison, since the stored text gets the same
    // null. The rules need no filling, because the loader has already supplied them.
    normalise(*fresh, false);
    // Approval runs this inside the write lock, so an unchanged month is told by its text alone:
    // the stored text is then the writer's own text of the fresh document, blockers and all.
    if (const auto nulled = without_generated_at(text); nulled && *nulled == payroll_snapshot_text(*fresh)) {
      std::vector<std::string> reasons;
      for (const json::Value& b : array_or_empty(member(*fresh, "blockers")))
        if (is_text(b)) reasons.push_back(b.text);
      return reasons;
    }
  }

  auto stored = json::parse(text);
  if (!stored) return base::refuse(base::RefusalKind::stored_invalid, stored.error());
  // The system only ever stores an object; anything else cannot be compared, and is never approved.
  if (!stored->is_object()) return std::vector<std::string>{std::string(kRunTamperedText)};

  std::vector<std::string> reasons;
  for (const json::Value& b : array_or_empty(member(*stored, "blockers")))
    if (is_text(b)) reasons.push_back(b.text);
  if (!fresh) {
    reasons.push_back(fmt::format(kCannotRecomputeTemplate, fresh.error().text));
    return reasons;
  }
  // Defaults are filled on the stored side only. An older snapshot that lacks some rules misses
  // the text shortcut above but can still come out equal here.
  normalise(*stored, true);
  if (json_equal(*stored, *fresh)) return reasons;
  for (const std::string& change : change_texts(*stored, *fresh)) reasons.push_back(fmt::format(kChangedTemplate, change));
  return reasons;
}

namespace {

// The mark of a caller working a version out: dropped however the working out ends (a failure,
// or an exception of the computation), so that those waiting never wait for nobody.
class WorkingMark {
 public:
  // Does not enter the key itself: the caller must already have put it into g_working while
  // holding the lock.
  explicit WorkingMark(StalenessKey key) : key_(std::move(key)) {}
  WorkingMark(const WorkingMark&) = delete;
  WorkingMark& operator=(const WorkingMark&) = delete;
  // Takes g_kept_mutex, so a mark must not be destroyed by a thread that holds it. All waiters are
  // woken because callers waiting for different versions share one condition variable.
  ~WorkingMark() {
    {
      std::lock_guard lock(g_kept_mutex);
      g_working.erase(key_);
    }
    g_kept_changed.notify_all();
  }

 private:
  StalenessKey key_;
};

}  // namespace

// Looks for an answer in memory, then waits for another thread's, then tries the table, and only
// then calculates. Failures are handed back but not kept, so the next caller tries again.
base::Outcome<std::vector<std::string>> kept_payroll_run_staleness(db::Db& db, std::int64_t run_id) {
  const std::string file = db.main_file_name().value_or("");
  auto stamp = db.query_int(payroll::kChangeStampSql);
  if (!stamp) return db::refused(stamp.error());
  // A database in memory has no name to tell it from another one.
  const bool keep = !file.empty() && stamp->has_value();
  const StalenessKey key{file, run_id};
  // A caller holding documents it read may not wait: the one working it out may be waiting for
  // room that the caller's documents take.
  const bool may_wait = !base::json::this_thread_holds_build_budget();
  // Declared outside the locked block so that it lasts until the function returns, after the
  // answer has been put into g_kept. Ending earlier would wake waiters who find nothing and start
  // over.
  std::optional<WorkingMark> working;
  if (keep) {
    std::unique_lock lock(g_kept_mutex);
    // Everything is checked again after each wake-up, since the signal may concern another version
    // or a calculation that failed.
    while (true) {
      if (auto it = g_kept.find(key); it != g_kept.end() && it->second.stamp == **stamp) return it->second.reasons;
      auto w = g_working.find(key);
      if (w == g_working.end()) {
        g_working.emplace(key, **stamp);
        working.emplace(key);
        break;
      }
      // Someone is working on this version at another stamp, or this thread may not wait. It then
      // calculates without a mark and leaves the other's in place: with stamp 7 in progress, a
      // caller at 8 goes on alone.
      if (w->second != **stamp || !may_wait) break;
      ++g_waiting;
      g_kept_changed.wait(lock);
      --g_waiting;
    }
  }
  base::Outcome<std::vector<std::string>> reasons = std::vector<std::string>{};
  // Tried even when nothing is kept in memory, as for a database without a file name. An answer
  // from the table does not count as a computation.
  if (auto stored = stored_staleness(db, run_id, *stamp)) {
    reasons = std::move(*stored);
  } else {
    ++g_computations;
    run_computing_hook();
    reasons = payroll_run_staleness(db, run_id);
  }
  if (keep && reasons) {
    std::lock_guard lock(g_kept_mutex);
    // Replacing the answer of a version already held does not grow the map, so it clears nothing.
    if (g_kept.size() >= kKeptStalenesses && !g_kept.contains(key)) g_kept.clear();
    // Filed under the stamp read on entry, so a caller who reads a later one does not take this
    // answer.
    g_kept[key] = KeptStaleness{**stamp, *reasons};
  }
  // Leaving drops the mark: waiters find the answer, or after a failure one of them works it out.
  return reasons;
}

// Makes sure the table holds an answer for the current stamp. The stamp, the stored row and the
// calculation are read inside one transaction so that they describe the same state; the write
// comes after the block that scopes it.
base::Outcome<void> store_worked_out_staleness(db::Db& db, std::int64_t run_id) {
  std::optional<std::int64_t> stamp;
  std::vector<std::string> reasons;
  {
    auto read = db::Tx::deferred(db);
    if (!read) return db::refused(read.error());
    auto s = db.query_int(payroll::kChangeStampSql);
    if (!s) return db::refused(s.error());
    if (!*s) return {};
    stamp = *s;
    if (stored_staleness(db, run_id, stamp)) return {};
    auto worked = kept_payroll_run_staleness(db, run_id);
    if (!worked) return std::unexpected(worked.error());
    reasons = std::move(*worked);
  }
  json::Array list;
  for (std::string& r : reasons) list.emplace_back(std::move(r));
  // If the stamp has moved on since the read, the statement inserts no row and this still reports
  // success; the outdated answer is simply dropped.
  if (auto r = db.run(kStoreWorkedOutSql, run_id, *stamp, json::dump(json::Value(std::move(list)))); !r)
    return db::refused(r.error());
  return {};
}

// Counts the calculations started through kept_payroll_run_staleness; direct calls to
// payroll_run_staleness are not included.
std::int64_t kept_staleness_computations() { return g_computations.load(); }

// The number of callers waiting at this moment, not a running total.
int kept_staleness_waiting() { return g_waiting.load(); }

// An empty function turns the hook off, as run_computing_hook tests it before calling.
void set_staleness_computing_hook_for_tests(std::function<void()> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_computing_hook = std::move(hook);
}

}  // namespace payroll_runs
