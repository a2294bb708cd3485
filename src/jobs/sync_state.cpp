/*
 * Works out, per person and active card machine, whether the last upload attempt matches the
 * record as built now, and writes the result as JSON or as lists for other callers. Loaders build
 * a plan per person, pair each of its entries with the attempt for the same device key and get a
 * state; a plan that cannot be built becomes a refusal with no states. One group of functions
 * reads states afresh, the other serves the kept pass of everybody, and the waiting page uses
 * both: the pass for who waits, fresh reads for the page shown. The loaders join a transaction
 * that is already open, so a caller that opens one first gets all its reads from one snapshot.
 */
#include "jobs/sync_state.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "devices/device_records.h"
#include "jobs/attempt_indexes.h"
#include "jobs/sync_pass.h"

namespace jobs {
namespace {

// The first three words serve both a card machine and a person; "unset" is used for a person only,
// when the record was refused.
constexpr std::string_view kSyncedText = "synced";
constexpr std::string_view kPendingText = "pending";
constexpr std::string_view kFailedText = "failed";
constexpr std::string_view kUnsetText = "unset";
// Written as the employment status of a person missing from the map of known people.
constexpr std::string_view kActiveStatus = "active";

// The last attempt per card machine of a person's live identity: a former occupant of the
// position never counts.
constexpr std::string_view kPersonAttemptsSql =
    "SELECT p.user_no,a.device_key,a.state,a.fingerprint,MAX(a.id) FROM device_upload_attempts a "
    "JOIN person_identity p ON p.id=a.person_id AND p.retired_at IS NULL WHERE p.user_no=?1 GROUP BY a.device_key";

// The newest person item of each position and card machine, where it waits for a hand: the sync
// page says on the person why, and counts these as its problems, as the job rows do. Read from the
// problem items (their state's index) up, each checked against the newest of its pair.
constexpr std::string_view kOpenProblemsSql =
    "SELECT i.user_no,i.device_key,i.job_id,i.state,i.msg FROM apply_items i "
    "WHERE i.state IN ('failed','review','paused') AND i.kind='person' AND i.id=(SELECT MAX(j.id) FROM apply_items j "
    "WHERE j.device_key=i.device_key AND j.user_no=i.user_no AND j.kind='person')";

// Takes the columns in the order kPersonAttemptsSql selects them. The fifth, MAX(a.id), is not
// read here: in SQLite it makes the other columns come from the row with the highest id, which is
// what makes this the last attempt. A null fingerprint stays nullopt, distinct from an empty one.
// The strings are moved out, so the rows are spent afterwards.
void add_attempts(LastAttempts& last, std::vector<db::Row>& rows) {
  for (auto& r : rows) {
    UploadAttempt a{std::move(r[2].s), r[3].is_null() ? std::nullopt : std::optional<std::string>(std::move(r[3].s))};
    last.emplace(std::make_pair(static_cast<std::uint32_t>(r[0].i), std::move(r[1].s)), std::move(a));
  }
}

// The switch has no default, so a compiler can warn when a state is added; a value outside the
// three falls through to Pending and is never reported as synced.
people::DeviceSyncState people_state(SyncState s) {
  switch (s) {
    case SyncState::synced: return people::DeviceSyncState::Synced;
    case SyncState::pending: return people::DeviceSyncState::Pending;
    case SyncState::failed: return people::DeviceSyncState::Failed;
  }
  return people::DeviceSyncState::Pending;
}

// The worst state wins: a refusal first, then one failed card machine, then one that is not
// synced. Synced, pending, failed gives "failed"; synced, pending gives "pending". A person with
// no card machines and no refusal comes out as "synced".
std::string_view person_state_text(const PersonSyncState& p) {
  if (p.refusal) return kUnsetText;
  bool pending = false;
  for (const auto& d : p.devices) {
    if (d.state == SyncState::failed) return kFailedText;
    pending = pending || d.state != SyncState::synced;
  }
  return pending ? kPendingText : kSyncedText;
}

// The map is ordered by person, then key, and an empty key sorts before every other, so
// lower_bound lands on the person's first entry if there is one, else on a later person or the
// end.
bool has_attempts(const LastAttempts& last, std::uint32_t user_no) {
  const auto first = last.lower_bound({user_no, std::string()});
  return first != last.end() && first->first.first == user_no;
}

std::optional<UploadAttempt> find_attempt(const LastAttempts& last, std::uint32_t user_no, const std::string& key) {
  const auto it = last.find({user_no, key});
  return it == last.end() ? std::nullopt : std::optional<UploadAttempt>(it->second);
}

// The entries' states, the device key of entry i being key_of(i, entry).
template <class KeyOf>
std::vector<DeviceState> device_states(const LastAttempts& last, const people::DeviceUserPlan& plan, KeyOf key_of) {
  // One state per plan entry, in the plan's order. An entry without an attempt still gets a state,
  // as device_sync_state is handed nullopt for it.
  std::vector<DeviceState> out;
  out.reserve(plan.entries.size());
  // Most people have no attempt on most card machines: one probe spares a lookup per machine.
  const bool any = has_attempts(last, plan.user_no);
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    const people::DeviceUserEntry& entry = plan.entries[i];
    std::string key = key_of(i, entry);
    // Must come before the push_back below, which moves the key away.
    const std::optional<UploadAttempt> attempt = any ? find_attempt(last, plan.user_no, key) : std::nullopt;
    out.push_back({std::move(key), device_sync_state(attempt, plan, entry), entry.allowed});
  }
  return out;
}

// What the overview shows of a person besides the states.
struct Known {
  std::string status, name;
};

// Everybody in one query, for the overview of all; null columns become empty strings. known_of is
// the counterpart for a short list.
db::Result<std::unordered_map<std::uint32_t, Known>> known_people(db::Db& db) {
  auto rows = db.query_rows("SELECT user_no,employment_status,name FROM users");
  if (!rows) return std::unexpected(rows.error());
  std::unordered_map<std::uint32_t, Known> known;
  known.reserve(rows->size());
  for (auto& r : *rows)
    known[static_cast<std::uint32_t>(r[0].i)] = {r[1].is_null() ? std::string() : std::move(r[1].s),
                                                 r[2].is_null() ? std::string() : std::move(r[2].s)};
  return known;
}

// From this many people the states are read as the pass over everybody reads them: each table
// the records read once, and the attempts from the newest back.
constexpr std::size_t kReadEverybodyFrom = 512;

}  // namespace

std::string_view sync_state_text(SyncState state) {
  switch (state) {
    case SyncState::synced: return kSyncedText;
    case SyncState::pending: return kPendingText;
    case SyncState::failed: return kFailedText;
  }
  return kPendingText;
}

// With only a plan at hand the keys are formatted from each entry's address and node; they must
// equal the device_key text stored with the attempts, or the attempt is not found.
std::vector<DeviceState> person_device_states(const LastAttempts& last, const people::DeviceUserPlan& plan) {
  return device_states(last, plan, [](std::size_t, const people::DeviceUserEntry& entry) {
    return devices::format_device_key(entry.address, entry.node);
  });
}

// A failed query is returned as an error and not taken for "no attempts", which would give states
// that nothing in the database supports.
db::Result<std::vector<DeviceState>> person_device_states(db::Db& db, const people::DeviceUserPlan& plan) {
  auto rows = db.query_rows(kPersonAttemptsSql, plan.user_no);
  if (!rows) return std::unexpected(rows.error());
  LastAttempts last;
  add_attempts(last, *rows);
  return person_device_states(last, plan);
}

namespace {

// A long list: everybody's record rows and attempts read once, as the pass reads them.
db::Result<std::vector<PersonSyncState>> states_read_at_once(db::Db& db, const people::RecordBatch& batch,
                                                             const std::vector<std::uint32_t>& user_nos) {
  auto rows = people::read_record_rows(db, batch);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> keys;
  // Plan entries are matched to these keys by index alone, so entry i of each plan has to be the
  // card machine of batch.facts[i].
  for (const auto& f : batch.facts) keys.push_back(f.key);
  std::vector<std::uint32_t> each_once;
  std::unordered_map<std::uint32_t, std::size_t> place_of;
  // A number given twice is looked up once but answered twice. For 7, 9, 7 each_once is 7, 9 and
  // place_of gives 7 place 0 and 9 place 1.
  for (std::uint32_t u : user_nos)
    if (place_of.emplace(u, each_once.size()).second) each_once.push_back(u);
  auto attempts = read_last_attempts(db, each_once, keys);
  if (!attempts) return std::unexpected(attempts.error());
  std::vector<PersonSyncState> out;
  out.reserve(user_nos.size());
  for (std::uint32_t u : user_nos) {
    auto plan = people::build_device_user_record(**rows, batch, u, people::RecordFingerprint::left_empty);
    if (!plan) {
      // A record that cannot be built does not end the list: the person keeps a place in it with
      // the builder's text and no states. Database errors of the reads above end the whole call.
      out.push_back({u, {}, std::move(plan.error().text)});
      continue;
    }
    // The attempts lie in one flat array, keys.size() of them per person in each_once order. With
    // 3 card machines the person at place 1 has elements 3 to 5, in the order of the keys.
    const LastAttempt* last = attempts->data() + place_of.at(u) * keys.size();
    // Made once per person and shared by all the entries of the plan.
    PlanFingerprints fingerprints(*plan);
    std::vector<DeviceState> states;
    states.reserve(plan->entries.size());
    for (std::size_t i = 0; i < plan->entries.size(); ++i)
      states.push_back({keys[i], entry_state(last[i], plan->entries[i], keys[i], fingerprints), plan->entries[i].allowed});
    out.push_back({u, std::move(states), std::nullopt});
  }
  return out;
}

}  // namespace

db::Result<std::vector<PersonSyncState>> load_person_device_states(db::Db& db,
                                                                   const std::vector<std::uint32_t>& user_nos) {
  std::vector<PersonSyncState> out;
  // Returns before a transaction is opened or a table read.
  if (user_nos.empty()) return out;
  // One snapshot for every read; the people lists call this inside their own.
  std::optional<db::Tx> snapshot;
  // SQLite does not nest BEGIN, so a transaction the caller holds is used as it is. One begun here
  // is kept in `snapshot` until the function returns, on the error paths too.
  if (!db.in_transaction()) {
    auto tx = db::Tx::deferred(db);
    if (!tx) return std::unexpected(tx.error());
    snapshot.emplace(std::move(*tx));
  }
  auto active = devices::list_active_devices(db);
  if (!active) return std::unexpected(active.error());
  out.reserve(user_nos.size());
  // Without active card machines no record is built, so nobody gets a refusal here; the empty
  // lists read as "synced" in person_state_text.
  if (active->empty()) {
    for (std::uint32_t u : user_nos) out.push_back({u, {}, std::nullopt});
    return out;
  }
  auto batch = people::prepare_record_batch(db, *active);
  if (!batch) return std::unexpected(batch.error());
  // The length given decides, repeated numbers included: 511 numbers go on below, 512 take the
  // path that reads the tables once. Both return the same form, in the order given.
  if (user_nos.size() >= kReadEverybodyFrom) return states_read_at_once(db, *batch, user_nos);
  // A few people: each one's own attempts by the identity index; until it is built, theirs read
  // from the newest attempt back in one pass.
  auto indexed = attempt_indexes_present(db);
  if (!indexed) return std::unexpected(indexed.error());
  std::vector<std::string> keys;
  // The batch's order of card machines, on which the indexing by i below relies.
  for (const auto& f : batch->facts) keys.push_back(f.key);
  std::optional<std::vector<LastAttempt>> scanned;
  std::unordered_map<std::uint32_t, std::size_t> place_of;
  // Scanning the attempts once per person would be slow without the index, so all are fetched
  // together here, each number once, and `place_of` remembers whose row is whose.
  if (!*indexed) {
    std::vector<std::uint32_t> each_once;
    for (std::uint32_t u : user_nos)
      if (place_of.emplace(u, each_once.size()).second) each_once.push_back(u);
    auto last = read_last_attempts(db, each_once, keys);
    if (!last) return std::unexpected(last.error());
    scanned = std::move(*last);
  }
  for (std::uint32_t u : user_nos) {
    // Unlike the long-list path, this reads the person's record rows from the database in each
    // round, which pays only while the list is short.
    auto plan = people::build_device_user_record(db, *batch, u);
    if (!plan) {
      out.push_back({u, {}, std::move(plan.error().text)});
      continue;
    }
    if (scanned) {
      // Same layout as in states_read_at_once: the person's place times the number of card
      // machines is the first of their attempts.
      const LastAttempt* last = scanned->data() + place_of.at(u) * keys.size();
      PlanFingerprints fingerprints(*plan);
      std::vector<DeviceState> states;
      for (std::size_t i = 0; i < plan->entries.size(); ++i)
        states.push_back({keys[i], entry_state(last[i], plan->entries[i], keys[i], fingerprints), plan->entries[i].allowed});
      out.push_back({u, std::move(states), std::nullopt});
      continue;
    }
    // The same statement text runs for each person, hence the cached form.
    auto rows = db.query_rows_cached(kPersonAttemptsSql, u);
    if (!rows) return std::unexpected(rows.error());
    LastAttempts own;
    add_attempts(own, *rows);
    // The plan's entries follow the batch's card machines, whose keys are formatted already.
    out.push_back({u, device_states(own, *plan, [&](std::size_t i, const people::DeviceUserEntry&) { return keys[i]; }),
                   std::nullopt});
  }
  return out;
}

// The transaction is opened before the user numbers are read, so the list of people and their
// states belong to one snapshot; load_person_device_states finds it open and joins it.
db::Result<std::vector<PersonSyncState>> load_sync_states(db::Db& db) {
  std::optional<db::Tx> snapshot;
  if (!db.in_transaction()) {
    auto tx = db::Tx::deferred(db);
    if (!tx) return std::unexpected(tx.error());
    snapshot.emplace(std::move(*tx));
  }
  auto rows = db.query_rows("SELECT user_no FROM users ORDER BY user_no");
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::uint32_t> everybody;
  everybody.reserve(rows->size());
  for (const auto& r : *rows) everybody.push_back(static_cast<std::uint32_t>(r[0].i));
  return load_person_device_states(db, everybody);
}

// The given people among those in `users`, in the order given, each once.
db::Result<std::unordered_map<std::uint32_t, Known>> known_of(db::Db& db, std::vector<std::uint32_t>& user_nos) {
  // Also rewrites `user_nos`: given 9, 4, 9, 77 with 77 not in `users`, it leaves 9, 4. The list
  // is replaced only at the end, so a failed read leaves it as it was.
  auto st = db.prepare("SELECT employment_status,name FROM users WHERE user_no=?1");
  if (!st) return std::unexpected(st.error());
  std::unordered_map<std::uint32_t, Known> known;
  std::vector<std::uint32_t> kept;
  for (std::uint32_t u : user_nos) {
    // Compares with the people found so far, which drops repeats while keeping the first one's
    // place in the order.
    if (known.contains(u)) continue;
    (void)st->reset();
    // SQLite refuses to bind to a statement that has been stepped and not reset, hence the reset
    // before it in each round.
    if (auto b = st->bind(1, db::Value(u)); !b) return std::unexpected(b.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // No row means the number is not in `users`; it is left out of both the map and the list.
    if (!*row) continue;
    known[u] = {st->text(0), st->text(1)};
    kept.push_back(u);
  }
  user_nos = std::move(kept);
  return known;
}

namespace {

// The item a person's card machine is stuck on, as write_people shows it beside the state.
struct OpenProblem {
  std::int64_t job = 0;
  std::string state, msg;
};
using OpenProblems = std::map<std::pair<std::uint32_t, std::string>, OpenProblem>;

// The query yields just the newest person item of a position and card machine, so pairs do not
// collide in the map. It does not look at which card machines are active.
db::Result<OpenProblems> open_problems(db::Db& db) {
  auto rows = db.query_rows(kOpenProblemsSql);
  if (!rows) return std::unexpected(rows.error());
  OpenProblems out;
  for (auto& r : *rows)
    out[{static_cast<std::uint32_t>(r[0].i), std::move(r[1].s)}] = {r[2].i, std::move(r[3].s), std::move(r[4].s)};
  return out;
}

// One card machine's tally over the people written, which also holds its key ready for output.
struct DeviceCount {
  std::string quoted;  // the device key as a JSON string, escaped once
  std::int64_t pending = 0, failed = 0;
};
using DeviceCounts = std::map<std::string, DeviceCount>;

// The person objects of the overview, written as elements of the array `w` has open; each card
// machine they list is counted in `counts`.
void write_people(const std::vector<PersonSyncState>& states, const std::unordered_map<std::uint32_t, Known>& known,
                  const OpenProblems& problems, base::json::Writer& w, DeviceCounts& counts) {
  // Written as text: over thousands of people a tree of values costs several times the reads.
  std::vector<const std::string*> device_texts;
  // device_texts points into `counts`. That holds because a std::map keeps its elements in place
  // while others are inserted; a container that moves them would leave the pointers dangling.
  for (const auto& p : states) {
    auto it = known.find(p.user_no);
    std::int64_t synced = 0;
    device_texts.clear();
    for (const auto& d : p.devices) {
      // The key is escaped only when the card machine is first met; later people reuse the text.
      auto [t, added] = counts.try_emplace(d.device_key);
      if (added) base::json::append_text(t->second.quoted, d.device_key);
      device_texts.push_back(&t->second.quoted);
      // For a person with synced, pending and failed this makes synced 1, and adds one to pending
      // of the second card machine and one to failed of the third. The object then says total 3,
      // with three "targets" and two "open".
      if (d.state == SyncState::synced) ++synced;
      else ++(d.state == SyncState::failed ? t->second.failed : t->second.pending);
    }
    w.open_object()
        .member("user_no", p.user_no)
        .member("name", it == known.end() ? std::string_view() : std::string_view(it->second.name))
        .member("state", person_state_text(p))
        .member("employment_status", it == known.end() ? kActiveStatus : std::string_view(it->second.status))
        .member("synced", synced)
        .member("total", p.devices.size())
        .open_array("targets");
    for (std::size_t i = 0; i < p.devices.size(); ++i)
      w.open_object()
          .member_json("device", *device_texts[i])
          .member("state", sync_state_text(p.devices[i].state))
          .member("allowed", p.devices[i].allowed)
          .close_object();
    w.close_array().open_array("open");
    for (std::size_t i = 0; i < p.devices.size(); ++i) {
      // "open" repeats only the card machines that are not synced. A problem item is looked up for
      // those alone, so one left over on a synced card machine is not shown.
      if (p.devices[i].state == SyncState::synced) continue;
      w.open_object().member_json("device", *device_texts[i]).member("state", sync_state_text(p.devices[i].state));
      // The item that stopped: its job (for a retry), its state and the worker's text.
      if (auto it = problems.find({p.user_no, p.devices[i].device_key}); it != problems.end())
        w.member("job", it->second.job).member("item_state", it->second.state).member("msg", it->second.msg);
      w.close_object();
    }
    w.close_array().member("reason", p.refusal.value_or(std::string())).close_object();
  }
}

// The people lists' states of everybody, kept per database file with the sync watch's stamp.
db::Result<std::shared_ptr<const std::vector<people::PersonSyncStates>>> kept_person_sync_states(db::Db& db);

}  // namespace

// Begins its transaction without asking whether one is open; the loaders called below then find it
// and read from the same snapshot.
db::Result<base::Document> people_sync_overview(db::Db& db, std::optional<std::vector<std::uint32_t>> user_nos) {
  auto tx = db::Tx::deferred(db);
  if (!tx) return std::unexpected(tx.error());
  // Must run before the states are loaded: known_of prunes the list, and without that, repeated
  // numbers and people not in `users` would be written too.
  auto known = user_nos ? known_of(db, *user_nos) : known_people(db);
  if (!known) return std::unexpected(known.error());
  auto states = user_nos ? load_person_device_states(db, *user_nos) : load_sync_states(db);
  if (!states) return std::unexpected(states.error());

  auto problems = open_problems(db);
  if (!problems) return std::unexpected(problems.error());

  DeviceCounts counts;
  std::string people;
  // A starting size to save regrowing the text over many people; longer output still fits, as the
  // string grows.
  people.reserve(states->size() * 256);
  base::json::Writer w(people);
  w.open_array();
  write_people(*states, *known, *problems, w, counts);
  w.close_array();
  base::json::Members members{{"people", base::json::written(std::move(people))}};
  // The card machines' counts are of everybody: a page of people does not ask for them.
  if (!user_nos) {
    // Taken from what write_people met, in key order. A card machine that stands in nobody's
    // states, for instance because all the people were refused, has no line here.
    base::json::Array devices;
    for (const auto& [key, t] : counts)
      devices.push_back(base::json::ordered(
          {{"device", base::json::written(t.quoted)}, {"pending", t.pending}, {"failed", t.failed}}));
    members.emplace_back("devices", std::move(devices));
  }
  return base::answer_with_ok(true, base::json::ordered(std::move(members)));
}

db::Result<base::Document> waiting_people_page(db::Db& db, std::uint64_t page) {
  // Who waits and what the page shows of them from one snapshot.
  auto tx = db::Tx::deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto everybody = kept_person_sync_states(db);
  if (!everybody) return std::unexpected(everybody.error());
  std::vector<std::uint32_t> waiting;
  // A person without states, whose record was refused, counts as waiting. One with an empty list
  // does not, since all_of is true of nothing.
  for (const auto& p : **everybody) {
    const bool synced = p.states && std::ranges::all_of(*p.states, [](people::DeviceSyncState s) {
                          return s == people::DeviceSyncState::Synced;
                        });
    if (!synced) waiting.push_back(p.user_no);
  }
  // Rounded up, and at least 1 so that the clamp below has a valid range. With 250 waiting, (250 +
  // 99) / 100 is 3 pages; page 0 shows 1 and page 9 shows 3.
  const std::uint64_t pages = std::max<std::uint64_t>(1, (waiting.size() + kWaitingPageSize - 1) / kWaitingPageSize);
  const std::uint64_t shown = std::clamp<std::uint64_t>(page, 1, pages);
  // Page 3 of 250 starts at 200, and the slice ends at min(250, 300) = 250. With nobody waiting
  // both ends are 0 and the slice is empty.
  const auto from = std::min(waiting.size(), static_cast<std::size_t>((shown - 1) * kWaitingPageSize));
  std::vector<std::uint32_t> slice(waiting.begin() + static_cast<std::ptrdiff_t>(from),
                                   waiting.begin() + static_cast<std::ptrdiff_t>(std::min(waiting.size(), from + kWaitingPageSize)));
  auto known = known_of(db, slice);
  if (!known) return std::unexpected(known.error());
  // States are read again for the slice, because the kept lists carry neither device keys nor
  // refusal texts.
  auto states = load_person_device_states(db, slice);
  if (!states) return std::unexpected(states.error());
  auto problems = open_problems(db);
  if (!problems) return std::unexpected(problems.error());
  // Needed by write_people for the escaped device keys; the answer carries no counts per card
  // machine.
  DeviceCounts counts;
  std::string people;
  base::json::Writer w(people);
  w.open_array();
  write_people(*states, *known, *problems, w, counts);
  w.close_array();
  return base::answer_with_ok(true, base::json::ordered({{"page", shown},
                                                         {"page_size", kWaitingPageSize},
                                                         {"people", base::json::written(std::move(people))},
                                                         {"total", waiting.size()}}));
}

// "waiting" adds the people with an open card machine and those whose record was refused: 3 and 2
// give 5. "problems" counts pairs of position and card machine, so one person can add several, and
// it is not limited to the card machines listed under "devices".
db::Result<base::Document> sync_tally_json(db::Db& db) {
  auto tally = tally_sync_states(db);
  if (!tally) return std::unexpected(tally.error());
  auto problems = open_problems(db);
  if (!problems) return std::unexpected(problems.error());
  base::json::Array devices;
  for (const auto& d : tally->devices)
    devices.push_back(base::json::Object{{"device", d.device_key}, {"pending", d.pending}, {"failed", d.failed}});
  return base::answer_with_ok(true, base::json::Object{{"devices", std::move(devices)},
                                                       {"problems", problems->size()},
                                                       {"waiting", tally->open_people + tally->unset_people}});
}

// The pass belongs to this call alone, so its tally can be moved out.
db::Result<SyncTally> count_sync_states(db::Db& db) {
  auto pass = read_sync_pass(db, nullptr);
  if (!pass) return std::unexpected(pass.error());
  return std::move(pass->tally);
}

// The kept pass is shared with other readers, so the tally is copied and the pass left untouched.
db::Result<SyncTally> tally_sync_states(db::Db& db) {
  auto pass = kept_sync_pass(db);
  if (!pass) return std::unexpected(pass.error());
  return (*pass)->tally;
}

namespace {

// Reduces the states to the people lists' form, dropping device keys. nullopt stands for a refusal
// and an empty list for no card machines; waiting_people_page depends on that difference.
db::Result<std::vector<people::PersonSyncStates>> person_sync_states(db::Db& db,
                                                                    const std::vector<std::uint32_t>& user_nos) {
  auto states = load_person_device_states(db, user_nos);
  if (!states) return std::unexpected(states.error());
  std::vector<people::PersonSyncStates> out;
  out.reserve(states->size());
  for (const auto& p : *states) {
    if (p.refusal) {
      out.push_back({p.user_no, std::nullopt});
      continue;
    }
    std::vector<people::DeviceSyncState> list;
    for (const auto& d : p.devices) list.push_back(people_state(d.state));
    out.push_back({p.user_no, std::move(list)});
  }
  return out;
}

// Everybody's states for the people lists and the sync page, from the kept pass.
db::Result<std::shared_ptr<const std::vector<people::PersonSyncStates>>> kept_person_sync_states(db::Db& db) {
  auto pass = kept_sync_pass(db);
  if (!pass) return std::unexpected(pass.error());
  // Points at the states inside the pass but shares ownership of the whole pass, so the list stays
  // valid for its holder even if a newer pass replaces the kept one. Nothing is copied.
  return std::shared_ptr<const std::vector<people::PersonSyncStates>>(*pass, &(*pass)->states);
}

}  // namespace

// A given list is read afresh, in its order and with its repeats; null takes everybody from the
// kept pass.
db::Result<std::vector<people::PersonSyncStates>> load_person_sync_states(db::Db& db,
                                                                         const std::vector<std::uint32_t>* user_nos) {
  if (user_nos) return person_sync_states(db, *user_nos);
  auto kept = kept_person_sync_states(db);
  if (!kept) return std::unexpected(kept.error());
  // Copies the shared list, since the caller gets one of its own.
  return **kept;
}

}  // namespace jobs
