#include "payroll_runs/runs_view.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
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
#include "base/side_by_side.h"
#include "payroll/run_threads.h"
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
constexpr std::string_view kRunsStampSql = "SELECT stamp FROM payroll_runs_watch WHERE id=1";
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
    base::side_by_side(n, payroll::kRunThreads, [&](std::size_t i, std::size_t) {
      Missing& m = missing[from + i];
      m.figures = figures_of(m.text, m.digest, stamp);
      m.text = std::string();
    });
    for (std::size_t i = from; i < from + n; ++i)
      if (missing[i].figures) keep_figures(VersionKey{file, missing[i].id}, std::move(*missing[i].figures));
  }
  return {};
}

// The month's versions, newest first, as the review page's runs array: each with its snapshot's
// totals instead of the snapshot, which the page reads a version at a time.
base::Outcome<std::string> review_runs(db::Db& db, std::string_view month) {
  const std::string file = db.main_file_name().value_or("");
  auto stamp = db.query_int(payroll::kChangeStampSql);
  if (!stamp) return db::refused(stamp.error());
  // A database in memory has no name to tell it from another one.
  const bool keep = !file.empty() && stamp->has_value();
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
    w.open_array("stale_reasons");
    for (const std::string& reason : stale) w.value(reason);
    w.close_array().member("status", status).member_json("totals", figures->totals).member("version", version).close_object();
  }
  w.close_array();
  return out;
}

// ---- the whole view ----------------------------------------------------------------------------

// A version's row without its snapshot.
struct Head {
  std::int64_t id = 0;
  std::int64_t version = 0;
  std::string status;
  std::string digest;
  std::string created_at;
  std::string approved_at;
  std::string reopen_reason;
  std::int64_t created_by = 0;
  std::optional<std::string> published_at;
  std::optional<std::int64_t> published_by;
};

base::Outcome<std::vector<Head>> read_heads(db::Db& db, std::string_view month) {
  auto st = db.prepare(kRunsSql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(month); !b) return db::refused(b.error());
  std::vector<Head> heads;
  while (true) {
    auto row = st->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    heads.push_back(Head{st->int64(0), st->int64(1), st->text(2), st->text(3), st->text(4), st->text(5), st->text(6),
                         st->int64(7), st->opt_text(8), st->opt_int64(9)});
  }
  return heads;
}

// A version's snapshot checked against the digest it was read with, and what the list takes of it.
struct CheckedVersion {
  std::string digest;
  std::int64_t recipients = 0;
  std::shared_ptr<const SnapshotText> snapshot;
};

// A month's versions as the whole view read and checked them, with the previous month's figures
// written, all at one runs stamp: while the stamp stays, payroll_runs holds exactly these rows.
struct KeptMonth {
  std::int64_t stamp = 0;
  std::map<std::int64_t, CheckedVersion> versions;  // by run id
  std::string previous;
};
struct KeptEntry {
  std::shared_ptr<const KeptMonth> month;
  std::uint64_t used = 0;
};
using MonthKey = std::pair<std::string, std::string>;  // database file, month
// The month on the page and one more (the page going back and forth, or a second file): each
// holds its versions' texts, some megabytes per version at a large site.
constexpr std::size_t kKeptMonths = 2;
std::mutex g_months_mutex;
std::map<MonthKey, KeptEntry> g_months;
std::mutex g_month_reading_mutex;
std::uint64_t g_months_used = 0;
std::atomic<std::int64_t> g_snapshot_reads{0};

std::shared_ptr<const KeptMonth> kept_month(const MonthKey& key, std::int64_t stamp) {
  std::lock_guard lock(g_months_mutex);
  const auto it = g_months.find(key);
  if (it == g_months.end()) return nullptr;
  if (it->second.month->stamp != stamp) {
    // Superseded: its texts go (once no answer holds them) before the new ones are read.
    g_months.erase(it);
    return nullptr;
  }
  it->second.used = ++g_months_used;
  return it->second.month;
}

void keep_month(const MonthKey& key, KeptMonth month) {
  std::lock_guard lock(g_months_mutex);
  g_months.insert_or_assign(key, KeptEntry{std::make_shared<const KeptMonth>(std::move(month)), ++g_months_used});
  while (g_months.size() > kKeptMonths)
    g_months.erase(std::min_element(g_months.begin(), g_months.end(),
                                    [](const auto& a, const auto& b) { return a.second.used < b.second.used; }));
}

// A version read for the whole view: its stored text, then the outcome of its check.
struct ReadVersion {
  base::Outcome<std::string> text = std::string();
  bool tampered = false;
  bool unreadable = false;
  std::optional<CheckedVersion> checked;
};

void check_version(ReadVersion& r, const std::string& digest) {
  if (!r.text) return;
  std::string& text = *r.text;
  if (crypto::sha256_hex(text) != digest) {
    r.tampered = true;
    return;
  }
  auto form = payroll::answer_form(text);
  if (!form) {
    r.unreadable = true;
    return;
  }
  const std::int64_t n = recipients(json::element_texts(json::member_text(form->text(), "people")));
  std::string written = form->copied ? std::move(form->rewritten) : std::move(text);
  r.checked = CheckedVersion{digest, n, std::make_shared<const SnapshotText>(std::move(written))};
  text = std::string();
}

// What the whole view reads of payroll_runs, in one read: the month's versions checked (kept
// ones as they were kept) and the previous month's figures.
struct ReadMonth {
  std::vector<Head> heads;
  std::vector<ReadVersion> versions;  // beside heads
  base::Outcome<std::string> previous = std::string();  // its failure is told after the versions'
};

base::Outcome<ReadMonth> read_month(db::Db& db, std::string_view month, std::chrono::year_month ym) {
  std::optional<db::Tx> read;
  if (!db.in_transaction()) {
    auto tx = db::Tx::deferred(db);
    if (!tx) return db::refused(tx.error());
    read.emplace(std::move(*tx));
  }
  const std::string file = db.main_file_name().value_or("");
  auto stamp = db.query_int(kRunsStampSql);
  if (!stamp) return db::refused(stamp.error());
  // A database in memory has no name to tell it from another one.
  const bool keep = !file.empty() && stamp->has_value();
  const MonthKey key{file, std::string(month)};
  std::shared_ptr<const KeptMonth> kept = keep ? kept_month(key, **stamp) : nullptr;
  ReadMonth out;
  auto heads = read_heads(db, month);
  if (!heads) return std::unexpected(heads.error());
  out.heads = std::move(*heads);
  out.versions.resize(out.heads.size());
  const auto all_kept = [&] {
    return kept && std::all_of(out.heads.begin(), out.heads.end(), [&](const Head& h) {
             const auto it = kept->versions.find(h.id);
             return it != kept->versions.end() && it->second.digest == h.digest;
           });
  };
  // A month's texts are read by one request at a time: one that comes while another reads them
  // waits and takes what that one kept, instead of holding the dozen texts a second time.
  std::unique_lock<std::mutex> reading;
  if (keep && !all_kept()) {
    reading = std::unique_lock(g_month_reading_mutex);
    kept = kept_month(key, **stamp);
  }
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < out.heads.size(); ++i) {
    const Head& h = out.heads[i];
    if (kept)
      if (auto it = kept->versions.find(h.id); it != kept->versions.end() && it->second.digest == h.digest) {
        out.versions[i].checked = it->second;
        continue;
      }
    out.versions[i].text = run_text(db, h.id);
    missing.push_back(i);
  }
  // Checking a version's text takes some tens of milliseconds at a large site; a month has a dozen.
  base::side_by_side(missing.size(), payroll::kRunThreads, [&](std::size_t j, std::size_t) {
    check_version(out.versions[missing[j]], out.heads[missing[j]].digest);
  });
  g_snapshot_reads += static_cast<std::int64_t>(missing.size());
  out.previous = kept ? base::Outcome<std::string>(kept->previous) : previous_month(db, previous_month_text(ym));
  if (keep && out.previous && (!kept || !missing.empty())) {
    KeptMonth next{**stamp, {}, *out.previous};
    bool whole = true;
    for (std::size_t i = 0; i < out.heads.size(); ++i) {
      if (!out.versions[i].checked) whole = false;
      else next.versions.emplace(out.heads[i].id, *out.versions[i].checked);
    }
    // A month with a version that fails its check is read again each time, to say so.
    if (whole) keep_month(key, std::move(next));
  }
  return out;
}

// The whole view's versions, newest first, each snapshot's place recorded instead of its text.
base::Outcome<void> write_whole_runs(db::Db& db, const ReadMonth& read, json::Writer& w, std::string& out,
                                     std::vector<RunsViewParts::Placed>& placed) {
  auto reads = db.prepare(kReadsSql);
  if (!reads) return db::refused(reads.error());
  w.open_array();
  for (std::size_t i = 0; i < read.heads.size(); ++i) {
    const Head& h = read.heads[i];
    const ReadVersion& v = read.versions[i];
    if (!v.text) return std::unexpected(v.text.error());
    if (v.tampered) return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kTamperedTemplate, h.version));
    if (v.unreadable) return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kUnreadableTemplate, h.version));
    std::vector<std::string> stale;
    if (i == 0 && h.status == "preview") {
      auto reasons = kept_payroll_run_staleness(db, h.id);
      if (!reasons) return std::unexpected(reasons.error());
      stale = std::move(*reasons);
    }
    if (auto r = reads->reset(); !r) return db::refused(r.error());
    if (auto b = reads->bind_all(h.id); !b) return db::refused(b.error());
    auto counted = reads->step();
    if (!counted) return db::refused(counted.error());
    const std::int64_t read_count = *counted ? reads->int64(0) : 0;
    // Members in byte order of their names, as every answer built as values writes them.
    w.open_object()
        .member("approved_at", h.approved_at)
        .member("created_at", h.created_at)
        .member("created_by", h.created_by)
        .member("id", h.id)
        .open_object("publish");
    if (h.published_at) w.member("published_at", *h.published_at);
    else w.member("published_at", nullptr);
    if (h.published_by) w.member("published_by", *h.published_by);
    else w.member("published_by", nullptr);
    w.member("read_count", read_count)
        .member("recipients", v.checked->recipients)
        .close_object()
        .member("reopen_reason", h.reopen_reason)
        .member("sha256", h.digest)
        .member_json("snapshot", "");
    placed.push_back({out.size(), v.checked->snapshot});
    w.open_array("stale_reasons");
    for (const std::string& reason : stale) w.value(reason);
    w.close_array().member("status", h.status).member("version", h.version).close_object();
  }
  w.close_array();
  return {};
}

// The answer around the versions: the month, who can review, the previous month, the sign-off,
// the versions as written, and whether a single administrator may approve their own run.
base::Outcome<base::Document> answer_around(db::Db& db, std::string_view month, std::string runs,
                                            const base::Outcome<std::string>& previous) {
  auto reviewers = read_payroll_reviewers(db);
  if (!reviewers) return std::unexpected(reviewers.error());
  auto signoff = payroll::read_publish_signoff(db);
  if (!signoff) return db::refused(signoff.error());
  const bool self_approve = auth::read_single_admin_self_approve(db);
  if (!previous) return std::unexpected(previous.error());

  json::Array pending_password(reviewers->pending_password.begin(), reviewers->pending_password.end());
  return base::answer_with_ok(true, json::Object{{"month", month},
                                                 {"payroll_reviewer_count", reviewers->ready},
                                                 {"pending_password_reviewers", std::move(pending_password)},
                                                 {"previous_month", json::written(*previous)},
                                                 {"publish_signoff", json::Value(*signoff)},
                                                 {"runs", json::written(std::move(runs))},
                                                 {"single_admin_self_approve", self_approve}});
}

// The review page's form: the versions first, then what the page needs beside them.
base::Outcome<base::Document> review_answer(db::Db& db, std::string_view month) {
  auto ym = payroll::parse_year_month(month);
  if (!ym) return std::unexpected(ym.error());
  auto runs = review_runs(db, month);
  if (!runs) return std::unexpected(runs.error());
  return answer_around(db, month, std::move(*runs), previous_month(db, previous_month_text(*ym)));
}

base::Outcome<RunsViewParts> whole_parts(db::Db& db, std::string_view month) {
  auto ym = payroll::parse_year_month(month);
  if (!ym) return std::unexpected(ym.error());
  auto read = read_month(db, month, *ym);
  if (!read) return std::unexpected(read.error());
  RunsViewParts parts;
  std::string runs;
  json::Writer w(runs);
  if (auto r = write_whole_runs(db, *read, w, runs, parts.snapshots); !r) return std::unexpected(r.error());
  auto head = answer_around(db, month, std::move(runs), read->previous);
  if (!head) return std::unexpected(head.error());
  parts.head = std::move(*head);
  return parts;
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
  auto parts = whole_parts(db, month);
  if (!parts) return std::unexpected(parts.error());
  std::string& runs = parts->head.body.object.at("runs").text;
  std::size_t size = runs.size();
  for (const RunsViewParts::Placed& p : parts->snapshots) size += p.snapshot->text().size();
  std::string whole;
  whole.reserve(size);
  std::size_t from = 0;
  for (const RunsViewParts::Placed& p : parts->snapshots) {
    whole.append(runs, from, p.at - from).append(p.snapshot->text());
    from = p.at;
  }
  whole.append(runs, from);
  runs = std::move(whole);
  return std::move(parts->head);
}

base::Outcome<RunsViewParts> payroll_runs_view_parts(db::Db& db, std::string_view month) {
  return whole_parts(db, month);
}

void deflate_snapshots(const RunsViewParts& parts, int level) {
  base::side_by_side(parts.snapshots.size(), payroll::kRunThreads,
                     [&](std::size_t i, std::size_t) { (void)parts.snapshots[i].snapshot->deflated(level); });
}

std::int64_t payroll_runs_view_snapshot_reads() { return g_snapshot_reads.load(); }

void forget_kept_runs_views_for_tests() {
  std::lock_guard lock(g_months_mutex);
  g_months.clear();
}

const zip::DeflatedPiece* SnapshotText::deflated(int level) const {
  std::lock_guard lock(mutex_);
  // Made once and never replaced, so that a piece handed out stays whole while it is sent.
  if (!deflated_) {
    auto piece = zip::deflate_piece(text_, level);
    if (!piece) return nullptr;
    deflated_ = std::move(*piece);
    level_ = level;
  }
  return level_ == level ? &*deflated_ : nullptr;
}

base::Outcome<base::Document> payroll_runs_review(db::Db& db, std::string_view month) {
  return review_answer(db, month);
}

base::Outcome<base::Document> payroll_run_people(db::Db& db, std::int64_t run_id) {
  auto run = one_run(db, run_id);
  if (!run) return std::unexpected(run.error());
  auto form = payroll::answer_form(run->text);
  if (!form) return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kUnreadableTemplate, run->version));
  const std::string_view doc = form->text();
  std::string people;
  json::Writer w(people);
  w.open_array();
  for (std::string_view person : json::element_texts(json::member_text(doc, "people"))) table_row(w, person);
  w.close_array();
  return base::answer_with_ok(true, json::Object{{"attendance_rules", json::written(std::string(or_null(json::member_text(doc, "attendance_rules"))))},
                                                 {"id", run_id},
                                                 {"people", json::written(std::move(people))},
                                                 {"version", run->version},
                                                 {"warnings", json::written(std::string(or_null(json::member_text(doc, "warnings"))))}});
}

base::Outcome<base::Document> payroll_run_person(db::Db& db, std::int64_t run_id, std::int64_t index) {
  auto run = one_run(db, run_id);
  if (!run) return std::unexpected(run.error());
  auto form = payroll::answer_form(run->text);
  if (!form) return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kUnreadableTemplate, run->version));
  const std::vector<std::string_view> people = json::element_texts(json::member_text(form->text(), "people"));
  if (index < 0 || static_cast<std::size_t>(index) >= people.size()) return base::refuse(base::RefusalKind::not_found, kNoEntryText);
  return base::answer_with_ok(true, json::ordered({{"person", json::written(std::string(people[static_cast<std::size_t>(index)]))}}));
}

}  // namespace payroll_runs
