// The template vault and the small readers the jobs, the worker and the routes share.
#include "fingerprints/fingerprint_jobs.h"

#include "base/parse.h"
#include "base/strings.h"
#include "protocol/persons.h"

namespace fingerprints {
namespace {

constexpr const char* kNoVaultRow = "尚未保存指紋範本";
constexpr const char* kBadLengths = "保存的範本長度格式無效";
constexpr const char* kNoCardAtPosition = "卡機位置沒有有效卡號";
constexpr std::uint32_t kMaxPosition = 65535;

}  // namespace

bool valid_card(std::int64_t card) { return card != 0 && card != 0xFFFFFFFFLL; }

std::optional<devices::Endpoint> split_device_key(std::string_view key) {
  const auto at = key.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  auto node = base::parse_u8(key.substr(at + 1));
  if (!node) return std::nullopt;
  return devices::Endpoint{std::string(key.substr(0, at)), *node};
}

db::Result<std::optional<std::int64_t>> person_card_tag(db::Db& db, std::uint32_t user_no) {
  auto rows = db.query_rows("SELECT COALESCE(card_tag,0) FROM users WHERE user_no=?1", user_no);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{rows->front()[0].i};
}

std::optional<std::vector<std::uint64_t>> parse_record_lengths(std::string_view text) {
  std::vector<std::uint64_t> out;
  for (const auto& piece : base::split(text, ',')) {
    auto n = base::parse_u64(piece);
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

base::Outcome<VaultRow> load_vault_templates(db::Db& db, std::uint32_t user_no) {
  auto st = db.prepare("SELECT card_tag,source_device,record_lengths,template_blob FROM biometric_vault WHERE user_no=?1");
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(user_no); !b) return db::refused(b.error());
  auto row = st->step();
  if (!row) return db::refused(row.error());
  if (!*row) return base::refuse(base::RefusalKind::not_found, kNoVaultRow);
  auto lengths = parse_record_lengths(st->text(2));
  if (!lengths) return base::refuse(base::RefusalKind::storage, kBadLengths);
  VaultRow out;
  out.card_tag = st->int64(0);
  out.source_device = st->text(1);
  out.record_lengths = std::move(*lengths);
  std::string blob = st->blob(3);
  out.template_blob.get().assign(blob.begin(), blob.end());
  protocol::wipe_text(blob);
  return out;
}

base::IoResult<std::uint32_t> read_device_card_at(std::string_view endpoint, std::uint8_t node, std::uint32_t position) {
  if (position > kMaxPosition) return std::unexpected(base::io_error(base::IoErrorKind::InvalidInput, kPositionOutOfRange));
  auto records = protocol::read_person_records(endpoint, node, static_cast<std::uint16_t>(position), 1);
  if (!records) return std::unexpected(records.error());
  if (records->empty() || !valid_card(records->front().card_tag)) {
    return std::unexpected(base::io_error(base::IoErrorKind::NotFound, kNoCardAtPosition));
  }
  return records->front().card_tag;
}

db::Status set_job_item_state(db::Db& db, std::int64_t item_id, std::string_view state, std::string_view msg) {
  auto r = db.run("UPDATE fingerprint_job_items SET state=?1,msg=?2,updated_at=datetime('now') WHERE id=?3", state, msg,
                  item_id);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace fingerprints
