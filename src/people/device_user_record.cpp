#include "people/device_user_record.h"

#include <map>

#include <fmt/format.h>

#include "devices/device_register.h"
#include "lift/floors.h"
#include "people/identity.h"
#include "people/preview_token.h"

namespace people {
namespace {

using db::Value;
using K = base::RefusalKind;

std::string_view bool_text(bool b) { return b ? "true" : "false"; }

// An integer column within [lo, hi], or none (wrong type, NULL or out of range).
std::optional<std::int64_t> int_in(const Value& v, std::int64_t lo, std::int64_t hi) {
  if (v.type != Value::Type::Integer || v.i < lo || v.i > hi) return std::nullopt;
  return v.i;
}

struct CardRow {
  std::uint32_t card_tag = 0;
  std::uint16_t pin = 0;
  std::string alias;
  Value name;  // as stored; checked by the builder
};

std::optional<CardRow> read_card_row(db::Db& db, std::uint32_t user_no) {
  auto rows = db.query_rows_cached("SELECT card_tag,pin,alias,name FROM users WHERE user_no=?1", user_no);
  if (!rows || rows->empty()) return std::nullopt;
  const db::Row& r = (*rows)[0];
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
  out.name = r[3];
  return out;
}

struct AccessRow {
  std::uint8_t mode = 0, zone = 0, zone2 = 0;
  std::int64_t group_id = 0;
  std::string group_name;
  bool patrol = false, fp_card_omit = false, card_fp_omit = false, expire_enable = false, guest = false,
       pwd_change = false, antipassback = false;
  std::uint8_t expire_y = 0, expire_m = 0, expire_d = 0;
};

std::optional<AccessRow> read_access_row(db::Db& db, std::uint32_t user_no) {
  auto rows = db.query_rows_cached(
      "SELECT ua.mode,ua.zone,ua.group_id,g.name,ua.zone2,ua.patrol,ua.fp_card_omit,ua.card_fp_omit,"
      "ua.expire_enable,ua.guest,ua.pwd_change,ua.antipassback,ua.expire_y,ua.expire_m,ua.expire_d "
      "FROM user_access ua JOIN access_groups g ON g.id=ua.group_id WHERE ua.user_no=?1",
      user_no);
  if (!rows || rows->empty()) return std::nullopt;
  const db::Row& r = (*rows)[0];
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
  bool* flags[] = {&a.patrol, &a.fp_card_omit, &a.card_fp_omit, &a.expire_enable,
                   &a.guest,  &a.pwd_change,   &a.antipassback};
  for (int i = 0; i < 7; ++i) {
    auto f = integer(5 + i);
    if (!f) return std::nullopt;
    *flags[i] = *f != 0;
  }
  a.expire_y = static_cast<std::uint8_t>(*ey);
  a.expire_m = static_cast<std::uint8_t>(*em);
  a.expire_d = static_cast<std::uint8_t>(*ed);
  return a;
}

// The lift value of an H-series lift controller for the person, from the car's relays; none when
// the person's lift data cannot be read.
std::optional<std::uint32_t> lift_value(db::Db& db, std::uint32_t user_no, std::string_view device_key,
                                        const lift::RelayMap& relay_of) {
  auto rows = db.query_rows_cached(
      "SELECT COALESCE(u.lift_floors,''),COALESCE(ua.mode,0),COALESCE(g.builtin,''),"
      "(SELECT door_bits FROM access_group_devices WHERE group_id=ua.group_id AND device_key=?2) "
      "FROM users u LEFT JOIN user_access ua ON ua.user_no=u.user_no LEFT JOIN access_groups g ON g.id=ua.group_id "
      "WHERE u.user_no=?1",
      user_no, device_key);
  if (!rows || rows->empty()) return std::nullopt;
  const db::Row& r = (*rows)[0];
  if (r[1].i == 0) return 0u;
  const bool doors = r[3].type == Value::Type::Integer && r[3].i != 0;
  if (r[2].s == "all" || doors) return lift::lift_floor_bits(r[0].s, relay_of);
  return 0u;
}

}  // namespace

std::string ctrl_user_text(const protocol::CtrlUser& u) {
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
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<ScanRow>{};
  const db::Row& r = (*rows)[0];
  return std::optional<ScanRow>{ScanRow{r[0].i, r[1].s, static_cast<std::uint32_t>(r[2].i)}};
}


}  // namespace

db::Result<RecordBatch> prepare_record_batch(db::Db& db, const std::vector<devices::ActiveDevice>& devices) {
  RecordBatch batch;
  batch.devices = devices;
  for (const auto& device : devices) {
    DeviceFacts f;
    f.key = devices::format_device_key(device);
    f.model = devices::device_model(db, f.key);
    if (lift::device_has_h_lift(db, f.key)) {
      auto car = lift::find_lift_car(db, f.key);
      if (car && *car) {
        lift::RelayMap relay_of;
        for (const auto& floor : (*car)->floors)
          if (floor.relay) relay_of.emplace(floor.name, *floor.relay);
        f.lift_relays = std::move(relay_of);
      }
    }
    auto scan = latest_scan(db, f.key);
    if (!scan) return std::unexpected(scan.error());
    f.scan = std::move(*scan);
    batch.facts.push_back(std::move(f));
  }
  return batch;
}

base::Outcome<DeviceUserPlan> build_device_user_record(db::Db& db, const std::vector<devices::ActiveDevice>& devices,
                                                       std::uint32_t user_no) {
  auto batch = prepare_record_batch(db, devices);
  if (!batch) return db::refused(batch.error());
  return build_device_user_record(db, *batch, user_no);
}

base::Outcome<DeviceUserPlan> build_device_user_record(db::Db& db, const RecordBatch& batch, std::uint32_t user_no) {
  const auto& devices = batch.devices;
  auto card = read_card_row(db, user_no);
  if (!card) {
    auto exists = db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1)", user_no);
    if (!exists) return db::refused(exists.error());
    if (exists->value_or(0) != 0) return base::refuse(K::conflict, kRecordNoCardText);
    return base::refuse(K::not_found, kRecordNoUserText);
  }
  if (card->name.type != Value::Type::Text)
    return db::refused(db::Error{db::ErrorKind::InvalidColumnType, 0, "name"});
  auto access = read_access_row(db, user_no);
  if (!access) return base::refuse(K::conflict, kRecordNoAccessText);
  const AccessRow& a = *access;
  if (a.pwd_change) return base::refuse(K::conflict, kRecordPinChangeText);
  if (a.mode > 3 || a.zone > 63 || a.zone2 > 63 || user_no < 1 || user_no > 65535)
    return base::refuse(K::conflict, kRecordRangeText);
  if (devices.empty()) return base::refuse(K::conflict, kRecordNoDevicesText);
  auto person_id = require_current_person_id(db, user_no);
  if (!person_id) return db::refused(person_id.error());

  DeviceUserPlan plan;
  plan.name = std::move(card->name.s);
  plan.alias = card->alias;
  plan.group_name = a.group_name;
  plan.user_no = user_no;
  plan.entries.reserve(devices.size());

  PreviewToken token;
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

  auto builtin = db.query_int_cached("SELECT builtin='all' FROM access_groups WHERE id=?1", a.group_id);
  const bool all_doors = builtin && builtin->value_or(0) != 0;

  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto& device = devices[i];
    const DeviceFacts& facts = batch.facts[i];
    const std::string& key = facts.key;
    std::optional<std::int64_t> bits;
    if (all_doors) {
      bits = 65535;
    } else {
      auto row = db.query_rows_cached("SELECT door_bits FROM access_group_devices WHERE group_id=?1 AND device_key=?2",
                               a.group_id, key);
      if (row && !row->empty() && (*row)[0][0].type == Value::Type::Integer) bits = (*row)[0][0].i;
    }
    const bool allowed = a.mode != 0 && bits && *bits != 0;
    const bool keeps_mode = !allowed && a.mode != 0 && facts.model != "H";

    DeviceUserEntry e;
    e.address = device.address;
    e.node = device.node;
    e.allowed = allowed;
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
    r.antipassback = allowed && a.antipassback;
    if (facts.lift_relays) e.lift = lift_value(db, user_no, key, *facts.lift_relays);
    const std::optional<ScanRow>* scan = &facts.scan;

    token.text(e.address);
    token.u8(e.node);
    token.boolean(allowed);
    token.boolean(keeps_mode);
    token.u16(r.doors);
    token.u64(e.lift ? 1 : 0);
    if (e.lift) token.u32(*e.lift);
    token.u64(*scan ? 1 : 0);
    if (*scan) {
      token.i64((*scan)->id);
      token.text((*scan)->state);
      token.u32((*scan)->next_slot);
    }
    plan.entries.push_back(std::move(e));
  }
  plan.fingerprint = token.hex();
  return plan;
}

base::Outcome<DeviceUserPlan> load_device_user_record(db::Db& db, const std::vector<devices::ActiveDevice>& devices,
                                                      std::uint32_t user_no) {
  auto tx = db::Tx::deferred(db);
  if (!tx) return db::refused(tx.error());
  return build_device_user_record(db, devices, user_no);  // dropping the transaction writes nothing
}

devices::PersonWriteTarget plan_write_target(const DeviceUserPlan& plan) {
  devices::PersonWriteTarget target{plan.user_no, {}};
  for (const auto& e : plan.entries) target.devices.push_back({e.address, e.node, e.record.pin, e.record.access_mode});
  return target;
}

}  // namespace people
