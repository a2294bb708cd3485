#include "machine_console/device_people.h"
#include "machine_console/console_helpers.h"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "protocol/persons.h"

namespace machine_console {
namespace {

using base::json::Value;

constexpr std::string_view kHNoAlias = "H 系列沒有別名";
constexpr std::string_view kNoFields = "請選擇要存回的欄位（卡號／密碼／別名）";
constexpr std::string_view kImported = "已存回程式：卡號 {} · 密碼 {} · 別名 {}";
constexpr std::string_view kSkippedCards = " · 跳過重複卡號 {}";
constexpr std::string_view kSkippedPins = " · 跳過重複密碼 {}（位置 {}）";
constexpr std::string_view kRegisterOnly = "（只改程式，未變更卡機或通行）";
constexpr std::array<std::string_view, 4> kModeTexts = {"不可通行", "讀卡即可", "讀卡或密碼", "讀卡加密碼"};
constexpr int kPeopleLimit = 500;

bool is_h_series(db::Db& db, std::string_view key) {
  auto model = db.query_text("SELECT model FROM configured_devices WHERE device_key=?1", key);
  return model && *model && **model == "H";
}

std::string expire_text(const std::array<std::uint8_t, 3>& e) {
  if (e[1] == 0 || e[2] == 0) return {};
  return fmt::format("20{:02}-{:02}-{:02}", e[0], e[1], e[2]);
}

// What the card machine holds at one position, as far as the import needs it.
struct Held {
  std::uint32_t user_no = 0;
  std::uint32_t card = 0;
  std::uint16_t pin = 0;
  std::optional<std::string> alias;  // read only when it may be stored
};

struct Tally {
  int cards = 0, pins = 0, aliases = 0, duplicate_cards = 0;
  std::vector<std::string> duplicate_pins;  // the positions whose PIN another person holds
};

// The changes for one person, inside the import's transaction; any database failure ends it.
db::Status store_person(db::Db& db, const Held& held, const DevicePeopleImport& choice, Tally& tally) {
  const bool overwrite = choice.overwrite;
  auto row = db.query_rows("SELECT COALESCE(card_tag,0),COALESCE(pin,-1),COALESCE(alias,'') FROM users WHERE user_no=?1",
                           held.user_no);
  if (!row) return std::unexpected(row.error());
  if (row->empty()) return {};
  const std::int64_t card = (*row)[0][0].i, pin = (*row)[0][1].i;
  const std::string alias = (*row)[0][2].s;

  if (choice.card && held.card != 0 && (card == 0 || overwrite)) {
    auto other = db.query_int("SELECT COUNT(*) FROM users WHERE card_tag=?1 AND user_no<>?2", held.card, held.user_no);
    if (!other) return std::unexpected(other.error());
    if (other->value_or(0) > 0) {
      ++tally.duplicate_cards;
    } else {
      auto r = db.run("UPDATE users SET card_tag=?1,card_display=?2 WHERE user_no=?3", held.card,
                      base::card_code_text(held.card), held.user_no);
      if (!r) return std::unexpected(r.error());
      tally.cards += *r > 0;
    }
  }
  if (choice.pin && held.pin != 0 && (overwrite || pin <= 0)) {
    // Two people with one PIN would make every later write of either to a card machine refused.
    auto other = db.query_int("SELECT COUNT(*) FROM users WHERE pin=?1 AND user_no<>?2", held.pin, held.user_no);
    if (!other) return std::unexpected(other.error());
    if (other->value_or(0) > 0) {
      tally.duplicate_pins.push_back(std::to_string(held.user_no));
    } else {
      auto r = db.run("UPDATE users SET pin=?1 WHERE user_no=?2", held.pin, held.user_no);
      if (!r) return std::unexpected(r.error());
      tally.pins += *r > 0;
    }
  }
  if (choice.alias && held.alias && !held.alias->empty() && (overwrite || alias.empty()) && *held.alias != alias) {
    auto r = db.run("UPDATE users SET alias=?1 WHERE user_no=?2", *held.alias, held.user_no);
    if (!r) return std::unexpected(r.error());
    tally.aliases += *r > 0;
  }
  return {};
}

std::string summary(const Tally& t) {
  std::string text = fmt::format(kImported, t.cards, t.pins, t.aliases);
  if (t.duplicate_cards > 0) text += fmt::format(kSkippedCards, t.duplicate_cards);
  if (!t.duplicate_pins.empty()) {
    std::string positions;
    for (const std::string& p : t.duplicate_pins) positions += (positions.empty() ? "" : "、") + p;
    text += fmt::format(kSkippedPins, t.duplicate_pins.size(), positions);
  }
  return text + std::string(kRegisterOnly);
}

}  // namespace

base::Outcome<base::Document> handle_params_users(db::Db& db, const std::vector<devices::ActiveDevice>& active,
                                                 std::string_view key) {
  auto device = devices::find_active_device(active, key);
  if (!device) return base::refuse(base::RefusalKind::not_found, kChooseActiveMachine);
  const bool h = is_h_series(db, key);
  auto people = db.query_rows(
      "SELECT user_no,COALESCE(name,''),COALESCE(card_display,''),COALESCE(alias,'') FROM users ORDER BY user_no LIMIT ?1",
      kPeopleLimit);
  if (!people) return base::refuse(base::RefusalKind::storage, people.error().display());
  base::json::Array users;
  for (const db::Row& p : *people) {
    base::json::Members m{{"user_no", p[0].i}, {"name", p[1].s}, {"prog_card", p[2].s}, {"prog_alias", p[3].s}};
    const auto position = static_cast<std::uint16_t>(p[0].i);
    const bool addressable = p[0].i >= 0 && p[0].i <= 0xFFFF;
    if (h) {
      auto u = addressable ? protocol::read_device_user(device->address, device->node, position)
                           : base::IoResult<protocol::DeviceUserH>(std::unexpected(base::invalid_data_error("")));
      if (!u) {
        m.emplace_back("ok", false);
      } else {
        m.insert(m.end(), {{"ok", true},
                           {"card", base::card_code_text(u->card_tag)},
                           {"pin", nullptr},
                           {"has_pin", u->pin != 0},
                           {"mode", kModeTexts[u->mode & 0x03]},
                           {"zone", u->zone},
                           {"alias", nullptr}});
      }
    } else {
      auto r = addressable ? protocol::read_person_records(device->address, device->node, position, 1)
                           : base::IoResult<std::vector<protocol::DeviceUserE>>(std::vector<protocol::DeviceUserE>{});
      if (!r || r->empty()) {
        m.emplace_back("ok", false);
      } else {
        const protocol::DeviceUserE& u = r->front();
        auto alias = protocol::read_alias_text(device->address, device->node, position);
        m.insert(m.end(), {{"ok", true},
                           {"card", base::card_code_text(u.card_tag)},
                           {"pin", nullptr},
                           {"has_pin", u.pin != 0},
                           {"mode", kModeTexts[(u.flags >> 6) & 0x03]},
                           {"zone", u.zone & 0x3F},
                           {"doors", u.doors},
                           {"expire", expire_text(u.expire)},
                           {"antipassback", (u.antipassback & 0x80) != 0},
                           {"alias", alias ? Value(*alias) : Value()}});
      }
    }
    users.push_back(base::json::ordered(std::move(m)));
  }
  return base::answer_with_ok(true, base::json::ordered({{"model", h ? "H" : "E"}, {"users", std::move(users)}}));
}

base::Outcome<base::Sentence> import_people_from_device(db::Db& db, const std::vector<devices::ActiveDevice>& active,
                                                        const DevicePeopleImport& choice) {
  const std::string_view key = choice.device;
  auto device = devices::find_active_device(active, key);
  if (!device) return base::refuse(base::RefusalKind::not_found, kChooseActiveMachine);
  const bool h = is_h_series(db, key);
  if (h && choice.alias) return base::refuse(base::RefusalKind::conflict, kHNoAlias);
  if (!choice.card && !choice.pin && !choice.alias) return base::refuse(base::RefusalKind::invalid_input, kNoFields);
  const bool overwrite = choice.overwrite;

  auto people = db.query_rows("SELECT user_no,COALESCE(alias,'') FROM users ORDER BY user_no LIMIT ?1", kPeopleLimit);
  if (!people) return base::refuse(base::RefusalKind::storage, people.error().display());

  // Everything is read from the card machine before the register is touched, so that no write
  // transaction stays open across the card machine's exchanges.
  std::vector<Held> held;
  for (const db::Row& p : *people) {
    if (p[0].i < 0 || p[0].i > 0xFFFF) continue;
    const auto position = static_cast<std::uint16_t>(p[0].i);
    Held one{static_cast<std::uint32_t>(p[0].i)};
    if (h) {
      auto u = protocol::read_device_user(device->address, device->node, position);
      if (!u) continue;
      one.card = u->card_tag;
      one.pin = u->pin;
    } else {
      auto r = protocol::read_person_records(device->address, device->node, position, 1);
      if (!r || r->empty()) continue;
      one.card = r->front().card_tag;
      one.pin = r->front().pin;
      if (choice.alias && (overwrite || p[1].s.empty())) {
        if (auto alias = protocol::read_alias_text(device->address, device->node, position)) one.alias = *alias;
      }
    }
    held.push_back(std::move(one));
  }

  Tally tally;
  auto tx = db::Tx::immediate(db);
  if (!tx) return base::refuse(base::RefusalKind::storage, tx.error().display());
  for (const Held& one : held) {
    if (auto stored = store_person(db, one, choice, tally); !stored) {
      return base::refuse(base::RefusalKind::storage, stored.error().display());
    }
  }
  if (auto done = tx->commit(); !done) return base::refuse(base::RefusalKind::storage, done.error().display());
  return base::said(summary(tally));
}

}  // namespace machine_console
