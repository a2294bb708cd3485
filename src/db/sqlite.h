// The database wrapper: the only code that calls SQLite's C API.
// A `Db` is one connection owned by one unit of work; `Stmt` is a prepared statement on it;
// `Tx` is a transaction that rolls back unless committed. Every fallible call returns a value.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/refusal.h"
#include "db/write_turn.h"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

enum class ErrorKind {
  Sqlite,                // a statement failed: `code` is SQLite's extended result code
  NewerFile,             // the file was written by a newer version of the program: `message` says which
  NulInPath,             // a path or text with an embedded NUL
  InvalidColumnType,     // a column read as the wrong storage class
  NoRows,                // a single-row query found nothing
};

struct Error {
  ErrorKind kind = ErrorKind::Sqlite;
  int code = 0;
  std::string message;

  // The text callers print or store.
  std::string display() const;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// A database failure as the refusal an operation hands up: storage, with the text display() gives.
std::unexpected<base::Refusal> refused(const Error& e);

// A UNIQUE, PRIMARY KEY, CHECK or NOT NULL constraint refused the statement.
bool is_constraint_violation(const Error& e);

// A write failed while its journal was being written or flushed: the commit may already be on
// the disk, and a later open can find it committed.
bool commit_may_stand(const Error& e);

// One bound or read value; null is std::monostate-like absence.
struct Value {
  enum class Type { Null, Integer, Real, Text, Blob } type = Type::Null;
  std::int64_t i = 0;
  double r = 0;
  std::string s;  // text or blob bytes

  static Value null() { return {}; }
  Value() = default;
  Value(std::nullptr_t) {}
  Value(int v) : type(Type::Integer), i(v) {}
  Value(long v) : type(Type::Integer), i(v) {}
  Value(long long v) : type(Type::Integer), i(v) {}
  Value(unsigned v) : type(Type::Integer), i(v) {}
  Value(unsigned long v) : type(Type::Integer), i(static_cast<std::int64_t>(v)) {}
  Value(unsigned long long v) : type(Type::Integer), i(static_cast<std::int64_t>(v)) {}
  Value(bool v) : type(Type::Integer), i(v ? 1 : 0) {}
  Value(double v) : type(Type::Real), r(v) {}
  Value(const char* v) : type(Type::Text), s(v) {}
  Value(std::string v) : type(Type::Text), s(std::move(v)) {}
  Value(std::string_view v) : type(Type::Text), s(v) {}
  template <class T>
  Value(const std::optional<T>& v) : Value(v ? Value(*v) : Value()) {}
  static Value blob(std::string bytes) {
    Value v;
    v.type = Type::Blob;
    v.s = std::move(bytes);
    return v;
  }
  bool is_null() const { return type == Type::Null; }
};

class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&& o) noexcept
      : db_(std::exchange(o.db_, nullptr)), st_(std::exchange(o.st_, nullptr)), hold_(std::move(o.hold_)) {}
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Parameters are numbered from 1, as in "?1".
  Status bind(int index, const Value& v);
  template <class... A>
  Status bind_all(const A&... args) {
    int i = 0;
    Status st;
    ((st = st ? bind(++i, Value(args)) : st), ...);
    return st;
  }
  // Binds the text where it lies: through bind() it is copied into a Value and again by SQLite,
  // which for tens of megabytes is time under the write lock. The text must stay as it is until
  // the statement is reset or finalized.
  Status bind_text_in_place(int index, std::string_view text);
  // True when a row is available, false when done.
  Result<bool> step();
  Status reset();

  int column_count() const;
  std::string column_name(int col) const;
  bool is_null(int col) const;
  std::int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;  // null reads as empty
  // The text where SQLite holds it, valid until the next step, reset or read of the column in
  // another form: for reads that look at millions of rows and keep few.
  std::string_view text_view(int col) const;  // null reads as empty
  std::optional<std::string> opt_text(int col) const;
  std::optional<std::int64_t> opt_int64(int col) const;
  std::string blob(int col) const;
  Value value(int col) const;
  // Text read that refuses a non-text storage class (null stays none).
  Result<std::optional<std::string>> checked_text(int col) const;

 private:
  friend class Db;
  Stmt(sqlite3* db, sqlite3_stmt* st, std::shared_ptr<TurnHold> hold) : db_(db), st_(st), hold_(std::move(hold)) {}
  void finalize();
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  // The connection's place in its file's line of writers, if any; shared, as a statement may be
  // finalized after its connection closed.
  std::shared_ptr<TurnHold> hold_;
};

using Row = std::vector<Value>;

// Use of a statement from the connection's cache; resets it when dropped. When the cache is
// full the lease owns a statement of its own, finalized when dropped.
class CachedStmt {
 public:
  explicit CachedStmt(Stmt* st) : st_(st) {}
  explicit CachedStmt(Stmt owned) : owned_(std::make_unique<Stmt>(std::move(owned))), st_(owned_.get()) {}
  CachedStmt(CachedStmt&& o) noexcept : owned_(std::move(o.owned_)), st_(std::exchange(o.st_, nullptr)) {}
  CachedStmt& operator=(CachedStmt&&) = delete;
  CachedStmt(const CachedStmt&) = delete;
  ~CachedStmt() {
    if (st_ && !owned_) (void)st_->reset();
  }
  Stmt* operator->() const { return st_; }
  Stmt& operator*() const { return *st_; }

 private:
  std::unique_ptr<Stmt> owned_;
  Stmt* st_;
};

class Db;

// Where a connection goes when its user drops it (a pool); it decides whether to keep it.
class Home {
 public:
  virtual ~Home() = default;
  virtual void take_back(Db db) = 0;
};

class Db {
 public:
  friend class Tx;
  Db() = default;
  Db(Db&& o) noexcept
      : db_(std::exchange(o.db_, nullptr)),
        cache_(std::move(o.cache_)),
        home_(std::move(o.home_)),
        hold_(std::move(o.hold_)) {}
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  // Dropping or overwriting a connection that has a home hands it back there instead of closing it.
  ~Db();

  // The home this connection goes back to when dropped; none (an empty pointer) closes it then.
  void set_home(std::weak_ptr<Home> home) { home_ = std::move(home); }
  // The line of writers of this connection's file that its writes wait in (set before any
  // statement is prepared on it); none leaves them to SQLite's lock alone.
  void set_write_turn(std::shared_ptr<WriteTurn> turn);
  bool holds_write_turn() const { return hold_ && hold_->held; }

  // Opens with SQLite flags `flags` (see open_flags_* below); no schema work.
  static Result<Db> open_raw(const std::string& path, int flags, int busy_timeout_ms);

  Result<Stmt> prepare(std::string_view sql);
  // A statement kept prepared on this connection for its lifetime, for hot paths that run the
  // same SQL many times on one connection. The lease resets it (ending any read it holds) when
  // dropped; finish with it before asking for the same SQL again. At most kMaxCachedStatements
  // are kept (texts put together from filters have many forms); past them each lease prepares
  // its own.
  static constexpr std::size_t kMaxCachedStatements = 64;
  Result<CachedStmt> prepare_cached(std::string_view sql);
  std::size_t cached_statement_count() const { return cache_ ? cache_->size() : 0; }
  // Runs one or more statements without parameters.
  Status exec(std::string_view sql);
  // Runs one statement with parameters; returns the number of changed rows.
  template <class... A>
  Result<int> run(std::string_view sql, const A&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(args...); !b) return std::unexpected(b.error());
    if (auto s = st->step(); !s) return std::unexpected(s.error());
    return changes();
  }
  // First column of the first row, or none.
  template <class... A>
  Result<std::optional<std::int64_t>> query_int(std::string_view sql, const A&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(args...); !b) return std::unexpected(b.error());
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r || st->is_null(0)) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{st->int64(0)};
  }
  template <class... A>
  Result<std::optional<std::string>> query_text(std::string_view sql, const A&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(args...); !b) return std::unexpected(b.error());
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r || st->is_null(0)) return std::optional<std::string>{};
    return std::optional<std::string>{st->text(0)};
  }
  // As run() and query_int(), on a statement kept in the connection's cache.
  template <class... A>
  Result<int> run_cached(std::string_view sql, const A&... args) {
    auto st = prepare_cached(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = (*st)->bind_all(args...); !b) return std::unexpected(b.error());
    if (auto s = (*st)->step(); !s) return std::unexpected(s.error());
    return changes();
  }
  template <class... A>
  Result<std::optional<std::int64_t>> query_int_cached(std::string_view sql, const A&... args) {
    auto st = prepare_cached(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = (*st)->bind_all(args...); !b) return std::unexpected(b.error());
    auto r = (*st)->step();
    if (!r) return std::unexpected(r.error());
    if (!*r || (*st)->is_null(0)) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{(*st)->int64(0)};
  }
  // Every row of a query, each as a vector of values.
  template <class... A>
  Result<std::vector<Row>> query_rows(std::string_view sql, const A&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(args...); !b) return std::unexpected(b.error());
    return collect_rows(*st);
  }

  // As query_rows(), on a statement kept in the connection's cache.
  template <class... A>
  Result<std::vector<Row>> query_rows_cached(std::string_view sql, const A&... args) {
    auto st = prepare_cached(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = (*st)->bind_all(args...); !b) return std::unexpected(b.error());
    return collect_rows(**st);
  }

  // Registers a UTF-8 collation on this connection; `compare` returns <0, 0 or >0 and must be a
  // total order. Registering the same name again replaces it.
  using CollationFn = int (*)(std::string_view, std::string_view);
  Status create_collation(const char* name, CollationFn compare);

  int changes() const;
  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;
  // True when the main database was opened without write access (SQLite opens a file it cannot
  // write read-only, even when asked for read-write, and such a connection stays so), or when a
  // write of this connection was refused as read-only.
  bool read_only() const;
  sqlite3* handle() const { return db_; }

  Error last_error() const;

  // The file of the main database; empty for an in-memory or temporary one, none when the
  // connection reports nothing.
  std::optional<std::string> main_file_name() const;
  // Copies this connection's main database into `target`'s main database in one step, under one
  // read transaction of this connection (so writers elsewhere never restart it).
  Status copy_into(Db& target);
  // Replaces this connection's main database with the main database of the file at
  // `source_path`, in one whole-database step, after finalizing this connection's cached
  // statements. A busy database is retried every 100 ms until `busy_limit` has passed; a locked
  // one ends the copy. Other connections see the new content at their next transaction.
  Status replace_from_file(const std::string& source_path, std::chrono::milliseconds busy_limit);
  // As above, in steps under one write transaction that nobody else sees until it commits: once
  // all but the last step's pages are copied, `may_commit` decides; false rolls the copy back,
  // leaving the content as it was, and ends with SQLITE_ABORT.
  Status replace_from_file(const std::string& source_path, std::chrono::milliseconds busy_limit,
                           const std::function<bool()>& may_commit);

 private:
  explicit Db(sqlite3* db) : db_(db), hold_(std::make_shared<TurnHold>()) {}
  static Result<std::vector<Row>> collect_rows(Stmt& st);
  void close();
  // Hands the connection to its home if it has one, else closes it.
  void release();
  sqlite3* db_ = nullptr;
  std::unique_ptr<std::map<std::string, Stmt, std::less<>>> cache_;
  std::weak_ptr<Home> home_;
  std::shared_ptr<TurnHold> hold_;
};

// Transaction that rolls back when dropped uncommitted.
class Tx {
 public:
  static Result<Tx> deferred(Db& db);
  static Result<Tx> immediate(Db& db);
  Tx(Tx&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Tx& operator=(Tx&&) = delete;
  Tx(const Tx&) = delete;
  ~Tx();
  Status commit();

 private:
  explicit Tx(Db* db) : db_(db) {}
  Db* db_ = nullptr;
};

// Test seam: the pause between two tries of a copy into a busy database (replace_from_file), in
// place of the real sleep; empty for the real sleep again. A test's file layer that holds the lock
// for a number of tries, not for a time, passes over the wait.
void set_busy_retry_pause_for_tests(std::function<void(std::chrono::milliseconds)> pause);

// SQLite's READWRITE|CREATE|URI|NOMUTEX, and READONLY|URI|NOMUTEX.
int open_flags_read_write_create();
// Read-write on a file that must exist already.
int open_flags_read_write();
int open_flags_read_only();

}  // namespace db
