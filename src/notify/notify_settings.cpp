/*
 * Keeps the notification choices of a site and combines them with the policy that comes with the
 * cloud state. The choices live as short texts and comma lists in the app settings; the policy is
 * read from JSON and falls back to defaults as a whole. Saving checks the input against the policy
 * first and then writes all keys in one transaction. The test notice and the settings view read
 * both sources afresh on each call, so they work from what was last stored.
 */
#include "notify/notify_settings.h"

#include <algorithm>
#include <optional>

#include "auth/accounts.h"
#include "base/parse.h"
#include "base/strings.h"
#include "base/unicode_case.h"
#include "cloud/cloud_client.h"
#include "cloud/heartbeat.h"
#include "db/settings.h"
#include "protocol/events.h"

namespace notify {
namespace json = base::json;
namespace {

// Counted in bytes, not characters, so an address with multi-byte letters reaches the limit
// sooner.
constexpr std::size_t kMaxAddressBytes = 254;
constexpr int kRecentRows = 10;

// The digit test comes first so that a sign, a space or an empty text is refused here, whatever
// the number parser would accept.
std::optional<std::uint64_t> digits_u64(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return base::parse_u64(text);
}

// Stops at the first item that is no string and leaves `out` partly filled; that does no harm
// because read_policy then discards the whole record.
bool read_texts(const json::Value& v, std::vector<std::string>& out) {
  if (v.kind != json::Value::Kind::Array) return false;
  out.clear();
  for (const auto& item : v.array) {
    if (!item.is_string()) return false;
    out.push_back(item.text);
  }
  return true;
}

// As with read_texts, one unusable item fails the list, and the codes read so far go away with the
// discarded policy.
bool read_codes(const json::Value& v, std::vector<std::uint64_t>& out) {
  if (v.kind != json::Value::Kind::Array) return false;
  out.clear();
  for (const auto& item : v.array) {
    auto n = item.as_uint64();
    if (!n) return false;
    out.push_back(*n);
  }
  return true;
}

// `out` is assigned only after a successful conversion, so a failed read leaves the default in
// place.
bool read_signed(const json::Value& v, std::int64_t& out) {
  auto n = v.as_int64();
  if (!n) return false;
  out = *n;
  return true;
}

bool read_unsigned(const json::Value& v, std::uint64_t& out) {
  auto n = v.as_uint64();
  if (!n) return false;
  out = *n;
  return true;
}

// One field of the policy: its member name and how its value is read into the record.
struct PolicyField {
  std::string_view name;
  bool (*read)(const json::Value&, NotifyPolicy&);
};

// The order of the entries is part of the format: a policy sent as an array is matched to them by
// position. Moving or inserting an entry would shift the meaning of the later items, so a new
// field belongs at the end. The lambdas capture nothing, which lets them convert to the plain
// function pointer in PolicyField.
const std::array<PolicyField, 12> kPolicyFields = {{
    {"events", [](const json::Value& v, NotifyPolicy& p) { return read_texts(v, p.events); }},
    {"line_events", [](const json::Value& v, NotifyPolicy& p) { return read_texts(v, p.line_events); }},
    {"alarm_codes", [](const json::Value& v, NotifyPolicy& p) { return read_codes(v, p.alarm_codes); }},
    {"alarm_codes_optional",
     [](const json::Value& v, NotifyPolicy& p) { return read_codes(v, p.alarm_codes_optional); }},
    {"alarm_count", [](const json::Value& v, NotifyPolicy& p) { return read_signed(v, p.alarm_count); }},
    {"alarm_window_minutes",
     [](const json::Value& v, NotifyPolicy& p) { return read_signed(v, p.alarm_window_minutes); }},
    {"alarm_max_age_minutes",
     [](const json::Value& v, NotifyPolicy& p) { return read_signed(v, p.alarm_max_age_minutes); }},
    {"offline_minutes", [](const json::Value& v, NotifyPolicy& p) { return read_signed(v, p.offline_minutes); }},
    {"backup_fails", [](const json::Value& v, NotifyPolicy& p) { return read_signed(v, p.backup_fails); }},
    {"cloud_backup_fails",
     [](const json::Value& v, NotifyPolicy& p) { return read_signed(v, p.cloud_backup_fails); }},
    {"expire_minutes", [](const json::Value& v, NotifyPolicy& p) { return read_signed(v, p.expire_minutes); }},
    {"recipient_max", [](const json::Value& v, NotifyPolicy& p) { return read_unsigned(v, p.recipient_max); }},
}};

// Accepts two forms, a positional array or an object with named members. Fields that are absent
// keep their defaults: an array of two items sets `events` and `line_events` and leaves the other
// ten alone. A present field of the wrong type, or an array with more than twelve items, rejects
// everything. Unknown member names in an object are ignored.
std::optional<NotifyPolicy> read_policy(const json::Value& v) {
  NotifyPolicy policy;
  if (v.kind == json::Value::Kind::Array) {
    if (v.array.size() > kPolicyFields.size()) return std::nullopt;
    for (std::size_t i = 0; i < v.array.size(); ++i)
      if (!kPolicyFields[i].read(v.array[i], policy)) return std::nullopt;
    return policy;
  }
  if (!v.is_object()) return std::nullopt;
  for (const auto& f : kPolicyFields) {
    const json::Value* item = v.find(f.name);
    if (item && !f.read(*item, policy)) return std::nullopt;
  }
  return policy;
}

// The separator depends on whether text was written already, not on the position, so an empty
// first item would get none. The lists saved below come from split_setting_list and hold no empty
// items.
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

bool contains(const std::vector<std::uint64_t>& codes, std::uint64_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Length of the UTF-8 sequence starting with `lead`; 1 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// White space, a comma or a control character (C0, DEL and C1).
bool is_forbidden_char(std::string_view ch) {
  // Reads the first byte unchecked, so `ch` must not be empty.
  const auto lead = static_cast<unsigned char>(ch[0]);
  if (lead < 0x20 || lead == 0x7F || ch == ",") return true;
  // In UTF-8 the C1 controls are the pairs C2 80 to C2 9F: C2 85 is refused here, while C2 A9
  // passes this test.
  if (ch.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(ch[1]) <= 0x9F) return true;
  return base::trim_space(ch).empty();
}

// A failed query counts as no administrators, so callers carry on with an empty list instead of an
// error.
std::vector<std::string> admin_emails(db::Db& db) {
  auto listed = auth::management_email_recipients(db);
  return listed ? *listed : std::vector<std::string>{};
}

json::Value texts_value(const std::vector<std::string>& items) {
  json::Array out;
  for (const auto& item : items) out.emplace_back(item);
  return out;
}

json::Value body_member(const std::optional<json::Value>& body, std::string_view name) {
  if (!body) return nullptr;
  const json::Value* member = body->find(name);
  return member ? *member : json::Value();
}

// The second sort key gives rows of the same time a steady order. The indexes into `r` follow the
// SELECT list and must change with it. If the query fails, the list is empty and the rest of the
// view can still be shown.
json::Value recent_notices(db::Db& db) {
  auto rows = db.query_rows("SELECT created_at,kind,status,error,body FROM notify_outbox "
                            "ORDER BY created_at DESC,key ASC LIMIT ?1",
                            kRecentRows);
  json::Array out;
  if (!rows) return out;
  for (const auto& r : *rows) {
    std::optional<json::Value> body;
    // A body that does not parse, or is no object, leaves `body` empty; the row is still listed,
    // with its kind, status and error.
    if (auto parsed = json::parse(r[4].s); parsed && parsed->is_object()) body = std::move(*parsed);
    out.emplace_back(json::Object{{"at", r[0].i},
                                  {"device", body_member(body, "device")},
                                  {"error", r[3].s},
                                  {"event", body_member(body, "event")},
                                  {"kind", r[1].s},
                                  {"status", r[2].s}});
  }
  return out;
}

}  // namespace

NotifyPolicy default_notify_policy() { return {}; }

// A malformed policy is replaced by the defaults in full, never mixed with the fields that could
// be read.
NotifyPolicy parse_notify_policy(const cloud::State& state) {
  return read_policy(state.notify).value_or(default_notify_policy());
}

NotifyPolicy site_notify_policy(const std::string& db_path) {
  auto state = cloud::load_cloud_state(db_path);
  return state ? parse_notify_policy(*state) : default_notify_policy();
}

// A read error, a missing key and a stored empty text all come out as empty. Readers therefore
// treat a failed read as a switch that is off or a list without items.
std::string read_setting_or_empty(db::Db& db, std::string_view key) {
  auto value = db::read_app_setting(db, key);
  return value && *value ? **value : std::string();
}

// Trims the pieces and drops the empty ones: " a, ,b," gives "a" and "b". The results own their
// text, so callers may pass a temporary string.
std::vector<std::string> split_setting_list(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& piece : base::split(text, ',')) {
    auto trimmed = base::trim_space(piece);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

// A switch is on only when its text is exactly "1". Pieces of the extra alarm codes that are no
// number are skipped here without a message, whereas save_cloud_notify_choices refuses them.
NotifySettings read_notify_settings(db::Db& db) {
  NotifySettings s;
  s.enabled = read_setting_or_empty(db, kEnabledKey) == "1";
  s.off = split_setting_list(read_setting_or_empty(db, kOffKey));
  for (const auto& piece : split_setting_list(read_setting_or_empty(db, kAlarmExtraKey)))
    if (auto code = digits_u64(piece)) s.alarm_extra.push_back(*code);
  s.recipients = split_setting_list(read_setting_or_empty(db, kRecipientsKey));
  s.admins = read_setting_or_empty(db, kAdminsKey) == "1";
  return s;
}

// The policy decides what is offered and `off` can only take away. With events {a, b} and off {b},
// a is enabled, b is not, and a kind c is not either, because the policy does not list it.
bool notify_kind_enabled(const std::vector<std::string>& off, const std::vector<std::string>& events,
                         std::string_view kind) {
  return std::find(events.begin(), events.end(), kind) != events.end() &&
         std::find(off.begin(), off.end(), kind) == off.end();
}

bool is_valid_recipient(std::string_view address) {
  const auto at = address.find('@');
  if (at == std::string_view::npos || address.size() > kMaxAddressBytes || at == 0) return false;
  const std::string_view domain = address.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.' ||
      domain.find('@') != std::string_view::npos)
    return false;
  // Steps by whole UTF-8 sequences, since is_forbidden_char cannot recognise a two-byte control
  // from one byte. The minimum keeps a sequence cut off at the end within the address.
  for (std::size_t i = 0; i < address.size();) {
    const std::size_t len = std::min(sequence_length(static_cast<unsigned char>(address[i])), address.size() - i);
    if (is_forbidden_char(address.substr(i, len))) return false;
    i += len;
  }
  return true;
}

// The chosen recipients come first and the administrators after them, so the cap cuts
// administrators before chosen addresses. With two chosen, two administrators of whom one is
// already chosen, and a cap of 3, all three distinct addresses stay. A cap of 0 is treated as 1.
std::vector<std::string> effective_recipients(const NotifySettings& settings, db::Db& db,
                                              std::uint64_t recipient_max) {
  std::vector<std::string> out = settings.recipients;
  if (settings.admins)
    for (auto& address : admin_emails(db))
      if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(std::move(address));
  const std::uint64_t most = std::max<std::uint64_t>(recipient_max, 1);
  if (out.size() > most) out.resize(most);
  return out;
}

base::Outcome<void> write_notify_setting(db::Db& db, std::string_view key, std::string_view value) {
  if (auto w = db::upsert_app_setting(db, key, value); !w) return base::refuse(base::RefusalKind::storage, w.error());
  return {};
}

// The input is checked in full before the transaction opens, so a refusal leaves the stored
// choices as they were. Kinds are compared with the program's own list rather than the policy's
// events, which lets a kind stay switched off while the policy does not offer it.
base::Outcome<std::string> save_cloud_notify_choices(db::Db& db, const std::string& db_path,
                                                     bool enabled, std::string_view off,
                                                     std::string_view extra,
                                                     std::string_view recipients, bool admins) {
  const NotifyPolicy policy = site_notify_policy(db_path);
  const auto kinds = split_setting_list(off);
  for (const auto& kind : kinds)
    if (std::find(kNotifyKinds.begin(), kNotifyKinds.end(), kind) == kNotifyKinds.end())
      return base::refuse(base::RefusalKind::invalid_input, kUnknownKindText);
  std::vector<std::string> codes;
  for (const auto& piece : split_setting_list(extra)) {
    auto code = digits_u64(piece);
    // Only codes the policy marks as optional can be added; a code found solely among its fixed
    // alarm codes is refused.
    if (!code || !contains(policy.alarm_codes_optional, *code))
      return base::refuse(base::RefusalKind::invalid_input, kBadExtraCodeText);
    codes.push_back(std::to_string(*code));
  }
  std::vector<std::string> addresses;
  for (const auto& piece : split_setting_list(recipients)) {
    std::string lowered = base::lower_full(piece);
    if (addresses.empty() || addresses.back() != lowered) addresses.push_back(std::move(lowered));
  }
  if (addresses.size() > policy.recipient_max)
    return base::refuse(base::RefusalKind::invalid_input, fmt::format(kTooManyRecipientsText, policy.recipient_max));
  for (const auto& address : addresses)
    if (!is_valid_recipient(address))
      return base::refuse(base::RefusalKind::invalid_input, fmt::format(kBadAddressText, address));

  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  const std::pair<std::string_view, std::string> writes[] = {
      {kEnabledKey, enabled ? "1" : "0"},     {kOffKey, join(kinds, ",")},
      {kAlarmExtraKey, join(codes, ",")},     {kRecipientsKey, join(addresses, ",")},
      {kAdminsKey, admins ? "1" : "0"},
  };
  // A failed write returns before the commit is reached, so the five settings are not committed in
  // part.
  for (const auto& [key, value] : writes)
    if (auto w = write_notify_setting(db, key, value); !w) return std::unexpected(w.error());
  // Each save with notices enabled moves the cursor to the newest access event, even if they were
  // enabled before. With a highest id of 41 it stores "41", and an empty table gives "0". Saving
  // with notices disabled leaves the cursor alone. The id is read inside the transaction that also
  // stores it.
  if (enabled) {
    auto mark = db.query_int("SELECT COALESCE(MAX(id),0) FROM access_events");
    if (!mark) return db::refused(mark.error());
    if (auto w = write_notify_setting(db, kEventCursorKey, std::to_string(mark->value_or(0))); !w)
      return std::unexpected(w.error());
  }
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return std::string(kSavedText);
}

// Needs a stored cloud state but does not look at the enabled switch, so a test can be sent while
// notices are off.
base::Outcome<std::string> send_test_notification(db::Db& db, const std::string& db_path) {
  const std::string base_url = cloud::cloud_base_url();
  const std::uint64_t now = db::unix_now();
  auto state = cloud::load_cloud_state(db_path);
  if (!state) return base::refuse(base::RefusalKind::unavailable, cloud::kNotRegisteredText);
  const NotifySettings settings = read_notify_settings(db);
  const NotifyPolicy policy = parse_notify_policy(*state);
  const auto to = effective_recipients(settings, db, policy.recipient_max);
  json::Object body{{"key", "test:" + std::to_string(now)}, {"kind", "test"}};
  // Without recipients the member is left out altogether, and the success text then names the
  // e-mail address of the cloud state.
  if (!to.empty()) body.emplace("to", texts_value(to));
  auto reply = cloud::cloud_post(base_url, kNotifyPath, &*state, body);
  if (!reply) return std::unexpected(reply.error());
  if (cloud::answer_ok(*reply)) return fmt::format(kTestSentText, to.empty() ? state->email : join(to, "、"));
  // Reached when the cloud answered but did not accept the notice: its own message is preferred,
  // with a fixed text as fallback. A failed post has already returned its own error above.
  return base::refuse(base::RefusalKind::unavailable, cloud::json_msg_or(*reply, kCloudRefusedNoticeText));
}

// Also answers for a site without a cloud state: the default policy is shown, `registered` is
// false and `default_email` is empty.
base::Document load_notify_view(db::Db& db, const std::string& db_path) {
  auto state = cloud::load_cloud_state(db_path);
  const NotifyPolicy policy = state ? parse_notify_policy(*state) : default_notify_policy();
  const NotifySettings settings = read_notify_settings(db);
  json::Array codes;
  for (auto code : policy.alarm_codes)
    codes.emplace_back(json::Object{{"code", code},
                                    {"fixed", true},
                                    {"name", protocol::event_name(static_cast<std::int64_t>(code))},
                                    {"on", true}});
  for (auto code : policy.alarm_codes_optional) {
    // A code in both lists is shown once, as fixed. With fixed {5}, optional {5, 7} and 7 chosen
    // as extra, the view gets 5 as fixed and 7 as a choice that is on. A stored extra code that
    // the policy no longer lists does not appear.
    if (contains(policy.alarm_codes, code)) continue;
    codes.emplace_back(json::Object{{"code", code},
                                    {"fixed", false},
                                    {"name", protocol::event_name(static_cast<std::int64_t>(code))},
                                    {"on", contains(settings.alarm_extra, code)}});
  }
  std::vector<std::string> events;
  // Walks the program's own kinds, not the policy's, so the order stays the same whatever the
  // policy sends and kinds unknown to the program are left out.
  for (auto kind : kNotifyKinds)
    if (std::find(policy.events.begin(), policy.events.end(), kind) != policy.events.end()) events.emplace_back(kind);
  return base::answer_with_ok(true, json::Object{
                                        {"admin_emails", texts_value(admin_emails(db))},
                                        {"admins", settings.admins},
                                        {"alarm_count", policy.alarm_count},
                                        {"alarm_window_minutes", policy.alarm_window_minutes},
                                        {"backup_fails", policy.backup_fails},
                                        {"cloud_backup_fails", policy.cloud_backup_fails},
                                        {"codes", std::move(codes)},
                                        {"default_email", state ? state->email : std::string()},
                                        {"enabled", settings.enabled},
                                        {"events", texts_value(events)},
                                        {"line_events", texts_value(policy.line_events)},
                                        {"off", texts_value(settings.off)},
                                        {"offline_minutes", policy.offline_minutes},
                                        {"recent", recent_notices(db)},
                                        {"recipient_max", policy.recipient_max},
                                        {"recipients", texts_value(settings.recipients)},
                                        {"registered", state.has_value()},
                                    });
}

}  // namespace notify
