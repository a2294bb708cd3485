/*
 * Works out the record each given card machine should hold for one person, with a fingerprint of
 * the inputs. prepare_record_batch gathers the facts of the card machines once, and build_plan
 * combines them with the person's rows through a Reads type. PersonReads queries the database on
 * demand, while KeptReads answers from the RecordRows that read_record_rows loads for a pass over
 * everybody; the two must answer alike, or a person's record would depend on the path taken.
 * Devices, facts and group doors share one index, so kept rows belong with the batch they were
 * read for. The digests condense the kept rows, so that changed inputs can be noticed without
 * building records.
 */
#include "people/device_user_record.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "crypto/sha256.h"
#include "devices/device_register.h"
#include "lift/floors.h"
#include "people/identity.h"
#include "people/preview_token.h"

namespace people {

// A person's rows as the record builder reads them (kept per person for a pass over everybody).
struct CardRow {
  std::uint32_t card_tag = 0;
  // 0 also when the stored pin is NULL.
  std::uint16_t pin = 0;
  std::string alias;
  db::Value name;  // as stored; checked by the builder
};

struct AccessRow {
  // access_row_of admits 0 to 255 here; the tighter limits of the record, such as mode 3 and zone
  // 63, are checked in build_plan.
  std::uint8_t mode = 0, zone = 0, zone2 = 0;
  std::int64_t group_id = 0;
  std::string group_name;
  bool patrol = false, fp_card_omit = false, card_fp_omit = false, expire_enable = false, guest = false,
       pwd_change = false, antipassback = false;
  std::uint8_t expire_y = 0, expire_m = 0, expire_d = 0;
};

namespace {

using db::Value;
using K = base::RefusalKind;

std::string_view bool_text(bool b) { return b ? "true" : "false"; }

// An integer column within [lo, hi], or none (wrong type, NULL or out of range).
std::optional<std::int64_t> int_in(const Value& v, std::int64_t lo, std::int64_t hi) {
  // The type is tested first, so a number stored as text is turned down and not converted.
  if (v.type != Value::Type::Integer || v.i < lo || v.i > hi) return std::nullopt;
  return v.i;
}

// Columns 0 to 3: card_tag, pin, alias, name, as stored.
std::optional<CardRow> card_row_of(const db::Row& r) {
  // A NULL card_tag makes the whole row unreadable, whereas a stored 0 is accepted. NULL is
  // tolerated for pin and alias below, which then stay 0 and empty.
  auto card = int_in(r[0], 0, UINT32_MAX);
  if (!card) return std::nullopt;
  CardRow out;
  out.card_tag = static_cast<std::uint32_t>(*card);
  if (!r[1].is_null()) {
    auto pin = int_in(r[1], 0, UINT16_MAX);
    if (!pin) return std::nullopt;
    out.pin = static_cast<std::uint16_t>(*pin);
  }
  if (!r[2].is_null()) {
    if (r[2].type != Value::Type::Text) return std::nullopt;
    out.alias = r[2].s;
  }
  // Copied without a type check, so that build_plan can report a bad name as a column error and
  // not as a missing card.
  out.name = r[3];
  return out;
}

std::optional<CardRow> read_card_row(db::Db& db, std::uint32_t user_no) {
  auto rows = db.query_rows_cached("SELECT card_tag,pin,alias,name FROM users WHERE user_no=?1", user_no);
  // A failed query, a missing person and an unreadable row all end as none; build_plan asks
  // exists() to tell them apart.
  if (!rows || rows->empty()) return std::nullopt;
  return card_row_of((*rows)[0]);
}


// Columns 0 to 14 as kAccessColumns reads them.
constexpr std::string_view kAccessColumns =
    "ua.mode,ua.zone,ua.group_id,g.name,ua.zone2,ua.patrol,ua.fp_card_omit,ua.card_fp_omit,"
    "ua.expire_enable,ua.guest,ua.pwd_change,ua.antipassback,ua.expire_y,ua.expire_m,ua.expire_d";

std::optional<AccessRow> access_row_of(const db::Row& r) {
  // The column numbers here and below follow kAccessColumns, so a change to that list has to be
  // made in both places.
  auto byte = [&](int col) { return int_in(r[col], 0, 255); };
  auto integer = [&](int col) { return int_in(r[col], INT64_MIN, INT64_MAX); };
  auto mode = byte(0), zone = byte(1), zone2 = byte(4), ey = byte(12), em = byte(13), ed = byte(14);
  auto group = integer(2);
  if (!mode || !zone || !zone2 || !ey || !em || !ed || !group || r[3].type != Value::Type::Text) return std::nullopt;
  AccessRow a;
  a.mode = static_cast<std::uint8_t>(*mode);
  a.zone = static_cast<std::uint8_t>(*zone);
  a.zone2 = static_cast<std::uint8_t>(*zone2);
  a.group_id = *group;
  a.group_name = r[3].s;
  // The order must match columns 5 to 11: index 5 reads column 10, which is pwd_change. All
  // targets are bool, so a swapped pair would compile and set the wrong option.
  bool* flags[] = {&a.patrol, &a.fp_card_omit, &a.card_fp_omit, &a.expire_enable,
                   &a.guest,  &a.pwd_change,   &a.antipassback};
  for (int i = 0; i < 7; ++i) {
    // Any nonzero integer counts as set, but a NULL or text flag makes the whole access row
    // unreadable.
    auto f = integer(5 + i);
    if (!f) return std::nullopt;
    *flags[i] = *f != 0;
  }
  a.expire_y = static_cast<std::uint8_t>(*ey);
  a.expire_m = static_cast<std::uint8_t>(*em);
  a.expire_d = static_cast<std::uint8_t>(*ed);
  return a;
}

std::optional<AccessRow> read_access_row(db::Db& db, std::uint32_t user_no) {
  // The inner join drops an access row whose group does not exist, so such a person is treated as
  // having no access row.
  static const std::string sql = fmt::format(
      "SELECT {} FROM user_access ua JOIN access_groups g ON g.id=ua.group_id WHERE ua.user_no=?1", kAccessColumns);
  auto rows = db.query_rows_cached(sql, user_no);
  if (!rows || rows->empty()) return std::nullopt;
  return access_row_of((*rows)[0]);
}

// The lift value of an H-series lift controller for the person, from the car's relays; none when
// the person's lift data cannot be read.
std::optional<std::uint32_t> lift_value(db::Db& db, std::uint32_t user_no, std::string_view device_key,
                                        const lift::RelayMap& relay_of) {
  // The left joins keep the person's row when access or group is missing; mode then reads as 0 and
  // the result is 0, not none.
  auto rows = db.query_rows_cached(
      "SELECT COALESCE(u.lift_floors,''),COALESCE(ua.mode,0),COALESCE(g.builtin,''),"
      "(SELECT door_bits FROM access_group_devices WHERE group_id=ua.group_id AND device_key=?2) "
      "FROM users u LEFT JOIN user_access ua ON ua.user_no=u.user_no LEFT JOIN access_groups g ON g.id=ua.group_id "
      "WHERE u.user_no=?1",
      user_no, device_key);
  if (!rows || rows->empty()) return std::nullopt;
  const db::Row& r = (*rows)[0];
  // Mode 0 gives the value 0 and not none, so the entry still carries a lift value.
  if (r[1].i == 0) return 0u;
  const bool doors = r[3].type == Value::Type::Integer && r[3].i != 0;
  // Floors follow the doors: the group must be the built-in "all" or have a nonzero door value on
  // this card machine.
  if (r[2].s == "all" || doors) return lift::lift_floor_bits(r[0].s, relay_of);
  return 0u;
}

}  // namespace

std::string ctrl_user_text(const protocol::CtrlUser& u) {
  // The arguments are matched to the labels by position alone; two swapped numbers would still
  // compile and print under the wrong label.
  return fmt::format(
      "CtrlUser {{ user_addr: {}, card_tag: {}, pin: {}, access_mode: {}, zone: {}, doors: {}, expire: ({}, {}, {}), "
      "level: {}, zone2: {}, patrol: {}, fp_card_omit: {}, card_fp_omit: {}, expire_enable: {}, guest: {}, "
      "pwd_change: {}, antipassback: {} }}",
      u.user_addr, u.card_tag, u.pin, u.access_mode, u.zone, u.doors, u.expire[0], u.expire[1], u.expire[2], u.level,
      u.zone2, bool_text(u.patrol), bool_text(u.fp_card_omit), bool_text(u.card_fp_omit), bool_text(u.expire_enable),
      bool_text(u.guest), bool_text(u.pwd_change), bool_text(u.antipassback));
}

namespace {

db::Result<std::optional<ScanRow>> latest_scan(db::Db& db, std::string_view device_key) {
  auto rows =
      db.query_rows("SELECT id,state,next_slot FROM device_scans WHERE device_key=?1 ORDER BY id DESC LIMIT 1", device_key);
  // A failed query is an error, while a card machine without any scan gives an empty optional.
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<ScanRow>{};
  const db::Row& r = (*rows)[0];
  return std::optional<ScanRow>{ScanRow{r[0].i, r[1].s, static_cast<std::uint32_t>(r[2].i)}};
}


}  // namespace

db::Result<RecordBatch> prepare_record_batch(db::Db& db, const std::vector<devices::ActiveDevice>& devices) {
  RecordBatch batch;
  batch.devices = devices;
  // facts receives one element per device in the same order; build_plan pairs devices[i] with
  // facts[i], and the kept group doors use the same index.
  for (const auto& device : devices) {
    DeviceFacts f;
    f.key = devices::format_device_key(device);
    f.model = devices::device_model(db, f.key);
    if (lift::device_has_h_lift(db, f.key)) {
      auto car = lift::find_lift_car(db, f.key);
      // lift_relays is set only when a car is found. A car whose floors have no relay still sets
      // an empty map, so build_plan asks for a lift value there too.
      if (car && *car) {
        lift::RelayMap relay_of;
        for (const auto& floor : (*car)->floors)
          if (floor.relay) relay_of.emplace(floor.name, *floor.relay);
        f.lift_relays = std::move(relay_of);
      }
    }
    auto scan = latest_scan(db, f.key);
    // One unreadable scan fails the whole batch, since the scan is part of every fingerprint made
    // from it.
    if (!scan) return std::unexpected(scan.error());
    f.scan = std::move(*scan);
    batch.facts.push_back(std::move(f));
  }
  return batch;
}

base::Outcome<DeviceUserPlan> build_device_user_record(db::Db& db, const std::vector<devices::ActiveDevice>& devices,
                                                       std::uint32_t user_no) {
  // Gathers the card machine facts anew on each call; for many people, prepare the batch once and
  // use an overload that takes it.
  auto batch = prepare_record_batch(db, devices);
  if (!batch) return db::refused(batch.error());
  return build_device_user_record(db, *batch, user_no);
}

namespace {

// One record from what `reads` gives: the rows of one person read on demand, or everybody's read
// beforehand.
template <class Reads, class Token = PreviewToken>
base::Outcome<DeviceUserPlan> build_plan(Reads& reads, const RecordBatch& batch, std::uint32_t user_no) {
  // The order of the checks below decides which refusal a person with several problems gets.
  const auto& devices = batch.devices;
  auto card = reads.card(user_no);
  // No card row can mean a missing person, an unreadable row or a failed query. An existing person
  // is a conflict, an absent one is not found, and an error of the second query is passed on.
  if (!card) {
    auto exists = reads.exists(user_no);
    if (!exists) return db::refused(exists.error());
    if (exists->value_or(0) != 0) return base::refuse(K::conflict, kRecordNoCardText);
    return base::refuse(K::not_found, kRecordNoUserText);
  }
  if (card->name.type != Value::Type::Text)
    return db::refused(db::Error{db::ErrorKind::InvalidColumnType, 0, "name"});
  auto access = reads.access(user_no);
  if (!access) return base::refuse(K::conflict, kRecordNoAccessText);
  const AccessRow& a = *access;
  // Past this check pwd_change is false, which is why the token and the record can both use a
  // fixed value for it.
  if (a.pwd_change) return base::refuse(K::conflict, kRecordPinChangeText);
  // The record keeps the person number in 16 bits: 65535 fits, but 65536 would turn into 0 in the
  // cast to user_addr.
  if (a.mode > 3 || a.zone > 63 || a.zone2 > 63 || user_no < 1 || user_no > 65535)
    return base::refuse(K::conflict, kRecordRangeText);
  if (devices.empty()) return base::refuse(K::conflict, kRecordNoDevicesText);
  // The identity goes into the fingerprint, so a new occupant of the same number gives another
  // fingerprint even if all other data are equal.
  auto person_id = reads.person_id(user_no);
  if (!person_id) return db::refused(person_id.error());

  DeviceUserPlan plan;
  // The name is moved out of card here, so later steps must read plan.name.
  plan.name = std::move(card->name.s);
  plan.alias = card->alias;
  plan.group_name = a.group_name;
  plan.user_no = user_no;
  plan.entries.reserve(devices.size());

  // The token is fed in a fixed sequence, here and in the device loop. Reordering or dropping a
  // call changes the fingerprint of unchanged data, and one handed out earlier would no longer
  // match.
  Token token;
  token.i64(*person_id);
  token.u32(user_no);
  token.u32(card->card_tag);
  token.u16(card->pin);
  token.text(plan.name);
  token.text(plan.alias);
  token.u8(a.mode);
  token.u8(a.zone);
  token.i64(a.group_id);
  token.u8(a.zone2);
  token.text(a.group_name);
  for (bool b : {a.patrol, a.fp_card_omit, a.card_fp_omit, a.expire_enable, a.guest}) token.boolean(b);
  token.u8(0);  // the PIN-change option is never written
  token.boolean(a.antipassback);
  token.u8(a.expire_y);
  token.u8(a.expire_m);
  token.u8(a.expire_d);

  // Depends on the group alone, so it is asked once and not for each card machine.
  const bool all_doors = reads.all_doors(a.group_id);

  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto& device = devices[i];
    const DeviceFacts& facts = batch.facts[i];
    // None means no usable door row for this card machine; it is treated like a stored 0, as not
    // allowed.
    std::optional<std::int64_t> bits;
    if (all_doors) {
      // All sixteen door bits set.
      bits = 65535;
    } else {
      bits = reads.door_bits(a.group_id, i);
    }
    const bool allowed = a.mode != 0 && bits && *bits != 0;
    // A person without doors here keeps the access mode unless the model is "H". With mode 1 and
    // door bits 0, a non-H card machine gets mode 1 with doors 0, and an H model gets mode 0 with
    // doors 0.
    const bool keeps_mode = !allowed && a.mode != 0 && facts.model != "H";

    DeviceUserEntry e;
    e.address = device.address;
    e.node = device.node;
    e.allowed = allowed;
    // r refers into e, so everything that reads r has to come before e is moved into the plan at
    // the end of the loop.
    protocol::CtrlUser& r = e.record;
    r.user_addr = static_cast<std::uint16_t>(user_no);
    r.card_tag = card->card_tag;
    r.pin = card->pin;
    r.doors = allowed ? static_cast<std::uint16_t>(*bits & 0xFFFF) : 0;
    r.access_mode = allowed || keeps_mode ? a.mode : 0;
    r.zone = a.zone;
    r.zone2 = a.zone2;
    r.patrol = a.patrol;
    r.fp_card_omit = a.fp_card_omit;
    r.card_fp_omit = a.card_fp_omit;
    r.expire_enable = a.expire_enable;
    r.guest = a.guest;
    r.expire = {a.expire_y, a.expire_m, a.expire_d};
    r.level = 0;
    r.pwd_change = false;
    // Unlike the other options, anti-passback is dropped where the person is not allowed.
    r.antipassback = allowed && a.antipassback;
    if (facts.lift_relays) e.lift = reads.lift(user_no, a, i, *facts.lift_relays);
    const std::optional<ScanRow>* scan = &facts.scan;

    token.text(e.address);
    token.u8(e.node);
    token.boolean(allowed);
    token.boolean(keeps_mode);
    token.u16(r.doors);
    // Whether a value exists is written before the value itself, so no lift value and a lift value
    // of 0 give different input to the token. The scan below is handled the same way.
    token.u64(e.lift ? 1 : 0);
    if (e.lift) token.u32(*e.lift);
    token.u64(*scan ? 1 : 0);
    if (*scan) {
      // The scan does not enter the record, only the fingerprint: a new scan, a changed state or a
      // moved next_slot makes an earlier fingerprint differ.
      token.i64((*scan)->id);
      token.text((*scan)->state);
      token.u32((*scan)->next_slot);
    }
    plan.entries.push_back(std::move(e));
  }
  plan.fingerprint = token.hex();
  return plan;
}

// In place of the token where the plan's fingerprint is not wanted.
struct NoToken {
  // These members mirror the calls build_plan makes on its token; a new kind of call there needs a
  // counterpart here, or the NoToken variant stops compiling.
  void u8(std::uint8_t) {}
  void boolean(bool) {}
  void u16(std::uint16_t) {}
  void u32(std::uint32_t) {}
  void u64(std::uint64_t) {}
  void i64(std::int64_t) {}
  void text(std::string_view) {}
  std::string hex() const { return {}; }
};

// The reads of one person's record, each asked of the database when the builder needs it.
struct PersonReads {
  db::Db& db;
  // Turns the device index that build_plan passes into the key the queries need.
  const RecordBatch& batch;
  std::optional<CardRow> card(std::uint32_t user_no) { return read_card_row(db, user_no); }
  db::Result<std::optional<std::int64_t>> exists(std::uint32_t user_no) {
    return db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1)", user_no);
  }
  std::optional<AccessRow> access(std::uint32_t user_no) { return read_access_row(db, user_no); }
  db::Result<std::int64_t> person_id(std::uint32_t user_no) { return require_current_person_id(db, user_no); }
  bool all_doors(std::int64_t group_id) {
    auto builtin = db.query_int_cached("SELECT builtin='all' FROM access_groups WHERE id=?1", group_id);
    // A NULL builtin compares to NULL in SQL and counts as false here, as does a failed query;
    // door_bits then decides for each card machine.
    return builtin && builtin->value_or(0) != 0;
  }
  std::optional<std::int64_t> door_bits(std::int64_t group_id, std::size_t device) {
    auto row = db.query_rows_cached("SELECT door_bits FROM access_group_devices WHERE group_id=?1 AND device_key=?2",
                                    group_id, batch.facts[device].key);
    // A failed query, a missing row and a value that is no integer all give none, which build_plan
    // takes as not allowed.
    if (row && !row->empty() && (*row)[0][0].type == Value::Type::Integer) return (*row)[0][0].i;
    return std::nullopt;
  }
  std::optional<std::uint32_t> lift(std::uint32_t user_no, const AccessRow&, std::size_t device,
                                    const lift::RelayMap& relay_of) {
    return lift_value(db, user_no, batch.facts[device].key, relay_of);
  }
};

}  // namespace

// Everybody's rows that records read, each table read once, with the door bits of each group laid
// out in the batch's card-machine order.
struct RecordRows {
  struct User {
    // None when the row exists but cannot be read. The entry itself stays, because its presence in
    // users is what answers exists().
    std::optional<CardRow> card;
    std::string lift_floors;
  };
  struct Group {
    bool all_doors = false;
    // Kept beside all_doors because the lift rule compares the text itself.
    std::string builtin;
    std::vector<Value> doors;  // per card machine of the batch; null where the group has no row
  };
  std::unordered_map<std::uint32_t, User> users;
  std::unordered_map<std::uint32_t, AccessRow> access;  // the rows the builder can read
  std::unordered_map<std::uint32_t, std::int64_t> person_ids;
  std::unordered_map<std::int64_t, Group> groups;
};

namespace {

// The same reads answered from everybody's rows, as the queries above answer them.
struct KeptReads {
  const RecordRows& rows;
  std::optional<CardRow> card(std::uint32_t user_no) const {
    const auto it = rows.users.find(user_no);
    // None covers both an absent person and an unreadable row, as read_card_row does; exists()
    // below separates the two.
    return it == rows.users.end() ? std::nullopt : it->second.card;
  }
  db::Result<std::optional<std::int64_t>> exists(std::uint32_t user_no) const {
    return std::optional<std::int64_t>(rows.users.contains(user_no) ? 1 : 0);
  }
  std::optional<AccessRow> access(std::uint32_t user_no) const {
    const auto it = rows.access.find(user_no);
    return it == rows.access.end() ? std::nullopt : std::optional<AccessRow>(it->second);
  }
  db::Result<std::int64_t> person_id(std::uint32_t user_no) const {
    const auto it = rows.person_ids.find(user_no);
    // A person without a live identity ends as an error here, and build_plan refuses to make a
    // record.
    if (it == rows.person_ids.end()) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, {}});
    return it->second;
  }
  const RecordRows::Group* group(std::int64_t id) const {
    const auto it = rows.groups.find(id);
    return it == rows.groups.end() ? nullptr : &it->second;
  }
  bool all_doors(std::int64_t group_id) const {
    const RecordRows::Group* g = group(group_id);
    return g && g->all_doors;
  }
  std::optional<std::int64_t> door_bits(std::int64_t group_id, std::size_t device) const {
    const RecordRows::Group* g = group(group_id);
    // The index holds only if the rows were read with the same batch; doors has one element for
    // each of that batch's facts.
    if (!g || g->doors[device].type != Value::Type::Integer) return std::nullopt;
    return g->doors[device].i;
  }
  // As lift_value: the person has a users row and an access row whose group exists.
  std::optional<std::uint32_t> lift(std::uint32_t user_no, const AccessRow& a, std::size_t device,
                                    const lift::RelayMap& relay_of) const {
    if (a.mode == 0) return 0u;
    const RecordRows::Group* g = group(a.group_id);
    const bool doors = g && g->doors[device].type == Value::Type::Integer && g->doors[device].i != 0;
    // at() throws for an unknown number, but build_plan comes here only after card() has found the
    // person in users.
    if ((g && g->builtin == "all") || doors) return lift::lift_floor_bits(rows.users.at(user_no).lift_floors, relay_of);
    return 0u;
  }
};

// The first four columns must stay in the order card_row_of expects; the person number and the
// lift floors follow as columns 4 and 5.
constexpr std::string_view kEveryUserSql =
    "SELECT card_tag,pin,alias,name,user_no,COALESCE(lift_floors,'') FROM users";
constexpr std::string_view kEveryLiveIdentitySql = "SELECT user_no,id FROM person_identity WHERE retired_at IS NULL";
constexpr std::string_view kEveryGroupSql = "SELECT id,builtin='all',COALESCE(builtin,'') FROM access_groups";
constexpr std::string_view kEveryGroupDoorSql = "SELECT group_id,device_key,door_bits FROM access_group_devices";

// Each row of `sql` handed to `take` with its columns as values.
template <class Take>
db::Status each_row(db::Db& db, std::string_view sql, Take take) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  // One row buffer serves all steps. take may move values out of it but must not keep a reference
  // to it, since the next step clears it.
  db::Row row;
  for (;;) {
    auto r = st->step();
    // Rows handed over before a failure are not taken back, so the caller has to discard what it
    // collected.
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
    row.clear();
    for (int c = 0, n = st->column_count(); c < n; ++c) row.push_back(st->value(c));
    take(row);
  }
}

// A person number as the builder is asked it; a stored one it can never be asked is left out.
std::optional<std::uint32_t> asked_number(const Value& v) {
  // Without the range test, a stored 4294967297 would wrap to 1 in the cast and stand in for
  // person 1.
  if (v.type != Value::Type::Integer || v.i < 0 || v.i > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(v.i);
}

}  // namespace

base::Outcome<DeviceUserPlan> build_device_user_record(db::Db& db, const RecordBatch& batch, std::uint32_t user_no) {
  PersonReads reads{db, batch};
  return build_plan(reads, batch, user_no);
}

db::Result<std::shared_ptr<const RecordRows>> read_record_rows(db::Db& db, const RecordBatch& batch) {
  // No transaction is opened here and each table has its own statement, so the maps show one
  // common state only if the caller holds a transaction around the call.
  auto rows = std::make_shared<RecordRows>();
  auto people = db.query_int("SELECT COUNT(*) FROM users");
  if (!people) return std::unexpected(people.error());
  // Used just to size the maps; a wrong count would cost rehashing, not correctness.
  const auto expected = static_cast<std::size_t>(people->value_or(0));
  rows->users.reserve(expected);
  rows->access.reserve(expected);
  rows->person_ids.reserve(expected);
  auto s = each_row(db, kEveryUserSql, [&](db::Row& r) {
    // An unreadable card row is still entered, with no card, so that the person is refused as
    // existing without a card and not as unknown.
    if (auto u = asked_number(r[4])) rows->users[*u] = {card_row_of(r), std::move(r[5].s)};
  });
  if (!s) return std::unexpected(s.error());
  static const std::string access_sql = fmt::format(
      "SELECT {},ua.user_no FROM user_access ua JOIN access_groups g ON g.id=ua.group_id", kAccessColumns);
  s = each_row(db, access_sql, [&](db::Row& r) {
    // Column 15 is the person number, which follows columns 0 to 14 of kAccessColumns. A row that
    // access_row_of rejects is left out, which build_plan sees as no access, just as with
    // read_access_row.
    if (auto u = asked_number(r[15]))
      if (auto a = access_row_of(r)) rows->access.emplace(*u, std::move(*a));
  });
  if (!s) return std::unexpected(s.error());
  s = each_row(db, kEveryLiveIdentitySql, [&](db::Row& r) {
    if (auto u = asked_number(r[0]); u && r[1].type == Value::Type::Integer) rows->person_ids.emplace(*u, r[1].i);
  });
  if (!s) return std::unexpected(s.error());
  // Groups have to be loaded before their doors, because the door pass fills only groups already
  // in the map. Each starts with one null value per card machine of the batch.
  s = each_row(db, kEveryGroupSql, [&](db::Row& r) {
    rows->groups[r[0].i] = {r[1].type == Value::Type::Integer && r[1].i != 0, std::move(r[2].s),
                            std::vector<Value>(batch.facts.size())};
  });
  if (!s) return std::unexpected(s.error());
  // Maps a device key to its place in the batch, so that each door row finds its slot without a
  // search through the facts.
  std::unordered_map<std::string, std::size_t> device_of;
  for (std::size_t i = 0; i < batch.facts.size(); ++i) device_of.emplace(batch.facts[i].key, i);
  s = each_row(db, kEveryGroupDoorSql, [&](db::Row& r) {
    if (r[0].type != Value::Type::Integer) return;
    const auto g = rows->groups.find(r[0].i);
    const auto d = r[1].type == Value::Type::Text ? device_of.find(r[1].s) : device_of.end();
    // Door rows of an unknown group or of a card machine outside the batch are passed over. The
    // value is kept as stored; door_bits checks its type on reading.
    if (g != rows->groups.end() && d != device_of.end()) g->second.doors[d->second] = std::move(r[2]);
  });
  if (!s) return std::unexpected(s.error());
  // Handed out as const, so several users can share the rows without one changing them for
  // another.
  return std::shared_ptr<const RecordRows>(std::move(rows));
}

namespace {

// The bytes a digest is taken of: every value tagged and of fixed width, texts with their length,
// so that no two different inputs write the same bytes.
struct DigestInput {
  std::string bytes;
  void integer(std::int64_t v) {
    // Lowest byte first through shifts, so the bytes do not depend on the machine's own order: 258
    // is written as 2, 1 and six zeros.
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(static_cast<std::uint64_t>(v) >> (8 * i)));
  }
  void text(std::string_view v) {
    // The length goes first, so "ab" followed by "c" differs from "a" followed by "bc", though the
    // joined letters are the same.
    integer(static_cast<std::int64_t>(v.size()));
    bytes.append(v);
  }
  void flag(bool v) { bytes.push_back(v ? '\1' : '\0'); }
  void value(const Value& v) {
    integer(static_cast<std::int64_t>(v.type));
    integer(v.i);
    std::uint64_t real = 0;
    // Takes the bits of the real as they are, without rounding or conversion to an integer.
    std::memcpy(&real, &v.r, sizeof real);
    integer(static_cast<std::int64_t>(real));
    text(v.s);
  }
  RecordInputsDigest digest() const {
    const crypto::Sha256Digest full = crypto::sha256(bytes);
    RecordInputsDigest out{};
    // Keeps the leading bytes of the SHA-256 value, as many as RecordInputsDigest holds; that type
    // must not be longer than the full digest.
    std::copy_n(full.begin(), out.size(), out.begin());
    return out;
  }
};

}  // namespace

// Everything KeptReads answers of one person: change one and the digest must change with it.
RecordInputsDigest person_inputs_digest(const RecordRows& rows, std::uint32_t user_no) {
  DigestInput in;
  const auto user = rows.users.find(user_no);
  // Each optional part is preceded by a flag, so an absent person, a person with an unreadable
  // card row and one with empty data all give different bytes.
  in.flag(user != rows.users.end());
  if (user != rows.users.end()) {
    const std::optional<CardRow>& card = user->second.card;
    in.flag(card.has_value());
    if (card) {
      in.integer(card->card_tag);
      in.integer(card->pin);
      in.text(card->alias);
      // Written with its type, because a name that is not text leads to an error in build_plan and
      // not to a record.
      in.value(card->name);
    }
    in.text(user->second.lift_floors);
  }
  const auto access = rows.access.find(user_no);
  in.flag(access != rows.access.end());
  if (access != rows.access.end()) {
    // A field added to AccessRow that build_plan reads has to be added here as well, or a change
    // to it would go unnoticed.
    const AccessRow& a = access->second;
    for (std::int64_t v : {std::int64_t{a.mode}, std::int64_t{a.zone}, std::int64_t{a.zone2}, a.group_id,
                           std::int64_t{a.expire_y}, std::int64_t{a.expire_m}, std::int64_t{a.expire_d}})
      in.integer(v);
    in.text(a.group_name);
    for (bool b : {a.patrol, a.fp_card_omit, a.card_fp_omit, a.expire_enable, a.guest, a.pwd_change, a.antipassback})
      in.flag(b);
  }
  const auto person = rows.person_ids.find(user_no);
  in.flag(person != rows.person_ids.end());
  if (person != rows.person_ids.end()) in.integer(person->second);
  return in.digest();
}

RecordInputsDigest shared_inputs_digest(const RecordRows& rows) {
  // Covers the groups, which are common to all persons. Together with a person's digest it spans
  // the kept rows behind that person's record, but not the batch's facts: model, lift relays and
  // scan are in neither.
  std::vector<std::int64_t> ids;
  ids.reserve(rows.groups.size());
  for (const auto& [id, group] : rows.groups) ids.push_back(id);
  // An unordered_map has no fixed iteration order; sorting the ids lets equal groups always give
  // the same digest.
  std::sort(ids.begin(), ids.end());
  DigestInput in;
  for (std::int64_t id : ids) {
    const RecordRows::Group& g = rows.groups.at(id);
    in.integer(id);
    in.flag(g.all_doors);
    in.text(g.builtin);
    in.integer(static_cast<std::int64_t>(g.doors.size()));
    // The doors are written in batch order, so the same rows read for differently ordered card
    // machines give another digest.
    for (const Value& v : g.doors) in.value(v);
  }
  return in.digest();
}

base::Outcome<DeviceUserPlan> build_device_user_record(const RecordRows& rows, const RecordBatch& batch,
                                                       std::uint32_t user_no, RecordFingerprint fingerprint) {
  KeptReads reads{rows};
  // Leaves out the fingerprint work and returns an empty one; checks, refusals and entries are the
  // same, since both branches run build_plan.
  if (fingerprint == RecordFingerprint::left_empty) return build_plan<KeptReads, NoToken>(reads, batch, user_no);
  return build_plan(reads, batch, user_no);
}

base::Outcome<DeviceUserPlan> load_device_user_record(db::Db& db, const std::vector<devices::ActiveDevice>& devices,
                                                      std::uint32_t user_no) {
  // Keeps the card machine facts and the person's rows in one read state, so the fingerprint
  // cannot mix data from before and after another connection's write.
  auto tx = db::Tx::deferred(db);
  if (!tx) return db::refused(tx.error());
  return build_device_user_record(db, devices, user_no);  // dropping the transaction writes nothing
}

devices::PersonWriteTarget plan_write_target(const DeviceUserPlan& plan) {
  devices::PersonWriteTarget target{plan.user_no, {}};
  // Passes the mode of the finished record, not the person's stored mode: somebody with mode 1 but
  // no doors on an H model is listed there with 0.
  for (const auto& e : plan.entries) target.devices.push_back({e.address, e.node, e.record.pin, e.record.access_mode});
  return target;
}

}  // namespace people
