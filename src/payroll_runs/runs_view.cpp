#include "payroll_runs/runs_view.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <chrono>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "auth/person_login.h"
#include "base/json.h"
#include "base/json_text.h"
#include "base/json_writer.h"
#include "crypto/sha256.h"
#include "payroll/payroll_helpers.h"
#include "payroll_runs/payroll_runs.h"
#include "payroll/publish_signoff.h"
#include "payroll/side_by_side.h"
#include "payroll_runs/run_staleness.h"
#include "payroll/snapshot_text.h"

namespace payroll_runs {
namespace {

namespace json = base::json;

// From the index that holds every column but the snapshot, whose pages are never walked for it;
// a version's text is read by its id when it is needed.
constexpr std::string_view kRunsSql =
    "SELECT id,version,status,snapshot_sha256,created_at,COALESCE(approved_at,''),reopen_reason,created_by,"
    "published_at,published_by FROM payroll_runs INDEXED BY payroll_runs_head WHERE month=?1 ORDER BY version DESC";
constexpr std::string_view kRunTextSql = "SELECT snapshot_json FROM payroll_runs WHERE id=?1";
constexpr std::string_view kStampSql = "SELECT stamp FROM payroll_change_watch WHERE id=1";
constexpr std::string_view kReadsSql = "SELECT COUNT(*) FROM payroll_payslip_reads WHERE run_id=?1";
constexpr std::string_view kPreviousSql =
    "SELECT version,snapshot_json,snapshot_sha256 FROM payroll_runs WHERE month=?1 AND status IN ('approved','reopened') "
    "ORDER BY version DESC LIMIT 1";
constexpr std::string_view kOneRunSql = "SELECT version,snapshot_json,snapshot_sha256 FROM payroll_runs WHERE id=?1";
constexpr std::string_view kNoEntryText = "這個薪資版本沒有這位人員";
constexpr std::string_view kTamperedTemplate = "薪資版本 v{} 快照完整性驗證失敗；已停止顯示";
constexpr std::string_view kUnreadableTemplate = "薪資版本 v{} 快照格式無效";

bool integer_text(std::string_view v) {
  return !v.empty() && (v.front() == '-' || (v.front() >= '0' && v.front() <= '9')) &&
         v.find_first_of(".eE") == std::string_view::npos;
}

// The written value, or null when the member is missing.
std::string_view or_null(std::string_view v) { return v.empty() ? std::string_view("null") : v; }

// The people not excluded whose identity is a whole number, read in one pass over each entry.
std::int64_t recipients(const std::vector<std::string_view>& people) {
  std::int64_t n = 0;
  for (std::string_view p : people) {
    bool left_out = false, identified = false;
    json::for_each_member(p, [&](std::string_view name, std::string_view value) {
      if (name == "excluded") left_out = value == "true";
      if (name == "person_id") identified = integer_text(value);
    });
    n += !left_out && identified;
  }
  return n;
}

std::string previous_month_text(std::chrono::year_month ym) {
  const std::chrono::year_month prev = ym - std::chrono::months{1};
  return fmt::format("{:04}-{:02}", static_cast<int>(prev.year()), static_cast<unsigned>(prev.month()));
}

// The previous month's finalized figures, written; a missing, altered or unreadable version only
// leaves the comparison out (null).
base::Outcome<std::string> previous_month(db::Db& db, const std::string& month) {
  auto st = db.prepare(kPreviousSql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(month); !b) return db::refused(b.error());
  auto row = st->step();
  if (!row) return db::refused(row.error());
  if (!*row) return std::string("null");
  const std::string text = st->text(1);
  if (crypto::sha256_hex(text) != st->text(2)) return std::string("null");
  auto form = payroll::answer_form(text);
  if (!form) return std::string("null");
  std::string out;
  json::Writer w(out);
  w.open_object().member("month", month).open_array("people");
  for (std::string_view p : json::element_texts(json::member_text(form->text(), "people"))) {
    std::string_view left_out, gross, net, person_id, user_no;
    json::for_each_member(p, [&](std::string_view name, std::string_view value) {
      if (name == "excluded") left_out = value;
      else if (name == "gross") gross = value;
      else if (name == "net") net = value;
      else if (name == "person_id") person_id = value;
      else if (name == "user_no") user_no = value;
    });
    if (left_out == "true") continue;
    w.open_object()
        .member_json("gross", or_null(gross))
        .member_json("net", or_null(net))
        .member_json("person_id", or_null(person_id))
        .member_json("user_no", or_null(user_no))
        .close_object();
  }
  w.close_array().member("version", st->int64(0)).close_object();
  return out;
}

// The stored text of a version, checked against its digest and read into the answer form.
base::Outcome<payroll::AnswerForm> checked_snapshot(const std::string& text, std::string_view digest, std::int64_t version) {
  if (crypto::sha256_hex(text) != digest)
    return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kTamperedTemplate, version));
  auto form = payroll::answer_form(text);
  if (!form) return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kUnreadableTemplate, version));
  return std::move(*form);
}

// What the runs view writes of each version's snapshot: all of it, or only its totals for the
// review page, which reads each version's people when it shows that version.
enum class SnapshotPart { whole, totals };

// What the review page's list takes of a version's checked text: megabytes read, hashed and
// scanned for two figures. Kept per database file and version while the version's digest and the
// payroll change stamp (which every write of the runs moves) stand where they were read.
struct VersionFigures {
  std::string sha256;
  std::int64_t stamp = 0;
  std::int64_t recipients = 0;
  std::string totals;  // as written, "null" when missing
};
using VersionKey = std::pair<std::string, std::int64_t>;
constexpr std::size_t kKeptVersions = 256;
std::mutex g_versions_mutex;
std::map<VersionKey, VersionFigures> g_versions;

std::optional<VersionFigures> kept_figures(const VersionKey& key, std::string_view sha256, std::int64_t stamp) {
  std::lock_guard lock(g_versions_mutex);
  const auto it = g_versions.find(key);
  if (it == g_versions.end() || it->second.sha256 != sha256 || it->second.stamp != stamp) return std::nullopt;
  return it->second;
}

void keep_figures(const VersionKey& key, VersionFigures figures) {
  std::lock_guard lock(g_versions_mutex);
  if (g_versions.size() >= kKeptVersions && !g_versions.contains(key)) g_versions.clear();
  g_versions.insert_or_assign(key, std::move(figures));
}

base::Outcome<std::string> run_text(db::Db& db, std::int64_t id) {
  auto text = db.query_text(kRunTextSql, id);
  if (!text) return db::refused(text.error());
  return text->value_or("");
}

// A version's figures from its checked text; none when the text fails its check, which the list
// then reads again to say so.
std::optional<VersionFigures> figures_of(const std::string& text, const std::string& digest, std::int64_t stamp) {
  if (crypto::sha256_hex(text) != digest) return std::nullopt;
  auto form = payroll::answer_form(text);
  if (!form) return std::nullopt;
  const std::string_view doc = form->text();
  return VersionFigures{digest, stamp, recipients(json::element_texts(json::member_text(doc, "people"))),
                        std::string(or_null(json::member_text(doc, "totals")))};
}

// The figures of the month's versions that are not kept yet, worked out a few versions at a time
// side by side and kept, so that the list after it finds them all: one version's text takes some
// tens of milliseconds to check and scan, and a month has a dozen. The texts are read on the
// request's own connection, one after another.
// One caller works figures out at a time: a request that comes while the server's start works out
// the same month waits for those figures instead of working them out beside it a second time.
std::mutex g_figures_working_mutex;

base::Outcome<void> keep_missing_figures(db::Db& db, std::string_view month, const std::string& file,
                                         std::int64_t stamp) {
  std::lock_guard working(g_figures_working_mutex);
  struct Missing {
    std::int64_t id = 0;
    std::string digest;
    std::string text;
    std::optional<VersionFigures> figures;
  };
  std::vector<Missing> missing;
  {
    auto st = db.prepare(kRunsSql);
    if (!st) return db::refused(st.error());
    if (auto b = st->bind_all(month); !b) return db::refused(b.error());
    while (true) {
      auto row = st->step();
      if (!row) return db::refused(row.error());
      if (!*row) break;
      Missing m{st->int64(0), st->text(3), {}, {}};
      if (!kept_figures(VersionKey{file, m.id}, m.digest, stamp)) missing.push_back(std::move(m));
    }
  }
  for (std::size_t from = 0; from < missing.size(); from += payroll::kRunThreads) {
    const std::size_t n = std::min(payroll::kRunThreads, missing.size() - from);
    for (std::size_t i = from; i < from + n; ++i) {
      auto text = run_text(db, missing[i].id);
      if (!text) return std::unexpected(text.error());
      missing[i].text = std::move(*text);
    }
    payroll::side_by_side(n, payroll::kRunThreads, [&](std::size_t i) {
      Missing& m = missing[from + i];
      m.figures = figures_of(m.text, m.digest, stamp);
      m.text = std::string();
    });
    for (std::size_t i = from; i < from + n; ++i)
      if (missing[i].figures) keep_figures(VersionKey{file, missing[i].id}, std::move(*missing[i].figures));
  }
  return {};
}

// The month's versions, newest first, as the runs array.
base::Outcome<std::string> runs_array(db::Db& db, std::string_view month, SnapshotPart part) {
  const std::string file = db.main_file_name().value_or("");
  auto stamp = db.query_int(kStampSql);
  if (!stamp) return db::refused(stamp.error());
  // A database in memory has no name to tell it from another one.
  const bool keep = part == SnapshotPart::totals && !file.empty() && stamp->has_value();
  if (keep)
    if (auto k = keep_missing_figures(db, month, file, **stamp); !k) return std::unexpected(k.error());
  auto st = db.prepare(kRunsSql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(month); !b) return db::refused(b.error());
  auto reads = db.prepare(kReadsSql);
  if (!reads) return db::refused(reads.error());
  std::string out;
  json::Writer w(out);
  w.open_array();
  bool first = true;
  while (true) {
    auto row = st->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    const std::int64_t id = st->int64(0);
    const std::int64_t version = st->int64(1);
    const std::string status = st->text(2);
    const std::string digest = st->text(3);
    const VersionKey key{file, id};
    std::optional<VersionFigures> figures = keep ? kept_figures(key, digest, **stamp) : std::nullopt;
    std::string text;
    std::optional<payroll::AnswerForm> snapshot;
    if (!figures) {
      auto stored = run_text(db, id);
      if (!stored) return std::unexpected(stored.error());
      text = std::move(*stored);
      auto checked = checked_snapshot(text, digest, version);
      if (!checked) return std::unexpected(checked.error());
      snapshot = std::move(*checked);
      const std::string_view doc = snapshot->text();
      figures = VersionFigures{digest, stamp->value_or(0),
                               recipients(json::element_texts(json::member_text(doc, "people"))),
                               std::string(or_null(json::member_text(doc, "totals")))};
      if (keep) keep_figures(key, *figures);
    }
    std::vector<std::string> stale;
    if (first && status == "preview") {
      auto reasons = kept_payroll_run_staleness(db, id);
      if (!reasons) return std::unexpected(reasons.error());
      stale = std::move(*reasons);
    }
    first = false;
    if (auto r = reads->reset(); !r) return db::refused(r.error());
    if (auto b = reads->bind_all(id); !b) return db::refused(b.error());
    auto counted = reads->step();
    if (!counted) return db::refused(counted.error());
    const std::int64_t read_count = *counted ? reads->int64(0) : 0;
    const std::optional<std::string> published_at = st->opt_text(8);
    const std::optional<std::int64_t> published_by = st->opt_int64(9);
    // Members in byte order of their names, as every answer built as values writes them.
    w.open_object()
        .member("approved_at", st->text(5))
        .member("created_at", st->text(4))
        .member("created_by", st->int64(7))
        .member("id", id)
        .open_object("publish");
    if (published_at) w.member("published_at", *published_at);
    else w.member("published_at", nullptr);
    if (published_by) w.member("published_by", *published_by);
    else w.member("published_by", nullptr);
    w.member("read_count", read_count)
        .member("recipients", figures->recipients)
        .close_object()
        .member("reopen_reason", st->text(6))
        .member("sha256", digest);
    if (part == SnapshotPart::whole) w.member_json("snapshot", snapshot->text());
    w.open_array("stale_reasons");
    for (const std::string& reason : stale) w.value(reason);
    w.close_array().member("status", status);
    if (part == SnapshotPart::totals) w.member_json("totals", figures->totals);
    w.member("version", version).close_object();
  }
  w.close_array();
  return out;
}

// The runs view in either form: the versions first, then what the page needs beside them.
base::Outcome<base::Document> runs_answer(db::Db& db, std::string_view month, SnapshotPart part) {
  auto ym = payroll::parse_year_month(month);
  if (!ym) return std::unexpected(ym.error());
  auto runs = runs_array(db, month, part);
  if (!runs) return std::unexpected(runs.error());
  auto reviewers = read_payroll_reviewers(db);
  if (!reviewers) return std::unexpected(reviewers.error());
  auto signoff = payroll::read_publish_signoff(db);
  if (!signoff) return db::refused(signoff.error());
  const bool self_approve = auth::read_single_admin_self_approve(db);
  auto previous = previous_month(db, previous_month_text(*ym));
  if (!previous) return std::unexpected(previous.error());

  std::string out;
  json::Writer w(out);
  w.open_object().member("month", month);
  const std::size_t ok_after = out.size();
  w.member("payroll_reviewer_count", reviewers->ready)
      .open_array("pending_password_reviewers");
  for (const std::string& name : reviewers->pending_password) w.value(name);
  w.close_array().member_json("previous_month", *previous);
  if (*signoff) w.member("publish_signoff", **signoff);
  else w.member("publish_signoff", nullptr);
  w.member_json("runs", *runs).member("single_admin_self_approve", self_approve).close_object();
  return base::answer_with_ok_after(true, std::move(out), ok_after);
}

// One version's stored text by its id, checked as the runs view checks it.
struct OneRun {
  std::int64_t version = 0;
  std::string text;
};

base::Outcome<OneRun> one_run(db::Db& db, std::int64_t run_id) {
  auto st = db.prepare(kOneRunSql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(run_id); !b) return db::refused(b.error());
  auto row = st->step();
  if (!row) return db::refused(row.error());
  if (!*row) return base::refuse(base::RefusalKind::not_found, kRunNotFoundText);
  OneRun run{st->int64(0), st->text(1)};
  if (crypto::sha256_hex(run.text) != st->text(2))
    return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kTamperedTemplate, run.version));
  return run;
}

// A person's line of the people table: the members the table, the month-over-month comparison
// and the CSV read, where the entry has them. The entry's members come in byte order already, so
// one pass writes them in order.
void table_row(json::Writer& w, std::string_view person) {
  constexpr std::string_view kKept[] = {"employer_cost", "excluded", "gross", "manual_deduction", "name",
                                        "net", "person_id", "reason", "user_no"};
  constexpr std::string_view kInsurance[] = {"health_employee", "health_supplementary_employee", "labor_employee",
                                             "pension_voluntary", "withholding"};
  const auto among = [](std::string_view name, const auto& names) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
  };
  w.open_object();
  json::for_each_member(person, [&](std::string_view name, std::string_view value) {
    if (among(name, kKept)) {
      w.member_json(name, value);
    } else if (name == "insurance" && value.starts_with('{')) {
      w.open_object("insurance");
      json::for_each_member(value, [&](std::string_view item, std::string_view amount) {
        if (among(item, kInsurance)) w.member_json(item, amount);
      });
      w.close_object();
    } else if (name == "period") {
      if (std::string_view sep = json::member_text(value, "separation"); !sep.empty())
        w.open_object("period").member_json("separation", sep).close_object();
    }
  });
  w.close_object();
}

}  // namespace

std::int64_t payroll_runs_view_staleness_computations() { return kept_staleness_computations(); }

base::Outcome<base::Document> payroll_runs_view(db::Db& db, std::string_view month) {
  return runs_answer(db, month, SnapshotPart::whole);
}

base::Outcome<base::Document> payroll_runs_review(db::Db& db, std::string_view month) {
  return runs_answer(db, month, SnapshotPart::totals);
}

base::Outcome<base::Document> payroll_run_people(db::Db& db, std::int64_t run_id) {
  auto run = one_run(db, run_id);
  if (!run) return std::unexpected(run.error());
  auto form = payroll::answer_form(run->text);
  if (!form) return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kUnreadableTemplate, run->version));
  const std::string_view doc = form->text();
  std::string out;
  json::Writer w(out);
  w.open_object()
      .member_json("attendance_rules", or_null(json::member_text(doc, "attendance_rules")))
      .member("id", run_id);
  const std::size_t ok_after = out.size();
  w.open_array("people");
  for (std::string_view person : json::element_texts(json::member_text(doc, "people"))) table_row(w, person);
  w.close_array()
      .member("version", run->version)
      .member_json("warnings", or_null(json::member_text(doc, "warnings")))
      .close_object();
  return base::answer_with_ok_after(true, std::move(out), ok_after);
}

base::Outcome<base::Document> payroll_run_person(db::Db& db, std::int64_t run_id, std::int64_t index) {
  auto run = one_run(db, run_id);
  if (!run) return std::unexpected(run.error());
  auto form = payroll::answer_form(run->text);
  if (!form) return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kUnreadableTemplate, run->version));
  const std::vector<std::string_view> people = json::element_texts(json::member_text(form->text(), "people"));
  if (index < 0 || static_cast<std::size_t>(index) >= people.size()) return base::refuse(base::RefusalKind::not_found, kNoEntryText);
  std::string out;
  json::Writer w(out);
  w.open_object().member_json("person", people[static_cast<std::size_t>(index)]).close_object();
  return base::answer_with_ok_first(true, std::move(out));
}

}  // namespace payroll_runs
