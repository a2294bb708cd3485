#include "punch_export/legacy_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/parse.h"
#include "base/strings.h"
#include "devices/device_register.h"
#include "legacy/legacy_fields.h"
#include "platform/user_registry.h"
#include "punch_export/export_settings_rules.h"
#include "punch_export/export_settings_save.h"

namespace punch_export {
namespace {

using platform::user_registry::Hive;

constexpr std::size_t kSubkeyNameUnits = 256;
constexpr std::uint32_t kMaxUserHives = 512;
constexpr std::size_t kOrderValues = 10;
constexpr std::size_t kZoneValues = 6;
constexpr std::size_t kUserStringValues = 5;
constexpr std::int64_t kLastMinuteOfDay = 1439;
constexpr std::int64_t kMaxIntervalMinutes = 1440;
constexpr std::string_view kDailyTimeTemplate = "{:02}:{:02}";
constexpr std::string_view kNumberedValue = "{}{}";

struct Candidate {
  Hive hive;
  std::string key;
};

// Every value of the chosen key, read by name.
class KeyReader {
 public:
  explicit KeyReader(Candidate c) : c_(std::move(c)) {}

  std::optional<std::string> text(std::string_view name) const {
    return legacy::read_registry_text(c_.hive, c_.key, name);
  }
  std::optional<std::int64_t> number(std::string_view name) const {
    auto t = text(name);
    if (!t) return std::nullopt;
    return base::parse_i64(base::trim_space(*t));
  }
  std::optional<std::int64_t> number_in(std::string_view name, std::int64_t low, std::int64_t high) const {
    auto n = number(name);
    if (!n || *n < low || *n > high) return std::nullopt;
    return n;
  }
  std::optional<bool> flag(std::string_view name) const {
    auto n = number(name);
    if (!n) return std::nullopt;
    return *n != 0;
  }
  void set_flag(std::string_view name, bool& member) const {
    if (auto f = flag(name)) member = *f;
  }
  void set_text(std::string_view name, std::string& member) const {
    if (auto t = text(name)) member = std::move(*t);
  }

 private:
  Candidate c_;
};

// A key of the older client counts when it holds its column order or its date layout.
bool holds_client_settings(const KeyReader& r) { return r.text("ATT_REC_ORDER1") || r.text("YYMMDD"); }

// The signed-in user's key first, then each loaded profile's, in the registry's order.
std::optional<KeyReader> client_key() {
  KeyReader own(Candidate{Hive::current_user, std::string(kLegacyClientKeyPath)});
  if (holds_client_settings(own)) return own;
  for (std::uint32_t i = 0; i < kMaxUserHives; ++i) {
    auto name = platform::user_registry::subkey_name(Hive::users, i, kSubkeyNameUnits);
    if (!name) break;
    KeyReader profile(Candidate{Hive::users, *name + "\\" + std::string(kLegacyClientKeyPath)});
    if (holds_client_settings(profile)) return profile;
  }
  return std::nullopt;
}

std::string numbered(std::string_view name, std::size_t n) { return fmt::format(kNumberedValue, name, n); }

ExportSettings translate_layout(const KeyReader& r) {
  ExportSettings s = factory_export_settings();
  if (auto n = r.number_in("YYMMDD", 0, 20)) s.date_format = static_cast<std::uint8_t>(*n);
  if (auto n = r.number_in("HHMM", 0, 4)) s.time_format = static_cast<std::uint8_t>(*n);
  if (auto n = r.number_in("ATT_ITEM_SPACE", 0, 12)) s.separator = static_cast<std::uint8_t>(*n);
  r.set_flag("GREGORIAN", s.roc_calendar);
  if (auto n = r.number("ANSI_UTF8"))
    s.encoding = *n == 0 ? TextEncoding::ansi : *n == 2 ? TextEncoding::utf8_bom : TextEncoding::utf8;
  if (auto n = r.number_in("ATT_NODE_CODE", 0, 3)) s.node_digits = static_cast<std::uint8_t>(*n + 1);
  if (auto n = r.number("ATT_WG_FORMAT"))
    s.card_format = *n >= 0 && *n < static_cast<std::int64_t>(kCardFormatSpellings.size())
                        ? static_cast<CardFormat>(*n)
                        : CardFormat::wg34;
  r.set_text("ATT_DUTYON", s.shift.duty_on);
  r.set_text("ATT_DUTYOFF", s.shift.duty_off);
  r.set_text("ATT_OVT_ON", s.shift.overtime_on);
  r.set_text("ATT_OVT_OFF", s.shift.overtime_off);
  r.set_text("ATT_BREAK_OUT", s.shift.break_out);
  r.set_text("ATT_BREAK_IN", s.shift.break_in);
  r.set_text("ATT_DAY_OUT", s.shift.day_out);
  r.set_text("ATT_DAY_RTN", s.shift.day_return);
  for (std::size_t j = 1; j <= kZoneValues; ++j) {
    auto start = r.number(numbered("LUNCHSTART", j));
    auto stop = r.number(numbered("LUNCHSTOPT", j));
    if (!start || !stop) continue;
    s.zones[j - 1] = {static_cast<std::uint16_t>(std::clamp<std::int64_t>(*start, 0, kLastMinuteOfDay)),
                      static_cast<std::uint16_t>(std::clamp<std::int64_t>(*stop, 0, kLastMinuteOfDay))};
  }
  if (auto week = r.text("ATT_WEEKTBL"); week && base::char_count(*week) == 7) s.week_table = *week;
  r.set_flag("ATT_CHK_SORTUSER", s.first_last);
  r.set_flag("ATT_CHK_ROWNUM", s.row_number);
  r.set_flag("ATT_CHK_ONLYLATCH", s.only_relay);
  r.set_flag("ATT_CHK_NOYEAR", s.no_year);
  r.set_flag("ATT_CHK_FILEYYYYMM", s.month_file);
  for (std::size_t k = 1; k <= kUserStringValues; ++k) r.set_text(numbered("ATT_USERSTR", k), s.user_strings[k - 1]);
  s.leading = r.text("ATT_LEADINGSTR").value_or("");
  s.trailing = r.text("ATT_FALLINGSTR").value_or("");
  s.symbol = r.flag("ATT_CHK_SYMBOL").value_or(false) ? r.text("ATT_SYMBOL").value_or("") : "";
  s.file_prefix = r.text("ATT_FILEHEAD").value_or("");
  s.fixed_file_name = r.flag("AttFixFileName").value_or(false) ? r.text("AttFileName").value_or("") : "";

  std::vector<std::uint8_t> order;
  for (std::size_t k = 1; k <= kOrderValues; ++k) {
    auto id = r.number_in(numbered("ATT_REC_ORDER", k), 0, kFieldLabels.size() - 1);
    order.push_back(id ? static_cast<std::uint8_t>(*id) : kFieldSkip);
  }
  while (!order.empty() && order.back() == kFieldSkip) order.pop_back();
  if (r.number(numbered("ATT_REC_ORDER", 1))) s.order = std::move(order);
  return s;
}

AutoExportSettings translate_auto(const KeyReader& r) {
  AutoExportSettings a = default_auto_export_settings();
  if (auto fixed = r.number("AttFixFilePath"); fixed && *fixed != 0) {
    if (auto folder = check_export_folder(r.text("AttFilePath").value_or(""))) a.dir = std::move(*folder);
  }
  if (auto minute = r.number_in("ATT_AUTOTEXT_TIME", 0, kLastMinuteOfDay))
    a.daily_time = fmt::format(kDailyTimeTemplate, *minute / 60, *minute % 60);
  if (auto minutes = r.number_in("ATT_AUTOTEXT_TIME_REP", 1, kMaxIntervalMinutes))
    a.interval_minutes = static_cast<std::uint16_t>(*minutes);
  return a;
}

}  // namespace

base::Outcome<ShownSettings> import_701client_export_settings(db::Db& db) {
  auto stored = load_punch_export_settings(db);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return ShownSettings{std::move(**stored), kSourceSaved};

  if (auto key = client_key()) {
    SavedSettings out = default_saved_settings();
    out.software = translate_layout(*key);
    if (validate_export_settings(out.software)) {
      out.auto_export = translate_auto(*key);
      if (!validate_auto_export(out.auto_export)) out.auto_export = default_auto_export_settings();
      return ShownSettings{std::move(out), kSourceLegacyClient};
    }
  }
  return ShownSettings{default_saved_settings(), kSourceDefault};
}

}  // namespace punch_export
