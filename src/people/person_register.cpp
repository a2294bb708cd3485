/*
 * Turns a sent person form into stored rows in two phases inside one write transaction. First a
 * chain of checks, in a fixed order because later ones need the position and access mode found by
 * earlier ones, gathers everything into a CheckedPerson or stops at the first refusal. Then
 * write_person stores it, beginning with the users row that the following updates rely on.
 * Refusals made through refuse_field or about_field carry the name of the form input concerned.
 * upsert_user and allocate_user_position do not depend on that flow and can be called on their
 * own.
 */
#include "people/person_register.h"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "access/user_access.h"
#include "auth/accounts.h"
#include "base/strings.h"
#include "db/atomic_write.h"
#include "db/settings.h"
#include "devices/positions.h"
#include "devices/device_register.h"
#include "devices/user_capacity.h"
#include "lift/floors.h"
#include "people/card_assignment.h"
#include "people/org.h"

namespace people {
namespace {

constexpr std::string_view kNameRequiredText = "姓名必填";
constexpr std::string_view kBadStatusText = "任職狀態無效";
constexpr std::string_view kBadEndText = "離職生效日格式須為 YYYY-MM-DD";
constexpr std::string_view kBadStartText = "到職生效日格式須為 YYYY-MM-DD";
constexpr std::string_view kEndRequiredText = "待離職或已離職人員必須設定離職生效日";
constexpr std::string_view kEndForbiddenText = "在職人員不可保留離職生效日";
constexpr std::string_view kBadKindText = "人員身分無效";
constexpr std::string_view kBadPositionText = "用戶位置須為 1~65535";
constexpr std::string_view kPositionRequiredText = "請指定要建立人員的用戶位置";
constexpr std::string_view kPositionTakenTemplate = "位置 {} 已有人員，請重新核對";
constexpr std::string_view kNotSavedSemicolon = "；未儲存";
constexpr std::string_view kNotSavedComma = "，未儲存";
constexpr std::string_view kNoPositionLeftText = "沒有可用的用戶位置";
constexpr std::string_view kPositionsUsedUpTemplate = "用戶位置已用完（{}），未儲存";
constexpr std::string_view kKeepStartFailedText = "無法保留既有到職日：";
constexpr std::string_view kStartAfterEndText = "到職日不可晚於離職日";
constexpr std::string_view kEmpIdTakenText = "工號已被其他人員使用，請確認後再儲存";
constexpr std::string_view kEmpIdCheckFailedText = "無法檢查工號：";
constexpr std::string_view kChooseModeText = "請選擇通行狀態";
constexpr std::string_view kBadZoneText = "時段須為 0~63";
constexpr std::string_view kBadZone2Text = "WG 時段2 須為 0~63";
constexpr std::string_view kChooseGroupText = "請選擇門組";
constexpr std::string_view kGroupMissingText = "門組不存在";
constexpr std::string_view kPinChangeText = "開門密碼僅由管理者設定，不允許啟用卡機自行改密碼";
constexpr std::string_view kBadExpiryText = "指定期限日格式須為 YYYY-MM-DD";
constexpr std::string_view kCardOwnedTemplate = "卡號已屬於 #{} {}，未儲存";
constexpr std::string_view kKeepPinFailedText = "無法保留既有密碼：";
constexpr std::string_view kPinFourDigitsText = "密碼須為 4 碼數字，未儲存";
constexpr std::string_view kPinNumberText = "密碼須為 0~65535 的數字，未儲存";
constexpr std::string_view kBadPinActionText = "密碼操作無效，未儲存";
constexpr std::string_view kWeakPinText = "0000、1234、4321 不能當開門密碼，請換一組；未儲存";
constexpr std::string_view kPinTakenTemplate = "密碼與 #{} {} 相同，請換一組；未儲存";
constexpr std::string_view kPinCheckFailedText = "無法檢查密碼是否重複：";
constexpr std::string_view kModeNeedsPinText =
    "管制模式是「讀卡加密碼」，但沒有開門密碼，刷卡後會無法開門；請設定密碼或改成「讀卡即可」，未儲存";
constexpr std::string_view kBadGenderText = "性別無效";
constexpr std::string_view kFieldTooLongTemplate = "{}最多 {} 字";
constexpr std::string_view kBadBirthdayText = "生日格式須為 YYYY-MM-DD";
constexpr std::string_view kBadEmailText = "Email 格式無效";
constexpr std::string_view kCardRegisteredText = "卡號已登記，請重新核對";
constexpr std::string_view kSavedTemplate = "已儲存使用者 #{}";
constexpr std::string_view kSavedInactiveTail = "（已改為離職，門禁已設為不可通行，請確認同步工作完成）";

constexpr std::array<std::string_view, 3> kStatuses = {"active", "leave_pending", "inactive"};
// Compared with the typed text, not with a number, so the leading zeros of "0000" count.
constexpr std::array<std::string_view, 3> kWeakPins = {"0000", "1234", "4321"};
// The highest position number a save accepts, whatever capacity applies; 0 is refused too, so a
// sent position lies in 1 to 65535.
constexpr std::uint32_t kLastPosition = 65535;

// One text of the profile form. `key` doubles as the input name put into a refusal, and `limit` is
// measured with base::char_count rather than by the byte size of the text.
struct ProfileField {
  std::string_view key;
  std::size_t limit;
  std::string_view label;
};
// In the order they are checked.
constexpr std::array<ProfileField, 6> kProfileFields = {{{"birthday", 10, "生日"},
                                                        {"email", 120, "Email"},
                                                        {"national_id", 20, "身分證"},
                                                        {"phone", 30, "手機"},
                                                        {"address", 200, "地址"},
                                                        {"car_no", 20, "車號"}}};

using K = base::RefusalKind;

// A refusal about one of the form's fields, named by the form's own input name, so that the form
// can mark it.
std::unexpected<base::Refusal> refuse_field(K kind, std::string_view field, std::string_view text) {
  return std::unexpected(base::Refusal{kind, std::string(text), std::string(field)});
}

// Puts an input name on a refusal that another module made without knowing the form; kind and text
// stay, an earlier subject is overwritten.
std::unexpected<base::Refusal> about_field(base::Refusal refusal, std::string_view field) {
  refusal.subject = std::string(field);
  return std::unexpected(std::move(refusal));
}

// True for an empty text as well, so read_pin rules that out first: "set" demands a length of 4
// and "legacy" returns early on a blank.
bool all_digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Gives none for a blank text, so that blank dates and profile texts are stored as NULL and not as
// "".
std::optional<std::string> non_empty(std::string_view text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

struct Profile {
  std::optional<int> gender;
  // The index ties four places together: kProfileFields, `values` in read_profile, this array, and
  // f[0] to f[5] in write_profile. A field added or moved in one of them must change in the others
  // too, or texts land in the wrong column.
  std::array<std::optional<std::string>, 6> fields;  // kProfileFields order
};

// Checks the gender, then the six texts in table order, each for its length before its format.
// Needs no database, and the first failure ends it.
base::Outcome<Profile> read_profile(const PersonProfileForm& form) {
  // The birthday is checked in its place among the fields, by the length of what was sent first.
  const std::string birthday = form.birthday ? base::format_date_or_blank(*form.birthday) : form.birthday.error().text;
  // These are views into `birthday` and the form, so `birthday` must stay alive until the loop has
  // copied the texts.
  const std::array<std::string_view, 6> values = {birthday,   form.email,   form.national_id,
                                                  form.phone, form.address, form.car_no};
  Profile p;
  if (!form.gender)
    return refuse_field(K::invalid_input, "gender", std::string(kBadGenderText) + std::string(kNotSavedComma));
  p.gender = *form.gender;
  for (std::size_t i = 0; i < kProfileFields.size(); ++i) {
    const ProfileField& f = kProfileFields[i];
    const std::string_view v = values[i];
    if (base::char_count(v) > f.limit)
      return refuse_field(K::invalid_input, f.key,
                          fmt::format(kFieldTooLongTemplate, f.label, f.limit) + std::string(kNotSavedComma));
    // Reached only by an unreadable birthday of at most 10 characters. One of 12 characters has
    // already been refused as too long, so the user sees the length message for it and the format
    // message for a shorter one.
    if (f.key == "birthday" && !form.birthday)
      return refuse_field(K::invalid_input, f.key, std::string(kBadBirthdayText) + std::string(kNotSavedComma));
    // A rough plausibility test: an "@" somewhere and no space. "a@b" passes, "ab" and "a b@c"
    // fail, and a blank passes and is stored as none.
    if (f.key == "email" && !v.empty() && (v.find('@') == std::string_view::npos || v.find(' ') != std::string_view::npos))
      return refuse_field(K::invalid_input, f.key, std::string(kBadEmailText) + std::string(kNotSavedComma));
    p.fields[i] = non_empty(v);
  }
  return p;
}

// The PIN the save stores, by `pin_action`.
base::Outcome<std::uint16_t> read_pin(db::Db& db, std::string_view text, std::string_view action, bool create_only,
                                      std::uint32_t user_no) {
  // The stored PIN is read back because upsert_user writes the pin column on every save, so a PIN
  // to be kept must be written again. A create-only save has nothing to keep and gets 0, the value
  // for no PIN; a position without a row gets 0 too.
  if (action == "preserve") {
    if (create_only) return 0;
    auto stored = db.query_int("SELECT pin FROM users WHERE user_no=?1", user_no);
    if (!stored) return base::refuse(K::storage, std::string(kKeepPinFailedText) + stored.error().display());
    return static_cast<std::uint16_t>(stored->value_or(0));
  }
  if (action == "clear") return 0;
  // Exactly four digits, leading zeros allowed: "0042" gives 42. The one four-digit text worth 0
  // is "0000", which the weak list refuses, so "set" never ends up as no PIN.
  if (action == "set") {
    auto n = text.size() == 4 && all_digits(text) ? base::parse_u16(text) : std::nullopt;
    if (!n) return refuse_field(K::invalid_input, "pin", kPinFourDigitsText);
    if (std::find(kWeakPins.begin(), kWeakPins.end(), text) != kWeakPins.end())
      return refuse_field(K::invalid_input, "pin", kWeakPinText);
    return *n;
  }
  // Also what an absent action means. Takes an all-digit text of any length whose value fits 16
  // bits: "42" gives 42, "70000" is refused, and a blank means no PIN.
  if (action == "legacy") {
    if (text.empty()) return 0;
    auto n = all_digits(text) ? base::parse_u16(text) : std::nullopt;
    if (!n) return refuse_field(K::invalid_input, "pin", kPinNumberText);
    return *n;
  }
  return refuse_field(K::invalid_input, "pin", kBadPinActionText);
}

// Dates are kept as YYYY-MM-DD texts, blank for no date. settle_start relies on that fixed form to
// compare them.
struct Employment {
  std::string status, start, end;
};

// Name, employment and kind: the checks that need nothing stored. The start is only the one
// sent; a start not sent is filled in once the position is known.
base::Outcome<Employment> check_employment(const PersonForm& form) {
  if (form.name.empty()) return refuse_field(K::invalid_input, "name", kNameRequiredText);
  Employment next;
  // Only an absent status falls back to "active"; a blank one that was sent fails the list test
  // below.
  next.status = form.employment_status.value_or("active");
  if (std::find(kStatuses.begin(), kStatuses.end(), next.status) == kStatuses.end())
    return refuse_field(K::invalid_input, "employment_status", kBadStatusText);
  if (!form.employment_end) return refuse_field(K::invalid_input, "employment_end", kBadEndText);
  if (*form.employment_end) next.end = base::format_date(**form.employment_end);
  // The start has one layer more than the end: not sent, sent but unreadable, sent blank, or a
  // date. That is why up to three dereferences are needed here, and why a start not sent leaves
  // `next.start` blank for settle_start to fill.
  if (form.employment_start) {
    if (!*form.employment_start) return refuse_field(K::invalid_input, "employment_start", kBadStartText);
    if (**form.employment_start) next.start = base::format_date(***form.employment_start);
  }
  // An end date is present exactly when the status is not "active". Making a person active again
  // therefore takes a form with a blank end date; write_employment then replaces the stored date
  // with NULL.
  if (next.status != "active" && next.end.empty())
    return refuse_field(K::invalid_input, "employment_end", kEndRequiredText);
  if (next.status == "active" && !next.end.empty())
    return refuse_field(K::invalid_input, "employment_end", kEndForbiddenText);
  // A blank kind passes, and write_person then skips its update.
  if (!form.person_kind.empty() && form.person_kind != "staff" && form.person_kind != "member")
    return refuse_field(K::invalid_input, "person_kind", kBadKindText);
  return next;
}

// The position saved to: the one sent, or a new one.
base::Outcome<std::uint32_t> choose_position(db::Db& db, const PersonForm& form) {
  std::uint32_t user_no = 0;
  if (!form.user_no) return refuse_field(K::invalid_input, "user_no", kBadPositionText);
  if (const std::optional<std::uint32_t>& n = *form.user_no) {
    if (*n < 1 || *n > kLastPosition) return refuse_field(K::invalid_input, "user_no", kBadPositionText);
    user_no = *n;
  } else if (form.create_only) {
    // A create-only save must name its position; the automatic choice below serves ordinary saves
    // alone.
    return refuse_field(K::invalid_input, "user_no", kPositionRequiredText);
  } else {
    auto allocated = allocate_user_position(db);
    if (!allocated) return std::unexpected(allocated.error());
    user_no = *allocated;
  }
  // Whether the position already has a users row decides if this save creates or edits a person.
  auto exists = db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1)", user_no);
  const bool is_new = !exists || exists->value_or(0) == 0;
  if (form.create_only && !is_new)
    return refuse_field(K::conflict, "user_no", fmt::format(kPositionTakenTemplate, user_no));
  // Capacity is tested for new persons only, so someone stored at a position above the present
  // capacity can still be edited. refuse_as returns an unexpected, hence the `.error()` that takes
  // the refusal out again for about_field.
  if (is_new)
    if (auto c = devices::check_user_capacity(db, user_no); !c)
      return about_field(base::refuse_as(c.error(), c.error().text + std::string(kNotSavedSemicolon)).error(), "user_no");
  if (user_no > kLastPosition) return refuse_field(K::invalid_input, "user_no", kNoPositionLeftText);
  return user_no;
}

// Keeps the stored start when none was sent, then checks the order of the two dates.
base::Outcome<void> settle_start(db::Db& db, const PersonForm& form, std::uint32_t user_no, Employment& next) {
  // A start sent blank clears the stored date, while a start not sent keeps it. For a position
  // without a row the result is blank, and a create-only save does not look at all.
  if (!form.employment_start && !form.create_only) {
    auto stored = db.query_text("SELECT employment_start FROM users WHERE user_no=?1", user_no);
    if (!stored) return base::refuse(K::storage, std::string(kKeepStartFailedText) + stored.error().display());
    next.start = stored->value_or("");
  }
  // Comparing texts gives the order of the dates because year, month and day have fixed widths:
  // "2024-02-29" sorts before "2024-03-01". Equal dates are allowed, and a blank on either side
  // skips the test. It follows the fill-in above so that a new end date is also held against a
  // stored start.
  if (!next.start.empty() && !next.end.empty() && next.start > next.end)
    return refuse_field(K::invalid_input, "employment_end", kStartAfterEndText);
  return {};
}

base::Outcome<void> check_emp_id(db::Db& db, std::string_view emp_id, std::uint32_t user_no) {
  // Blank numbers are never compared, so several persons can be without one.
  if (emp_id.empty()) return {};
  // The person's own row is left out; otherwise saving with an unchanged number would conflict
  // with itself.
  auto taken = db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE emp_id=?1 AND user_no<>?2)", emp_id, user_no);
  if (!taken) return base::refuse(K::storage, std::string(kEmpIdCheckFailedText) + taken.error().display());
  if (taken->value_or(0) != 0) return refuse_field(K::conflict, "emp_id", kEmpIdTakenText);
  return {};
}

// The access settings as stored; a person who has left cannot pass whatever mode was sent.
base::Outcome<access_rights::UserAccess> read_access(db::Db& db, const PersonForm& form, std::string_view status) {
  const auto& mode = form.access_mode;
  // A mode that was absent or unreadable arrives as none and gets the same refusal as one above 3.
  if (!mode || *mode > 3) return refuse_field(K::invalid_input, "access_mode", kChooseModeText);
  const auto& zone = form.zone;
  if (!zone || *zone > 63) return refuse_field(K::invalid_input, "zone", kBadZoneText);
  // A second zone past one byte reads as none.
  const std::uint32_t zone2 = form.zone2 && *form.zone2 <= 255 ? *form.zone2 : 0;
  // With the cap above, a sent 300 becomes 0 and passes, 100 is refused here, and 63 is kept.
  if (zone2 > 63) return refuse_field(K::invalid_input, "zone2", kBadZone2Text);
  if (!form.group_id) return refuse_field(K::invalid_input, "group_id", kChooseGroupText);
  auto groups = db.query_int("SELECT COUNT(*) FROM access_groups WHERE id=?1", *form.group_id);
  if (!groups || groups->value_or(0) != 1) return refuse_field(K::invalid_input, "group_id", kGroupMissingText);
  if (form.pwd_change) return refuse_field(K::invalid_input, "pwd_change", kPinChangeText);
  access_rights::UserAccess access;
  if (!form.expire_until) return refuse_field(K::invalid_input, "expire_until", kBadExpiryText);
  // Without a date the three expiry fields keep the defaults of UserAccess. The year is reduced to
  // its last two digits to fit a byte: 2031-07-05 is stored as 31, 7, 5.
  if (const std::optional<base::Date>& d = *form.expire_until) {
    access.expire_y = static_cast<std::uint8_t>(static_cast<int>(d->year()) % 100);
    access.expire_m = static_cast<std::uint8_t>(static_cast<unsigned>(d->month()));
    access.expire_d = static_cast<std::uint8_t>(static_cast<unsigned>(d->day()));
  }
  // The sent mode has to be valid even for someone who has left, but 0 is stored. "leave_pending"
  // keeps the sent mode. check_pin is given this stored mode, so a departed person sent with mode
  // 3 is not asked for a PIN.
  access.mode = status == "inactive" ? 0 : static_cast<std::uint8_t>(*mode);
  access.zone = static_cast<std::uint8_t>(*zone);
  access.group_id = *form.group_id;
  access.zone2 = static_cast<std::uint8_t>(zone2);
  access.patrol = form.patrol;
  access.fp_card_omit = form.fp_card_omit;
  access.card_fp_omit = form.card_fp_omit;
  access.expire_enable = form.expire_enable;
  access.guest = form.guest;
  access.antipassback = form.antipassback;
  access.pwd_change = false;
  return access;
}

struct Card {
  // 0 stands for no card.
  std::uint32_t tag = 0;
  std::string display;
};

// A text that reads as 0 is no card: it is kept as no text, not listed as the person's card.
base::Outcome<Card> read_card(db::Db& db, const base::Sent<SentCard>& sent, std::uint32_t user_no) {
  // The code 0 gets through here, so an ordinary save can leave a person without a card;
  // check_new_position is where a card becomes compulsory.
  if (!sent || sent->code == kNoCardCode) return refuse_field(K::invalid_input, "card", kBadCardText);
  Card card{sent->code, sent->display};
  if (card.tag == 0) card.display.clear();
  if (card.tag != 0) {
    // Fetches the holder's number and name, not just whether there is one, because the refusal
    // names them. The person's own position is excluded so that keeping a card is no conflict.
    auto owner = db.query_rows("SELECT user_no,COALESCE(name,'') FROM users WHERE card_tag=?1 AND user_no<>?2 LIMIT 1",
                               card.tag, user_no);
    if (owner && !owner->empty())
      return refuse_field(K::conflict, "card", fmt::format(kCardOwnedTemplate, (*owner)[0][0].i, (*owner)[0][1].s));
  }
  return card;
}

// Settles the PIN, then looks for another holder, then checks that it suits the mode, so it must
// run after read_access has fixed the mode.
base::Outcome<std::uint16_t> check_pin(db::Db& db, const PersonForm& form, std::uint32_t user_no, std::uint8_t mode) {
  const std::string_view action = form.pin_action ? std::string_view(*form.pin_action) : "legacy";
  auto pin = read_pin(db, form.pin, action, form.create_only, user_no);
  if (!pin) return std::unexpected(pin.error());
  // A preserved PIN is not compared again, so other fields can be edited without the kept PIN
  // being questioned.
  if (action != "preserve" && *pin != 0) {  // no PIN never conflicts
    auto holder = devices::find_pin_conflict(db, *pin, user_no);
    if (!holder) return base::refuse(K::storage, std::string(kPinCheckFailedText) + holder.error().display());
    if (*holder)
      return refuse_field(K::conflict, "pin", fmt::format(kPinTakenTemplate, (*holder)->first, (*holder)->second));
  }
  // Holds for each action, "preserve" included: moving someone whose stored PIN is 0 to mode 3 is
  // refused until a PIN is set.
  if (mode == 3 && *pin == 0) return refuse_field(K::invalid_input, "pin", kModeNeedsPinText);
  return *pin;
}

struct Assignment {
  std::optional<std::int64_t> department, position;
  std::string from;
};

base::Outcome<Assignment> read_assignment(const PersonAssignForm& form) {
  if (!form.department)
    return refuse_field(K::invalid_input, "department_id", form.department.error() + std::string(kNotSavedComma));
  if (!form.position)
    return refuse_field(K::invalid_input, "position_id", form.position.error() + std::string(kNotSavedComma));
  const base::SentDate& from = form.from;
  // A blank date becomes today. An unreadable one is not refused here: the text that
  // base::sent_date_text gives for it goes on to set_person_assignment.
  return Assignment{*form.department, *form.position, from && !*from ? local_today() : base::sent_date_text(from)};
}

// A create-only save meets a free position and a card nobody holds, rechecked in full.
base::Outcome<void> check_new_position(db::Db& db, std::uint32_t user_no, std::uint32_t card_tag) {
  // Called at the end of check_person, so refusals about single inputs are reported before these.
  if (auto c = devices::check_user_capacity(db, user_no); !c) return about_field(c.error(), "user_no");
  // Wider than the test in choose_position, which looks at users alone: a position with a live
  // identity but no users row counts as taken too.
  auto occupied = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1) OR "
      "EXISTS(SELECT 1 FROM person_identity WHERE user_no=?1 AND retired_at IS NULL)",
      user_no);
  if (!occupied) return db::refused(occupied.error());
  if (occupied->value_or(0) != 0)
    return refuse_field(K::conflict, "user_no", fmt::format(kPositionTakenTemplate, user_no));
  if (card_tag == 0 || card_tag == kNoCardCode) return refuse_field(K::invalid_input, "card", kBadCardText);
  // No position is excluded from the search, unlike in read_card, since the new person has no row
  // yet.
  auto registered = db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE card_tag=?1)", card_tag);
  if (!registered) return db::refused(registered.error());
  if (registered->value_or(0) != 0) return refuse_field(K::conflict, "card", kCardRegisteredText);
  return {};
}

// Everything a save writes, checked.
struct CheckedPerson {
  BasicPerson person;
  std::string kind;
  Employment employment;
  access_rights::UserAccess access;
  std::optional<Profile> profile;
  std::optional<Assignment> assign;
  std::optional<std::string> lift_floors;
};

// Reads but never writes. The position comes before the start date, employee number, card and PIN
// because each of those is looked up by it; the status comes before the access settings, and the
// access mode before the PIN. Moving a step also changes which refusal the user sees first.
base::Outcome<CheckedPerson> check_person(db::Db& db, const PersonForm& form) {
  auto employment = check_employment(form);
  if (!employment) return std::unexpected(employment.error());
  auto user_no = choose_position(db, form);
  if (!user_no) return std::unexpected(user_no.error());
  if (auto s = settle_start(db, form, *user_no, *employment); !s) return std::unexpected(s.error());
  if (auto s = check_emp_id(db, form.emp_id, *user_no); !s) return std::unexpected(s.error());
  auto access = read_access(db, form, employment->status);
  if (!access) return std::unexpected(access.error());
  auto card = read_card(db, form.card, *user_no);
  if (!card) return std::unexpected(card.error());
  auto pin = check_pin(db, form, *user_no, access->mode);
  if (!pin) return std::unexpected(pin.error());
  CheckedPerson out{BasicPerson{*user_no, card->tag, card->display, form.emp_id, form.name, form.alias, *pin, 0, 0},
                    form.person_kind, std::move(*employment), *access, std::nullopt, std::nullopt, std::nullopt};
  if (form.profile) {
    auto p = read_profile(*form.profile);
    if (!p) return std::unexpected(p.error());
    out.profile = std::move(*p);
  }
  if (form.assign) {
    auto a = read_assignment(*form.assign);
    if (!a) return std::unexpected(a.error());
    out.assign = std::move(*a);
  }
  if (form.lift_floors) {
    // The normalized list is what gets stored, not the text as sent.
    auto floors = lift::normalize_lift_floor_list(db, *form.lift_floors);
    if (!floors) return refuse_field(K::invalid_input, "lift_floors", floors.error());
    out.lift_floors = std::move(*floors);
  }
  if (form.create_only)
    if (auto s = check_new_position(db, *user_no, card->tag); !s) return std::unexpected(s.error());
  return out;
}

// The employment change with its history row; whether a history row was written.
base::Outcome<bool> write_employment(db::Db& db, std::uint32_t user_no, const Employment& next,
                                     std::string_view username) {
  // upsert_user has already run in this transaction, so even a new person has a row here, and the
  // old values are then whatever that insert left in the columns. Finding no row is reported as an
  // error instead of letting the UPDATE below change nothing unnoticed.
  auto stored = db.query_rows(
      "SELECT employment_status,employment_start,employment_end FROM users WHERE user_no=?1", user_no);
  if (!stored) return db::refused(stored.error());
  if (stored->empty()) return db::refused(db::Error{db::ErrorKind::NoRows, 0, {}});
  const db::Row& old = (*stored)[0];
  // A save that alters neither the status nor either date adds no history.
  const bool history_row = old[0].s != next.status || old[1].s != next.start || old[2].s != next.end;
  if (history_row) {
    // Old values are bound as they were read, so they must be fetched before the UPDATE below
    // overwrites them.
    auto r = db.run(
        "INSERT INTO employment_history(user_no,old_status,new_status,old_start,new_start,old_end,new_end,changed_by,"
        "changed_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)",
        user_no, old[0], next.status, old[1], non_empty(next.start), old[2], non_empty(next.end), username,
        db::local_now_text());
    if (!r) return db::refused(r.error());
  }
  if (auto r = db.run("UPDATE users SET employment_status=?1,employment_start=?2,employment_end=?3 WHERE user_no=?4",
                      next.status, non_empty(next.start), non_empty(next.end), user_no);
      !r)
    return db::refused(r.error());
  return history_row;
}

// Replaces the profile as a whole: a field left blank in the form is stored as NULL over its
// earlier value.
base::Outcome<void> write_profile(db::Db& db, std::uint32_t user_no, const Profile& profile) {
  const auto& f = profile.fields;
  auto r = db.run(
      "INSERT INTO legacy_user_profiles(user_no,gender,birthday,email,national_id,phone,address,car_no,updated_at) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9) ON CONFLICT(user_no) DO UPDATE SET gender=excluded.gender,"
      "birthday=excluded.birthday,email=excluded.email,national_id=excluded.national_id,phone=excluded.phone,"
      "address=excluded.address,car_no=excluded.car_no,updated_at=excluded.updated_at",
      user_no, profile.gender, f[0], f[1], f[2], f[3], f[4], f[5], db::local_now_text());
  if (!r) return db::refused(r.error());
  return {};
}

// The writes of a checked save, inside its transaction; whether a history row was written.
base::Outcome<bool> write_person(db::Db& db, const CheckedPerson& c, std::string_view username) {
  const std::uint32_t user_no = c.person.user_no;
  // A position still being cleared from the card machines is the one conflict writing the person meets.
  if (auto r = upsert_user(db, c.person); !r)
    return r.error().kind == K::conflict ? about_field(r.error(), "user_no") : std::unexpected(r.error());
  // This and the later updates by user_no would match no row for a new person if upsert_user had
  // not run first.
  if (c.lift_floors)
    if (auto r = db.run("UPDATE users SET lift_floors=?1 WHERE user_no=?2", *c.lift_floors, user_no); !r)
      return db::refused(r.error());
  if (!c.kind.empty())
    if (auto r = db.run("UPDATE users SET person_kind=?1 WHERE user_no=?2", c.kind, user_no); !r)
      return db::refused(r.error());
  auto history_row = write_employment(db, user_no, c.employment, username);
  if (!history_row) return std::unexpected(history_row.error());
  // Its one conflict is a time zone removed meanwhile; the form shows the first zone only.
  if (auto r = access_rights::save_user_access(db, static_cast<std::int32_t>(user_no), c.access); !r)
    return r.error().kind == K::conflict ? about_field(r.error(), "zone") : std::unexpected(r.error());
  if (c.profile)
    if (auto r = write_profile(db, user_no, *c.profile); !r) return std::unexpected(r.error());
  if (c.assign)
    if (auto r = set_person_assignment(db, user_no, c.assign->department, c.assign->position, c.assign->from, username);
        !r)
      return std::unexpected(r.error());
  return *history_row;
}

}  // namespace

base::Outcome<std::uint32_t> allocate_user_position(db::Db& db) {
  const std::uint32_t capacity = devices::effective_user_capacity(db);
  auto highest = db.query_int("SELECT MAX(user_no) FROM person_identity");
  // Retired identities count towards the maximum, so numbers of former persons are not handed out
  // again while higher ones remain. With capacity 1000 and a highest number of 57 the answer is
  // 58; an empty table has a NULL maximum and gives 1.
  const std::int64_t next = highest && *highest ? **highest + 1 : 1;
  if (next <= static_cast<std::int64_t>(capacity)) return static_cast<std::uint32_t>(next);
  // Reached once the next number would exceed the capacity. A number is held back by a live
  // identity, a users row or a clearing not yet verified. With capacity 5 and 1, 2, 4 and 5 taken,
  // the loop below returns 3.
  auto used = db.query_rows(
      "SELECT user_no FROM person_identity WHERE retired_at IS NULL UNION SELECT user_no FROM users "
      "UNION SELECT user_no FROM pending_clear WHERE state<>'verified'");
  if (!used) return db::refused(used.error());
  std::set<std::int64_t> taken;
  for (const auto& r : *used) taken.insert(r[0].i);
  for (std::uint32_t x = 1; x <= capacity; ++x)
    if (!taken.contains(x)) return x;
  return refuse_field(K::conflict, "user_no",
                      fmt::format(kPositionsUsedUpTemplate, devices::user_position_range_text(db, capacity)));
}

base::Outcome<PersonSaved> save_person(db::Db& db, const PersonForm& form, std::string_view username) {
  // Every check runs under the write lock, so that no other save can take the position, card,
  // PIN or employee number between the check and the write.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto checked = check_person(db, form);
  if (!checked) return std::unexpected(checked.error());
  auto history_row = write_person(db, *checked, username);
  if (!history_row) return std::unexpected(history_row.error());
  // The writes become permanent only here; each refusal above returns with the transaction
  // uncommitted.
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  const std::uint32_t user_no = checked->person.user_no;
  std::string msg = fmt::format(kSavedTemplate, user_no);
  // The added note needs a change of status or dates, so saving an already departed person again
  // with the same employment gives the plain message.
  if (*history_row && checked->employment.status == "inactive") msg += kSavedInactiveTail;
  return PersonSaved{user_no, std::move(msg)};
}

// Runs within the transaction of save_person or by itself, so it opens its own atomic scope and
// does not rely on the caller for one.
base::Outcome<int> upsert_user(db::Db& db, const BasicPerson& p) {
  auto scope = db::AtomicWrite::begin(db);  // no identity without its person row
  if (!scope) return db::refused(scope.error());
  if (auto s = auth::ensure_person_identity(db, p.user_no); !s) return std::unexpected(s.error());
  // The conflict clause updates the existing row in place. Replacing the row instead would lose
  // the columns not listed here, such as employment_status, person_kind and lift_floors.
  auto changed = db.run(
      "INSERT INTO users(user_no,card_tag,card_display,emp_id,name,alias,pin,dept1,dept2,updated_at) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,datetime('now','localtime')) "
      "ON CONFLICT(user_no) DO UPDATE SET card_tag=excluded.card_tag,card_display=excluded.card_display,"
      "emp_id=excluded.emp_id,name=excluded.name,alias=excluded.alias,pin=excluded.pin,dept1=excluded.dept1,"
      "dept2=excluded.dept2,updated_at=excluded.updated_at",
      p.user_no, p.card_tag, p.card_display, p.emp_id, p.name, p.alias, static_cast<unsigned>(p.pin),
      static_cast<unsigned>(p.dept1), static_cast<unsigned>(p.dept2));
  if (!changed) return db::refused(changed.error());
  if (auto s = scope->commit(); !s) return db::refused(s.error());
  return *changed;
}

}  // namespace people
