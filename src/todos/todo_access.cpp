// The access group: people and card machines, event collection, clocks and device jobs.
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "machine_console/reach_checks.h"
#include "event/holds.h"
#include "protocol/device_params.h"
#include "protocol/transport.h"
#include "jobs/devices_overview.h"
#include "jobs/sync_state.h"
#include "todos/todo_build.h"

namespace todos {

namespace {

using base::json::Object;
using base::json::Value;
using Device = jobs::DeviceOverview;

// Five minutes: the age up to which the monitor's time, a probe and a check still count as
// current. drift_items also uses it as the border between its two signatures. kStaleReason spells
// the 5 minutes out in words, so the two have to change together.
constexpr std::int64_t kFreshSeconds = 300;

constexpr std::string_view kLabelPeopleSync = "人員套用";
constexpr std::string_view kLabelPinDuplicates = "開門密碼";
constexpr std::string_view kLabelPeopleCleanup = "待整理人員";
constexpr std::string_view kLabelPendingClear = "待移除人員";
constexpr std::string_view kLabelEventCollection = "事件收取";
constexpr std::string_view kLabelDeviceStatus = "設備狀態";
constexpr std::string_view kLabelApplyJobs = "卡機套用工作";
constexpr std::string_view kLabelFingerprintJobs = "指紋工作";

constexpr std::string_view kAccess = "access";
constexpr std::string_view kAction = "action";
constexpr std::string_view kProgress = "progress";
constexpr std::string_view kKindPeople = "people";
constexpr std::string_view kKindDevice = "device";
constexpr std::string_view kKindQueue = "queue";
constexpr std::string_view kKindJob = "job";
constexpr std::string_view kKindFingerprint = "fingerprint";
constexpr std::string_view kRoutePeople = "people/list";
constexpr std::string_view kRouteSync = "access/sync";
constexpr std::string_view kRouteGroups = "access/groups";
constexpr std::string_view kRouteSettings = "access/settings";
constexpr std::string_view kRouteFingerprints = "access/fingerprints";
constexpr std::string_view kRouteLog = "log/list";
constexpr std::string_view kRouteSwitch = "system/switch";
constexpr std::string_view kRouteBackup = "system/backup";

constexpr std::string_view kOnline = "online";
constexpr std::string_view kOffline = "offline";
constexpr std::string_view kStale = "stale";
constexpr std::string_view kUnknown = "unknown";

// People with incomplete access settings: one item for all of them (a site may have tens of
// thousands), opening the people list filtered to exactly those people.
constexpr std::string_view kPeopleKey = "people_unset";
constexpr std::string_view kPeopleTitle = "人員通行設定待補齊";
constexpr std::string_view kUnnamedPerson = "未命名人員";
constexpr std::string_view kPeopleReason = "請補齊管制模式與門組。";
constexpr std::string_view kPeopleFilter = "incomplete";

// Card machines with data not yet written.
constexpr std::string_view kPendingKey = "device_pending:{}";
constexpr std::string_view kPendingTitle = "卡機有資料還沒寫入";
constexpr std::string_view kPendingSubject = "{}：{}";
constexpr std::string_view kPendingApply = "{} 位待套用";
constexpr std::string_view kPendingClearPart = "{} 位待移除";
constexpr std::string_view kPendingReason = "按一次「同步卡機」就會補上。";
constexpr std::string_view kPendingReasonInactive = "含 {} 位離職人員要取消通行。按一次「同步卡機」就會補上。";
constexpr std::string_view kPendingSignature = "{};{};{}";

constexpr std::string_view kNoGroupKey = "device_no_group:{}";
constexpr std::string_view kNoGroupTitle = "卡機沒有加入門組";
constexpr std::string_view kNoGroupReason =
    "沒有任何門組包含這台卡機，所有人刷卡都會被拒絕。請到「門組」勾選這台卡機，再按「同步卡機」。";
constexpr std::string_view kNoGroupSignature = "no_group";

constexpr std::string_view kPinKey = "pin_duplicate:{}";
constexpr std::string_view kPinTitle = "開門密碼重複";
constexpr std::string_view kPinPerson = "#{} {}";
constexpr std::string_view kPinReason =
    "密碼開門時卡機分不出是誰；請把其中幾位改成不同的密碼。重複的人同步卡機時會被擋下。";
constexpr std::string_view kPinMeta = "{} 位使用同一組密碼";

constexpr std::string_view kSwitchKey = "switch_pending";
constexpr std::string_view kSwitchTitle = "準備好了就「切換到 Orvi」";
constexpr std::string_view kSwitchSubject = "{} 台卡機等待確認型號與開始收取";
constexpr std::string_view kSwitchReason =
    "701 照常運作中。要換過來時：關掉 701Server → 一鍵偵測卡機型號 → 補匯 701 最後紀錄 → 開始收取 → 現場刷卡確認。";

constexpr std::string_view kCleanupKey = "people_cleanup:{}";
constexpr std::string_view kCleanupMore = "{} 等 {} 位";
constexpr std::string_view kCleanupMeta = "{} 位";
constexpr std::size_t kCleanupNamesShown = 8;
// people_items prints its names without a total when the total is at most kCleanupNamesShown. If
// the tally named fewer people than that, such a list could leave someone out with no sign of it.
static_assert(kCleanupNamesShown <= jobs::kUnsetPeopleNamed, "the sync summary names too few people");
// One row for each people clean-up to-do. `people` points to a member of PeopleCleanup, so a
// single loop in cleanup_items can fetch the right list for any row. `name` ends up in the to-do's
// key, so renaming it makes a different to-do.
struct CleanupList {
  std::string_view name, title, reason;
  std::vector<PersonRef> PeopleCleanup::*people;
};
constexpr CleanupList kCleanupLists[] = {
    {"pin_missing", "讀卡加密碼，但沒有開門密碼",
     "這些人設成「卡片＋密碼」卻沒有密碼，同步卡機時會略過他們（不會把卡機上的密碼蓋成 0000）。請補密碼或改成只刷卡。",
     &PeopleCleanup::pin_missing},
    {"card_dropped", "701 匯入時卡號重複，沒有帶入",
     "701 裡有兩個人用同一張卡，後面那位匯入時沒帶卡號。補上正確卡號或設為離職後，這則會自動消失。",
     &PeopleCleanup::card_dropped},
};

// The link state is part of the key: for machine K, device_offline:K and device_stale:K are two
// separate to-dos.
constexpr std::string_view kLinkKey = "device_{}:{}";
constexpr std::string_view kOtherSoftwareTitle = "卡機連線被其他軟體佔用";
constexpr std::string_view kOfflineTitle = "卡機連線中斷";
constexpr std::string_view kStaleTitle = "卡機狀態已過期";
constexpr std::string_view kLinkSubject = "{} · {}@{}";
constexpr std::string_view kOtherSoftwareReason = "{}。關閉該軟體後會自動恢復收取。";
// Reached and silent: the connection was made (or the address echoed) and the machine said
// nothing. Said as the connection check says it, not as other software holding the line.
constexpr std::string_view kSilentTitle = "卡機沒有回應";
constexpr std::string_view kSilentNetworkReason = "{}。請確認卡機已開機，站號和卡機上設定的相同。";
constexpr std::string_view kSilentWriteReason = "最近一次同步時卡機沒有回應，所以沒有寫入。請確認卡機已開機、網路與站號設定。";
constexpr std::string_view kSilentSerialReason =
    "連接埠已開啟，卡機沒有回應（可能未開機、站號不符或 RS-485 接線鬆脫）。請確認卡機電源、站號與接線。";
constexpr std::string_view kStaleReason = "設備狀態超過 5 分鐘未更新，請確認主機監看服務。";
constexpr std::string_view kProbeSerialReason = "最近一次測試未收到回應。請確認 COM 埠、RS-485 接線、卡機供電與站號。";
constexpr std::string_view kProbeNetworkReason =
    "最近一次唯讀連線測試未收到指定站號回應。請確認卡機供電、網路與站號設定。";
constexpr std::string_view kLinkSerialReason = "最近收取事件時連不到卡機。請確認 USB 轉接器、COM 埠、RS-485 接線及供電。";
constexpr std::string_view kLinkNetworkReason = "最近輪詢無法連到卡機。請確認設備供電、網路及 IP／連接埠設定。";
constexpr std::string_view kNeverConnected = "尚無成功連線紀錄";
constexpr std::string_view kLastResponse = "最後連線 {}";
constexpr std::string_view kLastEvent = " · 最後收到事件 {}";

constexpr std::string_view kHoldKey = "queue_hold:{}";
constexpr std::string_view kHoldTitle = "事件收取需要確認";
constexpr std::string_view kHoldSubject = "{} · {}";
constexpr std::string_view kHoldDeviceFallback = "卡機";
constexpr std::string_view kHoldMeta = "暫停時間 {}";
constexpr std::string_view kHoldSignature = "{};{}";
constexpr std::string_view kHeldKey = "collection_held";
constexpr std::string_view kHeldTitle = "事件收取已暫停";
constexpr std::string_view kUnsavedKey = "event_unsaved:{}";
constexpr std::string_view kUnsavedTitle = "事件尚未安全保存";
constexpr std::string_view kUnsavedReason = "事件保留在卡機，系統會重試；請確認資料庫與磁碟狀態。";
constexpr std::string_view kUnsavedMeta = "最近發生 {} · {} 次";
constexpr std::string_view kSaveFailed = "save_failed";

constexpr std::string_view kDriftKey = "clock_drift:{}";
constexpr std::string_view kDriftTitle = "卡機時鐘偏差";
constexpr std::string_view kDriftReason = "與系統時間相差約 {} 分鐘，可能影響打卡時間。";
constexpr std::string_view kDriftMeta = "{}@{}";
constexpr std::string_view kDriftSmall = "1to5m";
constexpr std::string_view kDriftLarge = "gt5m";
constexpr std::int64_t kDriftTolerance = 60;

constexpr std::string_view kJobKey = "job:{}";
constexpr std::string_view kJobTitle = "套用工作 #{}";
constexpr std::string_view kJobSubject = "人員卡機套用";
constexpr std::string_view kJobReview = "結果待確認 {}";
constexpr std::string_view kJobOffline = "卡機離線／待套用 {}";
constexpr std::string_view kJobPaused = "卡機待核對 {}";
// Never written because the machine could not be read first: it waits for the machine, it is no mismatch.
constexpr std::string_view kJobUnsent = "未寫入，待卡機回應 {}";
// The card machine answered that it did not take the write: said so, not as a mismatch.
constexpr std::string_view kJobRefused = "卡機拒絕寫入 {}";
constexpr std::string_view kJobFailed = "資料不符 {}";
constexpr std::string_view kJobSkipped = "未處理 {}";
constexpr std::string_view kJobBusy = "執行中 {}";
constexpr std::string_view kJobMeta = "共 {} 項 · 建立於 {}";
constexpr std::string_view kJobSignature = "{};{};{};{};{}";

constexpr std::string_view kFpKey = "fingerprint_job:{}";
constexpr std::string_view kFpTitle = "指紋工作 #{}";
constexpr std::string_view kFpSubject = "指紋範本工作";
constexpr std::string_view kFpSkipped = "略過 {}";
constexpr std::string_view kFpSignature = "{};{};{};{}";

constexpr std::string_view kPartsJoin = " · ";

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// Starts a to-do with what the group shares, the access domain and the action state. The caller
// adds the texts, the signature and, where there is one, the target; the two job families set the
// state again, since a job may merely be in progress.
Todo item(std::string key, std::string_view kind, std::string_view route, bool snoozable) {
  Todo t;
  t.key = std::move(key);
  t.kind = kind;
  t.domain = kAccess;
  t.state = kAction;
  t.route = route;
  t.snoozable = snoozable;
  return t;
}

Value device_target(const std::string& key) { return Object{{"device_key", key}}; }

// A value never recorded reads as no text.
std::string text(const std::optional<std::string>& v) { return v.value_or(std::string()); }

// The group's view of the card machines, shared by its families.
class Devices {
 public:
  // Keeps a pointer into `status`, so the overview has to outlive this object; add_access_todos
  // holds both as locals, the overview declared first. With no overview the list is empty and
  // lookups find nothing.
  Devices(const std::optional<jobs::DevicesOverview>& status, platform::WallTime now) : now_(now) {
    if (!status) return;
    list_ = &status->devices;
    // If no monitor time can be read, the monitor is not taken as stale. An age of 300 seconds
    // still passes, 301 does not.
    if (auto at = parse_todo_time(text(status->monitor_at)))
      monitor_stale_ = todo_age_seconds(now, *at) > kFreshSeconds;
  }

  const std::vector<Device>& list() const { return list_ ? *list_ : kEmpty; }

  // The first machine with this key, or null. Callers must handle null, since holds and warnings
  // may name a machine that is not in the list; they then show the key or a general word in place
  // of the name.
  const Device* find(const std::string& key) const {
    for (const Device& d : list())
      if (d.key == key) return &d;
    return nullptr;
  }

  static bool retired(const Device& d) { return d.retired_at.has_value(); }

  // A probe counts while it is at most 300 seconds old and no check came after it. A probe at
  // 12:00:00 with a check at 12:00:30 is out of date, whereas equal times favour the probe.
  // Without a readable check time the age alone decides.
  bool probe_is_fresh(const Device& d) const {
    auto probe = parse_todo_time(text(d.probe_at));
    if (!probe || todo_age_seconds(now_, *probe) > kFreshSeconds) return false;
    auto checked = parse_todo_time(text(d.checked_at));
    return !checked || *probe >= *checked;
  }

  // Goes through the evidence in order of weight: the silent flag, a fresh probe, then the
  // recorded link. Offline and stale lead to a to-do in link_items. Unknown leads to none there,
  // and it does not pass for online in counts() or drift_items either.
  std::string_view link_state(const Device& d) const {
    // Silent to a write or a check after it last answered: newer than a poll state that lags.
    if (d.silent) return kOffline;
    // While it is fresh the probe decides alone, whatever the recorded link says; a probe state
    // other than "response" is offline.
    if (probe_is_fresh(d)) return d.probe_state == "response" ? kOnline : kOffline;
    const std::string link = text(d.link);
    // A hold, a stale monitor or an empty link means the recorded link tells nothing about the
    // present, so the answer is unknown and not offline.
    if (!d.hold && !monitor_stale_ && !link.empty()) {
      // A transport error is offline whatever the age of the check. For other links the age
      // decides: 300 seconds is online, 301 is stale, and so is a check time that cannot be read.
      if (link == "transport_error") return kOffline;
      auto checked = parse_todo_time(text(d.checked_at));
      if (!checked) return kStale;
      return todo_age_seconds(now_, *checked) <= kFreshSeconds ? kOnline : kStale;
    }
    return kUnknown;
  }

  // A known, working card machine: the only kind whose pending people count.
  bool counts(const std::string& key) const {
    // A key that is not in the list gives false as well, so when the device status could not be
    // read no pending to-do is written.
    const Device* d = find(key);
    return d && !retired(*d) && link_state(*d) == kOnline;
  }

 private:
  // list() returns a reference, so its fallback has to outlast the call.
  static inline const std::vector<Device> kEmpty{};
  const std::vector<Device>* list_ = nullptr;
  bool monitor_stale_ = false;
  platform::WallTime now_;
};

// One machine's totals, gathered from two sources: people_items fills `pending` and `inactive`
// from the sync tally, pending_items adds `clear` and then writes the to-do.
struct PendingCounts {
  std::int64_t pending = 0, inactive = 0, clear = 0;
};

// Writes the to-do for people with unset access, but for the machines it merely gathers numbers:
// `counts` goes on to pending_items, which therefore has to run afterwards.
void people_items(const std::optional<jobs::SyncTally>& sync, const Devices& devices,
                  std::map<std::string, PendingCounts>& counts, std::vector<Todo>& out) {
  if (!sync) return;
  // The tally names only the first few and counts the rest.
  if (const std::int64_t unset = sync->unset_people; unset > 0) {
    std::vector<std::string> names;
    for (const jobs::UnsetPerson& p : sync->unset)
      if (names.size() < kCleanupNamesShown)
        names.push_back(fmt::format(kPinPerson, p.user_no, p.name.empty() ? kUnnamedPerson : p.name));
    Todo t = item(std::string(kPeopleKey), kKindPeople, kRoutePeople, false);
    t.title = kPeopleTitle;
    const std::string shown = join(names, "、");
    // The total chooses the form, not the number of names: 8 people are listed by name alone,
    // while 9 give the first eight names followed by the total of 9.
    t.subject = static_cast<std::size_t>(unset) <= kCleanupNamesShown ? shown : fmt::format(kCleanupMore, shown, unset);
    // The people's own reason when they share one.
    t.reason = sync->unset_reason.empty() ? std::string(kPeopleReason) : sync->unset_reason;
    t.meta = fmt::format(kCleanupMeta, unset);
    t.signature = std::to_string(unset);
    t.target = Object{{"access", kPeopleFilter}, {"count", unset}, {"employment", "all"}};
    out.push_back(std::move(t));
  }
  for (const jobs::DeviceTally& d : sync->devices) {
    // A failed write is still owed, so it counts as pending: 3 pending and 2 failed make 5.
    if (d.pending + d.failed <= 0 || !devices.counts(d.device_key)) continue;
    // Indexing creates the entry, and pending_items writes one to-do per entry. The checks above
    // must come first, or a machine with nothing to do would get one.
    PendingCounts& c = counts[d.device_key];
    c.pending += d.pending + d.failed;
    c.inactive += d.open_inactive;
  }
}

// Finishes the per-machine totals and writes them out. The map is sorted by key, so the to-dos
// come in the same order on each build, whichever source named a machine first.
void pending_items(const std::optional<std::vector<PendingClear>>& clear, const Devices& devices,
                   std::map<std::string, PendingCounts>& counts, std::vector<Todo>& out) {
  for (const PendingClear& d : clear.value_or(std::vector<PendingClear>{})) {
    if (!devices.counts(d.device)) continue;
    // Creates the entry if the sync tally had none, so a machine that just has people to remove
    // gets its to-do too.
    counts[d.device].clear += d.count;
  }
  for (const auto& [key, c] : counts) {
    Todo t = item(fmt::format(kPendingKey, key), kKindPeople, kRouteSync, false);
    t.title = kPendingTitle;
    const Device* d = devices.find(key);
    const std::string name = d ? d->name : std::string();
    std::vector<std::string> parts;
    if (c.pending > 0) parts.push_back(fmt::format(kPendingApply, c.pending));
    if (c.clear > 0) parts.push_back(fmt::format(kPendingClearPart, c.clear));
    t.subject = fmt::format(kPendingSubject, name.empty() ? key : name, join(parts, "、"));
    // The inactive people are a share of the pending ones and are not added to them: with 5
    // pending, 2 of them inactive, the subject says 5 and the reason mentions the 2.
    t.reason = c.inactive < 1 ? std::string(kPendingReason) : fmt::format(kPendingReasonInactive, c.inactive);
    // 5 pending, 2 inactive and 1 to remove give "5;2;1", so a change in one of the numbers
    // changes the signature even though the key stays.
    t.signature = fmt::format(kPendingSignature, c.pending, c.inactive, c.clear);
    out.push_back(std::move(t));
  }
}

void no_group_items(const Devices& devices, std::vector<Todo>& out) {
  for (const Device& d : devices.list()) {
    // The link state is not asked: a machine without a group is reported while it is offline as
    // well.
    if (Devices::retired(d) || !d.no_group) continue;
    const std::string& key = d.key;
    Todo t = item(fmt::format(kNoGroupKey, key), kKindDevice, kRouteGroups, true);
    t.title = kNoGroupTitle;
    // Named by its door first, then by the machine's name, and by its key if both are empty.
    std::string subject = d.door_name;
    if (subject.empty()) subject = d.name;
    t.subject = subject.empty() ? key : subject;
    t.reason = kNoGroupReason;
    t.signature = kNoGroupSignature;
    t.target = device_target(key);
    out.push_back(std::move(t));
  }
}

// Writes one to-do per group of people who share a password. The joined user numbers, such as
// "12,57", serve as key and signature, so a group whose members change becomes a different to-do.
// The texts carry numbers and names, not the password.
void pin_items(const std::optional<std::vector<PinGroup>>& pins, std::vector<Todo>& out) {
  for (const PinGroup& people : pins.value_or(std::vector<PinGroup>{})) {
    // The target below takes people.front(), which needs at least one person.
    if (people.empty()) continue;
    std::vector<std::string> numbers, names;
    for (const PersonRef& p : people) {
      numbers.push_back(std::to_string(p.user_no));
      names.push_back(fmt::format(kPinPerson, numbers.back(), p.name));
    }
    const std::string joined = join(numbers, ",");
    Todo t = item(fmt::format(kPinKey, joined), kKindPeople, kRoutePeople, false);
    t.title = kPinTitle;
    t.subject = join(names, "、");
    t.reason = kPinReason;
    t.meta = fmt::format(kPinMeta, people.size());
    t.signature = joined;
    t.target = Object{{"employment", "all"}, {"user_no", people.front().user_no}};
    out.push_back(std::move(t));
  }
}

// Writes the to-do for machines waiting to be switched over, which may be put off, and then one
// for each non-empty list in kCleanupLists, which may not.
void cleanup_items(const std::optional<PeopleCleanup>& cleanup, std::vector<Todo>& out) {
  if (!cleanup) return;
  if (const std::int64_t n = cleanup->switch_pending; n > 0) {
    Todo t = item(std::string(kSwitchKey), kKindDevice, kRouteSwitch, true);
    t.title = kSwitchTitle;
    t.subject = fmt::format(kSwitchSubject, n);
    t.reason = kSwitchReason;
    t.signature = std::to_string(n);
    out.push_back(std::move(t));
  }
  for (const CleanupList& list : kCleanupLists) {
    // `list.people` is evaluated first and the resulting member pointer is then applied to the
    // clean-up record. This is a reference into `cleanup`, not a copy.
    const std::vector<PersonRef>& people = (*cleanup).*list.people;
    if (people.empty()) continue;
    std::vector<std::string> names, numbers;
    for (const PersonRef& p : people) {
      // Numbers are gathered for the whole list but names for the first eight, because the
      // signature has to change when, say, the ninth person is replaced, although the names shown
      // stay the same.
      numbers.push_back(std::to_string(p.user_no));
      if (names.size() < kCleanupNamesShown) names.push_back(fmt::format(kPinPerson, p.user_no, p.name));
    }
    Todo t = item(fmt::format(kCleanupKey, list.name), kKindPeople, kRoutePeople, false);
    t.title = list.title;
    const std::string shown = join(names, "、");
    t.subject = people.size() <= kCleanupNamesShown ? shown : fmt::format(kCleanupMore, shown, people.size());
    t.reason = list.reason;
    t.meta = fmt::format(kCleanupMeta, people.size());
    t.signature = join(numbers, ",");
    t.target = Object{{"employment", "all"}, {"user_no", people.front().user_no}};
    out.push_back(std::move(t));
  }
}

// Writes a to-do for each machine in use that is offline or stale. The flags silent, write_found
// and other exclude one another, each being worked out with the earlier ones ruled out, and
// together with the state they pick both title and reason.
void link_items(const Devices& devices, std::vector<Todo>& out) {
  for (const Device& d : devices.list()) {
    if (Devices::retired(d)) continue;
    const std::string_view s = devices.link_state(d);
    if (s != kOffline && s != kStale) continue;
    const std::string& key = d.key;
    const std::string detail = text(d.link_detail);
    // Tells which evidence decided the state, and so which detail text and which advice apply.
    const bool fresh = devices.probe_is_fresh(d);
    // A machine that was reached but stayed silent is recognised by its detail text: the probe's
    // while that is fresh, otherwise the link's. The texts are compared for equality, so a detail
    // with anything added to it falls through to the cases below.
    const bool silent = s == kOffline && (fresh ? text(d.probe_detail) == machine_console::kAddressAnswersMachineSilentText
                                                : detail == protocol::kNoResponseText);
    // Only a write found it silent so far: event collection still has it answering.
    const bool write_found = s == kOffline && d.silent && !silent && !fresh && text(d.link) != "transport_error";
    const bool other = s == kOffline && !silent && !write_found && protocol::held_by_other_software(detail);
    // Chooses between advice on ports and wiring and advice on the network.
    const bool serial = protocol::is_serial_port_name(d.address);
    Todo t = item(fmt::format(kLinkKey, s, key), kKindDevice, kRouteSettings, true);
    t.title = silent || write_found ? kSilentTitle
              : other                ? kOtherSoftwareTitle
              : s == kOffline        ? kOfflineTitle
                                     : kStaleTitle;
    t.subject = fmt::format(kLinkSubject, d.name, d.address, d.node);
    // Follows the order of the title's cases so that title and reason agree. A stale machine never
    // has a fresh probe, because link_state answers online or offline as soon as the probe is
    // fresh; the last two cases are therefore offline ones.
    if (silent)
      t.reason = serial ? std::string(kSilentSerialReason)
                        : fmt::format(kSilentNetworkReason, machine_console::kAddressAnswersMachineSilentText);
    else if (write_found)
      t.reason = kSilentWriteReason;
    else if (other)
      t.reason = fmt::format(kOtherSoftwareReason, detail);
    else if (s == kStale)
      t.reason = kStaleReason;
    else if (fresh)
      t.reason = serial ? kProbeSerialReason : kProbeNetworkReason;
    else
      t.reason = serial ? kLinkSerialReason : kLinkNetworkReason;
    const std::string last_response = text(d.last_response_at);
    const std::string last_event = text(d.last_event_at);
    // The meta line has the last response, or says there has been none, and adds the last event if
    // one is recorded.
    t.meta = last_response.empty() ? std::string(kNeverConnected)
                                   : fmt::format(kLastResponse, display_todo_time(last_response));
    if (!last_event.empty()) t.meta += fmt::format(kLastEvent, display_todo_time(last_event));
    // Holds still as long as the machine gives no new response, so one outage keeps one signature.
    // After the machine has answered and is lost again, the signature is a new one. It is empty
    // for a machine that never answered.
    t.signature = last_response;
    t.target = device_target(key);
    out.push_back(std::move(t));
  }
}

// The `event::` is needed: without it the call would find this function itself and recurse without
// end.
std::string hold_reason_text(const std::string& code) { return std::string(event::hold_reason_text(code)); }

// Holds come first, one to-do for each held machine, and the warnings follow, sorted out by kind.
// None of these may be put off.
void collection_items(const std::optional<event::CollectionStatus>& collection, const Devices& devices,
                      std::vector<Todo>& out) {
  if (!collection) return;
  for (const event::CollectionHold& h : collection->holds) {
    // May be null. The hold is reported even so, with a general word for the name, and the key in
    // the subject still tells which machine it is.
    const Device* d = devices.find(h.device);
    Todo t = item(fmt::format(kHoldKey, h.device), kKindQueue, kRouteLog, false);
    t.title = kHoldTitle;
    t.subject = fmt::format(kHoldSubject, d ? d->name : std::string(kHoldDeviceFallback), h.device);
    t.reason = hold_reason_text(h.reason);
    t.meta = fmt::format(kHoldMeta, display_todo_time(h.held_at));
    // Reason and start time together: a machine held again later for the same reason gets a new
    // signature under the same key.
    t.signature = fmt::format(kHoldSignature, h.reason, h.held_at);
    t.target = device_target(h.device);
    out.push_back(std::move(t));
  }
  for (const event::CollectionWarning& w : collection->warnings) {
    // The two held kinds share one key and differ in the page they open; the kind is the
    // signature, so going from one to the other shows as a change.
    const bool legacy = w.kind == event::kCollectionHeldForLegacyKind;
    if (legacy || w.kind == event::kCollectionHeldKind) {
      // Lifted on the page that set it: the import's, or the restore's.
      Todo t = item(std::string(kHeldKey), kKindQueue, legacy ? kRouteSwitch : kRouteBackup, false);
      t.title = kHeldTitle;
      t.subject = w.device;
      t.reason = w.detail;
      t.signature = w.kind;
      out.push_back(std::move(t));
      continue;
    }
    // Warnings of other kinds give no to-do.
    if (w.kind != kSaveFailed) continue;
    const Device* d = devices.find(w.device);
    Todo t = item(fmt::format(kUnsavedKey, w.device), kKindQueue, kRouteLog, false);
    t.title = kUnsavedTitle;
    t.subject = d ? d->name : w.device;
    t.reason = w.detail.empty() ? std::string(kUnsavedReason) : w.detail;
    // A count of 0 or 1 is shown as 1, since the warning itself stands for one occurrence.
    t.meta = fmt::format(kUnsavedMeta, display_todo_time(w.last_seen), w.seen_count < 2 ? 1 : w.seen_count);
    t.signature = w.detail;
    t.target = device_target(w.device);
    out.push_back(std::move(t));
  }
}

// Reports clocks that are more than a minute off, fast or slow alike. Machines that are not online
// are passed over, as link_items deals with the offline and stale ones.
void drift_items(const Devices& devices, std::vector<Todo>& out) {
  for (const Device& d : devices.list()) {
    const std::optional<std::int64_t>& drift = d.drift;
    if (!drift || devices.link_state(d) != kOnline) continue;
    const std::int64_t magnitude = std::llabs(*drift);
    // A drift of exactly 60 seconds still passes; 61 is reported.
    if (magnitude <= kDriftTolerance) continue;
    const std::string& key = d.key;
    Todo t = item(fmt::format(kDriftKey, key), kKindDevice, kRouteSettings, true);
    t.title = kDriftTitle;
    t.subject = d.name;
    // The sign is kept and halves round away from zero: 61 seconds reads as 1, 90 as 2 and -150 as
    // -3.
    t.reason = fmt::format(kDriftReason, static_cast<std::int64_t>(std::llround(static_cast<double>(*drift) / 60.0)));
    t.meta = fmt::format(kDriftMeta, d.address, d.node);
    // Two bands instead of the exact drift: going from 90 to 200 seconds keeps the signature,
    // while passing from 300 to 301 changes it. A clock that creeps along therefore does not look
    // like news on each build.
    t.signature = magnitude <= kFreshSeconds ? kDriftSmall : kDriftLarge;
    t.target = device_target(key);
    out.push_back(std::move(t));
  }
}

// Writes one to-do per job that still has work running or something to look at; a job with neither
// is left out. The tally's totals are split into finer parts so that a unit of work is not named
// under two headings.
void apply_job_items(const std::optional<std::vector<jobs::ListedJob>>& jobs, std::vector<Todo>& out) {
  for (const jobs::ListedJob& j : jobs.value_or(std::vector<jobs::ListedJob>{})) {
    const jobs::JobTally& n = j.tally;
    // Those waiting for an offline machine are part of `paused` and have their own text, so they
    // are taken out here: 5 paused with 3 waiting leaves 2. The floor of 0 keeps a larger wait
    // count from giving a negative number.
    const std::int64_t paused_left = std::max<std::int64_t>(n.paused - n.offline_wait, 0);
    const std::int64_t busy = n.queued + n.running;
    // Uses the undivided totals, so the parts split off below must not be added to it.
    const std::int64_t problems = n.review + n.paused + n.failed + n.skipped;
    if (problems == 0 && busy == 0) continue;
    // Splits `failed` and `skipped` by cause. With 6 failed, of which 2 unsent and 1 refused, 3
    // are mismatched; with 4 skipped, of which 1 unsent, 3 are untouched. The unsent of both kinds
    // are then told as one number, here 3.
    const std::int64_t unsent = n.unsent_failed + n.unsent_skipped;
    const std::int64_t refused = n.refused_failed;
    const std::int64_t mismatched = n.failed - n.unsent_failed - refused;
    const std::int64_t untouched = n.skipped - n.unsent_skipped;
    std::vector<std::string> parts;
    if (n.review != 0) parts.push_back(fmt::format(kJobReview, n.review));
    if (n.offline_wait != 0) parts.push_back(fmt::format(kJobOffline, n.offline_wait));
    if (unsent != 0) parts.push_back(fmt::format(kJobUnsent, unsent));
    if (paused_left != 0) parts.push_back(fmt::format(kJobPaused, paused_left));
    if (refused != 0) parts.push_back(fmt::format(kJobRefused, refused));
    if (mismatched != 0) parts.push_back(fmt::format(kJobFailed, mismatched));
    if (untouched != 0) parts.push_back(fmt::format(kJobSkipped, untouched));
    if (busy != 0) parts.push_back(fmt::format(kJobBusy, busy));
    // Waiting for a machine alone may be put off; anything else needs a look.
    const bool snoozable =
        n.offline_wait + unsent > 0 && n.review == 0 && refused == 0 && mismatched == 0 && untouched == 0 &&
        paused_left == 0;
    // Queued and running work plays no part in that test: a job with 2 unsent and 5 still queued
    // may be put off.
    Todo t = item(fmt::format(kJobKey, j.id), kKindJob, kRouteSync, snoozable);
    // With no problems the job must be busy, since the check at the top of the loop has dropped
    // the rest; it is then shown as progress.
    t.state = problems != 0 ? kAction : kProgress;
    t.title = fmt::format(kJobTitle, j.id);
    t.subject = j.label.empty() ? std::string(kJobSubject) : j.label;
    t.reason = join(parts, kPartsJoin);
    t.meta = fmt::format(kJobMeta, n.total, display_todo_time(j.created_at));
    // Built from the totals without the queued and running numbers, so a job working through its
    // queue keeps its signature until a problem count moves. The offline wait stands apart because
    // it can change while `paused` stays the same.
    t.signature = fmt::format(kJobSignature, n.review, n.paused, n.failed, n.skipped, n.offline_wait);
    t.target = Object{{"job_id", j.id}};
    out.push_back(std::move(t));
  }
}

// The same pattern as apply_job_items for fingerprint jobs, with a simpler tally that needs no
// splitting. These to-dos may not be put off.
void fingerprint_job_items(const std::optional<std::vector<fingerprints::FingerprintJob>>& jobs,
                           std::vector<Todo>& out) {
  for (const fingerprints::FingerprintJob& j : jobs.value_or(std::vector<fingerprints::FingerprintJob>{})) {
    // Skipped work is no problem here, unlike in apply jobs: a job with 4 skipped and nothing else
    // gives no to-do. With 1 failed as well it gets one, and the reason then names both numbers.
    const std::int64_t problems = j.review + j.paused + j.failed;
    if (problems == 0 && j.active == 0) continue;
    std::vector<std::string> parts;
    if (j.review != 0) parts.push_back(fmt::format(kJobReview, j.review));
    if (j.paused != 0) parts.push_back(fmt::format(kJobPaused, j.paused));
    if (j.failed != 0) parts.push_back(fmt::format(kJobFailed, j.failed));
    if (j.skipped != 0) parts.push_back(fmt::format(kFpSkipped, j.skipped));
    if (j.active != 0) parts.push_back(fmt::format(kJobBusy, j.active));
    Todo t = item(fmt::format(kFpKey, j.id), kKindFingerprint, kRouteFingerprints, false);
    t.state = problems != 0 ? kAction : kProgress;
    t.title = fmt::format(kFpTitle, j.id);
    t.subject = j.label.empty() ? std::string(kFpSubject) : j.label;
    t.reason = join(parts, kPartsJoin);
    t.meta = fmt::format(kJobMeta, j.total, display_todo_time(j.created_at));
    t.signature = fmt::format(kFpSignature, j.review, j.paused, j.failed, j.skipped);
    t.target = Object{{"job_id", j.id}};
    out.push_back(std::move(t));
  }
}

}  // namespace

// Reads the sources one by one, each under its own label and with the shared error list, and then
// runs the families. A family whose source is absent writes nothing from it while the others carry
// on, so one unreadable source does not empty the whole group.
void add_access_todos(const TodoContext& ctx, const SourceReader& read, TodoBuild& build) {
  auto& errors = build.errors;
  const auto sync = take_records(kLabelPeopleSync, read.people_sync(), errors);
  const auto collection = take_records(kLabelEventCollection, read.event_collection(), errors);
  const auto status = take_records(kLabelDeviceStatus, read.device_status(), errors);
  const auto apply_jobs = take_records(kLabelApplyJobs, read.apply_jobs(), errors);
  const auto fingerprint_jobs = take_records(kLabelFingerprintJobs, read.fingerprint_jobs(), errors);
  // Points into `status`, which therefore has to stay alive and unchanged until the last family
  // has run.
  const Devices devices(status, ctx.now);

  std::vector<Todo>& out = build.items;
  // Links the next two calls: the first fills it from the sync tally, the second adds the removals
  // and turns it into to-dos. Swapped, the pending people would be missing.
  std::map<std::string, PendingCounts> counts;
  people_items(sync, devices, counts, out);
  pending_items(take_records(kLabelPendingClear, read.pending_clear(), errors), devices, counts, out);
  no_group_items(devices, out);
  pin_items(take_records(kLabelPinDuplicates, read.pin_duplicates(), errors), out);
  cleanup_items(take_records(kLabelPeopleCleanup, read.people_cleanup(), errors), out);
  link_items(devices, out);

  collection_items(collection, devices, out);
  drift_items(devices, out);
  apply_job_items(apply_jobs, out);
  fingerprint_job_items(fingerprint_jobs, out);
}

}  // namespace todos
