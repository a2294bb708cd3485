#include "jobs/sync_state.h"

#include <iterator>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/json.h"
#include "devices/device_records.h"

namespace jobs {
namespace {

constexpr std::string_view kSyncedText = "synced";
constexpr std::string_view kPendingText = "pending";
constexpr std::string_view kFailedText = "failed";
constexpr std::string_view kUnsetText = "unset";
constexpr std::string_view kActiveStatus = "active";
constexpr std::string_view kInactiveStatus = "inactive";

// The last attempt per person and card machine, of live identities only: a former occupant of a
// position never counts.
constexpr std::string_view kLastAttemptsSql =
    "SELECT p.user_no,a.device_key,a.state,a.fingerprint,MAX(a.id) FROM device_upload_attempts a "
    "JOIN person_identity p ON p.id=a.person_id AND p.retired_at IS NULL GROUP BY p.user_no,a.device_key";
constexpr std::string_view kPersonAttemptsSql =
    "SELECT p.user_no,a.device_key,a.state,a.fingerprint,MAX(a.id) FROM device_upload_attempts a "
    "JOIN person_identity p ON p.id=a.person_id AND p.retired_at IS NULL WHERE p.user_no=?1 GROUP BY a.device_key";

void add_attempts(LastAttempts& last, std::vector<db::Row>& rows) {
  for (auto& r : rows) {
    UploadAttempt a{std::move(r[2].s), r[3].is_null() ? std::nullopt : std::optional<std::string>(std::move(r[3].s))};
    last.emplace(std::make_pair(static_cast<std::uint32_t>(r[0].i), std::move(r[1].s)), std::move(a));
  }
}

people::DeviceSyncState people_state(SyncState s) {
  switch (s) {
    case SyncState::synced: return people::DeviceSyncState::Synced;
    case SyncState::pending: return people::DeviceSyncState::Pending;
    case SyncState::failed: return people::DeviceSyncState::Failed;
  }
  return people::DeviceSyncState::Pending;
}

std::string_view person_state_text(const PersonSyncState& p) {
  if (p.refusal) return kUnsetText;
  bool pending = false;
  for (const auto& d : p.devices) {
    if (d.state == SyncState::failed) return kFailedText;
    pending = pending || d.state != SyncState::synced;
  }
  return pending ? kPendingText : kSyncedText;
}

// The entries' states, the device key of entry i being key_of(i, entry).
template <class KeyOf>
std::vector<DeviceState> device_states(const LastAttempts& last, const people::DeviceUserPlan& plan, KeyOf key_of) {
  std::vector<DeviceState> out;
  out.reserve(plan.entries.size());
  // Most people have no attempt on most card machines: one probe spares a lookup per machine.
  const auto first = last.lower_bound({plan.user_no, std::string()});
  const bool any = first != last.end() && first->first.first == plan.user_no;
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    const people::DeviceUserEntry& entry = plan.entries[i];
    std::string key = key_of(i, entry);
    const auto it = any ? last.find({plan.user_no, key}) : last.end();
    const std::optional<UploadAttempt> attempt =
        it == last.end() ? std::nullopt : std::optional<UploadAttempt>(it->second);
    out.push_back({std::move(key), device_sync_state(attempt, plan, entry), entry.allowed});
  }
  return out;
}

struct Known {
  std::string status, name;
};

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

}  // namespace

std::string_view sync_state_text(SyncState state) {
  switch (state) {
    case SyncState::synced: return kSyncedText;
    case SyncState::pending: return kPendingText;
    case SyncState::failed: return kFailedText;
  }
  return kPendingText;
}

db::Result<LastAttempts> load_last_attempts(db::Db& db) {
  auto rows = db.query_rows(kLastAttemptsSql);
  if (!rows) return std::unexpected(rows.error());
  LastAttempts last;
  add_attempts(last, *rows);
  return last;
}

std::vector<DeviceState> person_device_states(const LastAttempts& last, const people::DeviceUserPlan& plan) {
  return device_states(last, plan, [](std::size_t, const people::DeviceUserEntry& entry) {
    return devices::format_device_key(entry.address, entry.node);
  });
}

db::Result<std::vector<DeviceState>> person_device_states(db::Db& db, const people::DeviceUserPlan& plan) {
  auto rows = db.query_rows(kPersonAttemptsSql, plan.user_no);
  if (!rows) return std::unexpected(rows.error());
  LastAttempts last;
  add_attempts(last, *rows);
  return person_device_states(last, plan);
}

db::Result<std::vector<PersonSyncState>> load_person_device_states(db::Db& db,
                                                                   const std::vector<std::uint32_t>& user_nos) {
  std::vector<PersonSyncState> out;
  if (user_nos.empty()) return out;
  // One snapshot for every read; the people lists call this inside their own.
  std::optional<db::Tx> snapshot;
  if (!db.in_transaction()) {
    auto tx = db::Tx::deferred(db);
    if (!tx) return std::unexpected(tx.error());
    snapshot.emplace(std::move(*tx));
  }
  auto active = devices::list_active_devices(db);
  if (!active) return std::unexpected(active.error());
  out.reserve(user_nos.size());
  if (active->empty()) {
    for (std::uint32_t u : user_nos) out.push_back({u, {}, std::nullopt});
    return out;
  }
  auto last = load_last_attempts(db);
  if (!last) return std::unexpected(last.error());
  auto batch = people::prepare_record_batch(db, *active);
  if (!batch) return std::unexpected(batch.error());
  for (std::uint32_t u : user_nos) {
    auto plan = people::build_device_user_record(db, *batch, u);
    if (!plan) {
      out.push_back({u, {}, std::move(plan.error())});
      continue;
    }
    // The plan's entries follow the batch's card machines, whose keys are formatted already.
    out.push_back({u,
                   device_states(*last, *plan,
                                 [&](std::size_t i, const people::DeviceUserEntry&) { return batch->facts[i].key; }),
                   std::nullopt});
  }
  return out;
}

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

db::Result<std::string> people_sync_overview(db::Db& db) {
  auto tx = db::Tx::deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto states = load_sync_states(db);
  if (!states) return std::unexpected(states.error());
  auto known = known_people(db);
  if (!known) return std::unexpected(known.error());

  struct Tally {
    std::string quoted;  // the device key as a JSON string, escaped once
    std::int64_t pending = 0, failed = 0;
  };
  std::map<std::string, Tally> tally;
  auto quoted = [](std::string_view text) {
    std::string out = "\"";
    out += base::json_escape(text);
    out += '"';
    return out;
  };
  // Written as text: over thousands of people a tree of values costs several times the reads.
  std::string out = R"({"ok":true,"people":[)";
  out.reserve(states->size() * 256);
  std::string targets, open;
  bool first_person = true;
  for (const auto& p : *states) {
    auto it = known->find(p.user_no);
    std::int64_t synced = 0;
    targets.clear();
    open.clear();
    for (const auto& d : p.devices) {
      auto [t, added] = tally.try_emplace(d.device_key);
      if (added) t->second.quoted = quoted(d.device_key);
      const std::string_view state = sync_state_text(d.state);
      if (d.state == SyncState::synced) {
        ++synced;
      } else {
        ++(d.state == SyncState::failed ? t->second.failed : t->second.pending);
        if (!open.empty()) open += ',';
        fmt::format_to(std::back_inserter(open), R"({{"device":{},"state":"{}"}})", t->second.quoted, state);
      }
      if (!targets.empty()) targets += ',';
      fmt::format_to(std::back_inserter(targets), R"({{"device":{},"state":"{}","allowed":{}}})", t->second.quoted,
                     state, d.allowed);
    }
    if (!first_person) out += ',';
    first_person = false;
    fmt::format_to(std::back_inserter(out),
                   R"({{"user_no":{},"name":{},"state":"{}","employment_status":{},"synced":{},"total":{},)"
                   R"("targets":[{}],"open":[{}],"reason":{}}})",
                   p.user_no, quoted(it == known->end() ? std::string_view() : std::string_view(it->second.name)),
                   person_state_text(p),
                   quoted(it == known->end() ? kActiveStatus : std::string_view(it->second.status)), synced,
                   p.devices.size(), targets, open, quoted(p.refusal.value_or(std::string())));
  }
  out += R"(],"devices":[)";
  bool first_device = true;
  for (const auto& [key, t] : tally) {
    if (!first_device) out += ',';
    first_device = false;
    fmt::format_to(std::back_inserter(out), R"({{"device":{},"pending":{},"failed":{}}})", t.quoted, t.pending,
                   t.failed);
  }
  out += "]}";
  return out;
}

db::Result<base::json::Value> people_sync_summary(db::Db& db, const std::vector<PersonSyncState>& states) {
  auto known = known_people(db);
  if (!known) return std::unexpected(known.error());
  struct Open {
    std::int64_t people = 0, inactive = 0;
  };
  std::map<std::string, Open> open;
  // People mostly list the same card machines in the same order: the entry of the previous
  // person's position is tried before a search.
  std::vector<std::map<std::string, Open>::iterator> by_position;
  base::json::Array people;
  std::int64_t open_people = 0, open_departed = 0;
  for (const auto& p : states) {
    const auto it = known->find(p.user_no);
    const bool inactive = it != known->end() && it->second.status == kInactiveStatus;
    for (std::size_t i = 0; i < p.devices.size(); ++i) {
      const DeviceState& d = p.devices[i];
      if (d.state == SyncState::synced) continue;
      if (i >= by_position.size()) by_position.resize(i + 1, open.end());
      auto& at = by_position[i];
      if (at == open.end() || at->first != d.device_key) at = open.try_emplace(d.device_key).first;
      ++at->second.people;
      if (inactive) ++at->second.inactive;
    }
    const std::string_view state = person_state_text(p);
    if (state == kUnsetText) {
      people.push_back(base::json::ordered({
          {"user_no", static_cast<std::int64_t>(p.user_no)},
          {"name", it == known->end() ? std::string() : it->second.name},
          {"state", state},
          {"employment_status", it == known->end() ? std::string(kActiveStatus) : it->second.status},
          {"reason", p.refusal.value_or(std::string())},
      }));
    } else if (state != kSyncedText) {
      ++open_people;
      if (inactive) ++open_departed;
    }
  }
  base::json::Array devices;
  for (const auto& [key, n] : open)
    devices.push_back(base::json::ordered({{"device", key}, {"open", n.people}, {"inactive", n.inactive}}));
  return base::json::ordered({{"ok", true},
                              {"people", std::move(people)},
                              {"open_devices", std::move(devices)},
                              {"open_people", open_people},
                              {"open_departed", open_departed}});
}

db::Result<std::vector<people::PersonSyncStates>> load_person_sync_states(db::Db& db,
                                                                         const std::vector<std::uint32_t>* user_nos) {
  auto states = user_nos ? load_person_device_states(db, *user_nos) : load_sync_states(db);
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

}  // namespace jobs
