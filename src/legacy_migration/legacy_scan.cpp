/*
 * Reads the older software's client and server folders, or the texts sent in their place, into one
 * import plan with a fingerprint of its sources. scan_legacy_folders refuses bad dates first and
 * then runs the steps of Scan in a fixed order over a shared plan and digest. A source that is
 * refused or cut short usually leaves a line in the plan's skipped list and the scan goes on. The
 * order matters: each step feeds the digest, client_settings looks at the zones decoded before it,
 * and finish closes the digest and tidies the lists. Texts in the request take precedence over the
 * matching folder files.
 */
#include "legacy_migration/legacy_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <unordered_set>

#include "base/strings.h"
#include "crypto/sha256_stream.h"
#include "legacy/punch_files.h"
#include "people_import/default_usr.h"
#include "base/utf8.h"

namespace legacy_migration {
namespace {

namespace fs = std::filesystem;

// The marker and the labels below are part of the digested bytes, so changing any of them changes
// the fingerprint of unchanged sources.
constexpr std::string_view kMarker = "701-legacy-import-v1";
constexpr std::string_view kDigestBrowserPeople = "browser-Default.usr";
constexpr std::string_view kDigestFolderPeople = "Default.usr";
constexpr std::string_view kDigestDateRange = "attendance-event-date-range";
constexpr std::string_view kDigestZones = "client-time-zones";
constexpr std::string_view kDigestHolidays = "client-holidays";
constexpr std::string_view kDigestSpecialHolidays = "client-special-holidays";
constexpr std::string_view kDigestBrowserMessages = "browser-701Server-msg";
constexpr std::string_view kDigestServerMessages = "server-msg";
constexpr std::string_view kDigestControllers = "server-controllers";
constexpr std::string_view kDigestClientSetting = "client-setting";
constexpr std::string_view kDigestBrowserPunches = "browser-701Server-dut";

constexpr std::string_view kBadDateFrom = "開始日期格式無效";
constexpr std::string_view kBadDateTo = "結束日期格式無效";
constexpr std::string_view kDateOrder = "開始日期不能晚於結束日期";
constexpr std::string_view kPeopleTooLarge = "人員資料超過 32 MB，人員略過";
constexpr std::string_view kPeopleUnreadable = "無法讀取 {}：{}；人員略過";
constexpr std::string_view kPeopleRefused = "{}；人員略過";
constexpr std::string_view kNoClientFolder = "找不到 701Client 資料夾：{}，人員與門禁設定略過";
constexpr std::string_view kClientFileSkipped = "{}{}，略過";
constexpr std::string_view kDataInvalid = "資料無效";
constexpr std::string_view kUnreadablePrefix = "無法讀取：";
constexpr std::string_view kZonesSkipped = "{}（通行時段略過，其他資料照常匯入）";
constexpr std::string_view kHolidaysSkipped = "{}（一般假日略過）";
constexpr std::string_view kSpecialHolidaysSkipped = "{}（特殊假日略過）";
constexpr std::string_view kMessagesOverLimit = "選取的 701Server 歷史事件資料超出上限或格式無效，歷史事件略過";
constexpr std::string_view kMessagesInvalid = "選取的 701Server 歷史事件資料無效，歷史事件略過";
constexpr std::string_view kMessagesLabel = "選取的 .msg 檔案";
constexpr std::string_view kCannotListMessages = "無法掃描 701Server 歷史事件：{}；歷史事件略過";
constexpr std::string_view kTooManyMessageFiles =
    "歷史事件檔超過 370 個，只匯入最近 370 個，較舊的 {} 個檔略過（可設日期範圍分次匯入）";
constexpr std::string_view kServerFileUnreadable = "無法讀取 701Server\\{}：{}；這個檔略過";
constexpr std::string_view kMessagesOverSize = "歷史事件檔總量超過 100 MB，從 {} 起略過（可設日期範圍分次匯入）";
constexpr std::string_view kTooManyEvents = "歷史通行事件超過 1,000,000 筆，從 {} 起略過（可設日期範圍分次匯入）";
constexpr std::string_view kControllerRefused = "701 區域 {:02} 站號 {}：連線設定「{}」無法使用（{}），這台卡機略過";
constexpr std::string_view kControllerUnbound =
    "701 區域 {:02} 站號 {}：這台電腦找不到連線設定（PortArea{:02}），匯入後可在「切換到 Orvi」頁補上 IP 或 COM";
constexpr std::string_view kControllerLine = "{}|{}|{}|{}\n";
constexpr std::string_view kGroupsUnreadable = "無法讀取 701Client\\Default.grp：{}（新進人員改用新系統預設門組）";
constexpr std::string_view kGroupsBadLength =
    "701Client\\Default.grp 長度不符（應為 131,584 bytes），未匯入門組（新進人員改用新系統預設門組）";
constexpr std::string_view kNoServerFolder = "找不到 701Server 資料夾：{}，打卡與歷史事件略過";
constexpr std::string_view kTooManyPunchFiles =
    "每日打卡檔超過 370 個，只匯入最近 370 個，較舊的 {} 個檔略過（可設日期範圍分次匯入）";
constexpr std::string_view kClientEntry = "701Client\\{}";
constexpr std::string_view kServerEntry = "701Server\\{}";
constexpr std::string_view kWrkMonthFile = "Default.wrk{:02}";

constexpr std::string_view kZoneLabel = "Default.zon ";
constexpr std::string_view kHolidayLabel = "Default.hol ";
constexpr std::string_view kSpecialHolidayLabel = "SpecialHoliday.hol ";
constexpr std::string_view kZoneFile = "Default.zon";
constexpr std::string_view kHolidayFile = "Default.hol";
constexpr std::string_view kSpecialHolidayFile = "SpecialHoliday.hol";
constexpr std::string_view kUsrFile = "Default.usr";
constexpr std::string_view kDoorFile = "Default.dor";
constexpr std::string_view kGroupFile = "Default.grp";
constexpr std::string_view kGroupNameFile = "Default.dgn";
constexpr std::string_view kPollingFile = "PollingNode.txt";
constexpr std::string_view kIdNameFile = "Default.IDName";
constexpr std::string_view kDoorMapFile = "Default.usrDoorMap";
constexpr std::string_view kLeaveFile = "Leave.set";
constexpr std::string_view kDutySuffix = "Duty.wth";
// Each of these that can be read goes into the fingerprint. Some are also listed for the user, and
// the rest, such as Default.grp, are used elsewhere in the scan or just fingerprinted.
constexpr std::array<std::string_view, 14> kKnownClientFiles{
    "Default.acc", "Default.dgn",     "Default.dor",      "Default.email",   "Default.grp",
    "Default.hol", "SpecialHoliday.hol", "Default.sly",   "Default.usrdep",  "Default.usrdep2",
    "Default.usrSite", "Default.wrk", "Default.wrkName", "Default.zon"};
// Reported by name when present. An entry must also stand in kKnownClientFiles, since only names
// from that list are compared with this one.
constexpr std::array<std::string_view, 5> kReportedClientFiles{"Default.acc", "Default.email", "Default.sly",
                                                                "Default.usrSite", "Default.wrk"};
constexpr std::array<std::string_view, 4> kReportedServerFiles{"Default.IDName", "Default.AreaName", "default.addr",
                                                                "Default.acc"};

// 32 x 1024 x 1024 bytes, the 32 MB that kPeopleTooLarge names.
constexpr std::size_t kMaxPeopleBytes = 33554432;
// 24 x 1024 x 1024 characters of hex text, which decode to half as many bytes.
constexpr std::size_t kMaxMessageTextBytes = 25165824;
// 100 x 1024 x 1024 bytes over all history files together, not for each one.
constexpr std::uint64_t kMaxMessageFileBytes = 104857600;

// The digest over the sources: the marker first, then each part as zero, label, zero, bytes.
class SourceDigest {
 public:
  SourceDigest() { sha_.add(kMarker); }
  // The zero bytes on both sides keep a label from running into the data around it. The view is
  // given its length of 1 because a view made from the bare literal would stop at the zero and be
  // empty.
  void label(std::string_view name) {
    sha_.add(std::string_view("\0", 1));
    sha_.add(name);
    sha_.add(std::string_view("\0", 1));
  }
  // Lets punches() frame a file name by hand: zero, name, zero gives the same bytes as
  // label(name).
  void zero() { sha_.add(std::string_view("\0", 1)); }
  void add(std::string_view bytes) { sha_.add(bytes); }
  // Closes the hash, so it is called once, after the last source has been added.
  std::string finish() { return sha_.finish_hex(); }

 private:
  crypto::Sha256Stream sha_;
};

// Reads the whole file as bytes, or returns the system's text for the error. The handle closes
// itself on every way out.
std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return std::unexpected(std::generic_category().message(errno));
  std::string out;
  char buffer[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, f.get());
    out.append(buffer, n);
    // A short read means the end of the file or an error, which the check after the loop tells
    // apart. A file of exactly 131072 bytes takes two full reads and a third that returns 0.
    if (n < sizeof buffer) break;
  }
  // A read error may leave errno at 0, whose text would not describe a failure, so EIO stands in.
  if (std::ferror(f.get())) return std::unexpected(std::generic_category().message(errno ? errno : EIO));
  return out;
}

// An empty path counts as no folder, and so does one whose state cannot be read; the error code
// form keeps that from throwing.
bool folder_exists(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

bool is_there(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A missing file and an unreadable one look the same here and give no warning. Steps that must
// tell the user about a failed read call is_there and read_file themselves.
std::optional<std::string> read_if_there(const fs::path& p) {
  if (!is_there(p)) return std::nullopt;
  auto bytes = read_file(p);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Regular files directly in the folder whose names are valid text, in listing order.
std::vector<std::string> list_file_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  // An error while advancing sets the iterator to the end, so the names found so far are returned
  // instead of an exception being thrown.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    std::string name = it->path().filename().string();
    if (base::is_valid_utf8(name)) names.push_back(std::move(name));
  }
  return names;
}

bool is_ascii(std::string_view t) {
  return std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Four digits and then the suffix in any letter case, twelve characters in all: "2024Duty.wth" and
// "2024DUTY.WTH" match, "24Duty.wth" does not. The length is checked first, so the indexing and
// substr stay in range.
bool is_duty_file(std::string_view name) {
  if (name.size() != 12 || !is_ascii(name)) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return base::iequals_ascii(name.substr(4), kDutySuffix);
}

// Turns pairs of hex digits of either case into bytes: "4A6f" gives 0x4A and 0x6F. Any other
// character refuses the whole text. The loop takes full pairs, so the caller checks for an odd
// length beforehand.
std::optional<std::string> hex_to_bytes(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = value(text[i]);
    const int lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>((hi << 4) | lo);
  }
  return out;
}

// The state that the steps of one scan share. The request and the reader are held by reference and
// must outlive it. The member order matters, because scan_legacy_folders fills the struct by
// position.
struct Scan {
  const LegacyScanRequest& request;
  const legacy::AreaConnectionReader& read_area;
  LegacyImportPlan plan;
  SourceDigest digest;
  fs::path client;
  fs::path server;
  bool client_exists = false;
  bool server_exists = false;

  // Problems that leave the rest of the import usable end up here as lines for the user, in the
  // order the steps meet them.
  void warn(std::string text) { plan.skipped.push_back(std::move(text)); }

  // People sent in the request replace the folder's Default.usr entirely, even when they are then
  // refused for their size. A client folder that was named but not found gives a warning; an empty
  // folder name gives none.
  void people() {
    if (request.users_override) {
      // Added before the size check, so a text that is too large still changes the fingerprint.
      digest.label(kDigestBrowserPeople);
      digest.add(*request.users_override);
      if (request.users_override->size() > kMaxPeopleBytes)
        warn(std::string(kPeopleTooLarge));
      else
        plan.people_text = *request.users_override;
    } else if (client_exists) {
      const fs::path path = client / kUsrFile;
      auto bytes = read_file(path);
      if (!bytes) {
        warn(fmt::format(kPeopleUnreadable, path.string(), bytes.error()));
        return;
      }
      // The raw bytes are digested, not the converted table, so the fingerprint follows the file
      // itself even when the conversion refuses it.
      digest.label(kDigestFolderPeople);
      digest.add(*bytes);
      auto table = people_import::import_default_usr(*bytes, client);
      if (table)
        plan.people_text = std::move(*table);
      else
        warn(fmt::format(kPeopleRefused, table.error().text));
    } else if (!client.empty()) {
      warn(fmt::format(kNoClientFolder, client.string()));
    }
  }

  // Returns the bytes of one settings file, from the request if it was sent there, else from the
  // client folder. An absent file gives empty bytes silently; bad hex or a failed read gives empty
  // bytes and a warning. Bad hex does not fall back to the folder.
  std::string load_client_file(std::string_view label, const std::optional<std::string>& override_text,
                               std::string_view file) {
    if (override_text) {
      auto bytes = legacy::decode_hex_bytes(*override_text);
      if (bytes) return std::move(*bytes);
      warn(fmt::format(kClientFileSkipped, label, kDataInvalid));
      return {};
    }
    const fs::path path = client / file;
    if (!client_exists || !is_there(path)) return {};
    auto bytes = read_file(path);
    if (bytes) return std::move(*bytes);
    warn(fmt::format(kClientFileSkipped, label, std::string(kUnreadablePrefix) + bytes.error()));
    return {};
  }

  void zones_and_holidays() {
    // The date range is digested even when no file depends on it, so the same folders with another
    // range give another fingerprint. An open end is empty: from 2024-01-01 with no end gives
    // "2024-01-01/".
    digest.label(kDigestDateRange);
    digest.add(scan_day_text(request.date_from).value_or(""));
    digest.add("/");
    digest.add(scan_day_text(request.date_to).value_or(""));

    const std::string zones = load_client_file(kZoneLabel, request.zones_override, kZoneFile);
    // The label goes in even when the bytes are empty, so the absence of the file is part of the
    // fingerprint too.
    digest.label(kDigestZones);
    digest.add(zones);
    if (auto decoded = legacy::decode_zone_file(zones))
      plan.time_zones = std::move(*decoded);
    else
      warn(fmt::format(kZonesSkipped, decoded.error().text));

    const std::string general = load_client_file(kHolidayLabel, request.holidays_override, kHolidayFile);
    const std::string special =
        load_client_file(kSpecialHolidayLabel, request.special_holidays_override, kSpecialHolidayFile);
    digest.label(kDigestHolidays);
    digest.add(general);
    digest.label(kDigestSpecialHolidays);
    digest.add(special);
    // The two holiday files are decoded apart, so a refused one does not cost the other its days.
    if (auto decoded = legacy::decode_holiday_file(general, kHolidayFile))
      plan.holidays = std::move(*decoded);
    else
      warn(fmt::format(kHolidaysSkipped, decoded.error().text));
    if (auto decoded = legacy::decode_holiday_file(special, kSpecialHolidayFile))
      plan.special_holidays = std::move(*decoded);
    else
      warn(fmt::format(kSpecialHolidaysSkipped, decoded.error().text));
  }

  void door_names_and_aliases() {
    if (!client_exists) return;
    if (auto dor = read_if_there(client / kDoorFile)) plan.door_names = legacy::decode_door_names(*dor);
    // The aliases are keyed by the positions in the folder's Default.usr, which need not match
    // people that were sent in the request.
    if (request.users_override) return;
    if (auto usr = read_if_there(client / kUsrFile)) plan.alias_by_position = legacy::decode_usr_aliases(*usr);
  }

  void history() {
    if (request.messages_override) {
      const std::string& text = *request.messages_override;
      digest.label(kDigestBrowserMessages);
      digest.add(text);
      // Hex text has two characters per byte, so 200 characters are 100 bytes: a text of 1000
      // characters counts as 5 records. It is set before the checks below, so the count is there
      // even when the text is refused.
      plan.message_records = text.size() / 200;
      // An odd number of characters cannot be whole bytes, and hex_to_bytes would drop the last
      // one silently.
      if (text.size() > kMaxMessageTextBytes || text.size() % 2 != 0) {
        warn(std::string(kMessagesOverLimit));
        return;
      }
      auto bytes = hex_to_bytes(text);
      if (!bytes) {
        warn(std::string(kMessagesInvalid));
        return;
      }
      plan.events = legacy::decode_history_records(*bytes, kMessagesLabel, plan.skipped, plan.event_receipt_times);
      return;
    }
    if (!server_exists) return;
    plan.event_receipt_times.reserve(legacy::kMaxHistoryEvents);
    // The same day texts that went into the fingerprint choose the files, so the digested range
    // and the range read agree.
    auto files = legacy::select_daily_files(server, "msg", scan_day_text(request.date_from),
                                            scan_day_text(request.date_to));
    if (!files) {
      warn(fmt::format(kCannotListMessages, files.error().text));
      return;
    }
    if (files->size() > legacy::kMaxDailyFiles) {
      // Drops from the front of the list, which relies on the files coming oldest first. With the
      // limit of 370 named in the warning, 400 files lose their first 30.
      const std::size_t dropped = files->size() - legacy::kMaxDailyFiles;
      files->erase(files->begin(), files->begin() + static_cast<std::ptrdiff_t>(dropped));
      warn(fmt::format(kTooManyMessageFiles, dropped));
    }
    std::uint64_t total = 0;
    for (const fs::path& path : *files) {
      const std::string name = path.filename().string();
      // A file that would pass the cap is not read into memory at all.
      std::error_code size_ec;
      const std::uintmax_t size = fs::file_size(path, size_ec);
      // Compares with the room left, and the min keeps the unsigned subtraction from wrapping.
      // After 90,000,000 bytes, 14,857,600 remain, so a file of 15,000,000 ends the loop. If the
      // size cannot be read, the check after the read decides.
      if (!size_ec && size > kMaxMessageFileBytes - std::min(total, kMaxMessageFileBytes)) {
        warn(fmt::format(kMessagesOverSize, name));
        break;
      }
      auto bytes = read_file(path);
      // One unreadable file is passed over and the later ones are still read; the limits, in
      // contrast, end the loop.
      if (!bytes) {
        warn(fmt::format(kServerFileUnreadable, name, bytes.error()));
        continue;
      }
      // The sum stops at the largest value instead of wrapping round to a small one, which would
      // slip under the cap.
      total = bytes->size() > std::numeric_limits<std::uint64_t>::max() - total
                  ? std::numeric_limits<std::uint64_t>::max()
                  : total + bytes->size();
      // Catches a file whose size could not be read before, or that grew in between. It comes
      // before the digest, so a file left out for its size is not in the fingerprint.
      if (total > kMaxMessageFileBytes) {
        warn(fmt::format(kMessagesOverSize, name));
        break;
      }
      digest.label(kDigestServerMessages);
      digest.add(name);
      digest.add(*bytes);
      // Whole records only: the division drops an incomplete one at the end of the file.
      plan.message_records += bytes->size() / legacy::kHistoryRecordBytes;
      auto events = legacy::decode_history_records(*bytes, name, plan.skipped, plan.event_receipt_times);
      plan.events.insert(plan.events.end(), events.begin(), events.end());
      // The file that passes the limit keeps its events up to it, and the files after it are not
      // read. Repeats still count here, since they are removed after the loop.
      if (plan.events.size() > legacy::kMaxHistoryEvents) {
        plan.events.resize(legacy::kMaxHistoryEvents);
        warn(fmt::format(kTooManyEvents, name));
        break;
      }
    }
    // The older server files an event again when it reads it again on another day.
    std::unordered_set<legacy::EventKey, legacy::EventKeyHash> seen;
    seen.reserve(plan.events.size());
    // insert reports false for a key already seen, so the first of several equal events stays, in
    // its place, and the later ones go.
    std::erase_if(plan.events, [&](const protocol::EventRecord& e) { return !seen.insert(legacy::event_key(e)).second; });
  }

  // Runs when both punches and history come from the server folder. A polling file that cannot be
  // read ends the step without a warning, so the plan then has no controllers.
  void controllers() {
    if (request.punches_override || request.messages_override || !server_exists) return;
    auto polling = read_file(server / kPollingFile);
    if (!polling) return;
    const auto pairs = legacy::parse_polling_nodes(*polling);
    const std::optional<std::string> id_names = read_if_there(server / kIdNameFile);
    std::array<std::optional<std::string>, legacy::kPollingAreas> areas;
    // Each area's connection is read once and kept, so all nodes of an area see the same text. The
    // areas from the polling file index this array and must be below kPollingAreas.
    for (std::uint8_t a = 0; a < legacy::kPollingAreas; ++a) areas[a] = read_area(a);
    for (const auto& [area, node] : pairs)
      if (!areas[area])
        plan.unbound_controllers.push_back({"", legacy::controller_display_name(id_names, area, node), area, node});
    // A node without a connection text was put in unbound_controllers above and gets its warning
    // here. One whose text cannot be turned into an endpoint gets a warning alone and is in
    // neither list.
    for (const auto& [area, node] : pairs) {
      if (!areas[area]) {
        warn(fmt::format(kControllerUnbound, area, node, area));
        continue;
      }
      auto endpoint = legacy::legacy_port_endpoint(*areas[area], node);
      if (!endpoint) {
        warn(fmt::format(kControllerRefused, area, node, *areas[area], endpoint.error().text));
        continue;
      }
      plan.controllers.push_back({std::move(*endpoint), legacy::controller_display_name(id_names, area, node), area, node});
    }
    // The resolved endpoints are digested, not the polling file, so a changed connection of a
    // listed machine changes the fingerprint. Each line holds area, address, node and name, in
    // that order.
    digest.label(kDigestControllers);
    for (const auto& c : plan.controllers) digest.add(fmt::format(kControllerLine, c.area, c.address, c.node, c.name));
  }

  // Groups go with the folder's own people, so they are left out when people were sent in the
  // request. A missing Default.grp is silent, while an unreadable or refused one gives a warning.
  // The group and door name files are optional.
  void door_groups() {
    if (request.users_override) return;
    const fs::path path = client / kGroupFile;
    if (!client_exists || !is_there(path)) return;
    auto grp = read_file(path);
    if (!grp) {
      warn(fmt::format(kGroupsUnreadable, grp.error()));
      return;
    }
    const auto dgn = read_if_there(client / kGroupNameFile);
    const auto dor = read_if_there(client / kDoorFile);
    auto groups = legacy::decode_door_groups(*grp, dgn, dor);
    if (!groups) {
      warn(std::string(kGroupsBadLength));
      return;
    }
    plan.groups = std::move(*groups);
  }

  // A file enters the fingerprint with its name and bytes if it can be read; otherwise nothing is
  // added and the caller gets none.
  std::optional<std::string> read_setting(std::string_view name) {
    auto bytes = read_if_there(client / name);
    if (!bytes) return std::nullopt;
    digest.label(kDigestClientSetting);
    digest.add(name);
    digest.add(*bytes);
    return bytes;
  }

  // Fingerprints the client's settings files and sorts those worth mentioning into empty_settings
  // or other_files. It must run after zones_and_holidays, because the case of the zone file
  // depends on whether zones were decoded.
  void client_settings() {
    if (request.users_override || !client_exists) return;
    for (std::string_view name : kKnownClientFiles) {
      auto bytes = read_setting(name);
      if (!bytes) continue;
      std::string entry = fmt::format(kClientEntry, name);
      if (name == kHolidayFile || name == kSpecialHolidayFile) {
        auto days = legacy::decode_holiday_file(*bytes, name);
        // A holiday file that cannot be decoded is listed as empty, just like one without days;
        // its refusal was already reported by zones_and_holidays if that step read the same file.
        if (!days || days->empty()) plan.empty_settings.push_back(std::move(entry));
      } else if (name == kZoneFile) {
        // Also true for a file of no bytes, since all_of holds on an empty range.
        const bool zero = std::all_of(bytes->begin(), bytes->end(), [](char c) { return c == '\0'; });
        // A decoded file of zeros is an empty setting. One with content is listed as not imported
        // only if the plan got no zones, for example because a bad text was sent in its place; if
        // it did get zones, there is nothing to mention.
        if (legacy::decode_zone_file(*bytes)) {
          if (zero)
            plan.empty_settings.push_back(std::move(entry));
          else if (plan.time_zones.empty())
            plan.other_files.push_back(std::move(entry));
        } else if (zero && bytes->size() == legacy::kZoneFileBytes) {
          plan.empty_settings.push_back(std::move(entry));
        } else {
          plan.other_files.push_back(std::move(entry));
        }
      } else if (std::find(kReportedClientFiles.begin(), kReportedClientFiles.end(), name) !=
                 kReportedClientFiles.end()) {
        plan.other_files.push_back(std::move(entry));
      }
    }
    for (const std::string& name : list_file_names(client)) {
      // Listed for its presence alone: its bytes are neither read nor digested, unlike the duty
      // and leave files below.
      if (base::iequals_ascii(name, kDoorMapFile)) {
        plan.other_files.push_back(fmt::format(kClientEntry, name));
      } else if (is_ascii(name) && (is_duty_file(name) || base::iequals_ascii(name, kLeaveFile))) {
        if (read_setting(name)) plan.other_files.push_back(fmt::format(kClientEntry, name));
      }
    }
    // The monthly files Default.wrk01 to Default.wrk12; the two-digit format supplies the leading
    // zero.
    for (int n = 1; n <= 12; ++n) {
      const std::string name = fmt::format(kWrkMonthFile, n);
      if (read_setting(name)) plan.other_files.push_back(fmt::format(kClientEntry, name));
    }
  }

  // Produces one punch text with its days, either as sent or joined from the daily files of the
  // server folder. finish() drops the text again if no day was found.
  void punches() {
    if (request.punches_override) {
      const std::string& text = *request.punches_override;
      digest.label(kDigestBrowserPunches);
      digest.add(text);
      if (text.size() > legacy::kMaxPunchTextBytes) {
        warn(std::string(legacy::kPunchTextTooLargeText));
        return;
      }
      for (std::string_view line : base::split(text, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The day is whatever stands before the first comma, if it is a valid date. A heading or a
        // broken line adds no day but stays in the text, and a day with many punches is added once
        // per line.
        const std::size_t comma = line.find(',');
        if (comma != std::string_view::npos && legacy::is_valid_date_text(line.substr(0, comma)))
          plan.days.emplace_back(line.substr(0, comma));
      }
      plan.punch_text = text;
      return;
    }
    if (!server_exists) {
      if (!server.empty()) warn(fmt::format(kNoServerFolder, server.string()));
      return;
    }
    auto files = legacy::select_daily_files(server, "dut", scan_day_text(request.date_from),
                                            scan_day_text(request.date_to));
    std::vector<fs::path> chosen = files ? std::move(*files) : std::vector<fs::path>{};
    if (chosen.size() > legacy::kMaxDailyFiles) {
      // Keeps the end of the list, as for the history files, so the warning about older files
      // holds if the list runs from oldest to newest.
      const std::size_t dropped = chosen.size() - legacy::kMaxDailyFiles;
      chosen.erase(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(dropped));
      warn(fmt::format(kTooManyPunchFiles, dropped));
    }
    // The daily files are converted to lines without a heading of their own, so the heading is
    // written once, before the first file.
    std::string text = std::string(legacy::kPunchHeader) + "\r\n";
    for (const fs::path& path : chosen) {
      const std::string name = path.filename().string();
      auto bytes = read_file(path);
      if (!bytes) {
        warn(fmt::format(kServerFileUnreadable, name, bytes.error()));
        continue;
      }
      auto lines = legacy::convert_punch_file(path, *bytes);
      if (!lines) {
        warn(lines.error().text);
        continue;
      }
      // Reached only by a file that was read and converted, so a skipped file does not affect the
      // fingerprint. The name is digested along with the bytes, so the same punches under another
      // file name count as a change.
      digest.zero();
      digest.add(name);
      digest.zero();
      digest.add(*bytes);
      text += lines->lines;
      plan.days.push_back(std::move(lines->day));
    }
    plan.punch_text = std::move(text);
  }

  // Notes the presence of these server files, compared without regard to letter case, under the
  // spelling found in the folder. Their contents are neither read nor digested here.
  void server_files() {
    if (request.punches_override || !server_exists) return;
    for (const std::string& name : list_file_names(server))
      for (std::string_view known : kReportedServerFiles)
        if (base::iequals_ascii(name, known)) plan.other_files.push_back(fmt::format(kServerEntry, name));
  }

  void finish() {
    for (auto* list : {&plan.other_files, &plan.empty_settings}) {
      // unique drops repeats only when they are neighbours, so the sort must come first. It also
      // makes the lists independent of the order in which the folder was read.
      std::sort(list->begin(), list->end());
      list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    plan.fingerprint = digest.finish();
    // Without a day the text holds at most a heading or lines without a valid date. Clearing it
    // makes the preview treat it as no punch table.
    if (plan.days.empty()) plan.punch_text.clear();
  }
};

}  // namespace

// Keeps three cases apart: no date sent, a valid date, and a text that is not a date. The last is
// kept as sent so that it can be shown again. The validity check comes first because the parsed
// result is used without a further test.
ScanDay read_scan_day(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (!legacy::is_valid_date_text(*text)) return std::unexpected(base::Unread{*text});
  return *base::parse_iso_date(*text);
}

// Gives none for an absent date, the formatted day for a valid one, and the original text for one
// that could not be read.
std::optional<std::string> scan_day_text(const ScanDay& day) {
  if (!day) return std::nullopt;
  return *day ? base::format_date(**day) : day->error().text;
}

base::Outcome<LegacyImportPlan> scan_legacy_folders(const LegacyScanRequest& request,
                                                    const legacy::AreaConnectionReader& read_area) {
  using base::RefusalKind;
  // The first star opens the optional and the second test asks whether a date was read, so an
  // absent date passes. Once these checks are through, the steps meet valid dates or none.
  if (request.date_from && !*request.date_from) return base::refuse(RefusalKind::invalid_input, kBadDateFrom);
  if (request.date_to && !*request.date_to) return base::refuse(RefusalKind::invalid_input, kBadDateTo);
  // Equal dates are allowed and mean a range of one day.
  if (request.date_from && request.date_to && **request.date_from > **request.date_to)
    return base::refuse(RefusalKind::invalid_input, kDateOrder);
  Scan scan{request, read_area, {}, {}, {}, {}, false, false};
  // The trimmed folder names are kept in the plan, and the paths are made from them, so the names
  // shown are the ones that were searched.
  scan.plan.client_dir = std::string(base::trim_space(request.client_dir));
  scan.plan.server_dir = std::string(base::trim_space(request.server_dir));
  scan.client = fs::path(scan.plan.client_dir);
  scan.server = fs::path(scan.plan.server_dir);
  // Tested once, so that all steps agree on whether a folder is there.
  scan.client_exists = folder_exists(scan.client);
  scan.server_exists = folder_exists(scan.server);
  scan.people();
  scan.zones_and_holidays();
  scan.door_names_and_aliases();
  scan.history();
  scan.controllers();
  scan.door_groups();
  scan.client_settings();
  scan.punches();
  scan.server_files();
  scan.finish();
  // The plan is a member of a local, which a return would copy, so it is moved out explicitly.
  return std::move(scan.plan);
}

base::Outcome<LegacyImportPlan> scan_legacy_folders(const LegacyScanRequest& request) {
  // Built on the first call and kept for later ones, as the scan holds the reader by reference.
  static const legacy::AreaConnectionReader registry = legacy::registry_area_connection;
  return scan_legacy_folders(request, registry);
}

}  // namespace legacy_migration
