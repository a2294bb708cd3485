#include "people/audit_log.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "base/answer.h"
#include "base/json.h"
#include "base/strings.h"
#include "db/like_pattern.h"
#include "people/audit_words.h"
#include "base/utf8.h"

namespace people {
namespace {

// A negative actor id stands for the remote-support session of that id negated. The actor's name
// is matched through the two small tables once, not joined for every audit row scanned.
constexpr std::string_view kAuditColumns =
    "SELECT x.id,COALESCE(x.created_at,''),COALESCE(a.username,'廠商遠端協助：'||h.operator,'系統'),x.action,x.target,"
    "x.outcome,COALESCE(u.name,'') ";
constexpr std::string_view kActorJoins =
    "LEFT JOIN auth_accounts a ON a.id=x.actor_id LEFT JOIN auth_support_sessions h ON -h.id=x.actor_id "
    "LEFT JOIN auth_account_people p ON p.account_id=x.actor_id LEFT JOIN users u ON u.user_no=p.user_no ";
// Rows are stamped in UTC and shown in local time, so the days asked for are local days.
constexpr std::string_view kAuditFilters =
    "(?1='' OR x.action=?1) AND (?2='' OR x.created_at>=datetime(?2,'utc')) AND "
    "(?3='' OR x.created_at<datetime(?3,'+1 day','utc')) ";
// The text inside the action or target, or in their words: ?10 holds the actions whose words hold
// it, ?11 the paths of the calls whose names do (a call's target is its path and query), ?12 the
// path heads of the parts of the system a refused call reads by, ?13 the outcomes whose words
// hold it; a search whose words stand for no stored word skips them. A text without ASCII letters,
// which LIKE compares exactly, is looked for as it is (?14), at a fraction of LIKE's cost a row.
constexpr std::string_view kTextMatches =
    "((CASE WHEN ?14 IS NULL THEN x.action LIKE ?7 ESCAPE '\\' OR x.target LIKE ?7 ESCAPE '\\' "
    "ELSE instr(x.action,?14)>0 OR instr(x.target,?14)>0 END) "
    "OR (?13<>'[]' AND x.outcome IN (SELECT value FROM json_each(?13))) "
    "OR (?10<>'[]' AND x.action IN (SELECT value FROM json_each(?10))) "
    "OR (?11<>'[]' AND x.action IN ('request','result','permission_denied','support_request') AND "
    "(CASE WHEN instr(x.target,'?')>0 THEN substr(x.target,1,instr(x.target,'?')-1) ELSE x.target END) "
    "IN (SELECT value FROM json_each(?11))) "
    "OR (?12<>'[]' AND x.action IN ('permission_denied','support_request') AND EXISTS(SELECT 1 FROM json_each(?12) "
    "WHERE x.target=value OR substr(x.target,1,length(value)+1)=value||'/')))";

// An actor matches by the account's name, the support operator's, or the account's person's.
constexpr std::string_view kActorsMatching =
    "SELECT id FROM auth_accounts WHERE username LIKE ?7 ESCAPE '\\' "
    "UNION ALL SELECT -id FROM auth_support_sessions WHERE operator LIKE ?7 ESCAPE '\\' "
    "UNION ALL SELECT p.account_id FROM auth_account_people p JOIN users u ON u.user_no=p.user_no "
    "WHERE u.name LIKE ?7 ESCAPE '\\'";

// The text inside the action or target or their words, or the actor's name.
const std::string& any_match() {
  static const std::string sql = "(?4='' OR " + std::string(kTextMatches) + " OR x.actor_id IN (" +
                                 std::string(kActorsMatching) + ")) ";
  return sql;
}

// The rows above ?8 that match, read from the table itself, newest first.
const std::string& scan_query() {
  static const std::string sql = std::string(kAuditColumns) + "FROM auth_audit x " + std::string(kActorJoins) +
                                 "WHERE x.id>?8 AND " + std::string(kAuditFilters) + "AND " + any_match() +
                                 "ORDER BY x.id DESC LIMIT ?5 OFFSET ?6";
  return sql;
}

// At most ?5 of them.
const std::string& scan_count_query() {
  static const std::string sql = "SELECT COUNT(*) FROM (SELECT 1 FROM auth_audit x WHERE x.id>?8 AND " +
                                 std::string(kAuditFilters) + "AND " + any_match() + "LIMIT ?5)";
  return sql;
}

// The rows at or below ?8 that the index offers, newest first, each checked again with the exact
// match: the index folds more letters than LIKE does. ?4 is unused, bound for one binding order
// (as ?5 and ?6 are in the count).
const std::string& indexed_query() {
  static const std::string sql =
      std::string(kAuditColumns) + "FROM auth_audit_trigrams s JOIN auth_audit x ON x.id=s.rowid " +
      std::string(kActorJoins) + "WHERE s.auth_audit_trigrams MATCH ?9 AND s.rowid<=?8 AND " +
      std::string(kAuditFilters) + "AND " + std::string(kTextMatches) + " ORDER BY s.rowid DESC LIMIT ?5 OFFSET ?6";
  return sql;
}

// The index's rows that match, at most ?5 of them.
const std::string& indexed_count_query() {
  static const std::string sql =
      "SELECT COUNT(*) FROM (SELECT 1 FROM auth_audit_trigrams s JOIN auth_audit x ON x.id=s.rowid "
      "WHERE s.auth_audit_trigrams MATCH ?9 AND s.rowid<=?8 AND " +
      std::string(kAuditFilters) + "AND " + std::string(kTextMatches) + " LIMIT ?5)";
  return sql;
}

const std::string& actor_matches_query() {
  static const std::string sql = "SELECT EXISTS(" + std::string(kActorsMatching) + ")";
  return sql;
}

constexpr std::string_view kPersonNameSql = "SELECT name FROM users WHERE user_no=?1";
constexpr std::string_view kActionOfRowSql = "SELECT action FROM auth_audit WHERE id=?1";
// The outcome the router's row after a call writes for one that answered ok.
constexpr std::string_view kDoneOutcome = base::audit_outcome_word(base::AuditOutcome::ok);

constexpr std::string_view kIndexedToSql = "SELECT indexed_to FROM auth_audit_trigrams_mark WHERE id=1";
constexpr std::string_view kNextBatchEndSql =
    "SELECT MAX(id) FROM (SELECT id FROM auth_audit WHERE id>?1 ORDER BY id LIMIT ?2)";
constexpr std::string_view kIndexBatchSql =
    "INSERT INTO auth_audit_trigrams(rowid,action,target) "
    "SELECT id,action,target FROM auth_audit WHERE id>?1 AND id<=?2";
constexpr std::string_view kMarkSql =
    "INSERT INTO auth_audit_trigrams_mark(id,indexed_to) VALUES(1,?1) "
    "ON CONFLICT(id) DO UPDATE SET indexed_to=excluded.indexed_to";

constexpr std::string_view kGramsToSql = "SELECT grams_to FROM auth_audit_grams_mark WHERE id=1";
constexpr std::string_view kBatchTextsSql = "SELECT action,target FROM auth_audit WHERE id>?1 AND id<=?2";
constexpr std::string_view kGramSql = "INSERT OR IGNORE INTO auth_audit_grams(gram,tail) VALUES(?1,?2)";
constexpr std::string_view kGramsMarkSql =
    "INSERT INTO auth_audit_grams_mark(id,grams_to) VALUES(1,?1) "
    "ON CONFLICT(id) DO UPDATE SET grams_to=excluded.grams_to";
// The grams that hold a text of two characters: those that begin with it (between ?1 and ?2) and
// those that end with it; of one character, any gram that holds it. At most ?3 of them.
constexpr std::string_view kGramsHoldingPairSql =
    "SELECT gram FROM auth_audit_grams WHERE gram>=?1 AND gram<?2 UNION SELECT gram FROM auth_audit_grams WHERE tail=?1 "
    "LIMIT ?3";
constexpr std::string_view kGramsHoldingCharSql = "SELECT gram FROM auth_audit_grams WHERE instr(gram,?1)>0 LIMIT ?2";
// The gram of a text that is not well-formed: a short search cannot tell what such a text holds.
constexpr std::string_view kUnreadableGram = "\xff";
// More trigrams than this hold the text, and the search reads the rows: such a text is common.
constexpr std::int64_t kGramsPerSearchMax = 100;

// A batch holds the write lock for a few tens of milliseconds.
constexpr std::size_t kIndexBatchRows = 5000;
constexpr int kIndexLockWaitMs = 200;
// What one search indexes at most before it answers: the rows left over are scanned, so a file
// with a long unindexed past is brought up to date over several searches.
constexpr std::size_t kIndexRowsPerSearch = 50000;

// The trigram index finds texts of three characters and more; it is asked only for well-formed
// text without NUL, which its query reader and LIKE see alike.
constexpr std::size_t kIndexedChars = 3;

// The search text as one phrase of the index's query language.
std::string phrase(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// ASCII letters folded as LIKE compares them.
std::string like_folded(std::string_view text) { return base::ascii_lower(text); }

// The grams of one text (see auth_audit_grams): every three characters running, or the text
// itself when it is shorter, or the unreadable gram.
void add_grams(std::string_view raw, std::set<std::string>& out) {
  const std::string text = like_folded(raw);
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t len = base::utf8_sequence_length(text, at);
    if (len == 0) {
      out.emplace(kUnreadableGram);
      return;
    }
    starts.push_back(at);
    at += len;
  }
  starts.push_back(text.size());
  const std::size_t chars = starts.size() - 1;
  if (chars == 0) return;
  if (chars < kIndexedChars) {
    out.emplace(text);
    return;
  }
  for (std::size_t i = 0; i + kIndexedChars <= chars; ++i) out.emplace(text.substr(starts[i], starts[i + kIndexedChars] - starts[i]));
}

// The last two characters of a gram.
std::string_view gram_tail(std::string_view gram) {
  std::size_t at = 0;
  std::vector<std::size_t> starts;
  while (at < gram.size()) {
    starts.push_back(at);
    const std::size_t len = base::utf8_sequence_length(gram, at);
    at += len ? len : 1;
  }
  return starts.size() <= 2 ? gram : gram.substr(starts[starts.size() - 2]);
}

// Stores the grams of the rows above `from` up to `to`.
db::Status store_grams(db::Db& db, std::int64_t from, std::int64_t to) {
  auto rows = db.query_rows(kBatchTextsSql, from, to);
  if (!rows) return std::unexpected(rows.error());
  std::set<std::string> grams;
  for (const db::Row& r : *rows) {
    add_grams(r[0].s, grams);
    add_grams(r[1].s, grams);
  }
  for (const std::string& g : grams)
    if (auto r = db.run_cached(kGramSql, g, std::string(gram_tail(g))); !r) return std::unexpected(r.error());
  if (auto r = db.run(kGramsMarkSql, to); !r) return std::unexpected(r.error());
  return {};
}

// More stored words than this, and the index's query grows past what it answers quickly.
constexpr std::size_t kIndexedWordsMax = 100;

// What a search looks for: the text as written, and the stored words whose words hold it.
struct Search {
  std::string pattern;  // ?7
  std::string match;    // ?9, the index's query: the text or any of those stored words; empty when
                        // nothing the index holds can match
  std::string words;    // the stored words' part of it, each " OR …"
  std::string actions;  // ?10, a JSON array of actions
  std::string paths;    // ?11, a JSON array of call paths
  std::string areas;    // ?12, a JSON array of path heads
  std::string outcomes;  // ?13, a JSON array of outcomes, which the index does not hold
  db::Value exact;       // ?14, the text when it holds no ASCII letter (nor NUL), else NULL
  std::size_t stored_words = 0;
};

Search search_of(const AuditLogQuery& query) {
  Search s;
  s.pattern = db::like_contains_pattern(query.search);
  base::json::Array actions;
  base::json::Array paths;
  base::json::Array areas;
  base::json::Array outcomes;
  if (!query.search.empty()) {
    for (std::string_view o : outcomes_worded(query.search)) outcomes.emplace_back(std::string(o));
    for (std::string_view a : actions_worded(query.search)) {
      s.words += " OR action : " + phrase(a);
      actions.emplace_back(std::string(a));
    }
    if (query.calls_named)
      for (std::string& p : query.calls_named(query.search)) {
        s.words += " OR target : " + phrase(p);
        paths.emplace_back(std::move(p));
      }
    for (std::string& h : call_areas_worded(query.search)) {
      s.words += " OR target : " + phrase(h);
      areas.emplace_back(std::move(h));
    }
  }
  s.stored_words = actions.size() + paths.size() + areas.size();
  s.match = phrase(query.search) + s.words;
  s.actions = base::json::dump(actions);
  s.paths = base::json::dump(paths);
  s.areas = base::json::dump(areas);
  s.outcomes = base::json::dump(outcomes);
  const bool letters = std::any_of(query.search.begin(), query.search.end(),
                                   [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\0'; });
  if (!query.search.empty() && !letters && base::is_valid_utf8(query.search)) s.exact = db::Value(query.search);
  return s;
}

db::Result<std::int64_t> indexed_to(db::Db& db) {
  auto mark = db.query_int(kIndexedToSql);
  if (!mark) return std::unexpected(mark.error());
  return mark->value_or(0);
}

// Binds the parameters every query of the list shares.
db::Status bind_query(db::Stmt& st, const AuditLogQuery& query, const Search& search, std::uint32_t limit,
                      std::uint32_t offset, std::int64_t mark) {
  auto b = st.bind_all(query.action, base::format_date_or_blank(query.from), base::format_date_or_blank(query.to),
                       query.search, limit, offset, search.pattern, mark);
  if (b) b = st.bind(10, search.actions);
  if (b) b = st.bind(11, search.paths);
  if (b) b = st.bind(12, search.areas);
  if (b) b = st.bind(13, search.outcomes);
  if (b) b = st.bind(14, search.exact);
  return b;
}

// The names of the people the page's rows name by position, each read once.
struct PersonNames {
  db::Db& db;
  std::map<std::int64_t, std::string> known;
  std::string operator()(std::int64_t user_no) {
    auto [at, fresh] = known.try_emplace(user_no);
    if (fresh) {
      // A name that cannot be read leaves the position alone, as for a person who is gone.
      auto st = db.prepare_cached(kPersonNameSql);
      if (st && (*st)->bind(1, user_no)) {
        auto row = (*st)->step();
        if (row && *row) at->second = (*st)->text(0);
      }
    }
    return at->second;
  }
};

// An audit row as read, before it is put in words.
struct AuditRow {
  std::int64_t id = 0;
  std::string created_at, actor, action, target, outcome, actor_person;
};

// `done`: the row before a call whose outcome the row itself cannot tell, known done elsewhere.
base::json::Value row_json(const AuditRow& r, const AuditLogQuery& query, const AuditNames& names, bool done = false) {
  // The rows around a call carry its whole target; a refusal and a support session's trail the
  // path alone, without the method.
  const bool around = r.action == "request" || r.action == "result";
  const auto name_of = around || !query.operation_of_path ? query.operation_of : query.operation_of_path;
  const std::string_view operation = name_of && names_a_call(r.action) ? name_of(r.target) : std::string_view{};
  const std::string_view subject =
      query.subject_of && names_a_call(r.action) ? query.subject_of(r.target) : std::string_view{};
  const AuditWords words = audit_words(r.action, r.target, done ? kDoneOutcome : std::string_view(r.outcome),
                                       operation, names, subject);
  return base::json::ordered({{"id", r.id},
                              {"created_at", r.created_at},
                              {"actor", r.actor},
                              {"action", r.action},
                              {"target", r.target},
                              {"outcome", r.outcome},
                              {"operation", std::string(operation)},
                              {"actor_person", r.actor_person},
                              {"words", base::json::ordered({{"operation", words.operation},
                                                             {"subject", words.subject},
                                                             {"outcome", words.outcome}})}});
}

// Reads the query's rows into `rows`; returns how many.
db::Result<std::uint32_t> read_rows(db::Stmt& st, std::vector<AuditRow>& rows) {
  std::uint32_t n = 0;
  while (true) {
    auto step = st.step();
    if (!step) return std::unexpected(step.error());
    if (!*step) return n;
    ++n;
    rows.push_back({st.int64(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.text(6)});
  }
}

// Whether the row before a call is the newest of the data restored from the backup that call
// made: the row after it is the restore's own first row.
db::Result<bool> made_the_restored_backup(db::Db& db, const AuditRow& r, const AuditLogQuery& query) {
  if (r.action != "request" || !query.makes_backup || !query.makes_backup(r.target)) return false;
  auto next = db.query_text(kActionOfRowSql, r.id + 1);
  if (!next) return std::unexpected(next.error());
  return *next && opens_restored_trail(**next);
}

// The page's rows as the page shows them, one line per recorded call: the router writes a
// "request" row before the call and a "result" row after it, and what the call records itself
// lies between them. Rows come newest first, so a line opens at its "result" row, takes the
// rows of the same account written meanwhile and closes at the "request" row of the same
// account and target. A call that writes its own answer has no row after it: its "request" row
// takes the row of its own that its route names, if the account wrote it since. Any other row
// is a line of its own.
std::vector<std::vector<std::size_t>> lines_of(const std::vector<AuditRow>& rows, const AuditLogQuery& query) {
  std::vector<std::vector<std::size_t>> lines;
  std::vector<std::pair<std::string, std::size_t>> open;  // call key, line; oldest first
  // Per account, its lines of one row of its own since its last call row, newest first.
  std::map<std::string, std::vector<std::size_t>, std::less<>> loose;
  const auto key = [](const AuditRow& r) { return r.actor + '\0' + r.target; };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const AuditRow& r = rows[i];
    const auto same_key = [&](const auto& o) { return o.first == key(r); };
    if (r.action == "result") {
      loose.erase(r.actor);
      lines.push_back({i});
      if (auto it = std::find_if(open.begin(), open.end(), same_key); it != open.end())
        it->second = lines.size() - 1;
      else
        open.emplace_back(key(r), lines.size() - 1);
      continue;
    }
    if (r.action == "request") {
      std::vector<std::size_t> own_lines = std::move(loose[r.actor]);
      loose.erase(r.actor);
      if (auto it = std::find_if(open.begin(), open.end(), same_key); it != open.end()) {
        lines[it->second].push_back(i);
        open.erase(it);
        continue;
      }
      const std::string_view own = query.own_row_of ? query.own_row_of(r.target) : std::string_view{};
      const auto taken = std::find_if(own_lines.rbegin(), own_lines.rend(),
                                      [&](std::size_t l) { return !own.empty() && rows[lines[l].front()].action == own; });
      if (taken != own_lines.rend())
        lines[*taken].push_back(i);
      else
        lines.push_back({i});
      continue;
    }
    const auto call = std::find_if(open.rbegin(), open.rend(),
                                   [&](const auto& o) { return rows[lines[o.second].front()].actor == r.actor; });
    if (call == open.rend()) {
      lines.push_back({i});
      loose[r.actor].push_back(lines.size() - 1);
      continue;
    }
    lines[call->second].push_back(i);
    // The call put this database in place: its row before it went with the one replaced, and the
    // rows older than this one came with the data it put there.
    if (opens_restored_trail(r.action)) open.erase(std::next(call).base());
  }
  return lines;
}

// Whether the trigram index can find the rows the search text matches.
// Whether the trigram index can find the rows the search text matches, before it is brought up
// to date; a text shorter than a trigram is looked up in the grams afterwards (short_text_match).
db::Result<bool> index_can_answer(db::Db& db, const AuditLogQuery& query, const Search& search) {
  if (query.search.empty() || !base::is_valid_utf8(query.search) || query.search.find('\0') != std::string::npos ||
      search.stored_words > kIndexedWordsMax || search.outcomes != "[]")
    return false;
  // Rows of a matching actor are found by the actor, which the index does not hold.
  auto actor = db.prepare(actor_matches_query());
  if (!actor) return std::unexpected(actor.error());
  if (auto b = actor->bind(7, search.pattern); !b) return std::unexpected(b.error());
  auto step = actor->step();
  if (!step) return std::unexpected(step.error());
  return *step && actor->int64(0) == 0;
}

db::Result<std::int64_t> grams_to(db::Db& db) {
  auto mark = db.query_int(kGramsToSql);
  if (!mark) return std::unexpected(mark.error());
  return mark->value_or(0);
}

// The index's query for the text part of a search of one or two characters, the rows at or below
// `mark` indexed: the trigrams that hold it, "" when no indexed row holds it; none when the grams
// cannot tell (they do not reach the mark, a short or unreadable text holds it, or it is common).
db::Result<std::optional<std::string>> short_text_match(db::Db& db, std::string_view text, std::int64_t mark) {
  using None = std::optional<std::string>;
  auto reach = grams_to(db);
  if (!reach) return std::unexpected(reach.error());
  if (*reach < mark) return None{};
  const std::string folded = like_folded(text);
  auto grams = base::char_count(folded) == 1
                   ? db.query_rows(kGramsHoldingCharSql, folded, kGramsPerSearchMax + 1)
                   : db.query_rows(kGramsHoldingPairSql, folded, folded + "\xff", kGramsPerSearchMax + 1);
  if (!grams) return std::unexpected(grams.error());
  if (std::ssize(*grams) > kGramsPerSearchMax) return None{};
  std::string match;
  for (const db::Row& g : *grams) {
    if (g[0].s == kUnreadableGram || base::char_count(g[0].s) < kIndexedChars) return None{};
    match += (match.empty() ? "" : " OR ") + phrase(g[0].s);
  }
  return match;
}

// A batch's transaction, the write lock waited for briefly: the search answers without the index
// being current, so it never stands behind a long write.
db::Result<db::Tx> write_lock_briefly(db::Db& db) {
  auto kept = db.query_int("PRAGMA busy_timeout");
  if (!kept) return std::unexpected(kept.error());
  if (auto s = db.exec("PRAGMA busy_timeout=" + std::to_string(kIndexLockWaitMs)); !s) return std::unexpected(s.error());
  auto tx = db::Tx::immediate(db);
  auto restored = db.exec("PRAGMA busy_timeout=" + std::to_string(kept->value_or(0)));
  if (!tx) return tx;
  if (!restored) return std::unexpected(restored.error());
  return tx;
}

// The next batch: the rows above the lower of the two marks, up to the index's mark when the
// grams of a file indexed before they were kept are caught up; none when both marks are current.
struct Batch {
  bool grams_only = false;
  std::int64_t from = 0, to = 0;
};

db::Result<std::optional<Batch>> next_batch(db::Db& db) {
  auto indexed = indexed_to(db);
  if (!indexed) return std::unexpected(indexed.error());
  auto grams = grams_to(db);
  if (!grams) return std::unexpected(grams.error());
  Batch b;
  b.grams_only = *grams < *indexed;
  b.from = b.grams_only ? *grams : *indexed;
  auto last = db.query_int(kNextBatchEndSql, b.from, static_cast<std::int64_t>(kIndexBatchRows));
  if (!last) return std::unexpected(last.error());
  if (!last->has_value()) return std::nullopt;
  b.to = b.grams_only ? std::min(**last, *indexed) : **last;
  return b;
}

}  // namespace

db::Result<bool> index_audit_rows(db::Db& db, std::size_t max_rows) {
  if (db.in_transaction()) return false;
  std::size_t done = 0;
  while (true) {
    // Reading first keeps a search with nothing to index from taking the write lock.
    auto batch = next_batch(db);
    if (!batch) return std::unexpected(batch.error());
    if (!*batch) return true;
    if (done >= max_rows) return false;
    auto tx = write_lock_briefly(db);
    if (!tx) return std::unexpected(tx.error());
    // Another search may have indexed these rows while this one waited for the lock.
    batch = next_batch(db);
    if (!batch) return std::unexpected(batch.error());
    if (!*batch) return true;
    const Batch& b = **batch;
    if (!b.grams_only) {
      if (auto r = db.run(kIndexBatchSql, b.from, b.to); !r) return std::unexpected(r.error());
      if (auto r = db.run(kMarkSql, b.to); !r) return std::unexpected(r.error());
    }
    if (auto g = store_grams(db, b.from, b.to); !g) return std::unexpected(g.error());
    if (auto c = tx->commit(); !c) return std::unexpected(c.error());
    done += kIndexBatchRows;
  }
}

namespace {

// The number of matching rows, counted to kAuditTotalMax at most: the rows above the mark from the
// table, those at or below it from the index when it answers.
db::Result<std::int64_t> count_matches(db::Db& db, const AuditLogQuery& query, const Search& search, bool indexed,
                                       std::int64_t mark) {
  std::int64_t total = 0;
  for (const std::string* sql : {&scan_count_query(), indexed ? &indexed_count_query() : nullptr}) {
    if (!sql || total >= kAuditTotalMax) break;
    auto count = db.prepare(*sql);
    if (!count) return std::unexpected(count.error());
    auto b = bind_query(*count, query, search, static_cast<std::uint32_t>(kAuditTotalMax - total), 0, mark);
    if (b && sql != &scan_count_query()) b = count->bind(9, search.match);
    if (!b) return std::unexpected(b.error());
    auto step = count->step();
    if (!step) return std::unexpected(step.error());
    total += count->int64(0);
  }
  return std::min(total, kAuditTotalMax);
}

}  // namespace

namespace {

// A search made ready: its texts, the index's mark and whether the index is asked.
struct Ready {
  Search search;
  std::int64_t mark = std::numeric_limits<std::int64_t>::min();
  bool from_index = false;
};

db::Result<Ready> ready(db::Db& db, const AuditLogQuery& query) {
  Ready r{search_of(query)};
  auto can = index_can_answer(db, query, r.search);
  if (!can) return std::unexpected(can.error());
  if (!*can) return r;  // every row is scanned
  // The search works without the index being current, so a busy database only makes it slower.
  (void)index_audit_rows(db, kIndexRowsPerSearch);
  auto m = indexed_to(db);
  if (!m) return std::unexpected(m.error());
  r.mark = *m;
  if (base::char_count(query.search) < kIndexedChars) {
    auto text = short_text_match(db, query.search, r.mark);
    if (!text) return std::unexpected(text.error());
    if (!*text) {
      r.mark = std::numeric_limits<std::int64_t>::min();
      return r;
    }
    r.search.match = **text + r.search.words;
    if ((*text)->empty() && !r.search.match.empty()) r.search.match.erase(0, std::string_view(" OR ").size());
  }
  // Nothing the index holds can match: its rows are skipped, not asked for.
  r.from_index = !r.search.match.empty();
  return r;
}

// The matching rows from `offset`, at most `limit`, newest first: those above the mark from the
// table (the newest), those at or below it from the index.
db::Result<std::vector<AuditRow>> matching_rows(db::Db& db, const AuditLogQuery& query, const Ready& r,
                                                std::uint32_t limit, std::uint32_t offset) {
  std::vector<AuditRow> rows;
  auto scan = db.prepare(scan_query());
  if (!scan) return std::unexpected(scan.error());
  if (auto b = bind_query(*scan, query, r.search, limit, offset, r.mark); !b) return std::unexpected(b.error());
  auto scanned = read_rows(*scan, rows);
  if (!scanned) return std::unexpected(scanned.error());
  if (r.from_index && *scanned < limit) {
    std::uint32_t skip = 0;
    if (*scanned == 0 && offset > 0) {
      auto count = db.prepare(scan_count_query());
      if (!count) return std::unexpected(count.error());
      if (auto b = bind_query(*count, query, r.search, kAuditOffsetMax, offset, r.mark); !b)
        return std::unexpected(b.error());
      auto step = count->step();
      if (!step) return std::unexpected(step.error());
      skip = offset - static_cast<std::uint32_t>(std::min<std::int64_t>(count->int64(0), offset));
    }
    auto found = db.prepare(indexed_query());
    if (!found) return std::unexpected(found.error());
    auto b = bind_query(*found, query, r.search, limit - *scanned, skip, r.mark);
    if (b) b = found->bind(9, r.search.match);
    if (!b) return std::unexpected(b.error());
    if (auto more = read_rows(*found, rows); !more) return std::unexpected(more.error());
  }
  return rows;
}

base::Document answer(base::json::Array rows, std::int64_t total, bool capped) {
  return base::answer_with_ok(
      true, base::json::ordered({{"rows", std::move(rows)}, {"total", total}, {"total_capped", capped}}));
}

}  // namespace

db::Result<base::Document> audit_log_list(db::Db& db, const AuditLogQuery& query) {
  const std::uint32_t limit = std::clamp<std::uint32_t>(query.limit, 1, kAuditPageMax);
  const std::uint32_t offset = std::min(query.offset, kAuditOffsetMax);
  auto r = ready(db, query);
  if (!r) return std::unexpected(r.error());
  PersonNames people{db, {}};
  AuditNames names;
  names.person = std::ref(people);
  names.stored_key = query.stored_key;
  if (query.requester) names.requester = [&](std::string_view kind, std::int64_t id) { return query.requester(db, kind, id); };
  base::json::Array rows;
  if (query.by_line) {
    // Every matching row up to the total's bound, grouped into lines; the page is of lines.
    auto all = matching_rows(db, query, *r, static_cast<std::uint32_t>(kAuditTotalMax) + 1, 0);
    if (!all) return std::unexpected(all.error());
    const bool capped = std::ssize(*all) > kAuditTotalMax;
    if (capped) all->resize(static_cast<std::size_t>(kAuditTotalMax));
    const auto lines = lines_of(*all, query);
    for (std::size_t l = offset; l < lines.size() && l < static_cast<std::size_t>(offset) + limit; ++l)
      for (std::size_t i : lines[l]) {
        auto done = made_the_restored_backup(db, (*all)[i], query);
        if (!done) return std::unexpected(done.error());
        base::json::Value row = row_json((*all)[i], query, names, *done);
        row.members.emplace_back("line", static_cast<long long>(l));
        rows.push_back(std::move(row));
      }
    return answer(std::move(rows), std::ssize(lines), capped);
  }
  auto page = matching_rows(db, query, *r, limit, offset);
  if (!page) return std::unexpected(page.error());
  for (const AuditRow& row : *page) {
    auto done = made_the_restored_backup(db, row, query);
    if (!done) return std::unexpected(done.error());
    rows.push_back(row_json(row, query, names, *done));
  }
  const auto listed = static_cast<std::uint32_t>(page->size());
  // A page that is not full ends the result, so it tells the total without counting.
  std::int64_t total = static_cast<std::int64_t>(offset) + listed;
  if (listed == limit || (listed == 0 && offset > 0)) {
    auto counted = count_matches(db, query, r->search, r->from_index, r->mark);
    if (!counted) return std::unexpected(counted.error());
    total = *counted;
  }
  total = std::min(total, kAuditTotalMax);
  return answer(std::move(rows), total, total >= kAuditTotalMax);
}

}  // namespace people
