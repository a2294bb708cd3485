/*
 * Wraps SQLite's C interface in owning types whose calls return errors as values. A connection and
 * its statements share one TurnHold, which is told before a write step and again after steps,
 * resets and exec calls, so that the file's writers can take turns. Failures pass through
 * error_of, which copies SQLite's message and, for corruption and I/O errors, checks whether the
 * file is marked as damaged or moved. A dropped connection goes to its home if that still lives,
 * and is closed otherwise. Whole-database copies run on SQLite's backup interface.
 */
#include "db/sqlite.h"

#include <mutex>
#include <optional>
#include <thread>

#include <sqlite3.h>

#include "db/damaged_file.h"
#include "db/journal_batch.h"

namespace db {

std::string Error::display() const {
  switch (kind) {
    case ErrorKind::NulInPath: return "nul byte found in provided data: " + message;
    case ErrorKind::InvalidColumnType: return "Invalid column type: " + message;
    case ErrorKind::NoRows: return "Query returned no rows";
    case ErrorKind::NewerFile:
    case ErrorKind::Sqlite: break;
  }
  return message;
}

std::unexpected<base::Refusal> refused(const Error& e) {
  return std::unexpected(base::Refusal{base::RefusalKind::storage, e.display()});
}

// Leaves the refusal on the shared hold, where read_only() finds it later. The low byte of a
// result code is its primary code, so extended forms count too: 1032 is 4 * 256 + 8, and 8 is
// SQLITE_READONLY.
static void note_refused_write(TurnHold* hold, int rc) {
  if (hold && (rc & 0xFF) == SQLITE_READONLY) hold->write_refused = true;
}

// A page of the program's own database that does not read back as a page marks the file
// damaged; from then on every failure on it says so, the writes the file layer refuses included.
static Error with_damage(sqlite3* db, Error e) {
  const char* name = sqlite3_db_filename(db, "main");
  // An in-memory or temporary database has no file name, so there is nothing to mark and the error
  // passes unchanged.
  if (name == nullptr || *name == '\0') return e;
  const int primary = e.code & 0xFF;
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) note_damaged_file(name, e.message);
  // Asked after the marking above, so the failure that reveals the damage can already carry the
  // damage text.
  const auto stop = stop_of(name);
  if (!stop) return e;
  const bool moved = *stop == FileStop::moved;
  const std::string words(moved ? kMovedFileText : kDamagedFileText);
  // The code changes along with the text: on a file stopped for damage, an I/O error leaves here
  // as SQLITE_CORRUPT, and commit_may_stand() then answers false for it.
  return Error{ErrorKind::Sqlite, moved ? kMovedFileCode : SQLITE_CORRUPT,
               primary == SQLITE_IOERR ? words : words + "：" + e.message};
}

// Call it before anything else runs on the connection, since SQLite keeps only the latest error
// there. With a connection, its extended code takes the place of `rc`; without one, `rc` and its
// general text are all there is.
static Error error_of(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  Error e{ErrorKind::Sqlite, db ? sqlite3_extended_errcode(db) : rc, msg ? msg : sqlite3_errstr(rc)};
  const int primary = e.code & 0xFF;
  if (db && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_IOERR)) return with_damage(db, std::move(e));
  return e;
}

// NOMUTEX leaves out SQLite's own lock on the connection, so two threads must never use one
// connection at the same time.
int open_flags_read_write_create() {
  return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
}
int open_flags_read_write() { return SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX; }
int open_flags_read_only() { return SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX; }

// ---- Stmt ----

namespace {

// Transaction statements count as read-only to SQLite, but these two take the write lock.
bool asks_write_lock(sqlite3_stmt* st) {
  if (!sqlite3_stmt_readonly(st)) return true;
  // A busy statement has been stepped and is not finished, so another step does not start a
  // transaction.
  if (sqlite3_stmt_busy(st)) return false;
  const char* sql = sqlite3_sql(st);
  // The match ignores case but needs this spelling from the first character, with one space
  // between the words.
  return sql && (sqlite3_strnicmp(sql, "BEGIN IMMEDIATE", 15) == 0 || sqlite3_strnicmp(sql, "BEGIN EXCLUSIVE", 15) == 0);
}

}  // namespace

void Stmt::finalize() {
  if (!st_) return;
  sqlite3_finalize(std::exchange(st_, nullptr));
  if (hold_ && hold_->held) hold_->after(db_);  // finalizing a statement mid-write ends its transaction
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    // The old statement is finalized while `db_` and `hold_` are still its own, because finalize()
    // reports to that hold.
    finalize();
    db_ = std::exchange(o.db_, nullptr);
    st_ = std::exchange(o.st_, nullptr);
    hold_ = std::move(o.hold_);
  }
  return *this;
}

Stmt::~Stmt() { finalize(); }

Status Stmt::bind(int index, const Value& v) {
  int rc = SQLITE_OK;
  switch (v.type) {
    case Value::Type::Null: rc = sqlite3_bind_null(st_, index); break;
    case Value::Type::Integer: rc = sqlite3_bind_int64(st_, index, v.i); break;
    case Value::Type::Real: rc = sqlite3_bind_double(st_, index, v.r); break;
    case Value::Type::Text:
      // SQLITE_TRANSIENT has SQLite copy the bytes during the call. bind_all() passes temporary
      // Values that are gone right after it, so a mere reference would dangle.
      rc = sqlite3_bind_text64(st_, index, v.s.data(), v.s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    case Value::Type::Blob:
      rc = sqlite3_bind_blob64(st_, index, v.s.data(), v.s.size(), SQLITE_TRANSIENT);
      break;
  }
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

Status Stmt::bind_text_in_place(int index, std::string_view text) {
  // SQLITE_STATIC makes no copy. A view whose data pointer is null binds NULL, not an empty text.
  if (int rc = sqlite3_bind_text64(st_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8); rc != SQLITE_OK)
    return std::unexpected(error_of(db_, rc));
  return {};
}

Result<bool> Stmt::step() {
  // Only a connection that does not hold the turn asks for it, so later writes of the same
  // transaction do not queue behind their own connection.
  if (hold_ && !hold_->held && asks_write_lock(st_)) hold_->before_write(db_);
  int rc = sqlite3_step(st_);
  // Told whatever the result, since a failed step can end the transaction just as a finished one
  // can.
  if (hold_) hold_->after(db_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  note_refused_write(hold_.get(), rc);
  return std::unexpected(error_of(db_, rc));
}

Status Stmt::reset() {
  // The code returned here repeats the failure of the last step, which step() has already
  // reported.
  sqlite3_reset(st_);
  // A reset alone keeps the bindings. Clearing them lets go of text bound in place and keeps one
  // use's values out of the next use of a cached statement.
  sqlite3_clear_bindings(st_);
  if (hold_) hold_->after(db_);
  return {};
}

int Stmt::column_count() const { return sqlite3_column_count(st_); }
std::string Stmt::column_name(int col) const {
  const char* n = sqlite3_column_name(st_, col);
  return n ? n : "";
}
bool Stmt::is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
std::int64_t Stmt::int64(int col) const { return sqlite3_column_int64(st_, col); }
double Stmt::real(int col) const { return sqlite3_column_double(st_, col); }

std::string Stmt::text(int col) const {
  // The pointer is fetched before the byte count, because this call may convert the value to UTF-8
  // and the count must be that of the converted form. Using the count also keeps embedded NULs.
  const unsigned char* p = sqlite3_column_text(st_, col);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

std::string_view Stmt::text_view(int col) const {
  const unsigned char* p = sqlite3_column_text(st_, col);
  if (!p) return {};
  return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::optional<std::int64_t> Stmt::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

std::string Stmt::blob(int col) const {
  const void* p = sqlite3_column_blob(st_, col);
  // SQLite gives a null pointer for a zero-length blob as well, so NULL and an empty blob both
  // read as empty.
  if (!p) return {};
  return std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

Value Stmt::value(int col) const {
  switch (sqlite3_column_type(st_, col)) {
    case SQLITE_INTEGER: return Value(static_cast<long long>(int64(col)));
    case SQLITE_FLOAT: return Value(real(col));
    case SQLITE_TEXT: return Value(text(col));
    case SQLITE_BLOB: return Value::blob(blob(col));
    default: return Value();
  }
}

Result<std::optional<std::string>> Stmt::checked_text(int col) const {
  // The type is read before the text, since a conversion would leave it without meaning. An
  // integer 5 is refused here, where text() would return "5".
  int t = sqlite3_column_type(st_, col);
  if (t == SQLITE_NULL) return std::optional<std::string>{};
  if (t != SQLITE_TEXT)
    return std::unexpected(Error{ErrorKind::InvalidColumnType, 0, "column " + std::to_string(col) + " is not text"});
  return std::optional<std::string>{text(col)};
}

// ---- Db ----

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    // The connection being overwritten goes home or closes first, while its cache and hold are
    // still its own.
    release();
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
    home_ = std::move(o.home_);
    hold_ = std::move(o.hold_);
  }
  return *this;
}

Db::~Db() { release(); }

void Db::release() {
  // Locking the weak pointer keeps the home alive through the hand-over; a home already gone gives
  // null, and the connection is closed below.
  auto home = std::exchange(home_, {}).lock();
  if (db_ && home) {
    // `leaving` has no home set. If the home drops it, its destructor therefore closes it and does
    // not call take_back() again without end.
    Db leaving;
    leaving.db_ = std::exchange(db_, nullptr);
    leaving.cache_ = std::move(cache_);
    leaving.hold_ = std::move(hold_);
    home->take_back(std::move(leaving));  // the home keeps it or lets it close
    return;
  }
  close();
}

void Db::close() {
  cache_.reset();  // cached statements are finalized before the connection closes
  // close_v2 accepts statements that are still prepared: SQLite keeps the connection until the
  // last of them is finalized.
  if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
  if (hold_) hold_->drop();  // a transaction left open ended with the connection
  hold_.reset();
}

void Db::set_write_turn(std::shared_ptr<WriteTurn> turn) {
  if (!hold_) return;
  // A place in the old line is given up before the line is changed. The hold object itself stays,
  // as statements share it.
  hold_->drop();
  hold_->turn = std::move(turn);
}

Result<Db> Db::open_raw(const std::string& path, int flags, int busy_timeout_ms) {
  // SQLite reads the path as a C string and would stop at the NUL, opening a file with a shorter
  // name.
  if (path.find('\0') != std::string::npos)
    return std::unexpected(Error{ErrorKind::NulInPath, 0, "path"});
  // Every connection lives on one thread; SQLite's count of the memory in use would put one
  // process-wide mutex around every allocation of every request thread. It must be switched off
  // before SQLite initialises, so before the first connection.
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    install_journal_layer();
    return true;
  }();
  (void)configured;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a connection, which carries the message; it is read first
    // and the connection closed after.
    Error e = error_of(raw, rc);
    if (raw) sqlite3_close_v2(raw);
    return std::unexpected(e);
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, busy_timeout_ms);
  // Every unit of work opens and closes its own connection, so the last one to close would run
  // the checkpoint and take the file's exclusive lock while the next requests are opening; the
  // commits' automatic checkpoints keep the journal short instead.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  return Db(raw);
}

// Compiles only the first statement of `sql`, as the rest is not asked for; exec() is the one that
// runs several.
Result<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return Stmt(db_, st, hold_);
}

Result<CachedStmt> Db::prepare_cached(std::string_view sql) {
  if (!cache_) cache_ = std::make_unique<std::map<std::string, Stmt, std::less<>>>();
  if (auto it = cache_->find(sql); it != cache_->end()) return CachedStmt(&it->second);
  // Nothing is evicted when the cache is full, because a lease may still point at a cached
  // statement. With 64 texts kept, the 65th gets a statement owned by its lease.
  if (cache_->size() >= kMaxCachedStatements) {
    auto own = prepare(sql);
    if (!own) return std::unexpected(own.error());
    return CachedStmt(std::move(*own));
  }
  sqlite3_stmt* st = nullptr;
  // The persistent flag tells SQLite that the statement will live long, so it spares the small
  // fast memory meant for short-lived objects.
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  // Map nodes stay in place as others are added, so the address in a lease holds until the cache
  // is dropped.
  auto [it, added] = cache_->emplace(std::string(sql), Stmt(db_, st, hold_));
  return CachedStmt(&it->second);
}

Status Db::exec(std::string_view sql) {
  // The copy supplies the closing NUL that a view need not have. Execution stops at the first
  // failing statement, and the effects of those before it remain.
  std::string s(sql);
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, nullptr);
  if (hold_) hold_->after(db_);  // a COMMIT or ROLLBACK ends the turn
  if (rc != SQLITE_OK) {
    note_refused_write(hold_.get(), rc);
    return std::unexpected(error_of(db_, rc));
  }
  return {};
}

// SQLite passes lengths and no closing NUL, so the views are built from pointer and length. The
// comparison function itself travels as the user pointer, which leaves nothing to free.
static int collation_trampoline(void* fn, int la, const void* a, int lb, const void* b) {
  auto compare = reinterpret_cast<Db::CollationFn>(fn);
  return compare(std::string_view(static_cast<const char*>(a), static_cast<size_t>(la)),
                 std::string_view(static_cast<const char*>(b), static_cast<size_t>(lb)));
}

Status Db::create_collation(const char* name, CollationFn compare) {
  int rc = sqlite3_create_collation_v2(db_, name, SQLITE_UTF8, reinterpret_cast<void*>(compare), collation_trampoline,
                                       nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

int Db::changes() const { return sqlite3_changes(db_); }
std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
bool Db::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

bool Db::read_only() const {
  return db_ && (sqlite3_db_readonly(db_, "main") == 1 || (hold_ && hold_->write_refused));
}
Error Db::last_error() const { return error_of(db_, sqlite3_errcode(db_)); }

bool is_constraint_violation(const Error& e) {
  // A UNIQUE violation has code 2067, which is 8 * 256 + 19; the low byte, 19, is
  // SQLITE_CONSTRAINT.
  return e.kind == ErrorKind::Sqlite && (e.code & 0xFF) == SQLITE_CONSTRAINT;
}

bool commit_may_stand(const Error& e) {
  const int primary = e.code & 0xFF;
  return e.kind == ErrorKind::Sqlite && (primary == SQLITE_IOERR || primary == SQLITE_FULL);
}

std::optional<std::string> Db::main_file_name() const {
  const char* name = sqlite3_db_filename(db_, "main");
  if (name == nullptr) return std::nullopt;
  return std::string(name);
}

Status Db::copy_into(Db& target) {
  sqlite3_backup* b = sqlite3_backup_init(target.db_, "main", db_, "main");
  // SQLite records a backup's failures on the destination connection, so the errors here are read
  // from `target`.
  if (b == nullptr) return std::unexpected(error_of(target.db_, sqlite3_errcode(target.db_)));
  const int step = sqlite3_backup_step(b, -1);
  // Finishing frees the backup object, so it runs before the step's result is judged.
  const int finish = sqlite3_backup_finish(b);
  if (step != SQLITE_DONE) return std::unexpected(error_of(target.db_, step == SQLITE_OK ? finish : step));
  if (finish != SQLITE_OK) return std::unexpected(error_of(target.db_, finish));
  return {};
}

namespace {

std::mutex g_busy_pause_mutex;
std::function<void(std::chrono::milliseconds)> g_busy_pause;

void busy_retry_pause(std::chrono::milliseconds d) {
  // The function is copied under the lock and called outside it, so a long pause blocks nobody,
  // and one that sets a new pause does not deadlock.
  std::function<void(std::chrono::milliseconds)> pause;
  {
    std::lock_guard lock(g_busy_pause_mutex);
    pause = g_busy_pause;
  }
  if (pause) pause(d);
  else std::this_thread::sleep_for(d);
}

}  // namespace

void set_busy_retry_pause_for_tests(std::function<void(std::chrono::milliseconds)> pause) {
  std::lock_guard lock(g_busy_pause_mutex);
  g_busy_pause = std::move(pause);
}

Status Db::replace_from_file(const std::string& source_path, std::chrono::milliseconds busy_limit) {
  constexpr std::chrono::milliseconds kBusyRetry{100};
  // The source has no busy timeout, so a busy source comes back at once and the loop below does
  // the waiting. It must stay open until the backup is finished.
  auto source = open_raw(source_path, open_flags_read_only(), 0);
  if (!source) return std::unexpected(source.error());
  // A statement left prepared on this connection would keep reading the schema it was compiled for.
  cache_.reset();
  sqlite3_backup* b = sqlite3_backup_init(db_, "main", source->db_, "main");
  if (b == nullptr) return std::unexpected(error_of(db_, sqlite3_errcode(db_)));
  const auto give_up = std::chrono::steady_clock::now() + busy_limit;
  // The first try is made whatever the limit, and the deadline is checked before each pause, so
  // the last wait may pass it. With a limit of 250 ms and instant tries, they fall at 0, 100, 200
  // and 300 ms.
  int step = sqlite3_backup_step(b, -1);
  while (step == SQLITE_BUSY && std::chrono::steady_clock::now() < give_up) {
    busy_retry_pause(kBusyRetry);
    step = sqlite3_backup_step(b, -1);
  }
  const int finish = sqlite3_backup_finish(b);
  if (step != SQLITE_DONE) return std::unexpected(error_of(db_, step == SQLITE_OK ? finish : step));
  if (finish != SQLITE_OK) return std::unexpected(error_of(db_, finish));
  return {};
}

Status Db::replace_from_file(const std::string& source_path, std::chrono::milliseconds busy_limit,
                             const std::function<bool()>& may_commit) {
  constexpr std::chrono::milliseconds kBusyRetry{100};
  constexpr int kStepPages = 4096;
  auto source = open_raw(source_path, open_flags_read_only(), 0);
  if (!source) return std::unexpected(source.error());
  cache_.reset();
  sqlite3_backup* b = sqlite3_backup_init(db_, "main", source->db_, "main");
  if (b == nullptr) return std::unexpected(error_of(db_, sqlite3_errcode(db_)));
  const auto give_up = std::chrono::steady_clock::now() + busy_limit;
  // One deadline covers all steps together: time spent waiting in an early step is gone for the
  // later ones.
  const auto step = [&](int pages) {
    int rc = sqlite3_backup_step(b, pages);
    while (rc == SQLITE_BUSY && std::chrono::steady_clock::now() < give_up) {
      busy_retry_pause(kBusyRetry);
      rc = sqlite3_backup_step(b, pages);
    }
    return rc;
  };
  // A step of no pages takes the write transaction and counts the source's pages; the
  // transaction stays open across steps and commits only with the step that copies the last page.
  int rc = step(0);
  // The whole content goes into the journal as one commit: from the write lock on, its frames
  // are written in large pieces (a batch that cannot start leaves SQLite's own writes). It ends
  // once the copy has let go of the lock, committed or not.
  std::optional<JournalBatch> gathered;
  if (rc == SQLITE_OK) gathered.emplace(*this);
  while (rc == SQLITE_OK && sqlite3_backup_remaining(b) > kStepPages) rc = step(kStepPages);
  bool refused = false;
  // At most 4096 pages are left here. A source of 10000 pages goes down to 5904 and then 1808, and
  // the last step copies those. After an error `may_commit` is not asked.
  if (rc == SQLITE_OK) {
    if (may_commit())
      rc = step(-1);
    else
      refused = true;
  }
  // Finishing before the last page is copied rolls the write transaction back; this is how a
  // refusal leaves the old content in place.
  const int finish = sqlite3_backup_finish(b);
  gathered.reset();
  if (refused) return std::unexpected(Error{ErrorKind::Sqlite, SQLITE_ABORT, sqlite3_errstr(SQLITE_ABORT)});
  if (rc != SQLITE_DONE) return std::unexpected(error_of(db_, rc == SQLITE_OK ? finish : rc));
  if (finish != SQLITE_OK) return std::unexpected(error_of(db_, finish));
  return {};
}

Result<std::vector<Row>> Db::collect_rows(Stmt& st) {
  std::vector<Row> rows;
  for (;;) {
    auto r = st.step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    // Each value is copied out, because the next step invalidates what SQLite holds for this row.
    // An error midway discards the rows already read.
    Row row;
    int n = st.column_count();
    row.reserve(n);
    for (int c = 0; c < n; ++c) row.push_back(st.value(c));
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- Tx ----

Result<Tx> Tx::deferred(Db& db) {
  if (auto s = db.exec("BEGIN DEFERRED"); !s) return std::unexpected(s.error());
  // The transaction keeps the address of `db`, so the connection must neither move nor be
  // destroyed before it.
  return Tx(&db);
}

Result<Tx> Tx::immediate(Db& db) {
  // exec() never asks for the turn, it only reports afterwards, so the turn is asked for here,
  // ahead of the write lock.
  if (db.hold_ && db.db_) db.hold_->before_write(db.db_);
  if (auto s = db.exec("BEGIN IMMEDIATE"); !s) return std::unexpected(s.error());
  return Tx(&db);
}

Tx::~Tx() {
  // SQLite rolls back by itself after some errors, and a second ROLLBACK would then fail, so the
  // state is checked first.
  if (db_ && db_->in_transaction()) (void)db_->exec("ROLLBACK");
}

Status Tx::commit() {
  // With the pointer cleared, the destructor has nothing left to do, and a second commit() returns
  // success without touching the database.
  Db* db = std::exchange(db_, nullptr);
  if (!db) return {};
  auto s = db->exec("COMMIT");
  // A COMMIT refused as busy leaves the transaction open, and the destructor will no longer end
  // it. The caller still gets the error of the COMMIT, not that of the rollback.
  if (!s && db->in_transaction()) (void)db->exec("ROLLBACK");
  return s;
}

}  // namespace db
