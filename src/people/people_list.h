// The console's people lists: every person, one sorted and filtered page, and the positions of
// every matching person (for batch actions). Answers are JSON texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/answer.h"
#include "db/sqlite.h"

namespace people {

struct PeopleListQuery {
  std::string search;              // `q`, matched literally (trimmed here)
  std::string employment = "all";  // 'all' or one employment status
  std::string access = "all";      // 'all', 'unset', 'blocked', 'allowed', 'unsynced' or 'incomplete'
                                   // (card-machine record cannot be built)
  std::int64_t department = 0;     // `dept`, 0 for none
  std::int64_t from = 0, to = 0;   // user-position bounds, 0 = unbounded
  // `depts`, comma-separated ids, wins over `department` when sent: the ids written plainly; a
  // piece that is no plain number matches nobody.
  std::optional<std::vector<std::int64_t>> departments;
  std::string sort;                // see the sort table in people_list.cpp
  bool descending = false;
  bool sync_reminders = false;  // set when the account may see card-machine sync state
};

struct PageRequest {
  std::uint64_t page = 1;       // 0 counts as 1
  std::uint64_t page_size = 0;  // clamped to 1..100
};

// Card-machine sync state of one person, as the sync jobs compute it.
enum class DeviceSyncState { Synced, Pending, Failed };
struct PersonSyncStates {
  std::uint32_t user_no = 0;
  std::optional<std::vector<DeviceSyncState>> states;  // none when the state is not known
};

// Supplies the sync states: of the given people, or of everybody when `user_nos` is null. The
// console hands in jobs::load_person_sync_states; an empty function means no state is known.
using SyncStateLoader = std::function<db::Result<std::vector<PersonSyncStates>>(db::Db&, const std::vector<std::uint32_t>* user_nos)>;

// Every person (pending deletions included), ordered by position: a JSON array. The PIN is shown
// only when `show_pin`; "has_pin" is told to everyone.
db::Result<std::string> list_users(db::Db& db, bool show_pin);

// {"ok":true,"total":…,"page":…,"pages":…,"users":[…]}. Without paging every match is returned.
db::Result<base::Document> query_people_page(db::Db& db, bool show_pin, const PeopleListQuery& q, std::optional<PageRequest> paging,
                                      const SyncStateLoader& load_states);

// {"ok":true,"total":…,"user_nos":[…]}: every matching position ascending (sort, descending and
// sync reminders are not used).
db::Result<base::Document> filter_people_ids(db::Db& db, const PeopleListQuery& q, const SyncStateLoader& load_states);

// (Re)creates the connection's private table of sync reminder ranks, empty; when `fill`, ranks the
// given people (or everybody): 1 when some card machine failed, 2 when some is pending.
db::Status fill_people_list_sync(db::Db& db, bool fill, const std::vector<std::uint32_t>* user_nos,
                             const SyncStateLoader& load_states);

}  // namespace people
