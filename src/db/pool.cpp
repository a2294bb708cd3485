#include "db/pool.h"

#include <sqlite3.h>

#include <utility>

namespace db {
namespace {

// The pool's record of one of its connections, kept on the connection itself: SQLite frees it
// when the connection closes (as the data of a function no statement calls), and hands it back
// as the argument of the commit hook, which nothing else sets.
struct Mark {
  const Pool* owner = nullptr;
  PoolStamp stamp;
  std::string settings;  // as opened
};

constexpr const char* kMarkHolder = "orvi_pool_mark";

void no_call(sqlite3_context* c, int, sqlite3_value**) { sqlite3_result_null(c); }
void free_mark(void* p) { delete static_cast<Mark*>(p); }
int let_commit(void*) { return 0; }

Mark* mark_of(Db& db) {
  sqlite3* h = db.handle();
  if (!h) return nullptr;
  void* arg = sqlite3_commit_hook(h, let_commit, nullptr);
  sqlite3_commit_hook(h, arg ? let_commit : nullptr, arg);
  return static_cast<Mark*>(arg);
}

bool attach_mark(Db& db, Mark* mark) {
  sqlite3* h = db.handle();
  if (sqlite3_create_function_v2(h, kMarkHolder, 0, SQLITE_UTF8, mark, no_call, nullptr, nullptr, free_mark) !=
      SQLITE_OK)
    return false;  // SQLite has freed the mark
  sqlite3_commit_hook(h, let_commit, mark);
  return true;
}

constexpr const char* kDoubtHolder = "orvi_pool_doubt";

// A doubtful connection counts among the pool's open ones until SQLite frees this record, when
// the connection closes.
struct Doubt {
  std::shared_ptr<std::atomic<int>> count;
};
void free_doubt(void* p) {
  auto* d = static_cast<Doubt*>(p);
  d->count->fetch_sub(1);
  delete d;
}
void count_doubtful(Db& db, const std::shared_ptr<std::atomic<int>>& count) {
  count->fetch_add(1);
  // On failure SQLite frees the record at once, and the connection is not counted.
  (void)sqlite3_create_function_v2(db.handle(), kDoubtHolder, 0, SQLITE_UTF8, new Doubt{count}, no_call, nullptr,
                                   nullptr, free_doubt);
}

// Settings a unit of work may change on its connection; all of them are readable in one row.
constexpr std::string_view kSettingsQuery =
    "SELECT * FROM pragma_foreign_keys, pragma_synchronous, pragma_busy_timeout, pragma_query_only, "
    "pragma_recursive_triggers, pragma_cache_size, pragma_temp_store, pragma_trusted_schema, "
    "pragma_automatic_index, pragma_reverse_unordered_selects, pragma_ignore_check_constraints, "
    "pragma_secure_delete, pragma_defer_foreign_keys, pragma_journal_mode, pragma_cell_size_check, "
    "pragma_legacy_alter_table, pragma_read_uncommitted";

// Drops the last user's temporary objects; false when the connection cannot be made clean (a
// transaction left open is rolled back by closing the connection).
bool make_clean(Db& db) {
  if (db.in_transaction()) return false;
  auto temps = db.query_rows_cached("SELECT type,name FROM temp.sqlite_master WHERE type IN ('view','trigger','table') "
                             "ORDER BY CASE type WHEN 'table' THEN 1 ELSE 0 END");
  if (!temps) return false;
  for (const auto& row : *temps) {
    std::string name = row[1].s;
    std::string quoted;
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    const std::string kind = row[0].s == "view" ? "VIEW" : row[0].s == "trigger" ? "TRIGGER" : "TABLE";
    if (!db.exec("DROP " + kind + " IF EXISTS temp.\"" + quoted + "\"")) return false;
  }
  return !db.in_transaction();
}

}  // namespace

Result<std::string> connection_settings(Db& db) {
  auto st = db.prepare_cached(kSettingsQuery);
  if (!st) return std::unexpected(st.error());
  auto row = (*st)->step();
  if (!row) return std::unexpected(row.error());
  std::string text;
  if (*row)
    for (int c = 0; c < (*st)->column_count(); ++c) {
      text += (*st)->text(c);
      text += '\x1f';
    }
  return text;
}

Pool::Pool(PoolHooks hooks, std::size_t max_idle)
    : hooks_(std::move(hooks)),
      max_idle_(max_idle),
      turn_(std::make_shared<WriteTurn>()),
      doubtful_(std::make_shared<std::atomic<int>>(0)) {}

Pool::~Pool() { clear(); }

Result<Db> Pool::checkout() {
  for (;;) {
    Db db;
    {
      std::lock_guard lock(mu_);
      if (idle_.empty()) break;
      db = std::move(idle_.back());
      idle_.pop_back();
    }
    Mark* mark = mark_of(db);
    db.set_write_turn(turn_);
    auto reuse = hooks_.check(db, mark->stamp, false);
    if (reuse && *reuse == Reuse::ready) {
      db.set_home(weak_from_this());
      return db;
    }
    if (reuse && *reuse == Reuse::reopen_all) clear();
    // Any failure of the check closes this connection; a fresh open reports what is wrong.
  }
  auto mark = std::make_unique<Mark>();
  mark->owner = this;
  const bool doubt_before = doubtful_->load() > 0;
  auto db = hooks_.open(mark->stamp);
  if (!db) return db;
  db->set_write_turn(turn_);
  if (doubt_before || mark->stamp.opened_unwritable) {
    count_doubtful(*db, doubtful_);
    return db;  // served unpooled
  }
  auto settings = connection_settings(*db);
  if (!settings) return db;  // served unpooled
  mark->settings = std::move(*settings);
  auto reuse = hooks_.check(*db, mark->stamp, true);
  if (!reuse || *reuse != Reuse::ready) return db;
  if (attach_mark(*db, mark.release())) db->set_home(weak_from_this());
  return db;
}

void Pool::give_back(Db db) {
  db.set_home({});  // kept or closed here, never handed back again
  Mark* mark = mark_of(db);
  if (!mark || mark->owner != this) return;
  if (db.read_only()) return;  // a connection that cannot write is never kept
  if (!make_clean(db)) return;
  auto settings = connection_settings(db);
  if (!settings || *settings != mark->settings) return;
  std::lock_guard lock(mu_);
  if (idle_.size() < max_idle_) idle_.push_back(std::move(db));
}

void Pool::clear() {
  std::vector<Db> closing;
  {
    std::lock_guard lock(mu_);
    closing.swap(idle_);
  }
}

void Pool::release_memory() {
  std::lock_guard lock(mu_);
  for (Db& db : idle_) sqlite3_db_release_memory(db.handle());
}

std::size_t Pool::idle_count() {
  std::lock_guard lock(mu_);
  return idle_.size();
}

}  // namespace db
