#include "jobs/sync_pass.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "db/file_identity.h"
#include "devices/device_records.h"
#include "jobs/attempt_indexes.h"
#include "payroll/side_by_side.h"

namespace jobs {

// What a pass keeps for the next one: the inputs shared by every record as they were, and per
// person the digest of the person's own rows and the state on each card machine.
struct PassMemory {
  people::RecordBatch batch;
  people::RecordInputsDigest shared{};
  std::int64_t highest_attempt = 0;  // the highest attempt id in the pass's snapshot
  struct Person {
    std::uint32_t user_no = 0;
    people::RecordInputsDigest inputs{};
    std::uint32_t refusal = 0;  // 1 + its place in `refusals`; 0 when the record was built
  };
  std::vector<Person> people;         // the rows of `users` in ascending position
  std::vector<std::uint8_t> slots;    // people × card machines: the SyncState, kPendingSlot when pending
  std::vector<std::string> refusals;  // the distinct texts
};

namespace {

constexpr std::string_view kInactiveStatus = "inactive";
constexpr std::string_view kEverybodySql = "SELECT user_no,employment_status,name FROM users ORDER BY user_no";
// The highest attempt id ever given: the table's ids only grow (AUTOINCREMENT), also when an
// attempt still waiting is removed; a table without its sequence row tells its highest row.
constexpr std::string_view kHighestAttemptSql =
    "SELECT COALESCE((SELECT seq FROM sqlite_sequence WHERE name='device_upload_attempts'),"
    "(SELECT MAX(id) FROM device_upload_attempts),0)";
constexpr std::string_view kLiveIdentitiesSql = "SELECT id,user_no FROM person_identity WHERE retired_at IS NULL";
constexpr std::string_view kAttemptsNewestFirstSql =
    "SELECT person_id,device_key,state,fingerprint FROM device_upload_attempts WHERE id>?1 AND id<=?2 ORDER BY id DESC";
// The last attempt per card machine of one person's live identity (by the identity index).
constexpr std::string_view kPersonAttemptsSql =
    "SELECT a.device_key,a.state,a.fingerprint,MAX(a.id) FROM device_upload_attempts a "
    "JOIN person_identity p ON p.id=a.person_id AND p.retired_at IS NULL WHERE p.user_no=?1 GROUP BY a.device_key";
// Whose attempts may differ from a pass's: attempts made since, and attempts waiting for their
// verdict (which, and only which, may still change or go). Read from the few attempts out (CROSS
// JOIN keeps that order), never from every identity in.
constexpr std::string_view kPeopleWithNewAttemptsSql =
    "SELECT DISTINCT p.user_no FROM device_upload_attempts a CROSS JOIN person_identity p ON p.id=a.person_id "
    "AND p.retired_at IS NULL WHERE a.id>?1";
constexpr std::string_view kPeopleWithPendingAttemptsSql =
    "SELECT DISTINCT p.user_no FROM device_upload_attempts a CROSS JOIN person_identity p ON p.id=a.person_id "
    "AND p.retired_at IS NULL WHERE a.state='pending'";
constexpr std::string_view kSyncStampSql = "SELECT stamp FROM person_sync_watch WHERE id=1";

constexpr std::uint8_t kStateSlot = 0x03;
constexpr std::uint8_t kPendingSlot = 0x04;

// Over this share of everybody worked out one by one, reading everybody afresh is quicker.
constexpr std::size_t kRefreshShare = 8;

std::optional<db::Tx> read_snapshot(db::Db& db, db::Status& failed) {
  if (db.in_transaction()) return std::nullopt;
  auto tx = db::Tx::deferred(db);
  if (!tx) {
    failed = std::unexpected(tx.error());
    return std::nullopt;
  }
  return std::move(*tx);
}

// The value of each lowercase hexadecimal digit, 0xFF for any other byte (an upper-case digit
// never equals a fingerprint either): a million fingerprints are read in a pass.
constexpr std::array<std::uint8_t, 256> kHexValue = [] {
  std::array<std::uint8_t, 256> out{};
  out.fill(0xFF);
  for (int c = '0'; c <= '9'; ++c) out[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) out[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
  return out;
}();

people::DeviceSyncState people_state(SyncState s) {
  switch (s) {
    case SyncState::synced: return people::DeviceSyncState::Synced;
    case SyncState::pending: return people::DeviceSyncState::Pending;
    case SyncState::failed: return people::DeviceSyncState::Failed;
  }
  return people::DeviceSyncState::Pending;
}

std::uint8_t slot_of(const LastAttempt& last, const people::DeviceUserEntry& entry, std::string_view device_key,
                     PlanFingerprints& fingerprints) {
  const auto state = static_cast<std::uint8_t>(entry_state(last, entry, device_key, fingerprints));
  return last.kind == AttemptKind::pending ? static_cast<std::uint8_t>(state | kPendingSlot) : state;
}

// Person number → its first place in a list.
std::unordered_map<std::uint32_t, std::size_t> places_of(const std::vector<std::uint32_t>& people) {
  std::unordered_map<std::uint32_t, std::size_t> out;
  out.reserve(people.size());
  for (std::size_t i = 0; i < people.size(); ++i) out.emplace(people[i], i);
  return out;
}

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using KeyPlaces = std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>>;

KeyPlaces places_of(const std::vector<std::string>& keys) {
  KeyPlaces out;
  for (std::size_t i = 0; i < keys.size(); ++i) out.emplace(keys[i], i);
  return out;
}

std::vector<std::string> device_keys_of(const people::RecordBatch& batch) {
  std::vector<std::string> keys;
  keys.reserve(batch.facts.size());
  for (const auto& f : batch.facts) keys.push_back(f.key);
  return keys;
}

// Everybody's rows of a pass, and what each person's states are worked out from.
struct PassInputs {
  std::vector<db::Row> everybody;  // kEverybodySql
  std::vector<std::uint32_t> people;
  people::RecordBatch batch;
  std::shared_ptr<const people::RecordRows> rows;
  std::vector<std::string> keys;
  std::int64_t highest_attempt = 0;
};

// One person's slots and refusal, worked out from the person's own attempts.
struct PersonSlots {
  std::vector<std::uint8_t> slots;
  std::optional<std::string> refusal;
};

db::Result<PersonSlots> person_slots(db::Db& db, const PassInputs& in, std::uint32_t user_no) {
  PersonSlots out;
  auto plan = people::build_device_user_record(*in.rows, in.batch, user_no, people::RecordFingerprint::left_empty);
  if (!plan) {
    out.refusal = std::move(plan.error().text);
    return out;
  }
  auto st = db.prepare_cached(kPersonAttemptsSql);
  if (!st) return std::unexpected(st.error());
  if (auto b = (*st)->bind(1, db::Value(user_no)); !b) return std::unexpected(b.error());
  std::vector<LastAttempt> last(in.keys.size());
  const KeyPlaces device_of = places_of(in.keys);
  for (;;) {
    auto r = (*st)->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    const auto d = device_of.find((*st)->text_view(0));
    if (d == device_of.end()) continue;
    last[d->second] = last_attempt_of((*st)->text_view(1), (*st)->is_null(2)
                                                              ? std::nullopt
                                                              : std::optional<std::string_view>((*st)->text_view(2)));
  }
  PlanFingerprints fingerprints(*plan);
  out.slots.reserve(plan->entries.size());
  for (std::size_t i = 0; i < plan->entries.size(); ++i)
    out.slots.push_back(slot_of(last[i], plan->entries[i], in.keys[i], fingerprints));
  return out;
}

std::uint32_t refusal_place(PassMemory& memory, std::map<std::string, std::uint32_t, std::less<>>& places,
                            std::string text) {
  auto [it, added] = places.try_emplace(std::move(text), static_cast<std::uint32_t>(memory.refusals.size() + 1));
  if (added) memory.refusals.push_back(it->first);
  return it->second;
}

// Which slot each attempt fills, by identity and card machine: 1 + the person's first slot per
// live identity (a position with two live identities, never written by this program, counts its
// first), mostly dense ids in a table by id.
struct AttemptTargets {
  std::size_t devices = 0;
  std::size_t slots = 0;       // people × card machines
  std::size_t identities = 0;  // those with slots
  std::vector<std::string> keys;
  KeyPlaces device_of;
  bool dense = false;
  std::int64_t highest_identity = 0;
  std::vector<std::size_t> slot_by_id;
  std::unordered_map<std::int64_t, std::size_t> slot_of_identity;

  std::size_t slot_of(std::int64_t id) const {
    if (dense) return id >= 0 && id <= highest_identity ? slot_by_id[static_cast<std::size_t>(id)] : 0;
    const auto it = slot_of_identity.find(id);
    return it == slot_of_identity.end() ? 0 : it->second;
  }
  // Few card machines are looked up by comparing their keys, many through a table.
  std::size_t device_place(std::string_view key) const {
    if (devices <= 32) {
      for (std::size_t d = 0; d < devices; ++d)
        if (keys[d] == key) return d;
      return devices;
    }
    const auto it = device_of.find(key);
    return it == device_of.end() ? devices : it->second;
  }
};

db::Result<AttemptTargets> attempt_targets(db::Db& db, const std::vector<std::uint32_t>& people,
                                           const std::vector<std::string>& device_keys) {
  AttemptTargets t;
  t.devices = device_keys.size();
  t.slots = people.size() * t.devices;
  t.keys = device_keys;
  t.device_of = places_of(device_keys);
  std::vector<std::pair<std::int64_t, std::size_t>> identities;
  const auto place_of = places_of(people);
  std::vector<bool> placed(people.size(), false);
  auto st = db.prepare(kLiveIdentitiesSql);
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    const std::int64_t id = st->int64(0), user_no = st->int64(1);
    if (id <= 0 || user_no < 0 || user_no > UINT32_MAX) continue;  // never made, never asked for
    const auto it = place_of.find(static_cast<std::uint32_t>(user_no));
    if (it == place_of.end() || placed[it->second]) continue;
    placed[it->second] = true;
    identities.emplace_back(id, it->second * t.devices + 1);
    t.highest_identity = std::max(t.highest_identity, id);
  }
  t.identities = identities.size();
  t.dense = t.highest_identity <= static_cast<std::int64_t>(4 * identities.size() + 1024);
  if (t.dense) t.slot_by_id.assign(static_cast<std::size_t>(t.highest_identity) + 1, 0);
  for (const auto& [id, slot] : identities) {
    if (t.dense) t.slot_by_id[static_cast<std::size_t>(id)] = slot;
    else t.slot_of_identity.emplace(id, slot);
  }
  return t;
}

// The newest attempt of each slot among the ids in (after, upto], read from the newest back until
// every slot has one.
db::Status scan_attempts(db::Db& db, const AttemptTargets& t, std::int64_t after, std::int64_t upto,
                         std::vector<LastAttempt>& out) {
  std::size_t left = t.identities * t.devices;
  auto st = db.prepare(kAttemptsNewestFirstSql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(after, upto); !b) return b;
  while (left > 0) {
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    const std::size_t slot = t.slot_of(st->int64(0));  // a null identity reads as 0, which none has
    if (slot == 0) continue;
    const std::size_t device = t.device_place(st->text_view(1));
    if (device == t.devices) continue;
    LastAttempt& last = out[slot - 1 + device];
    if (last.kind != AttemptKind::none) continue;  // a newer one was met
    // A null fingerprint reads as empty, which no record gives either.
    last = last_attempt_of(st->text_view(2), st->text_view(3));
    --left;
  }
  return {};
}

// From this many attempts a pass afresh reads them on readers of its own beside the connection,
// one range of ids each, while the connection reads the records' rows: each reader checks first
// that its snapshot holds what the connection's does (the same sync stamp, which every change of
// what the pass reads moves), and a range whose reader cannot is read on the connection after.
constexpr std::int64_t kWideScanFrom = 200000;
constexpr std::size_t kScanReaders = 3;
constexpr int kReaderBusyMs = 10000;

struct WideScan {
  struct Part {
    std::int64_t after = 0, upto = 0;
    std::vector<LastAttempt> found;
    bool read = false;
  };
  std::vector<Part> parts;  // oldest range first
  std::vector<std::jthread> readers;
};

// How many readers a pass afresh over `highest` attempts reads them with.
std::size_t wide_scan_readers(std::int64_t highest) {
  const unsigned cores = std::thread::hardware_concurrency();
  if (highest < kWideScanFrom || cores < 2) return 0;
  return std::min<std::size_t>(kScanReaders, cores - 1);
}

void start_wide_scan(db::Db& db, const AttemptTargets& targets, std::int64_t highest, std::int64_t stamp,
                     std::size_t readers, WideScan& scan) {
  const auto file = db.main_file_name();
  if (!file || readers == 0 || highest <= 0) return;
  scan.parts.resize(readers);
  for (std::size_t i = 0; i < readers; ++i) {
    scan.parts[i].after = i == 0 ? 0 : highest / static_cast<std::int64_t>(readers) * static_cast<std::int64_t>(i);
    scan.parts[i].upto = i + 1 == readers ? INT64_MAX : highest / static_cast<std::int64_t>(readers) * static_cast<std::int64_t>(i + 1);
  }
  for (auto& part : scan.parts) {
    try {
      scan.readers.emplace_back([&targets, &part, path = *file, stamp] {
        auto reader = db::Db::open_raw(path, db::open_flags_read_only(), kReaderBusyMs);
        if (!reader) return;
        auto tx = db::Tx::deferred(*reader);
        if (!tx) return;
        auto seen = reader->query_int(kSyncStampSql);
        if (!seen || *seen != std::optional<std::int64_t>(stamp)) return;
        part.found.assign(targets.slots, LastAttempt{});
        part.read = static_cast<bool>(scan_attempts(*reader, targets, part.after, part.upto, part.found));
      });
    } catch (const std::system_error&) {
      break;  // the parts without a reader are read on the connection
    }
  }
}

// Each slot's newest attempt from the newest range that has one; ranges that were not read are
// read on the connection.
db::Result<std::vector<LastAttempt>> finish_wide_scan(db::Db& db, const AttemptTargets& targets, WideScan& scan) {
  for (auto& r : scan.readers) r.join();
  std::vector<LastAttempt> out(targets.slots);
  if (scan.parts.empty()) {
    if (auto s = scan_attempts(db, targets, 0, INT64_MAX, out); !s) return std::unexpected(s.error());
    return out;
  }
  for (auto part = scan.parts.rbegin(); part != scan.parts.rend(); ++part) {
    if (!part->read) {
      part->found.assign(targets.slots, LastAttempt{});
      if (auto s = scan_attempts(db, targets, part->after, part->upto, part->found); !s) return std::unexpected(s.error());
    }
    for (std::size_t i = 0; i < out.size(); ++i)
      if (out[i].kind == AttemptKind::none) out[i] = part->found[i];
    std::vector<LastAttempt>().swap(part->found);
  }
  return out;
}

// The records of people [from, to) against their last attempts: the slots, each person's digest
// and refusal. A fingerprint is worked out only where a verified attempt has one to compare.
struct RecordSide {
  std::vector<std::optional<std::string>> refusals;  // per person
  std::vector<people::RecordInputsDigest> inputs;   // per person
};

void work_out_records(const PassInputs& in, const std::vector<LastAttempt>& attempts, std::size_t from, std::size_t to,
                      PassMemory& memory, RecordSide& side) {
  const std::size_t devices = in.keys.size();
  for (std::size_t p = from; p < to; ++p) {
    side.inputs[p] = people::person_inputs_digest(*in.rows, in.people[p]);
    auto plan = people::build_device_user_record(*in.rows, in.batch, in.people[p], people::RecordFingerprint::left_empty);
    if (!plan) {
      side.refusals[p] = std::move(plan.error().text);
      continue;
    }
    PlanFingerprints fingerprints(*plan);
    for (std::size_t i = 0; i < plan->entries.size(); ++i)
      memory.slots[p * devices + i] = slot_of(attempts[p * devices + i], plan->entries[i], in.keys[i], fingerprints);
  }
}

// Up to this many threads share the records of a pass (a million fingerprints at 65,535 people
// on 16 card machines), a share of people at a time.
constexpr std::size_t kRecordThreads = 4;
constexpr std::size_t kPeopleAShare = 1024;

// work(from, to) for every share of people [0, people), side by side.
void by_shares(std::size_t people, const std::function<void(std::size_t, std::size_t)>& work) {
  const std::size_t shares = (people + kPeopleAShare - 1) / kPeopleAShare;
  payroll::side_by_side(shares, kRecordThreads, [&](std::size_t i) {
    work(i * kPeopleAShare, std::min(people, (i + 1) * kPeopleAShare));
  });
}

// Everybody worked out afresh: the attempts read newest first, then the records, shared among a
// few threads.
void fill_afresh(const PassInputs& in, const std::vector<LastAttempt>& attempts, PassMemory& memory) {
  const std::size_t people = in.people.size();
  memory.slots.assign(people * in.keys.size(), 0);
  RecordSide side;
  side.refusals.assign(people, std::nullopt);
  side.inputs.resize(people);
  by_shares(people, [&](std::size_t from, std::size_t to) { work_out_records(in, attempts, from, to, memory, side); });
  std::map<std::string, std::uint32_t, std::less<>> places;
  memory.people.resize(people);
  for (std::size_t p = 0; p < people; ++p) {
    memory.people[p].user_no = in.people[p];
    memory.people[p].inputs = side.inputs[p];
    if (side.refusals[p]) memory.people[p].refusal = refusal_place(memory, places, std::move(*side.refusals[p]));
  }
}

// The people whose attempts may differ from those `before` read: attempts made since, attempts
// still waiting for their verdict now, and those that waited then. Null when there are so many
// that reading everybody afresh is quicker.
db::Result<std::optional<std::vector<bool>>> people_with_other_attempts(db::Db& db, const PassInputs& in,
                                                                       const PassMemory& before,
                                                                       const std::unordered_map<std::uint32_t, std::size_t>& place_of,
                                                                       std::size_t limit) {
  std::vector<bool> touched(in.people.size(), false);
  std::size_t count = 0;
  const auto touch = [&](std::uint32_t user_no) {
    const auto it = place_of.find(user_no);
    if (it == place_of.end() || touched[it->second]) return;
    touched[it->second] = true;
    ++count;
  };
  const std::size_t devices = before.batch.facts.size();
  for (std::size_t p = 0; p < before.people.size(); ++p)
    for (std::size_t d = 0; d < devices; ++d)
      if (before.slots[p * devices + d] & kPendingSlot) touch(before.people[p].user_no);
  for (auto [sql, with_highest] : {std::pair{kPeopleWithNewAttemptsSql, true}, std::pair{kPeopleWithPendingAttemptsSql, false}}) {
    auto st = db.prepare_cached(sql);
    if (!st) return std::unexpected(st.error());
    if (with_highest)
      if (auto b = (*st)->bind(1, db::Value(before.highest_attempt)); !b) return std::unexpected(b.error());
    for (;;) {
      auto r = (*st)->step();
      if (!r) return std::unexpected(r.error());
      if (!*r) break;
      const std::int64_t user_no = (*st)->int64(0);
      if (user_no >= 0 && user_no <= UINT32_MAX) touch(static_cast<std::uint32_t>(user_no));
      if (count > limit) return std::optional<std::vector<bool>>();
    }
  }
  return std::optional<std::vector<bool>>(std::move(touched));
}

// Everybody from `before` but the people whose rows or attempts may differ, who are worked out
// again from their own: how many, or none when so many differ that everybody is read afresh.
db::Result<std::optional<std::size_t>> fill_from(db::Db& db, const PassInputs& in, const PassMemory& before,
                                                 PassMemory& memory) {
  std::unordered_map<std::uint32_t, std::size_t> before_place;
  before_place.reserve(before.people.size());
  for (std::size_t p = 0; p < before.people.size(); ++p) before_place.emplace(before.people[p].user_no, p);
  const auto place_of = places_of(in.people);
  const std::size_t limit = in.people.size() / kRefreshShare + 64;
  auto touched = people_with_other_attempts(db, in, before, place_of, limit);
  if (!touched) return std::unexpected(touched.error());
  if (!*touched) return std::optional<std::size_t>();
  std::vector<bool>& again = **touched;
  const std::size_t devices = in.keys.size();
  memory.people.resize(in.people.size());
  by_shares(in.people.size(), [&](std::size_t from, std::size_t to) {
    for (std::size_t p = from; p < to; ++p) {
      memory.people[p].user_no = in.people[p];
      memory.people[p].inputs = people::person_inputs_digest(*in.rows, in.people[p]);
    }
  });
  std::size_t count = 0;
  for (std::size_t p = 0; p < in.people.size(); ++p) {
    const auto was = before_place.find(in.people[p]);
    if (was == before_place.end() || before.people[was->second].inputs != memory.people[p].inputs) again[p] = true;
    if (again[p] && ++count > limit) return std::optional<std::size_t>();
  }
  memory.slots.resize(in.people.size() * devices);
  std::map<std::string, std::uint32_t, std::less<>> places;
  for (std::size_t p = 0; p < in.people.size(); ++p) {
    std::uint8_t* slots = memory.slots.data() + p * devices;
    if (!again[p]) {
      const std::size_t b = before_place.at(in.people[p]);
      std::copy_n(before.slots.data() + b * devices, devices, slots);
      if (const std::uint32_t r = before.people[b].refusal; r != 0)
        memory.people[p].refusal = refusal_place(memory, places, before.refusals[r - 1]);
      continue;
    }
    auto person = person_slots(db, in, in.people[p]);
    if (!person) return std::unexpected(person.error());
    if (person->refusal) {
      memory.people[p].refusal = refusal_place(memory, places, std::move(*person->refusal));
      continue;
    }
    std::copy_n(person->slots.data(), devices, slots);
  }
  return std::optional<std::size_t>(count);
}

// The tally and the lists, from the worked-out slots.
void count_pass(const PassInputs& in, const PassMemory& memory, SyncPass& pass) {
  SyncTally& tally = pass.tally;
  for (const auto& key : in.keys) tally.devices.push_back({key});
  const std::size_t devices = in.keys.size();
  pass.states.reserve(in.everybody.size());
  bool one_reason = true;
  for (std::size_t p = 0; p < in.everybody.size(); ++p) {
    const db::Row& r = in.everybody[p];
    const std::uint32_t u = in.people[p];
    const std::string_view status = r[1].is_null() ? std::string_view() : std::string_view(r[1].s);
    if (const std::uint32_t refusal = memory.people[p].refusal; refusal != 0) {
      const std::string& text = memory.refusals[refusal - 1];
      pass.states.push_back({u, std::nullopt});
      if (tally.unset_people == 0) tally.unset_reason = text;
      else if (one_reason && text != tally.unset_reason) one_reason = false;
      ++tally.unset_people;
      if (tally.unset.size() < kUnsetPeopleNamed)
        tally.unset.push_back({u, r[2].is_null() ? std::string() : r[2].s, std::string(status), text});
      continue;
    }
    const bool inactive = status == kInactiveStatus;
    bool open = false;
    std::vector<people::DeviceSyncState> listed;
    listed.reserve(devices);
    for (std::size_t i = 0; i < devices; ++i) {
      const auto state = static_cast<SyncState>(memory.slots[p * devices + i] & kStateSlot);
      listed.push_back(people_state(state));
      if (state == SyncState::synced) continue;
      open = true;
      DeviceTally& d = tally.devices[i];
      ++(state == SyncState::failed ? d.failed : d.pending);
      if (inactive) ++d.open_inactive;
    }
    pass.states.push_back({u, std::move(listed)});
    if (open) {
      ++tally.open_people;
      if (inactive) ++tally.open_departed;
    }
  }
  if (!one_reason) tally.unset_reason.clear();
}

}  // namespace

LastAttempt last_attempt_of(std::string_view state, std::optional<std::string_view> fingerprint) {
  if (state == "pending") return {AttemptKind::pending, {}};
  if (state != "verified") return {AttemptKind::failed, {}};
  LastAttempt out{AttemptKind::verified, {}};
  if (!fingerprint || fingerprint->size() != 2 * out.fingerprint.size()) return out;
  std::uint8_t invalid = 0;
  for (std::size_t i = 0; i < out.fingerprint.size(); ++i) {
    const std::uint8_t hi = kHexValue[static_cast<unsigned char>((*fingerprint)[2 * i])];
    const std::uint8_t lo = kHexValue[static_cast<unsigned char>((*fingerprint)[2 * i + 1])];
    invalid |= static_cast<std::uint8_t>(hi | lo);
    out.fingerprint[i] = static_cast<std::uint8_t>((hi << 4) | (lo & 0x0F));
  }
  if (invalid & 0xF0) return {AttemptKind::verified, {}};
  out.kind = AttemptKind::verified_fingerprint;
  return out;
}

SyncState state_from(const LastAttempt& last, bool due, const ShortDigest& today) {
  switch (last.kind) {
    case AttemptKind::none: return due ? SyncState::pending : SyncState::synced;
    case AttemptKind::failed:
    case AttemptKind::pending: return SyncState::failed;
    case AttemptKind::verified: return SyncState::pending;
    case AttemptKind::verified_fingerprint: return last.fingerprint == today ? SyncState::synced : SyncState::pending;
  }
  return SyncState::pending;
}

db::Result<std::vector<LastAttempt>> read_last_attempts_beside(db::Db& db, const std::vector<std::uint32_t>& people,
                                                               const std::vector<std::string>& device_keys,
                                                               std::size_t readers) {
  db::Status failed;
  auto snapshot = read_snapshot(db, failed);
  if (!failed) return std::unexpected(failed.error());
  auto targets = attempt_targets(db, people, device_keys);
  if (!targets) return std::unexpected(targets.error());
  auto highest = db.query_int(kHighestAttemptSql);
  if (!highest) return std::unexpected(highest.error());
  auto stamp = db.query_int(kSyncStampSql);
  if (!stamp) return std::unexpected(stamp.error());
  WideScan scan;
  if (stamp->has_value()) start_wide_scan(db, *targets, highest->value_or(0), **stamp, readers, scan);
  return finish_wide_scan(db, *targets, scan);
}

SyncState entry_state(const LastAttempt& last, const people::DeviceUserEntry& entry, std::string_view device_key,
                      PlanFingerprints& fingerprints) {
  const ShortDigest today =
      last.kind == AttemptKind::verified_fingerprint ? fingerprints.digest_of(entry, device_key) : ShortDigest{};
  return state_from(last, entry.record.access_mode != 0 || entry.allowed, today);
}

db::Result<std::vector<LastAttempt>> read_last_attempts(db::Db& db, const std::vector<std::uint32_t>& people,
                                                        const std::vector<std::string>& device_keys) {
  auto targets = attempt_targets(db, people, device_keys);
  if (!targets) return std::unexpected(targets.error());
  std::vector<LastAttempt> out(targets->slots);
  if (auto s = scan_attempts(db, *targets, 0, INT64_MAX, out); !s) return std::unexpected(s.error());
  return out;
}

db::Result<SyncPass> read_sync_pass(db::Db& db, const SyncPass* before) {
  db::Status failed;
  auto snapshot = read_snapshot(db, failed);
  if (!failed) return std::unexpected(failed.error());
  SyncPass pass;
  auto active = devices::list_active_devices(db);
  if (!active) return std::unexpected(active.error());
  if (active->empty()) {  // nothing to write anywhere: everybody is synced, and only positions are read
    auto everybody = db.prepare("SELECT user_no FROM users ORDER BY user_no");
    if (!everybody) return std::unexpected(everybody.error());
    for (;;) {
      auto row = everybody->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return pass;
      pass.states.push_back({static_cast<std::uint32_t>(everybody->int64(0)), std::vector<people::DeviceSyncState>{}});
    }
  }
  PassInputs in;
  auto rows = db.query_rows(kEverybodySql);
  if (!rows) return std::unexpected(rows.error());
  in.everybody = std::move(*rows);
  in.people.reserve(in.everybody.size());
  for (const auto& r : in.everybody) in.people.push_back(static_cast<std::uint32_t>(r[0].i));
  auto batch = people::prepare_record_batch(db, *active);
  if (!batch) return std::unexpected(batch.error());
  in.batch = std::move(*batch);
  in.keys = device_keys_of(in.batch);
  auto highest = db.query_int(kHighestAttemptSql);
  if (!highest) return std::unexpected(highest.error());
  in.highest_attempt = highest->value_or(0);
  const auto read_rows = [&]() -> db::Status {
    auto record_rows = people::read_record_rows(db, in.batch);
    if (!record_rows) return std::unexpected(record_rows.error());
    in.rows = std::move(*record_rows);
    return {};
  };

  auto memory = std::make_shared<PassMemory>();
  memory->batch = in.batch;
  memory->highest_attempt = in.highest_attempt;
  bool filled = false;
  const PassMemory* was = before ? before->memory.get() : nullptr;
  if (was && was->batch == memory->batch && in.highest_attempt >= was->highest_attempt) {
    auto indexed = attempt_indexes_present(db);
    if (!indexed) return std::unexpected(indexed.error());
    if (*indexed) {
      if (auto s = read_rows(); !s) return std::unexpected(s.error());
      memory->shared = people::shared_inputs_digest(*in.rows);
      if (was->shared == memory->shared) {
        auto from = fill_from(db, in, *was, *memory);
        if (!from) return std::unexpected(from.error());
        filled = from->has_value();
        pass.people_read_again = from->value_or(0);
      }
      if (!filled) {  // so many differ that everybody is read afresh
        memory->people.clear();
        memory->slots.clear();
        memory->refusals.clear();
      }
    }
  }
  if (!filled) {
    auto targets = attempt_targets(db, in.people, in.keys);
    if (!targets) return std::unexpected(targets.error());
    WideScan scan;
    if (!in.rows) {  // the attempts read beside while the rows are read here
      auto stamp = db.query_int(kSyncStampSql);
      if (!stamp) return std::unexpected(stamp.error());
      if (stamp->has_value())
        start_wide_scan(db, *targets, in.highest_attempt, **stamp, wide_scan_readers(in.highest_attempt), scan);
      if (auto s = read_rows(); !s) return std::unexpected(s.error());
      memory->shared = people::shared_inputs_digest(*in.rows);
    }
    auto attempts = finish_wide_scan(db, *targets, scan);
    if (!attempts) return std::unexpected(attempts.error());
    fill_afresh(in, *attempts, *memory);
    pass.people_read_again = in.people.size();
  }
  count_pass(in, *memory, pass);
  pass.memory = std::move(memory);
  return pass;
}

namespace {

constexpr std::size_t kKeptPassFiles = 4;
struct KeptPass {
  std::int64_t stamp = 0;
  std::shared_ptr<const SyncPass> pass;
};
std::mutex g_kept_passes_mutex;
std::map<std::string, KeptPass> g_kept_passes;
std::mutex g_pass_reading_mutex;

// The kept pass of the file: at `stamp` only, or at any stamp.
std::shared_ptr<const SyncPass> find_kept_pass(const std::string& file, std::optional<std::int64_t> stamp) {
  std::lock_guard lock(g_kept_passes_mutex);
  auto it = g_kept_passes.find(file);
  if (it == g_kept_passes.end() || (stamp && it->second.stamp != *stamp)) return nullptr;
  return it->second.pass;
}

}  // namespace

db::Result<std::shared_ptr<const SyncPass>> kept_sync_pass(db::Db& db) {
  db::Status failed;
  auto snapshot = read_snapshot(db, failed);
  if (!failed) return std::unexpected(failed.error());
  // Read first, so that the stamp and the pass come from one snapshot. A database without a file
  // or the watch keeps nothing, nor does a connection whose uncommitted rows may be rolled back.
  const auto identity = db::main_file_identity(db);
  auto stamp = db.query_int(kSyncStampSql);
  if (!stamp) return std::unexpected(stamp.error());
  const bool keep = identity && stamp->has_value() && !db::holds_uncommitted_writes(db);
  if (!keep) {
    auto pass = read_sync_pass(db, nullptr);
    if (!pass) return std::unexpected(pass.error());
    return std::make_shared<const SyncPass>(std::move(*pass));
  }
  const std::string file = identity->text();
  if (auto kept = find_kept_pass(file, **stamp)) return kept;
  std::lock_guard reading(g_pass_reading_mutex);
  if (auto kept = find_kept_pass(file, **stamp)) return kept;  // read meanwhile
  const auto before = find_kept_pass(file, std::nullopt);
  auto pass = read_sync_pass(db, before.get());
  if (!pass) return std::unexpected(pass.error());
  auto kept = std::make_shared<const SyncPass>(std::move(*pass));
  std::lock_guard lock(g_kept_passes_mutex);
  if (g_kept_passes.size() >= kKeptPassFiles && !g_kept_passes.contains(file)) g_kept_passes.clear();
  g_kept_passes.insert_or_assign(file, KeptPass{**stamp, kept});
  return kept;
}

}  // namespace jobs
