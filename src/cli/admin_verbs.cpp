#include "cli/admin_verbs.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <sstream>

#include "auth/accounts.h"
#include "auth/audit.h"
#include "auth/groups.h"
#include "auth/password.h"
#include "base/strings.h"
#include "cli/legacy_records.h"
#include "schema/open.h"
#include "people/person_register.h"
#include "punches/punch_writer.h"
#include "platform/terminal.h"

namespace cli {
namespace {

constexpr const char* kInitDone = "已建立/開啟資料庫: {}\n";
constexpr const char* kUsersImported = "已匯入 {} 位使用者 -> {}\n";
constexpr const char* kPunchesImported = "已匯入 {} 筆打卡（{}）-> {}\n";
constexpr const char* kBadPunchFileName = "檔名非 YYYYMMDD.dut，無法取得日期";
constexpr const char* kBadPunchFileDate = "檔名日期 {} 不是有效的日期，未匯入任何打卡";
constexpr const char* kBadUserPosition = "使用者檔的用戶位置 {} 不在 1~65535 之間；未匯入任何使用者";
constexpr const char* kShowCounts = "users: {}   events: {}\n-- users --\n";
constexpr const char* kShowEventsHeading = "\n-- recent events --\n";
constexpr const char* kNoSourceDevice = "來源端點未記錄";
constexpr const char* kNoDatabase = "找不到資料庫 {}，不建立新檔";
constexpr const char* kPasswordPrompt = "請輸入新登入密碼（至少 12 字元），按 Enter：\n";
constexpr const char* kPasswordNotUtf8 = "新密碼不是有效的 UTF-8 文字";
constexpr const char* kAdminReset = "已重設管理者 {}：已啟用、原登入已撤銷、登入限制已解除\n";
constexpr const char* kResetAudit = "host_reset_admin";

std::expected<std::string, std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("{}: {}", path, std::strerror(errno)));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::unexpected(fmt::format("{}: {}", path, std::strerror(errno)));
  return bytes.str();
}

// Left-aligned to `width` characters (not bytes), as the columns of `show` are counted.
std::string pad(std::string_view text, std::size_t width) {
  const std::size_t chars = base::char_count(text);
  std::string out(text);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

db::Error column_type_error(int col, const char* what) {
  return db::Error{db::ErrorKind::InvalidColumnType, 0, fmt::format("column {} is not {}", col, what)};
}

db::Result<std::int64_t> required_int(const db::Stmt& st, int col) {
  if (st.value(col).type != db::Value::Type::Integer) return std::unexpected(column_type_error(col, "an integer"));
  return st.int64(col);
}

db::Result<std::string> required_text(const db::Stmt& st, int col) {
  auto t = st.checked_text(col);
  if (!t) return std::unexpected(t.error());
  if (!*t) return std::unexpected(column_type_error(col, "text"));
  return **t;
}

db::Result<std::optional<std::string>> optional_text(const db::Stmt& st, int col) { return st.checked_text(col); }

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

VerbResult init_db_verb(const Args& rest, Io& io) {
  auto db = schema::open_db(rest[0]);
  if (!db) return std::unexpected(db.error().display());
  fmt::print(io.out, kInitDone, rest[0]);
  return {};
}

VerbResult import_users_verb(const Args& rest, Io& io) {
  const std::string& db_path = rest[0];
  auto db = schema::open_db(db_path);
  if (!db) return std::unexpected(db.error().display());
  auto bytes = read_whole_file(rest[1]);
  if (!bytes) return std::unexpected(bytes.error());
  const auto users = decode_user_file(*bytes);
  // Position 0 is no slot on any card machine; nothing is imported from such a file.
  for (const auto& u : users)
    if (u.position < 1 || u.position > 65535)
      return std::unexpected(fmt::format(kBadUserPosition, u.position));
  // One transaction: a failure part-way leaves no partial import behind.
  auto tx = db::Tx::immediate(*db);
  if (!tx) return std::unexpected(tx.error().display());
  for (const auto& u : users) {
    auto r = people::upsert_user(*db, people::BasicPerson{u.position, u.card_tag(), u.card_text(), u.emp_id, u.name,
                                                   u.alias, u.pin, u.department1, u.department2});
    if (!r) return std::unexpected(r.error().text);
  }
  if (auto s = tx->commit(); !s) return std::unexpected(s.error().display());
  fmt::print(io.out, kUsersImported, users.size(), db_path);
  return {};
}

VerbResult import_punches_verb(const Args& rest, Io& io) {
  const std::string& db_path = rest[0];
  const std::string stem = std::filesystem::path(rest[1]).stem().string();
  if (stem.size() != 8 || stem.find_first_not_of("0123456789") != std::string::npos)
    return std::unexpected(std::string(kBadPunchFileName));
  const std::string date = stem.substr(0, 4) + "-" + stem.substr(4, 2) + "-" + stem.substr(6, 2);
  const std::chrono::year_month_day ymd{std::chrono::year(std::stoi(stem.substr(0, 4))),
                                        std::chrono::month(static_cast<unsigned>(std::stoi(stem.substr(4, 2)))),
                                        std::chrono::day(static_cast<unsigned>(std::stoi(stem.substr(6, 2))))};
  // A file named for a day that does not exist (20240230) would store punches no day can show.
  if (!ymd.ok()) return std::unexpected(fmt::format(kBadPunchFileDate, date));

  auto db = schema::open_db(db_path);
  if (!db) return std::unexpected(db.error().display());
  auto bytes = read_whole_file(rest[1]);
  if (!bytes) return std::unexpected(bytes.error());
  const auto punches = decode_punch_file(*bytes);
  auto tx = db::Tx::immediate(*db);
  if (!tx) return std::unexpected(tx.error().display());
  std::size_t stored = 0;
  for (const auto& p : punches) {
    auto r = punches::insert_punch(*db, p.position, date, p.time, punches::kPunchSourceDut);
    if (!r) return std::unexpected(r.error().display());
    if (*r) ++stored;
  }
  if (auto s = tx->commit(); !s) return std::unexpected(s.error().display());
  fmt::print(io.out, kPunchesImported, stored, date, db_path);
  return {};
}

VerbResult show_verb(const Args& rest, Io& io) {
  auto db = schema::open_db(rest[0]);
  if (!db) return std::unexpected(db.error().display());
  auto users = db->query_int("SELECT COUNT(*) FROM users");
  if (!users) return std::unexpected(users.error().display());
  auto events = db->query_int("SELECT COUNT(*) FROM access_events");
  if (!events) return std::unexpected(events.error().display());
  fmt::print(io.out, kShowCounts, users->value_or(0), events->value_or(0));

  auto people = db->prepare("SELECT user_no, card_display, emp_id, name FROM users ORDER BY user_no");
  if (!people) return std::unexpected(people.error().display());
  for (;;) {
    auto row = people->step();
    if (!row) return std::unexpected(row.error().display());
    if (!*row) break;
    auto no = required_int(*people, 0);
    if (!no) return std::unexpected(no.error().display());
    auto card = required_text(*people, 1);
    if (!card) return std::unexpected(card.error().display());
    auto emp = required_text(*people, 2);
    if (!emp) return std::unexpected(emp.error().display());
    auto name = required_text(*people, 3);
    if (!name) return std::unexpected(name.error().display());
    fmt::print(io.out, "  #{} {} {} {}\n", pad(std::to_string(*no), 4), pad(*card, 14), pad(*emp, 6), *name);
  }

  std::fputs(kShowEventsHeading, io.out);
  auto recent = db->prepare(
      "SELECT event_time, source_device, node, user_no, card_display, name_snapshot, event_name FROM access_events "
      "ORDER BY event_time DESC, id DESC LIMIT 20");
  if (!recent) return std::unexpected(recent.error().display());
  for (;;) {
    auto row = recent->step();
    if (!row) return std::unexpected(row.error().display());
    if (!*row) break;
    auto time = required_text(*recent, 0);
    if (!time) return std::unexpected(time.error().display());
    auto source = optional_text(*recent, 1);
    if (!source) return std::unexpected(source.error().display());
    auto node = required_int(*recent, 2);
    if (!node) return std::unexpected(node.error().display());
    auto no = required_int(*recent, 3);
    if (!no) return std::unexpected(no.error().display());
    auto card = required_text(*recent, 4);
    if (!card) return std::unexpected(card.error().display());
    auto person = optional_text(*recent, 5);
    if (!person) return std::unexpected(person.error().display());
    auto event = required_text(*recent, 6);
    if (!event) return std::unexpected(event.error().display());
    fmt::print(io.out, "  {}  {} node{}  #{} {} {} {}\n", *time, source->value_or(kNoSourceDevice), *node,
               pad(std::to_string(*no), 4), pad(*card, 14), pad(person->value_or(""), 8), *event);
  }
  return {};
}

VerbResult reset_admin_verb(const Args& rest, Io& io) {
  const std::string& db_path = rest[0];
  struct stat st {};
  if (::stat(db_path.c_str(), &st) != 0) return std::unexpected(fmt::format(kNoDatabase, db_path));
  auto db = schema::open_db(db_path);
  if (!db) return std::unexpected(db.error().display());

  std::fputs(kPasswordPrompt, io.err);
  std::fflush(io.err);
  auto line = platform::read_secret_line(io.in);
  if (!line) return std::unexpected(line.error());
  std::string password = std::move(*line);
  if (!valid_utf8(password)) return std::unexpected(std::string(kPasswordNotUtf8));
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();

  auto name = auth::validate_login_name(rest[1]);
  if (!name) return std::unexpected(name.error().text);
  auto hash = auth::hash_new_password(password);
  if (!hash) return std::unexpected(hash.error().text);

  auto tx = db::Tx::immediate(*db);
  if (!tx) return std::unexpected(tx.error().display());
  if (auto r = db->run(
          "INSERT INTO auth_accounts(username,password_hash,role,enabled) VALUES(?1,?2,'admin',1) "
          "ON CONFLICT(username) DO UPDATE SET password_hash=excluded.password_hash,role='admin',enabled=1",
          *name, *hash);
      !r)
    return std::unexpected(r.error().display());
  auto id = db->query_int("SELECT id FROM auth_accounts WHERE username=?1", *name);
  if (!id) return std::unexpected(id.error().display());
  if (!id->has_value()) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, {}}.display());
  const std::int64_t account = **id;
  if (auto s = auth::ensure_super_admin_membership(*db, account); !s) return std::unexpected(s.error().display());
  for (const char* sql : {"DELETE FROM auth_sessions WHERE account_id=?1", "DELETE FROM auth_account_people WHERE account_id=?1",
                          "DELETE FROM approval_people WHERE account_id=?1"})
    if (auto r = db->run(sql, account); !r) return std::unexpected(r.error().display());
  if (auto r = db->run("DELETE FROM auth_limits WHERE principal=?1", "user:" + *name); !r)
    return std::unexpected(r.error().display());
  if (auto s = auth::write_audit(*db, std::nullopt, kResetAudit, *name, auth::AuditWord::ok); !s)
    return std::unexpected(s.error().display());
  if (auto s = tx->commit(); !s) return std::unexpected(s.error().display());
  fmt::print(io.out, kAdminReset, *name);
  return {};
}

}  // namespace cli
