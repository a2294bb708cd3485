/*
 * Writes what an import row carries beyond the basic person record: profile values, lift floors,
 * person kind, employment, department and position, and access rights.
 * write_imported_person_details runs these steps in order and stops at the first failure.
 * Employment goes before access because write_access reads the stored status and gives an inactive
 * person mode 0. Door groups of the older client are made on first use and remembered in a map
 * table, so later rows share them. No transaction is opened here: the steps take several
 * statements, and the caller's transaction holds them together.
 */
#include "people_import/import_person_writes.h"

#include <fmt/core.h>

#include "access/door_groups.h"
#include "access/user_access.h"
#include "auth/accounts.h"
#include "people/org.h"

namespace people_import {
namespace {

constexpr std::string_view kChanger = "人員匯入";
constexpr std::string_view kGroupOutOfRangeText = "701 門組 {} 超出 1～255";
constexpr std::string_view kNumberedGroupName = "701 門組 {:03}";
constexpr std::string_view kNamedGroupName = "701 {}";
constexpr std::string_view kDefaultDefName = "Group_{:03}";
constexpr std::string_view kDoorLabel = "站號 {}「{}」";
constexpr std::string_view kBareDoorLabel = "站號 {}";
constexpr std::string_view kMissingDoor = "{}（找不到這個站號的卡機）";
constexpr std::string_view kSharedStation = "{}（有 {} 台卡機同站號，請自行勾選）";
constexpr std::string_view kGroupMadeNote = "已建立門組「{}」：{}。";
constexpr std::string_view kNoDevicesText = "沒有對應到卡機";
constexpr std::string_view kMissingNote = "未加入：{}；請到「門禁 → 門組」補上。";

// A NULL in the new values keeps the stored column, so a blank cell erases nothing here. The
// column list, the placeholders and the values array in write_profile share one order, and a new
// column must enter them at the same place. phone2 is not in the list and has its own statement.
constexpr std::string_view kProfileUpsert =
    "INSERT INTO legacy_user_profiles(user_no,gender,birthday,national_id,phone,email,address,car_no,department1,"
    "department2,attendance_group,time_zone,door_group,access_level,access_mode,valid_from,valid_to,expiry_enabled,"
    "department1_name,department2_name,attendance_group_name) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,"
    "?15,?16,?17,?18,?19,?20,?21) ON CONFLICT(user_no) DO UPDATE SET "
    "gender=COALESCE(excluded.gender,legacy_user_profiles.gender),"
    "birthday=COALESCE(excluded.birthday,legacy_user_profiles.birthday),"
    "national_id=COALESCE(excluded.national_id,legacy_user_profiles.national_id),"
    "phone=COALESCE(excluded.phone,legacy_user_profiles.phone),"
    "email=COALESCE(excluded.email,legacy_user_profiles.email),"
    "address=COALESCE(excluded.address,legacy_user_profiles.address),"
    "car_no=COALESCE(excluded.car_no,legacy_user_profiles.car_no),"
    "department1=COALESCE(excluded.department1,legacy_user_profiles.department1),"
    "department2=COALESCE(excluded.department2,legacy_user_profiles.department2),"
    "attendance_group=COALESCE(excluded.attendance_group,legacy_user_profiles.attendance_group),"
    "time_zone=COALESCE(excluded.time_zone,legacy_user_profiles.time_zone),"
    "door_group=COALESCE(excluded.door_group,legacy_user_profiles.door_group),"
    "access_level=COALESCE(excluded.access_level,legacy_user_profiles.access_level),"
    "access_mode=COALESCE(excluded.access_mode,legacy_user_profiles.access_mode),"
    "valid_from=COALESCE(excluded.valid_from,legacy_user_profiles.valid_from),"
    "valid_to=COALESCE(excluded.valid_to,legacy_user_profiles.valid_to),"
    "expiry_enabled=COALESCE(excluded.expiry_enabled,legacy_user_profiles.expiry_enabled),"
    "department1_name=COALESCE(excluded.department1_name,legacy_user_profiles.department1_name),"
    "department2_name=COALESCE(excluded.department2_name,legacy_user_profiles.department2_name),"
    "attendance_group_name=COALESCE(excluded.attendance_group_name,legacy_user_profiles.attendance_group_name),"
    "updated_at=datetime('now','localtime')";
// Reads the old values from users, so it must run before the update that replaces them. A NULL
// argument means unchanged, and a row is added only when something differs: giving the stored
// start date again adds none. The dates are compared through COALESCE with '' because a plain
// comparison with NULL is not true in SQL, and a first start date would go unrecorded.
constexpr std::string_view kEmploymentHistory =
    "INSERT INTO employment_history(user_no,old_status,new_status,old_start,new_start,old_end,new_end,changed_by) "
    "SELECT user_no,employment_status,COALESCE(?1,employment_status),employment_start,COALESCE(?2,employment_start),"
    "employment_end,COALESCE(?3,employment_end),'人員匯入' "
    "FROM users WHERE user_no=?4 AND (employment_status<>COALESCE(?1,employment_status) OR "
    "COALESCE(employment_start,'')<>COALESCE(?2,employment_start,'') OR COALESCE(employment_end,'')<>COALESCE(?3,employment_end,''))";
constexpr std::string_view kCurrentAssignment =
    "SELECT a.department_id,a.position_id FROM hr_person_assignments a JOIN person_identity p ON p.id=a.person_id AND "
    "p.retired_at IS NULL WHERE p.user_no=?1";
// write_access reads these columns by index, from patrol as 0 to zone2 as 10, so a change of order
// here must be matched in its calls to cur.
constexpr std::string_view kCurrentOptions =
    "SELECT patrol,fp_card_omit,card_fp_omit,expire_enable,guest,pwd_change,antipassback,expire_y,expire_m,expire_d,"
    "zone2 FROM user_access WHERE user_no=?1";
// Finds the devices of a station that are not retired, plus retired ones listed in the temporary
// batch table. SQLite resolves table names when it prepares a statement, so that table must exist
// even when it is empty; legacy_group creates it first.
constexpr std::string_view kStationDevices =
    "SELECT device_key FROM configured_devices WHERE node=?1 AND (retired_at IS NULL OR device_key IN "
    "(SELECT device_key FROM temp.legacy_701_batch_devices)) ORDER BY device_key";

template <class T>
db::Value opt(const std::optional<T>& v) {
  return v ? db::Value(*v) : db::Value();
}

// A person who is not found counts as not inactive, since the missing result falls back to 0.
db::Result<bool> is_inactive(db::Db& db, std::uint32_t user_no) {
  auto inactive = db.query_int("SELECT employment_status='inactive' FROM users WHERE user_no=?1", user_no);
  if (!inactive) return std::unexpected(inactive.error());
  return inactive->value_or(0) != 0;
}

base::Outcome<void> write_profile(db::Db& db, const PeopleImportRow& row, std::uint32_t user_no) {
  // For a person without a profile this inserts a row holding just phone2. The main upsert then
  // meets that row, takes its conflict branch and leaves phone2 as written.
  if (row.phone2) {
    auto s = db.run("INSERT INTO legacy_user_profiles(user_no,phone2) VALUES(?1,?2) ON CONFLICT(user_no) DO UPDATE SET phone2=?2",
                    user_no, *row.phone2);
    if (!s) return db::refused(s.error());
  }
  auto stmt = db.prepare(kProfileUpsert);
  if (!stmt) return db::refused(stmt.error());
  const db::Value values[] = {db::Value(user_no), opt(row.gender), opt(row.birthday), opt(row.national_id), opt(row.phone),
                              opt(row.email), opt(row.address), opt(row.car_no), opt(row.department1), opt(row.department2),
                              opt(row.attendance_group), opt(row.time_zone), opt(row.door_group), opt(row.access_level),
                              opt(row.access_mode), opt(row.valid_from), opt(row.valid_to), opt(row.expiry_enabled),
                              opt(row.department1_name), opt(row.department2_name), opt(row.attendance_group_name)};
  // SQLite numbers parameters from 1, so values[0], the user_no, goes to ?1 and values[20] to ?21.
  for (int i = 0; i < static_cast<int>(std::size(values)); ++i) {
    if (auto b = stmt->bind(i + 1, values[i]); !b) return db::refused(b.error());
  }
  if (auto step = stmt->step(); !step) return db::refused(step.error());
  return {};
}

base::Outcome<void> write_employment(db::Db& db, const PeopleImportRow& row, std::uint32_t user_no) {
  if (!row.employment_status && !row.employment_start && !row.employment_end) return {};
  const auto status = opt(row.employment_status), start = opt(row.employment_start), end = opt(row.employment_end);
  if (auto s = db.run(kEmploymentHistory, status, start, end, user_no); !s) return db::refused(s.error());
  if (auto s = db.run("UPDATE users SET employment_status=COALESCE(?1,employment_status),employment_start=COALESCE(?2,"
                      "employment_start),employment_end=COALESCE(?3,employment_end) WHERE user_no=?4",
                      status, start, end, user_no);
      !s) {
    return db::refused(s.error());
  }
  // The mode is set to 0 here because write_access leaves a stored person's rights alone when the
  // row has no access policy. For such a person nothing later in the import would apply the new
  // status.
  if (row.employment_status == "inactive") {
    if (auto s = db.run("UPDATE user_access SET mode=0 WHERE user_no=?1", user_no); !s) return db::refused(s.error());
  }
  return {};
}

// Starts from the stored department and position and replaces the halves the row names. With
// department 4 and position 7 stored, a row naming the department with id 9 gives 9 and 7, so a
// blank position cell does not drop the position.
base::Outcome<void> write_organisation(db::Db& db, const PeopleImportRow& row, std::uint32_t user_no) {
  if (!row.department && !row.position) return {};
  std::optional<std::int64_t> department, position;
  bool assigned = false;
  if (auto current = db.query_rows(kCurrentAssignment, user_no); current && !current->empty()) {
    assigned = true;
    const auto& r = current->front();
    if (!r[0].is_null()) department = r[0].i;
    if (!r[1].is_null()) position = r[1].i;
  }
  const auto current_department = department, current_position = position;
  if (row.department) {
    auto found = find_org_unit_by_name(db, OrgTable::departments, *row.department);
    if (!found) return db::refused(found.error());
    department = *found;
  }
  if (row.position) {
    auto found = find_org_unit_by_name(db, OrgTable::positions, *row.position);
    if (!found) return db::refused(found.error());
    position = *found;
  }
  // An unchanged assignment is not written again, which avoids a new entry with a new effective
  // date.
  if (assigned && department == current_department && position == current_position) return {};
  const std::string effective = row.employment_start.value_or(people::local_today());
  // The assignment hangs on the person's identity and not on the user_no, so the identity is
  // ensured before the assignment is set.
  if (auto s = auth::ensure_person_identity(db, user_no); !s) return std::unexpected(s.error());
  if (auto set = people::set_person_assignment(db, user_no, department, position, effective, kChanger); !set) {
    return std::unexpected(set.error());
  }
  return {};
}

std::string door_label(const LegacyGroupDoor& door) {
  return door.door_name.empty() ? fmt::format(kBareDoorLabel, door.station) : fmt::format(kDoorLabel, door.station, door.door_name);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "、") + part;
  return out;
}

// The door group standing for the older client's group: the all-doors group for 0, the one made
// before for this number, else a new one named after it with the doors its stations name.
base::Outcome<std::int64_t> legacy_group(db::Db& db, std::int64_t number, const std::vector<LegacyGroupDef>& groups,
                                                     ImportCounters& counters) {
  if (number == 0) {
    auto all = access_rights::all_access_group_id(db);
    if (!all) return db::refused(all.error());
    return *all;
  }
  if (number < 1 || number > 255)
    return base::refuse(base::RefusalKind::invalid_input, fmt::format(kGroupOutOfRangeText, number));
  // A number mapped before returns its group at once, so two rows with door group 7 share one
  // group and the second adds no note.
  auto mapped = db.query_int("SELECT m.group_id FROM legacy_access_group_map m JOIN access_groups g ON g.id=m.group_id "
                             "WHERE m.source_group=?1",
                             number);
  if (!mapped) return db::refused(mapped.error());
  if (*mapped) return **mapped;

  const LegacyGroupDef* def = nullptr;
  for (const auto& g : groups) {
    if (g.number == static_cast<std::uint32_t>(number)) def = &g;
  }
  // The client's default name counts as no name. For number 7, a definition called Group_007, an
  // empty name or no definition gives \"701 門組 007\", while one called Lobby gives \"701 Lobby\".
  const bool named = def && !def->name.empty() && def->name != fmt::format(kDefaultDefName, number);
  const std::string name = named ? fmt::format(kNamedGroupName, def->name) : fmt::format(kNumberedGroupName, number);
  if (auto s = ensure_legacy_batch_devices_table(db); !s) return db::refused(s.error());
  if (auto s = db.run("INSERT INTO access_groups(name) VALUES(?1)", name); !s) return db::refused(s.error());
  // Read right after the insert, before the inserts for devices and missing doors below can change
  // the connection's last row id.
  const std::int64_t group_id = db.last_insert_rowid();
  std::vector<std::string> added, missing;
  for (const auto& door : def ? def->doors : std::vector<LegacyGroupDoor>{}) {
    const std::string label = door_label(door);
    std::vector<std::string> devices;
    // A station above 255 is not looked up; it ends in the note as missing, without an entry in
    // legacy_group_missing_doors.
    if (door.station <= 255) {
      auto rows = db.query_rows(kStationDevices, door.station);
      if (!rows) return db::refused(rows.error());
      for (const auto& r : *rows) devices.push_back(r[0].s);
    }
    // A door is linked when its station names exactly one device. With none, the station is
    // recorded as missing; with two or more, the code does not choose, and the note asks the user
    // to tick the right one.
    if (devices.size() == 1) {
      if (auto s = db.run("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?1,?2,65535)", group_id,
                          devices.front());
          !s) {
        return db::refused(s.error());
      }
      added.push_back(label);
    } else if (devices.empty()) {
      if (door.station <= 255) {
        if (auto s = db.run("INSERT OR IGNORE INTO legacy_group_missing_doors(group_id,node) VALUES(?1,?2)", group_id, door.station);
            !s) {
          return db::refused(s.error());
        }
      }
      missing.push_back(fmt::format(kMissingDoor, label));
    } else {
      missing.push_back(fmt::format(kSharedStation, label, devices.size()));
    }
  }
  if (auto s = db.run("INSERT INTO legacy_access_group_map(source_group,group_id) VALUES(?1,?2)", number, group_id); !s) {
    return db::refused(s.error());
  }
  std::string note = fmt::format(kGroupMadeNote, name, added.empty() ? std::string(kNoDevicesText) : joined(added));
  if (!missing.empty()) note += fmt::format(kMissingNote, joined(missing));
  counters.door_group_notes.push_back(std::move(note));
  return group_id;
}

// Takes one of three routes. A row with an access policy is applied to new and stored people
// alike; without one, a stored person keeps the present rights; a new person gets the defaults,
// overlaid with the legacy door group, mode and time zone when the row has both group and mode.
base::Outcome<void> write_access(db::Db& db, const PeopleImportRow& row, std::uint32_t user_no, bool created,
                                              const std::vector<LegacyGroupDef>& groups, ImportCounters& counters) {
  if (row.access_policy) {
    const ImportAccessPolicy& p = *row.access_policy;
    auto current = db.query_rows(kCurrentOptions, user_no);
    if (!current) return db::refused(current.error());
    auto inactive = is_inactive(db, user_no);
    if (!inactive) return db::refused(inactive.error());
    const bool stored = !current->empty();
    const auto cur = [&](int i) -> std::int64_t { return stored ? current->front()[i].i : 0; };
    access_rights::UserAccess a;
    a.group_id = p.policy_group;
    a.mode = *inactive ? 0 : p.policy_mode;
    a.zone = p.policy_zone;
    // The row's policy is not consulted for zone2, guest and pwd_change, so they are copied from
    // the stored options; for a person without any, cur gives 0.
    a.zone2 = static_cast<std::uint8_t>(cur(10));
    a.guest = cur(4) != 0;
    a.pwd_change = cur(5) != 0;
    // The switch and the date travel together. A value of 0 or 1 takes both from the row, so 0
    // turns expiry off and still writes the row's date; another value, such as 2, keeps the four
    // stored fields.
    const bool expiry_given = p.policy_expire_enable == 0 || p.policy_expire_enable == 1;
    a.expire_y = expiry_given ? p.policy_expire.year : static_cast<std::uint8_t>(cur(7));
    a.expire_m = expiry_given ? p.policy_expire.month : static_cast<std::uint8_t>(cur(8));
    a.expire_d = expiry_given ? p.policy_expire.day : static_cast<std::uint8_t>(cur(9));
    a.expire_enable = expiry_given ? p.policy_expire_enable == 1 : cur(3) != 0;
    a.patrol = p.policy_patrol <= 1 ? p.policy_patrol == 1 : cur(0) != 0;
    a.antipassback = p.policy_apb <= 1 ? p.policy_apb == 1 : cur(6) != 0;
    // The whole || test decides the conditional. Someone without stored options, or with the flag
    // already set, gets true; the policy counts just for a stored flag that is off. The next line
    // works the same way.
    a.fp_card_omit = !stored || cur(1) != 0 ? true : p.policy_fp_only;
    a.card_fp_omit = !stored || cur(2) != 0 ? true : p.policy_card_only;
    if (auto s = access_rights::save_user_access(db, static_cast<std::int32_t>(user_no), a); !s)
      return std::unexpected(s.error());
    ++counters.access_updated;
    return {};
  }
  if (!created) return {};
  auto defaults = access_rights::default_person_access(db);
  if (!defaults) return db::refused(defaults.error());
  access_rights::UserAccess a = *defaults;
  if (row.door_group && row.access_mode) {
    auto group = legacy_group(db, *row.door_group, groups, counters);
    if (!group) return std::unexpected(group.error());
    a.group_id = *group;
    // Values outside the accepted range become 0 before the narrowing cast: mode 3 stays 3 and 4
    // becomes 0, and time zone 63 stays while 64 or a missing one becomes 0. Without the check,
    // 256 would wrap round to 0 and 257 to 1.
    a.mode = *row.access_mode >= 0 && *row.access_mode <= 3 ? static_cast<std::uint8_t>(*row.access_mode) : 0;
    a.zone = row.time_zone && *row.time_zone >= 0 && *row.time_zone <= 63 ? static_cast<std::uint8_t>(*row.time_zone) : 0;
    ++counters.legacy_access;
  } else {
    ++counters.default_access;
  }
  // Checked last so that it overrides the mode from the defaults or the legacy row.
  auto inactive = is_inactive(db, user_no);
  if (!inactive) return db::refused(inactive.error());
  if (*inactive) a.mode = 0;
  if (auto s = access_rights::save_user_access(db, static_cast<std::int32_t>(user_no), a); !s)
    return std::unexpected(s.error());
  return {};
}

}  // namespace

// A temporary table belongs to its connection, and IF NOT EXISTS keeps entries already put there.
// Left empty, it adds no retired device to the station lookup.
db::Status ensure_legacy_batch_devices_table(db::Db& db) {
  return db.exec("CREATE TEMP TABLE IF NOT EXISTS legacy_701_batch_devices(device_key TEXT PRIMARY KEY)");
}

base::Outcome<void> write_imported_person_details(db::Db& db, const PeopleImportRow& row,
                                                               std::uint32_t user_no, bool created,
                                                               const std::vector<LegacyGroupDef>& groups,
                                                               ImportCounters& counters) {
  if (row.has_legacy_profile()) {
    if (auto written = write_profile(db, row, user_no); !written) return written;
  }
  if (row.lift_floors) {
    if (auto s = db.run("UPDATE users SET lift_floors=?1,updated_at=datetime('now','localtime') WHERE user_no=?2", *row.lift_floors,
                        user_no);
        !s) {
      return db::refused(s.error());
    }
  }
  if (row.person_kind) {
    if (auto s = db.run("UPDATE users SET person_kind=?1 WHERE user_no=?2", *row.person_kind, user_no); !s)
      return db::refused(s.error());
  }
  if (auto written = write_employment(db, row, user_no); !written) return written;
  if (auto written = write_organisation(db, row, user_no); !written) return written;
  return write_access(db, row, user_no, created, groups, counters);
}

}  // namespace people_import
