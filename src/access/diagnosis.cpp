/*
 * Explains whether the host's settings would let one person through one door of one card machine
 * at a chosen minute. diagnose_access calls the line functions in a fixed order, from the person's
 * own settings to the card machine and its events. They append items marked ok, blocked or
 * unknown, and put blocking causes as advice into a shared Findings. A blocking cause does not
 * stop the later checks, but a database error ends the diagnosis and is returned. At the end a
 * suspicion, or else an all-clear, stands in when no blocking cause was found.
 */
#include "access/diagnosis.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "access/door_groups.h"
#include "base/parse.h"
#include "base/strings.h"

namespace access_rights {
namespace {

namespace chr = std::chrono;

constexpr std::string_view kPersonLabel = "人員";
constexpr std::string_view kPersonMissingText = "找不到此人員";

constexpr std::string_view kEmploymentLabel = "任職狀態";
constexpr std::string_view kInactiveText = "人員已離職，主機設定不允許通行";
constexpr std::string_view kLeavePendingText = "人員為待離職；須由管理者確認生效時間";
constexpr std::string_view kEmployedText = "主機資料為在職";

constexpr std::string_view kSettingsLabel = "通行設定";
constexpr std::string_view kNoSettingsText = "人員尚未設定通行規則";

constexpr std::string_view kModeLabel = "通行模式";
constexpr std::string_view kModeClosedText = "主機設定為不可通行";
constexpr std::string_view kModeOpenText = "主機設定允許使用已設定的憑證模式";
constexpr std::string_view kCardLabel = "卡片";
constexpr std::string_view kCardModeNoCardText = "讀卡模式但主機沒有卡片資料";
constexpr std::string_view kCredentialLabel = "憑證";
constexpr std::string_view kCardOrPinNoneText = "讀卡或密碼模式，但主機未設定卡片或個人密碼";
constexpr std::string_view kCardPinNoCardText = "讀卡加密碼模式但主機沒有卡片資料";
constexpr std::string_view kPinLabel = "個人密碼";
constexpr std::string_view kCardPinNoPinText = "讀卡加密碼模式但主機沒有設定個人密碼";
constexpr std::string_view kCredentialsLabel = "憑證設定";
constexpr std::string_view kCredentialsText = "主機有符合通行模式的憑證欄位；實際卡片／密碼是否可用無法由此確認";

constexpr std::string_view kExpiryLabel = "有效期限";
constexpr std::string_view kExpiryOffText = "主機未啟用到期日";
constexpr std::string_view kExpiryUnreadableText = "期限資料格式無法判讀";
constexpr std::string_view kExpiredText = "所選時間已超過主機設定期限";
constexpr std::string_view kNotExpiredText = "所選時間未超過主機設定期限";

constexpr std::string_view kZoneLabel = "通行時段";
constexpr std::string_view kHolidayText = "所選日期列在假日表；假日通行旗標及假日型態的控制器效果未在此診斷中推測";
constexpr std::string_view kZoneZeroText = "人員使用時段索引 0，系統沒有可判讀的時段資料";
constexpr std::string_view kZoneMissingText = "找不到此時段的主機設定";
constexpr std::string_view kZoneUnjudgedText = "時段資料格式、跨日或連結規則未能安全判讀";
constexpr std::string_view kOutsideZoneText = "所選時間不在主機週時段範圍內";
constexpr std::string_view kInsideZoneText = "所選時間位於主機週時段範圍內（未確認卡機讀回）";
constexpr std::string_view kSecondZoneLabel = "第二時段（WG）";
constexpr std::string_view kSecondZoneText = "人員另設 WG 時段；系統門位與實體 WG 門的對應未確認";

constexpr std::string_view kGroupLabel = "門組";
constexpr std::string_view kNotTargetText = "此設備不在該人員門組的目標清單中";
constexpr std::string_view kDoorInGroupText = "主機門組設定包含所選門位（實體門位對應仍須現場確認）";
constexpr std::string_view kDoorNotInGroupText = "主機門組設定未包含所選門位";

constexpr std::string_view kDeviceLabel = "設備";
constexpr std::string_view kDeviceGoneText = "所選設備不存在或已移除";

constexpr std::string_view kReadbackLabel = "卡機資料一致性";
constexpr std::string_view kNoReadbackText = "沒有此人員的讀回記錄；卡機目前內容無法確認";
constexpr std::string_view kReadbackOpenTemplate = "最近一次人員讀回記錄為 {}；卡機目前內容仍無法確認";
// The first placeholder takes the state in words, the second the time the attempt finished.
constexpr std::string_view kReadbackDoneTemplate = "最近一次人員讀回記錄為 {}（{}）；歷史讀回不代表卡機目前內容";

constexpr std::string_view kRefusedLabel = "最近拒絕事件";
constexpr std::string_view kRefusedTemplate = "{}：{}（事件可能不是本次刷卡）";
constexpr std::string_view kUnnamedDeviceTemplate = "站號 {}";
constexpr std::string_view kNoRefusedText = "所選時間前沒有可關聯的拒絕事件，或事件尚未收取";

// The advice: what blocked, named in words, and what to do about it.
constexpr std::string_view kFixPerson = "person";
constexpr std::string_view kFixZone = "zone";
constexpr std::string_view kFixGroup = "group";
constexpr std::string_view kFixDevices = "devices";
constexpr std::string_view kFixApply = "apply";
// Indexed by the weekday number that the chrono library gives, with Sunday as 0, so the order must
// stay.
constexpr std::array<std::string_view, 7> kWeekdayNames = {"日", "一", "二", "三", "四", "五", "六"};
constexpr std::string_view kZoneTitleTemplate = "{} · {:02}";
constexpr std::string_view kZoneNumberTemplate = "{:02}";
constexpr std::string_view kClockTemplate = "{:02}:{:02}";
constexpr std::string_view kThisDevice = "這台卡機";
// The placeholders of these templates are filled by position, so a change of their order or number
// has to be made in the matching format call too.
constexpr std::string_view kLeftCause = "{} 已離職。";
constexpr std::string_view kLeftTodo = "若{}應該能進出：到人員頁把任職狀態改回在職並設定通行，儲存後按「同步卡機」。";
constexpr std::string_view kNoSettingsCause = "{} 還沒有通行設定。";
constexpr std::string_view kNoSettingsTodo = "到人員頁選擇通行狀態、門組與時段，儲存後按「同步卡機」。";
constexpr std::string_view kClosedCause = "{} 目前設為不可通行。";
constexpr std::string_view kClosedTodo = "若{}應該能進出：到人員頁把通行狀態改為可通行，儲存後按「同步卡機」。";
constexpr std::string_view kNoCardCause = "{} 要讀卡才能通行，但還沒有登記卡號。";
constexpr std::string_view kNoCardTodo = "到人員頁填入卡號，儲存後按「同步卡機」。";
constexpr std::string_view kNoCredentialCause = "{} 沒有卡號，也沒有開門密碼。";
constexpr std::string_view kNoCredentialTodo = "到人員頁填入卡號或開門密碼，儲存後按「同步卡機」。";
constexpr std::string_view kNoPinCause = "{} 的通行方式是讀卡加密碼，但還沒有開門密碼。";
constexpr std::string_view kNoPinTodo = "到人員頁設定開門密碼，或改為「讀卡即可」，儲存後按「同步卡機」。";
constexpr std::string_view kExpiredCause = "{} 的通行期限到 {} 為止，{} 已經過期。";
constexpr std::string_view kExpiredTodo = "到人員頁延長或取消期限，儲存後按「同步卡機」。";
constexpr std::string_view kZoneClosedCause = "{} 的時段「{}」週{}不開放，所以 {} 不能通行。";
// Takes the person, the zone title, the weekday, the opening and closing time and the minute asked
// about, in this order.
constexpr std::string_view kZoneOutsideCause = "{} 的時段「{}」週{}只在 {}–{} 開放，{} 不在其中。";
constexpr std::string_view kZoneTodo =
    "要讓{}在這時間進出：到「時段」頁修改時段「{}」（用這個時段的人都會跟著改變），或到人員頁換一個時段；"
    "改好後按「同步卡機」。";
constexpr std::string_view kHolidayCause = "{} 列在假日表上；假日能不能通行，要看時段「{}」的假日設定。";
constexpr std::string_view kHolidayTodo = "到「時段」頁查看時段「{}」是否允許假日通行；改好後按「同步卡機」。";
constexpr std::string_view kZoneUnclearCause = "時段「{}」有連結或跨日的設定，系統無法判斷週{} {} 是否開放。";
constexpr std::string_view kZoneUnclearTodo = "到「時段」頁確認時段「{}」週{}的時間；改好後按「同步卡機」。";
constexpr std::string_view kZoneGoneCause = "{} 使用的時段 {:02} 已不在系統裡。";
constexpr std::string_view kZoneGoneTodo = "到人員頁替{}選擇現有的時段，儲存後按「同步卡機」。";
constexpr std::string_view kNoGroupCause = "{} 還沒有門組。";
constexpr std::string_view kNoGroupTodo = "到人員頁替{}選擇門組，儲存後按「同步卡機」。";
constexpr std::string_view kGroupCause = "{} 的門組「{}」沒有包含「{}」。";
constexpr std::string_view kGroupTodo =
    "到「門組」頁把「{}」加入門組「{}」（門組裡的其他人也能進出），或到人員頁替{}換門組；改好後按「同步卡機」。";
constexpr std::string_view kDeviceGoneCause = "「{}」不在使用中的卡機清單裡。";
constexpr std::string_view kDeviceGoneTodo = "這台卡機已停用或移除時不必處理；若仍在使用，請到「卡機清單」重新加入。";
// Ends without a full stop, because kAllowReadBack or kAllowEnd is put in the last placeholder and
// closes the sentence.
constexpr std::string_view kAllowCause = "本系統的設定都允許{}在這時間通過「{}」{}";
constexpr std::string_view kAllowReadBack = "，卡機上的資料也已讀回相符。";
constexpr std::string_view kAllowEnd = "。";
constexpr std::string_view kAllowTodo = "請到「卡機清單」確認卡機的時間是否正確，或重新把{}同步到這台卡機。";
// The read-back line's state of an upload attempt, in words.
constexpr std::string_view kVerifiedState = "verified";
constexpr std::string_view kVerifiedWords = "相符";
constexpr std::string_view kUnverifiedWords = "不符";
constexpr std::string_view kPendingWords = "進行中";

// Events are looked for up to this long after the chosen minute: the card machine's clock and
// the console's choice of minute need not agree.
constexpr int kRefusedWindowMinutes = 60;
// Seven days with a start and an end each.
constexpr std::size_t kZoneDayValues = 14;
// 1440 itself is accepted as a value, so a zone can run to 24:00.
constexpr unsigned kDayMinutes = 1440;
constexpr std::uint16_t kAllDoorsGroup = kAllDoors;
// Link values of a zone that continues nowhere.
constexpr std::int64_t kNoLink = 0;
constexpr std::int64_t kNoLinkLegacy = 127;

// The LEFT JOIN keeps a person without access settings; the columns from a.mode on are then null.
// read_person takes the columns by position, so the two must change together.
constexpr std::string_view kPersonSql =
    "SELECT COALESCE(u.name,''),u.employment_status,u.card_tag,u.pin,a.mode,a.zone,a.zone2,a.group_id,"
    "a.expire_enable,a.expire_y,a.expire_m,a.expire_d FROM users u LEFT JOIN user_access a ON "
    "a.user_no=u.user_no WHERE u.user_no=?1";
constexpr std::string_view kHolidaySql = "SELECT EXISTS(SELECT 1 FROM holiday_dates WHERE date=?1)";
constexpr std::string_view kZoneSql = "SELECT holiday_pass,link,days,COALESCE(name,'') FROM time_zones WHERE idx=?1";
constexpr std::string_view kGroupNameSql = "SELECT COALESCE(name,'') FROM access_groups WHERE id=?1";
constexpr std::string_view kDeviceSql =
    "SELECT EXISTS(SELECT 1 FROM configured_devices WHERE device_key=?1 AND retired_at IS NULL)";
// A verified write is read back before it counts, so the newest attempt of either kind tells what
// the card machine was last proven to hold; its time is stored in UTC and shown in local time.
constexpr std::string_view kReadbackSql =
    "SELECT state,COALESCE(datetime(finished_at,'localtime'),finished_at) FROM device_upload_attempts "
    "WHERE device_key=?1 AND user_no=?2 ORDER BY id DESC LIMIT 1";
// Events stored without a source card machine belong to the chosen one only when it is the
// single configured card machine with that node and the node's events come from one source: a
// source is the device key, else the stored card-machine name, else the node alone.
constexpr std::string_view kLoneNodeSql =
    "SELECT selected.node FROM configured_devices selected WHERE selected.device_key=?1 AND "
    "(SELECT COUNT(*) FROM configured_devices same_node WHERE same_node.node=selected.node)=1";
// Gives events without a device key a name to be told apart by: the stored card-machine name, or
// one common label when that is null or empty.
constexpr std::string_view kKeylessLabel =
    "CASE WHEN NULLIF(device_name_snapshot,'') IS NOT NULL THEN device_name_snapshot ELSE 'legacy-node' END";
// The sources are walked along the event index that leads with the device key, one seek each,
// so that a node with many events costs no scan of them all.
constexpr std::string_view kNextSourceSql =
    "SELECT MIN(COALESCE(source_device,'')) FROM access_events WHERE COALESCE(source_device,'')>?1";
constexpr std::string_view kSourceAtNodeSql =
    "SELECT EXISTS(SELECT 1 FROM access_events WHERE COALESCE(source_device,'')=?1 AND node=?2)";
// The latest refused event of the person before the bound is looked for along the event index
// that leads with the device key and the node and carries the time, the person and the code, so
// that a person without such events costs no walk through every event; the index is named so
// that the planner's statistics cannot turn it into a walk along the time index. The newest time
// is found per node first, then the row of that time with the highest id.
constexpr std::string_view kRefusedCodes = "(0,1,2,3,4,5,6,7,8,40,56,59)";
// MIN and the comparison both pass over null nodes, so events without a node are not met on this
// walk and need a lookup of their own.
constexpr std::string_view kNextSourceNodeSql =
    "SELECT MIN(node) FROM access_events WHERE COALESCE(source_device,'')=?1 AND node>?2";
// `node IS ?2` also matches a null node when null is bound, which a plain = would not. The last
// condition on source_device keeps out rows whose source is null, even if the key asked for is
// empty.
constexpr std::string_view kSourceRefusedTimeSql =
    "SELECT event_time FROM access_events INDEXED BY idx_event_source_dedup WHERE COALESCE(source_device,'')=?1 "
    "AND node IS ?2 AND event_time<?3 AND user_no=?4 AND func_code IN {} AND source_device=?1 "
    "ORDER BY event_time DESC LIMIT 1";
// The COALESCE condition would also match an empty text as the source; the IS NULL condition
// narrows the result to events stored without one.
constexpr std::string_view kKeylessRefusedTimeSql =
    "SELECT event_time FROM access_events INDEXED BY idx_event_source_dedup WHERE COALESCE(source_device,'')='' "
    "AND node=(SELECT node FROM configured_devices WHERE device_key=?1) AND event_time<?2 AND user_no=?3 "
    "AND func_code IN {} AND source_device IS NULL ORDER BY event_time DESC LIMIT 1";
// Uses the same person, codes and source rules as the queries that find the newest time; if they
// came apart, the row of that time might not be found. ?4 is 1 when events without a source may
// count for this card machine.
constexpr std::string_view kRefusedAtSql =
    "SELECT event_time,COALESCE(event_name,'') FROM access_events WHERE user_no=?1 AND (source_device=?2 OR "
    "(?4=1 AND source_device IS NULL AND node=(SELECT node FROM configured_devices WHERE device_key=?2))) AND "
    "func_code IN {} AND event_time=?3 ORDER BY id DESC LIMIT 1";

// The person's settings as the line functions need them. Of the card and the PIN only the presence
// is kept, not the value.
struct PersonRow {
  std::string name;
  std::string employment;
  bool card = false;
  bool pin = false;
  // False when the settings columns are null. The numbers below are then zeros that mean nothing,
  // so they must not be judged.
  bool has_settings = false;
  std::int64_t mode = 0;
  std::int64_t zone = 0;
  std::int64_t zone2 = 0;
  std::int64_t group_id = 0;
  // The expiry parts are kept as stored, with the year counted from 2000; expiry_line checks their
  // ranges.
  std::int64_t expire_enable = 0;
  std::int64_t expire_y = 0;
  std::int64_t expire_m = 0;
  std::int64_t expire_d = 0;
};

// Null and the integer 0 both count as not set. A value of another type counts as set, even an
// empty text.
bool present(const db::Value& v) { return !v.is_null() && !(v.type == db::Value::Type::Integer && v.i == 0); }
// A null or a value that is not an integer reads as 0, the same as a stored 0.
std::int64_t int_or_zero(const db::Value& v) { return v.type == db::Value::Type::Integer ? v.i : 0; }

// An empty optional means that there is no such user; a failed query comes back as the error, so
// the two are not mixed up.
db::Result<std::optional<PersonRow>> read_person(db::Db& db, std::uint32_t user_no) {
  auto rows = db.query_rows(kPersonSql, user_no);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<PersonRow>{};
  const db::Row& r = rows->front();
  PersonRow p;
  p.name = r[0].s;
  p.employment = r[1].s;
  p.card = present(r[2]);
  p.pin = present(r[3]);
  // The mode column decides: a settings row whose mode is null is treated like no settings at all.
  p.has_settings = !r[4].is_null();
  p.mode = int_or_zero(r[4]);
  p.zone = int_or_zero(r[5]);
  p.zone2 = int_or_zero(r[6]);
  p.group_id = int_or_zero(r[7]);
  p.expire_enable = int_or_zero(r[8]);
  p.expire_y = int_or_zero(r[9]);
  p.expire_m = int_or_zero(r[10]);
  p.expire_d = int_or_zero(r[11]);
  return std::optional<PersonRow>{std::move(p)};
}

// What the lines found that the advice names: the person, the door and the minute asked about,
// the causes that block, one the lines could only suspect, and whether the card machine was last
// proven to hold the person.
struct Findings {
  // The texts of the advice use this name and the door label, so both have to be set before the
  // line functions run.
  std::string name;
  std::string door;
  LocalMinute at;
  // Holds the blocking causes in the order in which the lines found them, and is handed out in
  // that order.
  std::vector<DiagnosisAdvice> advice;
  // Kept apart from the advice, because a suspicion is shown only when nothing certain blocks.
  std::optional<DiagnosisAdvice> likely;
  // Changes the wording of the all-clear and nothing else.
  bool read_back = false;
};

// The id and the name tell which zone or group is meant; advice about the person's own page leaves
// them at 0 and empty.
DiagnosisAdvice advice_of(std::string cause, std::string todo, std::string_view fix, std::int64_t id = 0,
                          std::string name = {}) {
  return DiagnosisAdvice{std::move(cause), std::move(todo), fix, id, std::move(name)};
}

// Minutes since midnight: 605 gives 10:05, and the closing time 1440 gives 24:00.
std::string clock_text(int minute) { return fmt::format(kClockTemplate, minute / 60, minute % 60); }

void add(std::vector<DiagnosisItem>& out, std::string_view status, std::string_view label, std::string detail) {
  out.push_back(DiagnosisItem{status, std::string(label), std::move(detail)});
}
// Takes the constant texts, since a string_view does not turn into a std::string by itself. The
// explicit conversion in the body selects the overload above, so the call does not recurse.
void add(std::vector<DiagnosisItem>& out, std::string_view status, std::string_view label, std::string_view detail) {
  add(out, status, label, std::string(detail));
}

// Any status other than the two tested counts as employed. A pending leave is reported as unknown
// and adds no advice.
void employment_line(std::vector<DiagnosisItem>& out, const PersonRow& p, Findings& f) {
  if (p.employment == "inactive") {
    f.advice.push_back(advice_of(fmt::format(kLeftCause, f.name), fmt::format(kLeftTodo, f.name), kFixPerson));
    return add(out, kDiagnosisBlocked, kEmploymentLabel, kInactiveText);
  }
  if (p.employment == "leave_pending") return add(out, kDiagnosisUnknown, kEmploymentLabel, kLeavePendingText);
  add(out, kDiagnosisOk, kEmploymentLabel, kEmployedText);
}

// Names at most one missing credential: the first one found returns, and the line saying that the
// credentials fit is then not added.
void mode_lines(std::vector<DiagnosisItem>& out, const PersonRow& p, Findings& f) {
  auto blocked = [&](std::string_view label, std::string_view detail, std::string_view cause, std::string_view todo) {
    // fmt::runtime is needed because the template is a parameter and cannot be checked at compile
    // time. The templates passed here may take the name and nothing else.
    f.advice.push_back(advice_of(fmt::format(fmt::runtime(cause), f.name), std::string(todo), kFixPerson));
    add(out, kDiagnosisBlocked, label, detail);
  };
  if (p.mode == 0) {
    add(out, kDiagnosisBlocked, kModeLabel, kModeClosedText);
    // A person who has left is told so once.
    if (p.employment != "inactive")
      f.advice.push_back(advice_of(fmt::format(kClosedCause, f.name), fmt::format(kClosedTodo, f.name), kFixPerson));
  } else {
    add(out, kDiagnosisOk, kModeLabel, kModeOpenText);
    // Mode 1 needs a card, mode 2 a card or a PIN, mode 3 both.
    if (p.mode == 1 && !p.card) return blocked(kCardLabel, kCardModeNoCardText, kNoCardCause, kNoCardTodo);
    if (p.mode == 2 && !p.card && !p.pin)
      return blocked(kCredentialLabel, kCardOrPinNoneText, kNoCredentialCause, kNoCredentialTodo);
    // In mode 3 the card is tested first, so a person who lacks both is told about the card and
    // learns of the PIN after that is mended.
    if (p.mode == 3 && !p.card) return blocked(kCardLabel, kCardPinNoCardText, kNoCardCause, kNoCardTodo);
    if (p.mode == 3 && !p.pin) return blocked(kPinLabel, kCardPinNoPinText, kNoPinCause, kNoPinTodo);
  }
  add(out, kDiagnosisOk, kCredentialsLabel, kCredentialsText);
}

// The person may pass on the expiry date itself; a later date is blocked. The minute plays no
// part.
void expiry_line(std::vector<DiagnosisItem>& out, const PersonRow& p, const chr::year_month_day& at, Findings& f) {
  if (p.expire_enable == 0) return add(out, kDiagnosisOk, kExpiryLabel, kExpiryOffText);
  // Out-of-range parts must not wrap into a real date.
  const bool in_range = p.expire_y >= 0 && p.expire_y <= 9999 && p.expire_m >= 0 && p.expire_m <= 255 &&
                        p.expire_d >= 0 && p.expire_d <= 255;
  // A stored 24, 3, 31 becomes 2024-03-31. Parts out of range are replaced by zeros; month 257,
  // for one, could otherwise come out as January.
  const chr::year_month_day expiry{chr::year{in_range ? 2000 + static_cast<int>(p.expire_y) : 0},
                                   chr::month{in_range ? static_cast<unsigned>(p.expire_m) : 0u},
                                   chr::day{in_range ? static_cast<unsigned>(p.expire_d) : 0u}};
  // Also catches dates within the ranges that do not exist, such as 30 February. They are reported
  // as unknown, not as expired.
  if (!in_range || !expiry.ok()) return add(out, kDiagnosisUnknown, kExpiryLabel, kExpiryUnreadableText);
  if (chr::sys_days(at) > chr::sys_days(expiry)) {
    f.advice.push_back(advice_of(
        fmt::format(kExpiredCause, f.name, base::format_date(expiry), base::format_date(at)), std::string(kExpiredTodo),
        kFixPerson));
    return add(out, kDiagnosisBlocked, kExpiryLabel, kExpiredText);
  }
  add(out, kDiagnosisOk, kExpiryLabel, kNotExpiredText);
}

// The seven (start, end) pairs, Sunday first, of a zone's days text, or none when any of the
// fourteen values is missing or unreadable.
std::optional<std::array<std::uint16_t, kZoneDayValues>> zone_minutes(std::string_view days) {
  const auto pieces = base::split(days, ',');
  // Too few or too many values refuse the whole text, because the pairs could no longer be matched
  // to their weekdays.
  if (pieces.size() != kZoneDayValues) return std::nullopt;
  std::array<std::uint16_t, kZoneDayValues> out{};
  for (std::size_t k = 0; k < kZoneDayValues; ++k) {
    // Blanks around a number are allowed; a value above 1440 makes the whole zone unreadable, not
    // just its day.
    auto n = base::parse_u16(base::trim_ascii(pieces[k]));
    if (!n || *n > kDayMinutes) return std::nullopt;
    out[k] = *n;
  }
  return out;
}

// Judges the minute against the person's weekly zone. A date in the holiday table comes before
// that and gives an unknown line whatever the weekly times are. The zone blocks only when its
// times can be read and clearly exclude the minute.
db::Status zone_lines(db::Db& db, std::vector<DiagnosisItem>& out, const PersonRow& p, const LocalMinute& at,
                      Findings& f) {
  auto holiday = db.query_int(kHolidaySql, base::format_date(at.date));
  if (!holiday) return std::unexpected(holiday.error());
  // Starts as a successful empty result, so zone 0 needs no query and the code below can test rows
  // in the same way for every zone.
  db::Result<std::vector<db::Row>> rows = std::vector<db::Row>{};
  if (p.zone != 0) rows = db.query_rows(kZoneSql, p.zone);
  if (!rows) return std::unexpected(rows.error());
  const std::string zone_name = rows->empty() ? std::string() : rows->front()[3].s;
  // Zone 5 is titled "05" when it has no name, or by its name followed by the number.
  const std::string title = zone_name.empty() ? fmt::format(kZoneNumberTemplate, p.zone)
                                              : fmt::format(kZoneTitleTemplate, zone_name, p.zone);
  // Sunday is 0, as in the stored pairs. 2024-03-06 is a Wednesday, so w is 3 and its times are
  // the values at 6 and 7.
  const unsigned w = chr::weekday(chr::sys_days(at.date)).c_encoding();
  const std::string_view day = kWeekdayNames[w];
  const std::string minute = clock_text(at.minute);
  // The first suspicion is kept and later ones are dropped.
  auto suspect = [&](std::string cause, std::string todo) {
    if (!f.likely) f.likely = advice_of(std::move(cause), std::move(todo), kFixZone, p.zone, title);
  };
  if (holiday->value_or(0) != 0) {
    add(out, kDiagnosisUnknown, kZoneLabel, kHolidayText);
    if (p.zone != 0)
      suspect(fmt::format(kHolidayCause, base::format_date(at.date), title), fmt::format(kHolidayTodo, title));
  } else if (p.zone == 0) {
    add(out, kDiagnosisUnknown, kZoneLabel, kZoneZeroText);
  } else {
    // A zone that is gone is mended on the person's page by choosing another one, so this advice
    // does not point to the zone.
    if (rows->empty()) {
      add(out, kDiagnosisUnknown, kZoneLabel, kZoneMissingText);
      if (!f.likely)
        f.likely = advice_of(fmt::format(kZoneGoneCause, f.name, p.zone), fmt::format(kZoneGoneTodo, f.name), kFixPerson);
    } else {
      const db::Row& z = rows->front();
      const std::int64_t link = int_or_zero(z[1]);
      // A null link is not taken for "no link"; the zone then counts as unclear. With a real link
      // the times of this row alone would not settle the question.
      const bool linkless = z[1].type == db::Value::Type::Integer && (link == kNoLink || link == kNoLinkLegacy);
      const auto minutes = linkless && z[2].type == db::Value::Type::Text ? zone_minutes(z[2].s) : std::nullopt;
      // For times that cannot be judged: the line says unknown and the cause is kept as a
      // suspicion, not as a block.
      const auto unclear = [&] {
        add(out, kDiagnosisUnknown, kZoneLabel, kZoneUnjudgedText);
        suspect(fmt::format(kZoneUnclearCause, title, day, minute), fmt::format(kZoneUnclearTodo, title, day));
      };
      // For a minute that clearly falls outside: a blocked line together with advice that leads to
      // this zone.
      const auto outside = [&](std::string cause) {
        add(out, kDiagnosisBlocked, kZoneLabel, kOutsideZoneText);
        f.advice.push_back(advice_of(std::move(cause), fmt::format(kZoneTodo, f.name, title), kFixZone, p.zone, title));
      };
      if (!minutes) {
        unclear();
      } else {
        // The start and the end of the chosen weekday, in minutes since midnight.
        const int s = (*minutes)[2 * w];
        const int e = (*minutes)[2 * w + 1];
        const int m = at.minute;
        // A pair of zeros means closed all day and has to be tested first, because s >= e would
        // call it unclear. With 480 to 1020 (08:00 to 17:00), 600 is inside and 1100 outside,
        // while 480 and 1020 themselves are unclear. A pair such as 1320 to 360 runs past midnight
        // and is unclear too.
        if (s == 0 && e == 0) outside(fmt::format(kZoneClosedCause, f.name, title, day, minute));
        else if (m == s || m == e || s >= e) unclear();
        else if (s < m && m < e) add(out, kDiagnosisOk, kZoneLabel, kInsideZoneText);
        else outside(fmt::format(kZoneOutsideCause, f.name, title, day, clock_text(s), clock_text(e), minute));
      }
    }
  }
  // Added beside the result of the first zone, which it does not change.
  if (p.zone2 > 0) add(out, kDiagnosisUnknown, kSecondZoneLabel, kSecondZoneText);
  return {};
}

db::Status group_line(db::Db& db, std::vector<DiagnosisItem>& out, const PersonRow& p, const DiagnosisQuery& q,
                      Findings& f) {
  // Stays empty when the group has no row for this card machine. That is different from a row
  // without the door's bit, and the two get different texts.
  std::optional<std::uint16_t> bits;
  // The group for all doors has the bits set without a lookup of its devices. When its id cannot
  // be read, the ordinary lookup follows.
  if (auto all = all_access_group_id(db); all && *all == p.group_id) {
    bits = kAllDoorsGroup;
  } else {
    auto row = db.query_int("SELECT door_bits FROM access_group_devices WHERE group_id=?1 AND device_key=?2",
                            p.group_id, q.device);
    if (!row) return std::unexpected(row.error());
    if (*row) bits = static_cast<std::uint16_t>(**row);
  }
  // Doors are numbered from 1, so door 3 is bit 2, with the value 4. The caller has to pass a door
  // of at least 1, or the shift is not valid.
  if (bits && ((*bits >> (q.door - 1)) & 1u)) {
    add(out, kDiagnosisOk, kGroupLabel, kDoorInGroupText);
    return {};
  }
  add(out, kDiagnosisBlocked, kGroupLabel, bits ? kDoorNotInGroupText : kNotTargetText);
  auto name = db.query_text(kGroupNameSql, p.group_id);
  if (!name) return std::unexpected(name.error());
  const std::string group = name->value_or("");
  // A group without a name, or one that no longer exists, is treated as no group: the advice leads
  // to the person's page instead of the group's.
  if (group.empty())
    f.advice.push_back(advice_of(fmt::format(kNoGroupCause, f.name), fmt::format(kNoGroupTodo, f.name), kFixPerson));
  else
    f.advice.push_back(advice_of(fmt::format(kGroupCause, f.name, group, f.door),
                                 fmt::format(kGroupTodo, f.door, group, f.name), kFixGroup, p.group_id, group));
  return {};
}

std::string window_end(const LocalMinute& at) {
  // Calculated on the time line, so the hour can run into the next day: 2024-03-31 at 23:30 gives
  // "2024-04-01 00:30:00".
  const auto t = chr::sys_days(at.date) + chr::minutes(at.minute + kRefusedWindowMinutes);
  const auto day = chr::floor<chr::days>(t);
  const chr::year_month_day d{day};
  const auto minute = chr::duration_cast<chr::minutes>(t - day).count();
  // The queries compare this text with event_time and leave the bound itself out. The digits are
  // padded because text is compared character by character.
  return fmt::format("{} {:02}:{:02}:00", base::format_date(d), minute / 60, minute % 60);
}

// Decides whether events stored without a device key may be counted for this card machine. True
// only when it is the single configured one with its node and the events of that node do not come
// from two different sources.
db::Result<bool> node_events_from_one_source(db::Db& db, std::string_view device) {
  auto node = db.query_int(kLoneNodeSql, device);
  if (!node) return std::unexpected(node.error());
  // No row means that the device is not configured or shares its node with another one.
  if (!*node) return false;
  std::optional<std::string> seen;
  auto keyless = db.query_text(fmt::format("SELECT {} FROM access_events WHERE COALESCE(source_device,'')='' AND node=?1 "
                                           "LIMIT 1", kKeylessLabel),
                               **node);
  if (!keyless) return std::unexpected(keyless.error());
  // One label is taken as a sample and the next query looks for a different one; two labels
  // already make two sources.
  if (*keyless) {
    auto other = db.query_int(fmt::format("SELECT EXISTS(SELECT 1 FROM access_events WHERE COALESCE(source_device,'')='' "
                                          "AND node=?1 AND {}<>?2)", kKeylessLabel),
                              **node, **keyless);
    if (!other) return std::unexpected(other.error());
    if (other->value_or(0) != 0) return false;
    // The label counts as a source, so a device key found below with events at this node gives
    // false unless it equals the label.
    seen = **keyless;
  }
  // The walk starts after the empty text, which passes over the events without a key handled
  // above. Each step asks for the next larger key, and no further key ends it.
  std::string after;
  for (;;) {
    auto next = db.query_text(kNextSourceSql, after);
    if (!next) return std::unexpected(next.error());
    if (!*next) return true;
    after = **next;
    auto here = db.query_int(kSourceAtNodeSql, after, **node);
    if (!here) return std::unexpected(here.error());
    // A source without events at this node says nothing about the node and is passed over.
    if (here->value_or(0) == 0) continue;
    // The keys grow with each step, so a second key with events at the node always differs from
    // the first.
    if (seen && *seen != after) return false;
    seen = after;
  }
}

// The newest time of a refused event of the person on the card machine before `bound`.
db::Result<std::optional<std::string>> latest_refused_time(db::Db& db, const DiagnosisQuery& q, const std::string& bound,
                                                           bool by_node) {
  std::optional<std::string> best;
  // Keeps the later of two times by comparing their texts. An empty result changes nothing; errors
  // have been returned before it is called.
  auto keep = [&](const db::Result<std::optional<std::string>>& t) {
    if (t && *t && (!best || **t > *best)) best = **t;
  };
  const std::string source_sql = fmt::format(kSourceRefusedTimeSql, kRefusedCodes);
  // Null is bound as the node here, because the walk over the nodes below cannot reach such
  // events.
  auto at_null_node = db.query_text(source_sql, q.device, db::Value(), bound, q.user_no);
  if (!at_null_node) return std::unexpected(at_null_node.error());
  keep(at_null_node);
  // Starting at the smallest integer lets the first step find node 0 and negative nodes as well.
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  for (;;) {
    auto node = db.query_int(kNextSourceNodeSql, q.device, after);
    if (!node) return std::unexpected(node.error());
    if (!*node) break;
    after = **node;
    auto t = db.query_text(source_sql, q.device, after, bound, q.user_no);
    if (!t) return std::unexpected(t.error());
    keep(t);
  }
  // Events without a device key take part only when they can be credited to this card machine.
  if (by_node) {
    auto t = db.query_text(fmt::format(kKeylessRefusedTimeSql, kRefusedCodes), q.device, bound, q.user_no);
    if (!t) return std::unexpected(t.error());
    keep(t);
  }
  return best;
}

// A state it does not know is returned unchanged. The result may point into the caller's text,
// which has to live as long as it is used.
std::string_view attempt_state_words(std::string_view state) {
  if (state == kVerifiedState) return kVerifiedWords;
  if (state == "unverified") return kUnverifiedWords;
  if (state == "pending") return kPendingWords;
  return state;
}

db::Status device_lines(db::Db& db, std::vector<DiagnosisItem>& out, const DiagnosisQuery& q, Findings& f) {
  auto configured = db.query_int(kDeviceSql, q.device);
  if (!configured) return std::unexpected(configured.error());
  // A missing or retired card machine blocks, but the search for refused events below still runs.
  if (configured->value_or(0) == 0) {
    add(out, kDiagnosisBlocked, kDeviceLabel, kDeviceGoneText);
    f.advice.push_back(advice_of(fmt::format(kDeviceGoneCause, f.door), std::string(kDeviceGoneTodo), kFixDevices));
  } else {
    auto rows = db.query_rows(kReadbackSql, q.device, q.user_no);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) {
      add(out, kDiagnosisUnknown, kReadbackLabel, kNoReadbackText);
    } else {
      const std::string_view state = attempt_state_words(rows->front()[0].s);
      // Without a finishing time the attempt is still open, so it is shown without a time and does
      // not count as read back.
      if (rows->front()[1].is_null()) {
        add(out, kDiagnosisUnknown, kReadbackLabel, fmt::format(kReadbackOpenTemplate, state));
      } else {
        // Even a verified attempt gives an unknown line, because it tells about the past and not
        // what the card machine holds now.
        add(out, kDiagnosisUnknown, kReadbackLabel, fmt::format(kReadbackDoneTemplate, state, rows->front()[1].s));
        // Compares the stored state and not the words shown for it, so the wording can change
        // without touching this test.
        f.read_back = rows->front()[0].s == kVerifiedState;
      }
    }
  }

  // Both the search for the newest time and the reading of its row use this answer, so they accept
  // the same events.
  auto by_node = node_events_from_one_source(db, q.device);
  if (!by_node) return std::unexpected(by_node.error());
  auto newest = latest_refused_time(db, q, window_end(q.at), *by_node);
  if (!newest) return std::unexpected(newest.error());
  // An empty result stands for "no event", so the case without a time ends in the same branch as a
  // query without rows.
  db::Result<std::vector<db::Row>> refused = std::vector<db::Row>{};
  if (*newest)
    refused = db.query_rows(fmt::format(kRefusedAtSql, kRefusedCodes), q.user_no, q.device, **newest, *by_node ? 1 : 0);
  if (!refused) return std::unexpected(refused.error());
  if (refused->empty()) add(out, kDiagnosisUnknown, kRefusedLabel, kNoRefusedText);
  else add(out, kDiagnosisUnknown, kRefusedLabel, fmt::format(kRefusedTemplate, refused->front()[0].s, refused->front()[1].s));
  return {};
}

// One or two digits.
std::optional<int> small_number(std::string_view text) {
  // "7" and "07" both give 7; an empty text, "007" and "+7" are refused.
  if (text.empty() || text.size() > 2) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// The text is split at the first T and the clock at its first colon. A clock of 8:05 gives minute
// 485; 08:05:00 is refused, because what follows the colon is longer than two digits.
std::optional<LocalMinute> parse_local_minute(std::string_view text) {
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  auto date = base::parse_ymd(text.substr(0, t));
  if (!date) return std::nullopt;
  const std::string_view clock = text.substr(t + 1);
  const std::size_t colon = clock.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hour = small_number(clock.substr(0, colon));
  auto minute = small_number(clock.substr(colon + 1));
  // The last minute accepted is 23:59; 24:00 is refused, although a zone may end there.
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  return LocalMinute{*date, *hour * 60 + *minute};
}

// Pads the hour and the minute to two digits, so minute 485 is written as T08:05, which
// parse_local_minute reads back to 485.
std::string format_local_minute(const LocalMinute& at) {
  return fmt::format("{}T{:02}:{:02}", base::format_date(at.date), at.minute / 60, at.minute % 60);
}

db::Result<Diagnosis> diagnose_access(db::Db& db, const DiagnosisQuery& q) {
  Diagnosis d;
  Findings f;
  f.at = q.at;
  // Without a chosen device the texts speak of "this card machine" instead of a door label.
  f.door = q.device.empty() ? std::string(kThisDevice) : devices::device_door_label(db, q.device);
  auto person = read_person(db, q.user_no);
  if (!person) return std::unexpected(person.error());
  if (!*person) {
    add(d.items, kDiagnosisBlocked, kPersonLabel, kPersonMissingText);
  } else {
    const PersonRow& p = **person;
    d.name = p.name;
    f.name = p.name;
    employment_line(d.items, p, f);
    // Without settings the mode, the expiry, the zone and the group are not judged: their zeros
    // would look like real values and add false causes.
    if (!p.has_settings) {
      add(d.items, kDiagnosisBlocked, kSettingsLabel, kNoSettingsText);
      f.advice.push_back(advice_of(fmt::format(kNoSettingsCause, f.name), std::string(kNoSettingsTodo), kFixPerson));
    } else {
      mode_lines(d.items, p, f);
      expiry_line(d.items, p, q.at.date, f);
      if (auto zones = zone_lines(db, d.items, p, q.at, f); !zones) return std::unexpected(zones.error());
      if (auto group = group_line(db, d.items, p, q, f); !group) return std::unexpected(group.error());
    }
  }
  // Also runs for a person who was not found, so the state of the card machine is reported in that
  // case too.
  if (auto device = device_lines(db, d.items, q, f); !device) return std::unexpected(device.error());
  // A person who is not found has no advice of the person's own: the explanation before the
  // diagnosis has said so.
  if (f.advice.empty() && f.likely) f.advice.push_back(std::move(*f.likely));
  if (f.advice.empty() && *person)
    f.advice.push_back(advice_of(
        fmt::format(kAllowCause, f.name, f.door, f.read_back ? kAllowReadBack : kAllowEnd),
        fmt::format(kAllowTodo, f.name), kFixApply, 0, f.door));
  d.advice = std::move(f.advice);
  return d;
}

// In the order of the user numbers; a person without a name is listed with an empty one.
db::Result<std::vector<DiagnosisPerson>> list_diagnosis_people(db::Db& db) {
  auto rows = db.query_rows("SELECT user_no,COALESCE(name,'') FROM users ORDER BY user_no");
  if (!rows) return std::unexpected(rows.error());
  std::vector<DiagnosisPerson> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(DiagnosisPerson{r[0].i, r[1].s});
  return out;
}

// Gives one entry for each active device, in the same order.
std::vector<DiagnosisDevice> describe_diagnosis_devices(db::Db& db, const std::vector<devices::ActiveDevice>& active) {
  std::vector<DiagnosisDevice> out;
  out.reserve(active.size());
  for (const auto& a : active) {
    // The entry starts with a name made from the node and as not retired. Both stay when the
    // device is not in the table or the query fails, so no error is returned.
    DiagnosisDevice d{devices::format_device_key(a), fmt::format(kUnnamedDeviceTemplate, a.node), a.node, false};
    auto rows = db.query_rows("SELECT name,retired_at IS NOT NULL FROM configured_devices WHERE device_key=?1", d.key);
    if (rows && !rows->empty()) {
      d.name = rows->front()[0].s;
      d.retired = rows->front()[1].i != 0;
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace access_rights
