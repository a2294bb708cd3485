#include "attendance/day/evaluation_cache.h"

#include <atomic>
#include <chrono>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "db/file_identity.h"

namespace attendance {

struct KeptDaysFile {
  struct Entry {
    std::shared_ptr<const DayOutcome> outcome;
    std::int64_t since = 0;              // the clock the row was evaluated at
    std::optional<std::int64_t> until;  // the first minute it may no longer hold
    std::size_t bytes = 0;               // what the row holds, as kept_bytes counts it
  };
  std::string identity;
  std::int64_t seq = 0;
  std::int64_t punch_top = 0;  // the highest punch row number the kept rows have seen
  // By position and day number (kept_key): one flat map, as a map per person would cost more than
  // the one row most people have in it.
  std::unordered_map<std::uint64_t, Entry> entries;
  std::size_t bytes = 0;
  struct Counts {
    std::shared_ptr<const KeptDayCounts> counts;
    KeptWindow window;
  };
  // By day number and listing; let go whenever a row may have changed.
  std::map<std::pair<std::int64_t, bool>, Counts> counts;
};

namespace {

constexpr std::string_view kWatchSql = "SELECT seq,all_seq,token FROM attendance_eval_watch WHERE id=1";
constexpr std::string_view kChangedSql = "SELECT user_no FROM attendance_eval_changes WHERE seq>?1";
// New punches take row numbers above every row there is; removing the top row counts as a change
// for everybody (its trigger), so a number given again is never taken for an old one.
constexpr std::string_view kPunchTopSql = "SELECT COALESCE(MAX(rowid),0) FROM punches";
constexpr std::string_view kNewPunchesSql = "SELECT DISTINCT user_no FROM punches WHERE rowid>?1";
// Enough for the whole staff of the largest site over a few dates; past it the other dates' rows
// are let go (see make_room).
constexpr std::size_t kMaxEntries = 400000;
// A row's size varies with its punches and shifts, so what is kept is bounded by size as well:
// today's and another date's rows of the largest staff (about a kilobyte each) with room to spare.
constexpr std::size_t kMaxBytes = std::size_t{192} << 20;
constexpr std::size_t kMaxFiles = 4;
constexpr std::size_t kMaxKeptCounts = 64;

std::mutex g_mutex;
std::vector<std::shared_ptr<KeptDaysFile>> g_files;  // most recently opened last
std::atomic<bool> g_enabled{true};
std::atomic<std::size_t> g_max_bytes{kMaxBytes};

std::int64_t day_number(base::Date d) { return std::chrono::sys_days{d}.time_since_epoch().count(); }

// Day numbers of the calendar's years fit in 32 bits.
std::uint64_t kept_key(std::uint32_t user_no, std::int64_t day) {
  return std::uint64_t{user_no} << 32 | static_cast<std::uint32_t>(day);
}
std::uint32_t key_user(std::uint64_t key) { return static_cast<std::uint32_t>(key >> 32); }
std::int64_t key_day(std::uint64_t key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key)); }

// What a kept row holds on the heap beside its own record, roughly: every block its strings and
// lists own, each with the allocator's few bytes of bookkeeping.
constexpr std::size_t kBlockOverhead = 16;
std::size_t heap_bytes(const std::string& s);
std::size_t heap_bytes(const Span&) { return 0; }
std::size_t heap_bytes(std::int64_t) { return 0; }
std::size_t heap_bytes(const Shift& s);
std::size_t heap_bytes(const DayRecordPunch& p);
std::size_t heap_bytes(const DayRecordPair& p);
std::size_t heap_bytes(const DayRecordShift& s);
std::size_t heap_bytes(const RosterPunch& p);
template <class T>
std::size_t heap_bytes(const std::vector<T>& v);
template <class T>
std::size_t heap_bytes(const std::optional<T>& v) {
  return v ? heap_bytes(*v) : 0;
}
template <class T>
std::size_t heap_bytes(const std::vector<T>& v) {
  std::size_t n = v.capacity() ? v.capacity() * sizeof(T) + kBlockOverhead : 0;
  for (const T& e : v) n += heap_bytes(e);
  return n;
}
std::size_t heap_bytes(const std::string& s) {
  // Short texts live inside the string itself.
  return s.capacity() >= sizeof(std::string) ? s.capacity() + 1 + kBlockOverhead : 0;
}
std::size_t heap_bytes(const Shift& s) {
  return heap_bytes(s.name) + heap_bytes(s.segments) + heap_bytes(s.breaks) + heap_bytes(s.devices) +
         heap_bytes(s.color);
}
std::size_t heap_bytes(const DayRecordPunch& p) {
  return heap_bytes(p.key) + heap_bytes(p.date) + heap_bytes(p.time) + heap_bytes(p.source) +
         heap_bytes(p.direction) + heap_bytes(p.device) + heap_bytes(p.exclusion);
}
std::size_t heap_bytes(const DayRecordPair& p) {
  return heap_bytes(p.shift_name) + heap_bytes(p.in_key) + heap_bytes(p.out_key) + heap_bytes(p.status);
}
std::size_t heap_bytes(const DayRecordShift& s) {
  return heap_bytes(s.name) + heap_bytes(s.start) + heap_bytes(s.end) + heap_bytes(s.segments) +
         heap_bytes(s.rules);
}
std::size_t heap_bytes(const RosterPunch& p) {
  return heap_bytes(p.date) + heap_bytes(p.time) + heap_bytes(p.source) + heap_bytes(p.direction);
}
// The shift is the day's one object of that shift, shared by its rows.
std::size_t heap_bytes(const RosterDayRecord& r) {
  return heap_bytes(r.date) + heap_bytes(r.name) + heap_bytes(r.day_type) + heap_bytes(r.day_kind) +
         heap_bytes(r.source) + heap_bytes(r.schedule_warnings) + heap_bytes(r.first) + heap_bytes(r.last) +
         heap_bytes(r.leave_label) + heap_bytes(r.punches);
}
std::size_t heap_bytes(const DayRecord& r) {
  return heap_bytes(r.engine) + heap_bytes(r.date) + heap_bytes(r.name) + heap_bytes(r.day_type) +
         heap_bytes(r.day_kind) + heap_bytes(r.source) + heap_bytes(r.arrangement.day_type) +
         heap_bytes(r.arrangement.shifts) + heap_bytes(r.arrangement.note) + heap_bytes(r.shift) +
         heap_bytes(r.status) + heap_bytes(r.flags) + heap_bytes(r.first) + heap_bytes(r.last) +
         heap_bytes(r.record_mode) + heap_bytes(r.punches) + heap_bytes(r.pairs) + heap_bytes(r.candidates) +
         heap_bytes(r.schedule_warnings) + heap_bytes(r.leave_label) + heap_bytes(r.exception_acked);
}

}  // namespace

RosterRowFigures roster_row_figures(const RosterDayRecord& r) {
  RosterRowFigures f;
  const std::string* texts[] = {&r.name, &r.day_type, &r.leave_label, &r.first, &r.last};
  std::size_t size = 0;
  for (const std::string* t : texts) size += t->size();
  f.texts.reserve(size);
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    f.texts += *texts[i];
    if (i < f.ends.size()) f.ends[i] = static_cast<std::uint32_t>(f.texts.size());
  }
  f.user_no = r.user_no;
  f.status = r.status;
  f.late_minutes = r.late_minutes;
  f.early_minutes = r.early_minutes;
  f.observed_minutes = r.observed_minutes;
  f.overtime_approved_minutes = r.overtime_approved_minutes;
  f.overtime_approved_observed_overlap_minutes = r.overtime_approved_observed_overlap_minutes;
  f.pending_corrections = r.pending_corrections;
  f.overtime_pending = r.overtime_pending;
  f.overtime_approved = r.overtime_approved;
  f.leave_pending = r.leave_pending;
  f.leave_approved_units = r.leave_approved_units;
  return f;
}

std::shared_ptr<const DayOutcome> figures_outcome(DayRowKind kind, RosterRowFigures figures) {
  struct Block {
    RosterRowFigures figures;
    DayOutcome outcome;  // destroyed first, and does not delete the figures beside it
  };
  auto block = std::make_shared<Block>(Block{std::move(figures), {}});
  block->outcome.kind = kind;
  block->outcome.figures =
      std::unique_ptr<const RosterRowFigures, FiguresRelease>(&block->figures, FiguresRelease(false));
  return std::shared_ptr<const DayOutcome>(block, &block->outcome);
}

std::string_view RosterRowFigures::text(Text which) const {
  const std::size_t i = which;
  const std::size_t from = i == 0 ? 0 : ends[i - 1], to = i < ends.size() ? ends[i] : texts.size();
  return std::string_view(texts).substr(from, to - from);
}

DayRowFigures roster_day_figures(const RosterRowFigures& f) {
  // As record_figures reads the whole record.
  DayRowFigures g;
  g.user_no = f.user_no;
  g.name = f.text(RosterRowFigures::name);
  g.status = f.status;
  g.day_type = f.text(RosterRowFigures::day_type);
  g.leave_label = f.text(RosterRowFigures::leave_label);
  g.first = f.text(RosterRowFigures::first);
  g.last = f.text(RosterRowFigures::last);
  g.late_minutes = f.late_minutes.value_or(0);
  g.early_minutes = f.early_minutes.value_or(0);
  g.overtime_approved_minutes = f.overtime_approved_minutes;
  g.observed_minutes = f.observed_minutes;
  g.pending = f.pending_corrections + f.overtime_pending + static_cast<std::int64_t>(f.leave_pending);
  g.overlap_minutes = f.overtime_approved_observed_overlap_minutes;
  g.leave_approved_units = leave_units_as_written(f.leave_approved_units);
  return g;
}

std::size_t kept_bytes(const DayOutcome& outcome) {
  // The outcome with its owner's count in one block, and the map's node (its link, key and entry)
  // with its bucket.
  std::size_t n = sizeof(DayOutcome) + 16 + kBlockOverhead + sizeof(void*) * 2 + sizeof(std::uint64_t) +
                  sizeof(KeptDaysFile::Entry) + kBlockOverhead;
  if (outcome.workbench) n += sizeof(DayRecord) + kBlockOverhead + heap_bytes(*outcome.workbench);
  if (outcome.roster)
    n += sizeof(RosterDayResult) + kBlockOverhead + heap_bytes(outcome.roster->row) +
         heap_bytes(outcome.roster->record);
  if (const RosterRowFigures* f = outcome.figures.get())
    n += sizeof(RosterRowFigures) + kBlockOverhead + heap_bytes(f->texts);
  return n;
}

namespace {

// Lets go of the kept rows of every position the statement lists (column 0), bound to from.
db::Status drop_listed_positions(db::Db& db, std::string_view sql, std::int64_t from, KeptDaysFile& file) {
  auto st = db.prepare_cached(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = (*st)->bind_all(from); !b) return std::unexpected(b.error());
  std::unordered_set<std::uint32_t> listed;
  for (;;) {
    auto next = (*st)->step();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    listed.insert(static_cast<std::uint32_t>((*st)->int64(0)));
  }
  if (listed.empty()) return {};
  for (auto it = file.entries.begin(); it != file.entries.end();) {
    if (!listed.contains(key_user(it->first))) {
      ++it;
      continue;
    }
    file.bytes -= it->second.bytes;
    it = file.entries.erase(it);
  }
  return {};
}

base::Outcome<std::optional<EvaluationWatch>> read_watch(db::Db& db) {
  if (!g_enabled.load()) return std::nullopt;
  if (db::holds_uncommitted_writes(db)) return std::nullopt;
  // A file put in place of another (a restore) is another file, even with the same token.
  const auto on_disk = db::main_file_identity(db);
  if (!on_disk) return std::nullopt;
  auto st = db.prepare_cached(kWatchSql);
  if (!st) return db::refused(st.error());
  auto row = (*st)->step();
  if (!row) return db::refused(row.error());
  if (!*row) return std::nullopt;
  EvaluationWatch w;
  w.seq = (*st)->int64(0);
  w.all_seq = (*st)->int64(1);
  w.file = fmt::format("{}:{}", (*st)->text(2), on_disk->text());
  (void)(*st)->reset();
  auto top = db.query_int_cached(kPunchTopSql);
  if (!top) return db::refused(top.error());
  w.punch_top = top->value_or(0);
  return w;
}

// Lets go of every row, with the map's own buckets.
void clear_rows(KeptDaysFile& file) {
  std::unordered_map<std::uint64_t, KeptDaysFile::Entry>().swap(file.entries);
  file.bytes = 0;
}

// Lets go of the rows of every date but `day`, which a board is filling, so that a board read
// over and over still finds its date whole; of everything when that date alone leaves no room for
// `more` bytes.
void make_room(KeptDaysFile& file, std::int64_t day, std::size_t more) {
  for (auto row = file.entries.begin(); row != file.entries.end();) {
    if (key_day(row->first) == day) {
      ++row;
      continue;
    }
    file.bytes -= row->second.bytes;
    row = file.entries.erase(row);
  }
  if (file.entries.size() >= kMaxEntries || file.bytes + more > g_max_bytes.load()) clear_rows(file);
}

}  // namespace

base::Outcome<std::optional<EvaluationWatch>> read_evaluation_watch(db::Db& db) { return read_watch(db); }

base::Outcome<KeptDays> open_kept_days(db::Db& db) {
  KeptDays none;
  auto watch = read_watch(db);
  if (!watch) return std::unexpected(std::move(watch.error()));
  if (!*watch) return none;
  const std::int64_t seq = (*watch)->seq, all_seq = (*watch)->all_seq;
  const std::string& identity = (*watch)->file;
  const std::int64_t punch_top = (*watch)->punch_top;

  std::lock_guard lock(g_mutex);
  std::shared_ptr<KeptDaysFile> file;
  for (auto it = g_files.begin(); it != g_files.end(); ++it)
    if ((*it)->identity == identity) {
      file = *it;
      g_files.erase(it);
      break;
    }
  if (!file) {
    file = std::make_shared<KeptDaysFile>();
    file->identity = identity;
    file->seq = seq;
    file->punch_top = punch_top;
    if (g_files.size() >= kMaxFiles) g_files.erase(g_files.begin());
  }
  g_files.push_back(file);
  // An older snapshot than what is kept.
  if (file->seq > seq || (file->seq == seq && file->punch_top > punch_top)) return none;
  bool cleared = false;
  // Any change the watch counts may change some row, and so the counts.
  if (file->seq < seq || file->punch_top < punch_top) file->counts.clear();
  if (file->seq < seq) {
    if (all_seq > file->seq) {
      // Everybody's rows are evaluated again, so the map keeps its buckets for them.
      file->entries.clear();
      file->bytes = 0;
      cleared = true;
    } else if (auto s = drop_listed_positions(db, kChangedSql, file->seq, *file); !s) {
      return db::refused(s.error());
    }
    file->seq = seq;
  }
  if (file->punch_top < punch_top) {
    if (!cleared && !file->entries.empty())
      if (auto s = drop_listed_positions(db, kNewPunchesSql, file->punch_top, *file); !s)
        return db::refused(s.error());
    file->punch_top = punch_top;
  }
  KeptDays kept;
  kept.file_ = std::move(file);
  kept.seq_ = seq;
  kept.punch_top_ = punch_top;
  kept.opened_empty_ = kept.file_->entries.empty();
  return kept;
}

void KeptWindow::narrow(const KeptWindow& other) {
  since = std::max(since, other.since);
  if (other.until) until = until ? std::min(*until, *other.until) : *other.until;
  keepable = keepable && other.keepable;
}

KeptWindow window_of(const ClockWatch& watch) {
  if (watch.mixed || !watch.now) return KeptWindow{0, std::nullopt, false};
  KeptWindow w{*watch.now, std::nullopt, true};
  if (watch.horizon) w.until = *watch.now + *watch.horizon;
  return w;
}

std::shared_ptr<const DayOutcome> KeptDays::find(std::uint32_t user_no, base::Date date, std::int64_t now,
                                                 KeptWindow* window) const {
  if (!file_) return nullptr;
  std::lock_guard lock(g_mutex);
  if (file_->seq != seq_ || file_->punch_top != punch_top_) return nullptr;
  const auto found = file_->entries.find(kept_key(user_no, day_number(date)));
  if (found == file_->entries.end()) return nullptr;
  const KeptDaysFile::Entry& e = found->second;
  // The clock set back: what the row compared with the time is not known for the minutes before.
  if (now < e.since || (e.until && now >= *e.until)) return nullptr;
  if (window) *window = KeptWindow{e.since, e.until, true};
  return e.outcome;
}

std::shared_ptr<const KeptDayCounts> KeptDays::find_counts(base::Date date, bool listing, std::int64_t now) const {
  if (!file_) return nullptr;
  std::lock_guard lock(g_mutex);
  if (file_->seq != seq_ || file_->punch_top != punch_top_) return nullptr;
  const auto found = file_->counts.find({day_number(date), listing});
  if (found == file_->counts.end()) return nullptr;
  const KeptWindow& w = found->second.window;
  if (now < w.since || (w.until && now >= *w.until)) return nullptr;
  return found->second.counts;
}

void KeptDays::keep_counts(base::Date date, bool listing, std::shared_ptr<const KeptDayCounts> counts,
                           const KeptWindow& window) const {
  if (!file_ || !window.keepable) return;
  std::lock_guard lock(g_mutex);
  if (file_->seq != seq_ || file_->punch_top != punch_top_) return;
  // A few dates at a time are asked for; past that the oldest ones are of no use.
  if (file_->counts.size() >= kMaxKeptCounts) file_->counts.clear();
  file_->counts.insert_or_assign({day_number(date), listing}, KeptDaysFile::Counts{std::move(counts), window});
}

void KeptDays::keep(std::uint32_t user_no, base::Date date, std::shared_ptr<const DayOutcome> outcome,
                    const ClockWatch& watch) const {
  if (!file_ || watch.mixed || !watch.now) return;
  const std::size_t bytes = kept_bytes(*outcome);
  if (bytes > g_max_bytes.load()) return;  // a row past the whole bound is not kept at all
  KeptDaysFile::Entry e{std::move(outcome), *watch.now, std::nullopt, bytes};
  if (watch.horizon) e.until = *watch.now + *watch.horizon;
  std::lock_guard lock(g_mutex);
  if (file_->seq != seq_ || file_->punch_top != punch_top_) return;
  if (file_->entries.size() >= kMaxEntries || file_->bytes + bytes > g_max_bytes.load())
    make_room(*file_, day_number(date), bytes);
  const auto [at, added] = file_->entries.try_emplace(kept_key(user_no, day_number(date)));
  if (!added) file_->bytes -= at->second.bytes;
  file_->bytes += bytes;
  at->second = std::move(e);
}

base::Outcome<KeptDaysSize> kept_days_size(db::Db& db) {
  auto watch = read_watch(db);
  if (!watch) return std::unexpected(std::move(watch.error()));
  if (!*watch) return KeptDaysSize{};
  std::lock_guard lock(g_mutex);
  for (const auto& file : g_files)
    if (file->identity == (*watch)->file) return KeptDaysSize{file->entries.size(), file->bytes};
  return KeptDaysSize{};
}

void set_kept_days_enabled_for_tests(bool enabled) { g_enabled.store(enabled); }

void set_kept_days_byte_bound_for_tests(std::optional<std::size_t> bytes) {
  g_max_bytes.store(bytes.value_or(kMaxBytes));
}

}  // namespace attendance
