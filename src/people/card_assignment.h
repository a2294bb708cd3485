// Card numbers of the person register: the card assignment of continuous enrollment, which
// changes only the person's row and is refused as soon as the stored data no longer matches
// what the page believes; the read-only upload preview of one person; and the random QR-only
// card numbers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "devices/device_records.h"
#include "people/device_user_record.h"
#include "people/identity.h"
#include "people/person_register.h"

namespace people {

inline constexpr std::string_view kNoCardPermissionText = "沒有權限修改卡號";
// A card text that names no card the card machines can hold.
inline constexpr std::string_view kBadCardText = "卡號無效";

// The card code that stands for "no card" on the card machines (all bits set).
inline constexpr std::uint32_t kNoCardCode = 4294967295u;

// The code of a typed card text: a number, or site and number joined by ":" with each part 0 to
// 65535, since the card machines keep 16 bits of each and a larger part would reach them as
// another card than the one saved. None when a part does not read or is out of range.
std::optional<std::uint32_t> read_card_text(std::string_view text);

// A typed card: blank is no card (code 0, no text), else its code with the text as typed, or the
// text as unread when it names no card code.
base::Sent<SentCard> read_sent_card(std::string_view text);

struct CardSet {
  std::string msg;
  PositionStatus person;  // after the change
};

// A card change as the console sends it.
struct CardForm {
  std::optional<std::uint32_t> user_no;  // none when unreadable
  base::Sent<SentCard> card;             // read from the trimmed text; blank puts back no card
  std::uint32_t expect = 0;              // the card code the console saw
  bool restore_blank = false;            // the console confirms going back to no card
  std::optional<std::int64_t> person_id;  // the occupant the console saw, when it says
};

// One card change in one write-locking transaction with its audit row.
base::Outcome<CardSet> set_person_card(db::Db& db, const CardForm& form, std::optional<std::int64_t> actor);

// The newest upload attempt of the position's live person on one card machine.
struct LastUpload {
  std::string device;
  std::string state;
  bool allowed = false;
  std::uint16_t doors = 0;
  std::string started_at;
  std::string operation;
};

struct UploadPreview {
  DeviceUserPlan plan;
  std::vector<LastUpload> last_uploads;  // by device key
  std::string blocker;                   // empty when the person may be written now
};

// What an upload would write to each card machine; reads only.
base::Outcome<UploadPreview> preview_person_upload(db::Db& db, const std::vector<devices::ActiveDevice>& devices,
                                                   std::uint32_t user_no);

// A random card number of the QR-only range that no person and no card-machine position uses.
base::Outcome<std::uint32_t> allocate_qr_card_number(db::Db& db);

}  // namespace people
