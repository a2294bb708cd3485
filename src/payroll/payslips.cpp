#include "payroll/payslips.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/json_text.h"
#include "crypto/sha256.h"
#include "base/side_by_side.h"
#include "payroll/run_threads.h"
#include "payroll/payroll_helpers.h"
#include "payroll/snapshot_text.h"
#include "db/settings.h"
#include "db/value_bytes.h"

namespace payroll {
namespace {

namespace json = base::json;

constexpr std::string_view kNotFoundText = "找不到這份薪資單";
constexpr std::string_view kUnavailableTemplate = "{} 薪資快照完整性驗證失敗，暫停顯示；請洽薪資承辦";
constexpr std::string_view kTamperedTemplate = "{} v{} 薪資快照完整性驗證失敗；已停止顯示";
constexpr std::size_t kVersionsPerMonth = 2;

// From the index that holds every column but the snapshot, whose pages are never walked for
// them; a run's text is read by its id.
constexpr std::string_view kPublishedSql =
    "SELECT id,month,version,status,snapshot_sha256,published_at FROM payroll_runs INDEXED BY payroll_runs_head "
    "WHERE published_at IS NOT NULL ORDER BY month DESC,version DESC";
constexpr std::string_view kPublishedMonthSql =
    "SELECT id,month,version,status,snapshot_sha256,published_at FROM payroll_runs INDEXED BY payroll_runs_head "
    "WHERE published_at IS NOT NULL AND month=?1 ORDER BY version DESC";
constexpr std::string_view kRunTextSql = "SELECT snapshot_json FROM payroll_runs WHERE id=?1";
constexpr std::string_view kRunsTable = "payroll_runs";
constexpr std::string_view kRunTextColumn = "snapshot_json";
constexpr std::string_view kRunMonthSql = "SELECT month FROM payroll_runs WHERE id=?1 AND published_at IS NOT NULL";
constexpr std::string_view kReadAtSql = "SELECT read_at FROM payroll_payslip_reads WHERE run_id=?1 AND person_id=?2";
constexpr std::string_view kPersonEntrySql =
    "SELECT e.value FROM payroll_runs r,json_each(r.snapshot_json,'$.people') e WHERE r.id=?1 "
    "AND typeof(e.key)='integer' AND e.type='object' "
    "AND instr(e.value,'\"person_id\":'||?2)>0 "  // a cheap scan first: the exact tests parse the entry again
    "AND json_type(e.value,'$.person_id')='integer' AND json_extract(e.value,'$.person_id')=?2 "
    "AND json_type(e.value,'$.excluded') IS NOT 'true' ORDER BY e.key LIMIT 1";
constexpr std::string_view kValidJsonSql = "SELECT json_valid(snapshot_json) FROM payroll_runs WHERE id=?1";
constexpr std::string_view kRecordReadSql =
    "INSERT OR IGNORE INTO payroll_payslip_reads(run_id,person_id,read_at) VALUES(?1,?2,?3)";

// Members that only concern the employer or name internal records, by where they sit.
constexpr std::string_view kTopHidden[] = {"employer_cost", "legacy_items", "profile_id"};
constexpr std::string_view kInputsHidden[] = {"employer_pension_rate_percent", "disaster_rate_basis_points",
                                              "disaster_insured_wage"};
constexpr std::string_view kPeriodHidden[] = {"overrides", "profile_id", "grade_profile_id", "profile_ids"};
constexpr std::string_view kEmployerWord = "employer";
constexpr std::string_view kCompanySupplementaryPrefix = "health_supplementary_company";

bool is_integer(const json::Value* v) {
  return v && v->kind == json::Value::Kind::Number && v->text.find_first_of(".eE") == std::string::npos &&
         v->as_int64().has_value();
}

// Removes the object's members that match; other kinds stay as they are.
template <class Match>
void drop_members(json::Value& v, Match&& match) {
  if (v.kind != json::Value::Kind::Object) return;
  if (v.in_order)
    std::erase_if(v.members, [&](const auto& m) { return match(std::string_view(m.first)); });
  else
    std::erase_if(v.object, [&](const auto& m) { return match(std::string_view(m.first)); });
}

template <std::size_t N>
void drop_named(json::Value& v, const std::string_view (&names)[N]) {
  drop_members(v, [&](std::string_view name) { return std::ranges::find(names, name) != std::end(names); });
}

// The member for editing, or null when missing or the value is no object.
bool employer_only(std::string_view name) {
  return name.find(kEmployerWord) != std::string_view::npos || name.starts_with(kCompanySupplementaryPrefix);
}

// The employer's members wherever a later snapshot layout puts them, not only under `insurance`.
void drop_employer_members(json::Value& v) {
  drop_members(v, employer_only);
  for (json::Value& child : v.array) drop_employer_members(child);
  for (auto& [name, child] : v.object) drop_employer_members(child);
  for (auto& [name, child] : v.members) drop_employer_members(child);
}

json::Value* member(json::Value& v, std::string_view name) { return const_cast<json::Value*>(v.find(name)); }

std::int64_t net_of(const json::Value& person) {
  const json::Value* net = person.find("net");
  return is_integer(net) ? *net->as_int64() : 0;
}

// The person's first entry of the run's snapshot that is not excluded. SQLite walks the stored
// document itself, so it is neither copied into a parameter nor built as a value: only the
// person's entry comes back.
enum class EntryRead { found, absent, not_json };
struct Entry {
  EntryRead read = EntryRead::absent;
  json::Value person;
};
base::Outcome<Entry> person_entry(db::Db& db, std::int64_t run_id, std::int64_t person_id) {
  auto st = db.prepare(kPersonEntrySql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(run_id, person_id); !b) return db::refused(b.error());
  auto row = st->step();
  if (!row) {
    // A malformed document fails the walk; tell it apart from a failing database.
    auto valid = db.query_int(kValidJsonSql, run_id);
    if (!valid) return db::refused(valid.error());
    if (valid->value_or(0) == 0) return Entry{EntryRead::not_json, {}};
    return db::refused(row.error());
  }
  if (!*row) return Entry{};
  auto person = json::parse(st->text(0));
  if (!person) return Entry{EntryRead::not_json, {}};
  return Entry{EntryRead::found, std::move(*person)};
}

// Where each person's entry lies in a run's checked text: the first entry of the `people` array
// that names the person with a whole number and is not excluded, as the search above finds it.
// Worked out once per run and kept per database file and run while the run's digest and the
// payroll change stamp (which every write of the runs moves) stand where they were read; none for
// a text the answer form's readers cannot walk, which is searched the long way.
struct PeopleIndex {
  std::string digest;
  std::int64_t stamp = 0;
  std::map<std::int64_t, std::pair<std::size_t, std::size_t>> entries;  // person id → offset, length
};
using RunKey = std::pair<std::string, std::int64_t>;
constexpr std::size_t kKeptRuns = 128;
std::mutex g_runs_mutex;
std::map<RunKey, std::shared_ptr<const PeopleIndex>> g_runs;

std::optional<std::int64_t> integer_text(std::string_view raw) {
  if (raw.empty() || raw.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), out);
  if (ec != std::errc() || end != raw.data() + raw.size()) return std::nullopt;
  return out;
}

std::optional<PeopleIndex> index_people(std::string_view text) {
  if (!in_answer_form(text)) return std::nullopt;
  PeopleIndex index;
  for (std::string_view entry : json::element_texts(json::member_text(text, "people"))) {
    if (!entry.starts_with('{')) continue;
    std::optional<std::int64_t> person;
    bool excluded = false;
    json::for_each_member(entry, [&](std::string_view name, std::string_view value) {
      if (name == "person_id") person = integer_text(value);
      else if (name == "excluded") excluded = value == "true";
    });
    if (person && !excluded)
      index.entries.try_emplace(*person, static_cast<std::size_t>(entry.data() - text.data()), entry.size());
  }
  return index;
}

// The run's people, checked and indexed, or kept from an earlier call; none when its digest does
// not match.
struct CheckedRun {
  std::int64_t id = 0;
  std::optional<std::string> text;  // none when kept: an entry is read from the stored text by its place
  std::shared_ptr<const PeopleIndex> people;  // none: search the long way
  bool matches = true;
};

base::Outcome<CheckedRun> checked_run(db::Db& db, std::int64_t run_id, const std::string& digest,
                                      const std::string& file, std::optional<std::int64_t> stamp) {
  CheckedRun run{run_id, std::nullopt, nullptr, true};
  const bool keep = !file.empty() && stamp.has_value();
  const RunKey key{file, run_id};
  if (keep) {
    std::lock_guard lock(g_runs_mutex);
    if (auto it = g_runs.find(key); it != g_runs.end() && it->second->digest == digest && it->second->stamp == *stamp) {
      run.people = it->second;
      return run;
    }
  }
  auto text = db.query_text(kRunTextSql, run_id);
  if (!text) return db::refused(text.error());
  run.text = text->value_or("");
  if (crypto::sha256_hex(*run.text) != digest) {
    run.matches = false;
    return run;
  }
  auto index = index_people(*run.text);
  if (!index) return run;
  index->digest = digest;
  index->stamp = stamp.value_or(0);
  run.people = std::make_shared<const PeopleIndex>(std::move(*index));
  if (keep) {
    std::lock_guard lock(g_runs_mutex);
    if (g_runs.size() >= kKeptRuns && !g_runs.contains(key)) g_runs.clear();
    g_runs.insert_or_assign(key, run.people);
  }
  return run;
}

// The people of the runs a listing will read first (the newest kVersionsPerMonth of each month,
// or every run of the one month) that are not kept yet, checked and indexed a few runs at a time
// side by side and kept, so that the listing after it finds them: a run's text takes some tens of
// milliseconds to check and index, and a year of payslips is a dozen runs or more. The texts are
// read on the request's own connection, one after another. A run whose text fails its check is
// left for the listing, which says so.
// One caller indexes runs at a time: a listing that comes while the server's start indexes the
// same runs waits for them instead of reading and indexing them beside it a second time.
std::mutex g_indexing_mutex;

base::Outcome<void> index_missing_runs(db::Db& db, std::optional<std::string_view> month, const std::string& file,
                                       std::int64_t stamp) {
  std::lock_guard indexing(g_indexing_mutex);
  struct Missing {
    std::int64_t id = 0;
    std::string digest;
    std::string text;
    std::optional<PeopleIndex> index;
  };
  std::vector<Missing> missing;
  {
    auto st = db.prepare(month ? kPublishedMonthSql : kPublishedSql);
    if (!st) return db::refused(st.error());
    if (month)
      if (auto b = st->bind_all(*month); !b) return db::refused(b.error());
    std::map<std::string, std::size_t> per_month;
    while (true) {
      auto row = st->step();
      if (!row) return db::refused(row.error());
      if (!*row) break;
      if (!month && ++per_month[st->text(1)] > kVersionsPerMonth) continue;
      Missing m{st->int64(0), st->text(4), {}, {}};
      std::lock_guard lock(g_runs_mutex);
      const auto it = g_runs.find(RunKey{file, m.id});
      if (it == g_runs.end() || it->second->digest != m.digest || it->second->stamp != stamp) missing.push_back(std::move(m));
    }
  }
  for (std::size_t from = 0; from < missing.size(); from += kRunThreads) {
    const std::size_t n = std::min(kRunThreads, missing.size() - from);
    for (std::size_t i = from; i < from + n; ++i) {
      auto text = db.query_text(kRunTextSql, missing[i].id);
      if (!text) return db::refused(text.error());
      missing[i].text = text->value_or("");
    }
    base::side_by_side(n, kRunThreads, [&](std::size_t i, std::size_t) {
      Missing& m = missing[from + i];
      if (crypto::sha256_hex(m.text) == m.digest) m.index = index_people(m.text);
      m.text = std::string();
    });
    std::lock_guard lock(g_runs_mutex);
    for (std::size_t i = from; i < from + n; ++i) {
      if (!missing[i].index) continue;
      missing[i].index->digest = missing[i].digest;
      missing[i].index->stamp = stamp;
      const RunKey key{file, missing[i].id};
      if (g_runs.size() >= kKeptRuns && !g_runs.contains(key)) g_runs.clear();
      g_runs.insert_or_assign(key, std::make_shared<const PeopleIndex>(std::move(*missing[i].index)));
    }
  }
  return {};
}

// The person's entry by the run's index: from the text when it was read, else only the entry's
// bytes of the stored text (a year of runs is tens of megabytes; a person's entry a few kilobytes).
base::Outcome<Entry> indexed_entry(db::Db& db, const CheckedRun& run, std::int64_t person_id) {
  const auto found = run.people->entries.find(person_id);
  if (found == run.people->entries.end()) return Entry{};
  const auto [offset, size] = found->second;
  std::string read;
  if (!run.text) {
    auto bytes = db::read_value_bytes(db, kRunsTable, kRunTextColumn, run.id, offset, size);
    if (!bytes) return db::refused(bytes.error());
    read = std::move(*bytes);
  }
  auto person = json::parse(run.text ? std::string_view(*run.text).substr(offset, size) : std::string_view(read));
  if (!person) return Entry{EntryRead::not_json, {}};
  return Entry{EntryRead::found, std::move(*person)};
}

base::Outcome<std::optional<std::string>> read_at_of(db::Db& db, std::int64_t run_id, std::int64_t person_id) {
  auto t = db.query_text(kReadAtSql, run_id, person_id);
  if (!t) return db::refused(t.error());
  return *t;
}

// The payslip object of an entry; `earlier` is the entry that follows it in the listing.
base::Outcome<json::Value> payslip_object(db::Db& db, const PublishedPayslip& e, const PublishedPayslip* earlier,
                                    std::int64_t person_id) {
  if (earlier && earlier->month != e.month) earlier = nullptr;
  auto read_at = read_at_of(db, e.run_id, person_id);
  if (!read_at) return std::unexpected(read_at.error());
  const std::int64_t net = net_of(e.person);
  const json::Value* gross = e.person.find("gross");
  return json::Value(json::Object{
      {"correction", earlier != nullptr},
      {"gross", gross ? *gross : json::Value()},
      {"month", e.month},
      {"net", net},
      {"net_change", earlier ? json::Value(net - net_of(earlier->person)) : json::Value()},
      {"previous_version", earlier ? json::Value(earlier->version) : json::Value()},
      {"published_at", e.published_at},
      {"read_at", *read_at},
      {"recalculating", e.status != "approved"},
      {"run_id", e.run_id},
      {"sha256", e.digest},
      {"version", e.version},
  });
}

}  // namespace

json::Value employee_view(const json::Value& person) {
  json::Value v = person;
  drop_named(v, kTopHidden);
  if (json::Value* inputs = member(v, "inputs")) drop_named(*inputs, kInputsHidden);
  if (json::Value* insurance = member(v, "insurance")) drop_members(*insurance, employer_only);
  if (json::Value* period = member(v, "period")) {
    drop_named(*period, kPeriodHidden);
    if (json::Value* segments = member(*period, "segments"); segments && segments->kind == json::Value::Kind::Array)
      for (json::Value& s : segments->array)
        drop_members(s, [](std::string_view name) { return name == "profile_id"; });
  }
  if (json::Value* items = member(v, "items"); items && items->kind == json::Value::Kind::Array)
    for (json::Value& item : items->array)
      drop_members(item, [](std::string_view name) { return name == "nhi_company_salary"; });
  drop_employer_members(v);
  return v;
}

base::Outcome<PublishedPayslips> list_published_payslips(db::Db& db, std::int64_t person_id,
                                                   std::optional<std::string_view> month) {
  PublishedPayslips out;
  if (person_id < 1) return out;
  const std::string file = db.main_file_name().value_or("");
  auto stamp = db.query_int(kChangeStampSql);
  if (!stamp) return db::refused(stamp.error());
  if (!file.empty() && *stamp)
    if (auto i = index_missing_runs(db, month, file, **stamp); !i) return std::unexpected(i.error());
  auto st = db.prepare(month ? kPublishedMonthSql : kPublishedSql);
  if (!st) return db::refused(st.error());
  if (month)
    if (auto b = st->bind_all(*month); !b) return db::refused(b.error());
  while (true) {
    auto row = st->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    PublishedPayslip e{.run_id = st->int64(0),
                       .month = st->text(1),
                       .version = st->int64(2),
                       .status = st->text(3),
                       .digest = st->text(4),
                       .published_at = st->text(5)};
    if (std::ranges::find(out.unavailable, e.month) != out.unavailable.end()) continue;
    if (!month && static_cast<std::size_t>(std::ranges::count(out.entries, e.month, &PublishedPayslip::month)) >= kVersionsPerMonth) continue;
    auto run = checked_run(db, e.run_id, e.digest, file, *stamp);
    if (!run) return std::unexpected(run.error());
    base::Outcome<Entry> entry = !run->matches ? base::Outcome<Entry>(Entry{EntryRead::not_json, {}})
                                 : run->people ? indexed_entry(db, *run, person_id)
                                               : person_entry(db, e.run_id, person_id);
    if (!entry) return std::unexpected(entry.error());
    if (entry->read == EntryRead::not_json) {
      if (month) return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kTamperedTemplate, e.month, e.version));
      std::erase_if(out.entries, [&](const PublishedPayslip& kept) { return kept.month == e.month; });
      out.unavailable.push_back(e.month);
      continue;
    }
    if (entry->read == EntryRead::absent) continue;
    e.person = std::move(entry->person);
    out.entries.push_back(std::move(e));
  }
  return out;
}

base::Outcome<void> index_published_runs(db::Db& db) {
  const std::string file = db.main_file_name().value_or("");
  auto read = db::Tx::deferred(db);
  if (!read) return db::refused(read.error());
  auto stamp = db.query_int(kChangeStampSql);
  if (!stamp) return db::refused(stamp.error());
  if (file.empty() || !*stamp) return {};
  return index_missing_runs(db, std::nullopt, file, **stamp);
}

base::Outcome<base::Document> self_payslips(db::Db& db, std::int64_t person_id) {
  auto listed = list_published_payslips(db, person_id);
  if (!listed) return std::unexpected(listed.error());
  const auto& entries = listed->entries;
  json::Array payslips;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0 && entries[i - 1].month == entries[i].month) continue;
    auto slip = payslip_object(db, entries[i], i + 1 < entries.size() ? &entries[i + 1] : nullptr, person_id);
    if (!slip) return std::unexpected(slip.error());
    payslips.push_back(std::move(*slip));
  }
  json::Array unavailable;
  for (const std::string& m : listed->unavailable) unavailable.emplace_back(fmt::format(kUnavailableTemplate, m));
  return base::answer_with_ok(
      true, json::Value(json::Object{
                {"notice", ""}, {"payslips", std::move(payslips)}, {"unavailable", std::move(unavailable)}}));
}

base::Outcome<base::Document> self_payslip(db::Db& db, std::int64_t person_id, std::int64_t run_id) {
  if (person_id < 1) return base::refuse(base::RefusalKind::not_found, kNotFoundText);
  auto month = db.query_text(kRunMonthSql, run_id);
  if (!month) return db::refused(month.error());
  if (!*month) return base::refuse(base::RefusalKind::not_found, kNotFoundText);
  auto listed = list_published_payslips(db, person_id, **month);
  if (!listed) return std::unexpected(listed.error());
  const auto& entries = listed->entries;
  const auto found = std::ranges::find(entries, run_id, &PublishedPayslip::run_id);
  if (found == entries.end()) return base::refuse(base::RefusalKind::not_found, kNotFoundText);
  if (auto r = db.run(kRecordReadSql, run_id, person_id, db::local_now_text()); !r) return db::refused(r.error());
  const PublishedPayslip* earlier = found + 1 != entries.end() ? &*(found + 1) : nullptr;
  auto slip = payslip_object(db, *found, earlier, person_id);
  if (!slip) return std::unexpected(slip.error());
  return base::answer_with_ok(
      true, json::Value(
                json::Object{{"notice", ""}, {"payslip", std::move(*slip)}, {"person", employee_view(found->person)}}));
}

}  // namespace payroll
