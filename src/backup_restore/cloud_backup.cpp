/*
 * Compresses a copy of the database, sends it to the cloud service under a day's name, and brings
 * a stored day back as an import. An upload runs from a file through one pass of hashing and gzip
 * to the request, and its outcome is recorded in the cloud state. A download is checked against
 * one digest before it is unpacked and another after, and only then handed to the import. The
 * functions load the state to make their requests, but write it through `change_state`, which
 * takes the lock and reads it afresh, so no transfer runs while the lock is held.
 */
#include "backup_restore/cloud_backup.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "backup_restore/backup_catalogue.h"
#include "backup_restore/backups.h"
#include "base/json.h"
#include "base/parse.h"
#include "cloud/backup_transfer.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "cloud/heartbeat.h"
#include "crypto/sha256.h"
#include "crypto/sha256_stream.h"
#include "db/settings.h"
#include "platform/clock.h"
#include "platform/file_writes.h"
#include "base/utf8.h"
#include "zip/gzip.h"

namespace backup_restore {
namespace {

namespace json = base::json;
using cloud::State;

constexpr std::string_view kUploadPath = "/api/v1/backup";
constexpr std::string_view kListPath = "/api/v1/backups";
// The day is appended as it stands, without escaping, so it must have passed a date check first,
// as in `cloud_backup_fetch`.
constexpr std::string_view kFilePath = "/api/v1/backup/file?day=";
constexpr std::size_t kChunkBytes = 1048576;
constexpr std::uint64_t kMiB = 1048576;
constexpr std::size_t kMaxErrorChars = 300;
constexpr std::size_t kMaxConsentChars = 60;

constexpr std::string_view kSettingsNotRegistered = "尚未註冊雲端服務；註冊後才能使用雲端備份";
constexpr std::string_view kCompressFailed = "壓縮備份檔失敗：";
constexpr auto kTooLargeTemplate = FMT_STRING("備份檔壓縮後超過 {} MB，無法上傳到雲端；本機與第二份備份不受影響");
constexpr std::string_view kEmptyFile = "備份檔是空的";
constexpr std::string_view kUploadRefused = "雲端服務拒絕了這次上傳";
constexpr std::string_view kPurgeRefused = "雲端服務拒絕了刪除要求";
constexpr std::string_view kNotEnabled = "請先開啟「同時上傳到雲端」";
constexpr auto kUploadedTemplate = FMT_STRING("已上傳到雲端（{}）");
constexpr std::string_view kKeepRange = "保留份數請輸入 1～100";
constexpr std::string_view kSwitchedOn = "已開啟雲端備份，幾分鐘內會上傳最近一份每日備份";
constexpr std::string_view kSwitchedOffPurged = "已關閉雲端備份，雲端上的備份已全部刪除";
constexpr std::string_view kSwitchedOffPending = "已關閉雲端備份；目前連不上雲端服務，連上後會自動刪除雲端上的備份";
constexpr std::string_view kSaved = "已儲存";
constexpr std::string_view kBadDay = "備份日期格式不正確";
constexpr std::string_view kFetchRefused = "無法從雲端取回這一份備份";
constexpr std::string_view kFetchBroken = "下載雲端備份中斷，請再試一次";
constexpr std::string_view kFetchHashMismatch = "下載的雲端備份與校驗碼不符，沒有載入";
constexpr std::string_view kGunzipFailed = "雲端備份解壓失敗，檔案可能損壞";
// The figure is written into the text, so it has to change together with `kMaxFetchedPlainBytes`.
constexpr std::string_view kGunzipTooLarge = "雲端備份解壓後超過 128 MB，無法載入";
constexpr std::string_view kPlainHashMismatch = "雲端備份解壓後與校驗碼不符，沒有載入";
constexpr std::string_view kFetchedNamePrefix = "雲端備份-";
constexpr std::string_view kSnapshotPrefix = ".cloud-upload-";
constexpr std::string_view kSqliteSuffix = ".sqlite";

using K = base::RefusalKind;


// Re-reads the state under the lock, lets `change` edit it and saves it.
base::Outcome<void> change_state(const std::string& db_path, const std::function<void(State&)>& change) {
  // Held from the load to the save: without it, two changes could start from the same state and
  // the later save would undo the earlier one. `change` runs under the lock, so it should only
  // edit fields and make no request. It should touch just the fields it means to set, as the
  // others may be newer than the caller's own copy.
  std::lock_guard hold(cloud::cloud_state_lock());
  auto state = cloud::load_cloud_state(db_path);
  if (!state) return base::refuse(K::conflict, cloud::kNotRegisteredText);
  change(*state);
  if (auto saved = cloud::save_cloud_state(db_path, *state); !saved) return std::unexpected(saved.error());
  return {};
}

// The running gzip member at level 6 behind the fixed header, into memory; a failure says so in
// words, with zlib's text after them.
class BackupGzip {
 public:
  // Room for the whole output at once, up to `cap`.
  void reserve_for(std::uint64_t plain_size, std::uint64_t cap) {
    // The bound is zlib's worst case for the plain size, far more than a well-compressing database
    // needs, so `cap` keeps a big file from claiming memory that the upload limit would never let
    // it fill.
    gz_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(gz_.bound(static_cast<std::size_t>(plain_size)), cap)));
  }
  base::Outcome<void> add(std::string_view bytes) { return worded(gz_.add(bytes)); }
  base::Outcome<void> finish() { return worded(gz_.finish()); }
  const std::string& out() const { return gz_.out(); }
  std::string take() { return gz_.take(); }

 private:
  static base::Outcome<void> worded(const std::expected<void, std::string>& r) {
    if (!r) return base::refuse(K::unavailable, std::string(kCompressFailed) + r.error());
    return {};
  }
  zip::GzipWriter gz_{6};
};

// The digest and size describe the bytes that were actually compressed, since both are gathered in
// the same pass and not read from the file again.
struct Compressed {
  std::string gzip;
  std::string plain_sha256;
  std::uint64_t plain_size = 0;
};

// Reads the file once in 1 MiB pieces, giving each to the hash and to gzip. The whole compressed
// result stays in memory, and `limit` applies to that result, not to the plain size.
base::Outcome<Compressed> compress_file(const std::string& path, std::uint64_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::refuse(K::unavailable, std::string(kReadFailedPrefix) + std::strerror(errno));
  BackupGzip gz;
  std::error_code size_error;
  // Only a hint for the reservation: if the size cannot be read, the output simply grows as
  // needed, and `plain_size` is counted from the bytes read.
  const std::uint64_t file_size = std::filesystem::file_size(path, size_error);
  // The output can pass the limit by at most one chunk's worth before the check stops it.
  if (!size_error) gz.reserve_for(file_size, limit + 2 * kChunkBytes);
  crypto::Sha256Stream plain;
  Compressed c;
  std::string chunk(kChunkBytes, '\0');
  const std::string too_large = fmt::format(kTooLargeTemplate, limit / kMiB);
  // A short last read ends the stream's good state but still delivers its bytes, so they are
  // handled before the loop stops. A file of 2,500,000 bytes gives pieces of 1,048,576, 1,048,576
  // and 402,848.
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    // `bad()` and not `fail()`, because reaching the end in the middle of a chunk sets the fail
    // bit too.
    if (in.bad()) return base::refuse(K::unavailable, std::string(kReadFailedPrefix) + std::strerror(errno));
    // Reached when the file's length is an exact multiple of the chunk, or zero: the end only
    // shows on a further read that brings nothing.
    if (got == 0) break;
    const std::string_view piece(chunk.data(), got);
    plain.add(piece);
    c.plain_size += got;
    if (auto added = gz.add(piece); !added) return std::unexpected(added.error());
    if (gz.out().size() > limit) return base::refuse(K::unavailable, too_large);
  }
  // Finishing writes out what the compressor still holds and the trailer, so the limit has to be
  // tested once more below.
  if (auto done = gz.finish(); !done) return std::unexpected(done.error());
  // An empty input still makes a well-formed gzip member, so emptiness can only be told from the
  // plain count.
  if (c.plain_size == 0) return base::refuse(K::unavailable, kEmptyFile);
  if (gz.out().size() > limit) return base::refuse(K::unavailable, too_large);
  c.gzip = gz.take();
  c.plain_sha256 = plain.finish_hex();
  return c;
}

base::Outcome<std::uint64_t> send_upload(const State& state, const std::string& base_url,
                                                      const std::string& day, const std::string& file_path) {
  // Zero means no limit from the service has been saved yet; `cloud_backup_status` stores the one
  // it reports. A value of 20 gives 20,971,520 bytes.
  const std::uint64_t limit = state.backup_max_mb == 0 ? kDefaultCloudUploadLimit : state.backup_max_mb * kMiB;
  auto c = compress_file(file_path, limit);
  if (!c) return std::unexpected(c.error());
  // Two digests go along: one of the compressed body as sent, one of the database inside it.
  // `cloud_backup_fetch` expects both back with the file.
  std::vector<std::string> headers = {
      "Content-Type: application/gzip",
      "X-Backup-Day: " + day,
      "X-Backup-Sha256: " + crypto::sha256_hex(c->gzip),
      "X-Backup-Plain-Sha256: " + c->plain_sha256,
      "X-Backup-Plain-Size: " + std::to_string(c->plain_size),
      std::string("X-Backup-Version: ") + ORVI_VERSION,
  };
  // A count of 0 sends no header, which leaves the number of copies to the service.
  if (state.backup_keep != 0) headers.push_back("X-Backup-Keep: " + std::to_string(state.backup_keep));
  auto answer = cloud::backup_transfer_put(base_url, kUploadPath, state, headers, c->gzip, cloud::kMaxAnswerBytes);
  if (!answer) return std::unexpected(answer.error());
  if (!answer->body_complete || !base::is_valid_utf8(answer->body))
    return base::refuse(K::unavailable, cloud::kUnreadableAnswerText);
  auto parsed = json::parse(answer->body);
  if (!parsed || !parsed->is_object()) return base::refuse(K::unavailable, cloud::kUnknownAnswerText);
  if (!cloud::answer_ok(*parsed)) return base::refuse(K::unavailable, cloud::json_msg_or(*parsed, kUploadRefused));
  // The compressed size, which ends up in `backup_size` and in the text shown to the user.
  return c->gzip.size();
}

std::uint64_t seconds_since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// The local calendar day, padded with zeros, such as 2025-03-07.
std::string today_text() {
  const platform::LocalTime t = platform::local_now();
  return fmt::format(FMT_STRING("{:04}-{:02}-{:02}"), t.year, t.month, t.day);
}

// Beside the database, not in the backup folder. A bare file name has no parent path, so the
// current folder stands in for it. The time in the name sets copies of different seconds apart, as
// `write_snapshot_file` needs a target that does not exist yet.
std::string snapshot_path(const std::string& db_path) {
  std::filesystem::path folder = std::filesystem::path(db_path).parent_path();
  if (folder.empty()) folder = ".";
  const std::string name = std::string(kSnapshotPrefix) + std::to_string(db::unix_now()) + std::string(kSqliteSuffix);
  return (folder / name).string();
}

// Unpacks in steps of 64 KiB and tests the size after each, so a small input that expands
// enormously is stopped at most one buffer past `max_plain`. Every exit after the initialisation
// must call `inflateEnd`, which frees zlib's state.
base::Outcome<std::string> gunzip_limited(std::string_view gz, std::size_t max_plain) {
  z_stream z{};
  // 15 is the largest window, and adding 16 makes zlib accept the gzip format only.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return base::refuse(K::unavailable, kGunzipFailed);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  // zlib counts input in a `uInt`, usually 32 bits, so `gz` must be smaller than 4 GiB.
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  unsigned char buffer[65536];
  int r = Z_OK;
  while (r != Z_STREAM_END) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    r = inflate(&z, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END) {
      inflateEnd(&z);
      return base::refuse(K::unavailable, kGunzipFailed);
    }
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - z.avail_out);
    if (out.size() > max_plain) {
      inflateEnd(&z);
      return base::refuse(K::unavailable, kGunzipTooLarge);
    }
    // Room left in the buffer shows that inflate stopped for want of input. With a full buffer
    // more output may be waiting even though the input is used up, so the loop goes round again;
    // if nothing was waiting, zlib reports no progress and the test above refuses it.
    if (r == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      return base::refuse(K::unavailable, kGunzipFailed);  // the member ends before its trailer
    }
  }
  inflateEnd(&z);
  return out;
}

// Spaces, control characters and bytes above 0x7E fail, the last whether `char` is signed or not.
// An empty text passes.
bool visible_ascii(std::string_view text) {
  for (char c : text)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

// A missing header and one with unexpected characters give the same empty string, which the
// caller's test for 64 characters then refuses.
std::string header_or_empty(const cloud::TransferAnswer& a, const std::string& name) {
  auto it = a.headers.find(name);
  return it != a.headers.end() && visible_ascii(it->second) ? it->second : std::string();
}

}  // namespace

// Reads the saved state only, without a request; an unregistered system gets the default values.
CloudBackupSummary cloud_backup_summary(const std::string& db_path) {
  auto state = cloud::load_cloud_state(db_path);
  if (!state) return {};
  return {state->backup_enabled, state->backup_fails, state->backup_error, state->backup_day};
}

// The pending mark is cleared only after the service has confirmed the deletion, so a failed
// request leaves it set for another attempt.
base::Outcome<void> cloud_backup_purge(const std::string& db_path, const std::string& base_url) {
  auto state = cloud::load_cloud_state(db_path);
  if (!state) return base::refuse(K::conflict, cloud::kNotRegisteredText);
  auto answer = cloud::cloud_request(base_url, "DELETE", kListPath, &*state, json::Value());
  if (!answer) return std::unexpected(answer.error());
  if (!cloud::answer_ok(*answer)) return base::refuse(K::unavailable, cloud::json_msg_or(*answer, kPurgeRefused));
  return change_state(db_path, [](State& s) { s.backup_purge = false; });
}

// Records the outcome either way. The file stays the caller's to remove, and whether cloud backup
// is switched on is not tested here.
base::Outcome<std::uint64_t> cloud_backup_upload(const std::string& db_path, const std::string& base_url,
                                                              const std::string& run_date,
                                                              const std::string& file_path) {
  auto state = cloud::load_cloud_state(db_path);
  if (!state) return base::refuse(K::conflict, cloud::kNotRegisteredText);
  auto sent = send_upload(*state, base_url, run_date, file_path);
  // Taken after the transfer, so a long upload is stamped with its end.
  const std::uint64_t now = db::unix_now();
  if (sent) {
    auto saved = change_state(db_path, [&](State& s) {
      s.backup_day = run_date;
      s.backup_ok_at = s.backup_try_at = now;
      s.backup_size = *sent;
      s.backup_error.clear();
      s.backup_fails = 0;
    });
    // The service has the file by now, but a record that cannot be saved is still answered as a
    // failure.
    if (!saved) return std::unexpected(saved.error());
    return *sent;
  }
  (void)change_state(db_path, [&](State& s) {  // the upload's failure is the result either way
    // Day, size and time of the last good upload are left alone, so they go on describing the copy
    // that did arrive.
    s.backup_try_at = now;
    s.backup_error = std::string(base::utf8_prefix(sent.error().text, kMaxErrorChars));
    // Stops at the maximum, since wrapping to 0 would read as no failures at all.
    if (s.backup_fails != std::numeric_limits<std::uint32_t>::max()) ++s.backup_fails;
  });
  return std::unexpected(sent.error());
}

// Whole KB are rounded down, but never below 1: 500 bytes give "1 KB", 1,048,575 give "1023 KB"
// and 1,572,864 give "1.5 MB".
std::string upload_size_text(std::uint64_t bytes) {
  if (bytes >= kMiB) return fmt::format(FMT_STRING("{:.1f} MB"), static_cast<double>(bytes) / kMiB);
  return fmt::format(FMT_STRING("{} KB"), bytes < 1024 ? 1 : bytes / 1024);
}

base::Outcome<std::string> upload_cloud_backup_now(const std::string& db_path) {
  auto state = cloud::load_cloud_state(db_path);
  if (!state) return base::refuse(K::conflict, cloud::kNotRegisteredText);
  if (!state->backup_enabled) return base::refuse(K::conflict, kNotEnabled);
  const std::string snapshot = snapshot_path(db_path);
  // Uploads a verified copy, not the live file, which could change while it is being read and
  // compressed.
  if (auto written = write_snapshot_file(db_path, snapshot); !written) return std::unexpected(written.error());
  auto sent = cloud_backup_upload(db_path, cloud::cloud_base_url(), today_text(), snapshot);
  (void)platform::host_file_writes().remove_file(snapshot);
  // Looked at only after the snapshot has been removed, so that a failed upload does not leave a
  // copy of the database behind.
  if (!sent) return std::unexpected(sent.error());
  return fmt::format(kUploadedTemplate, upload_size_text(*sent));
}

// Saves the count on every call, but treats the switch as an event: consent, error and purge
// fields change only when it really moves. `keep` may be 0, for which `send_upload` names no
// count.
base::Outcome<std::string> cloud_backup_settings(const std::string& db_path, bool on, std::uint32_t keep,
                                                              std::string_view user_name) {
  if (keep > kMaxCloudKeep) return base::refuse(K::invalid_input, kKeepRange);
  auto before = cloud::load_cloud_state(db_path);
  if (!before) return base::refuse(K::conflict, kSettingsNotRegistered);
  const bool was_on = before->backup_enabled;
  const std::uint64_t now = db::unix_now();
  auto saved = change_state(db_path, [&](State& s) {
    s.backup_keep = keep;
    // Saving again while already on keeps the original consent time and name. Switching on also
    // withdraws a pending deletion, which would otherwise remove the new copies, and clears the
    // last attempt's time.
    if (on && !s.backup_enabled) {
      s.backup_enabled = true;
      s.backup_consent_at = now;
      s.backup_consent_by = std::string(base::utf8_prefix(user_name, kMaxConsentChars));
      s.backup_purge = false;
      s.backup_error.clear();
      s.backup_fails = 0;
      s.backup_try_at = 0;
    } else if (!on && s.backup_enabled) {
      s.backup_enabled = false;
      // Set in the same save as the switch-off and before the request is made, so the wish to
      // delete survives a lost connection or a restart.
      s.backup_purge = true;
      s.backup_consent_at = s.backup_ok_at = s.backup_size = 0;
      s.backup_fails = 0;
      s.backup_consent_by.clear();
      s.backup_day.clear();
      s.backup_error.clear();
      s.backup_try_at = now;
    }
  });
  if (!saved) return std::unexpected(saved.error());
  if (on && !was_on) return std::string(kSwitchedOn);
  // The switch-off is already saved; the deletion's result only decides which message is given.
  if (!on && was_on)
    return std::string(cloud_backup_purge(db_path, cloud::cloud_base_url()) ? kSwitchedOffPurged : kSwitchedOffPending);
  return std::string(kSaved);
}

// An unreachable or refusing service does not make this fail: the local fields are answered all
// the same, with the reason in `remote_error`.
base::Document cloud_backup_status(const std::string& db_path) {
  auto state = cloud::load_cloud_state(db_path);
  if (!state) return base::answer_with_ok(true, json::Object{{"registered", false}});
  json::Object o{
      {"backups", json::Array{}},
      {"consent_at", state->backup_consent_at},
      {"consent_by", state->backup_consent_by},
      {"downloads", json::Array{}},
      {"enabled", state->backup_enabled},
      {"error", state->backup_error},
      {"fails", state->backup_fails},
      {"keep", state->backup_keep},
      {"last_day", state->backup_day},
      {"last_ok", state->backup_ok_at},
      {"last_size", state->backup_size},
      {"now", db::unix_now()},
      {"purge_pending", state->backup_purge},
      {"registered", true},
      {"remote_error", ""},
  };
  auto answer = cloud::cloud_post(cloud::cloud_base_url(), kListPath, &*state, json::Object{});
  if (!answer) {
    o["remote_error"] = answer.error().text;
  } else if (cloud::answer_ok(*answer)) {
    // A name absent from the service's answer is set to an empty value, replacing the empty array
    // that `backups` and `downloads` started with.
    for (const char* name : {"backups", "downloads", "keep_default", "keep_max", "max_mb"}) {
      const json::Value* v = answer->find(name);
      o[name] = v ? *v : json::Value();
    }
    const json::Value* max_mb = answer->find("max_mb");
    // Saved only when it differs, so repeated status reads do not rewrite the state. The next
    // `send_upload` takes its limit from it.
    if (auto n = max_mb ? max_mb->as_uint64() : std::nullopt; n && *n != state->backup_max_mb)
      (void)change_state(db_path, [&](State& s) { s.backup_max_mb = *n; });  // shown again on the next read
  } else {
    o["remote_error"] = cloud::json_msg_or(*answer, cloud::kCloudRefusedText);
  }
  return base::answer_with_ok(true, std::move(o));
}

base::Outcome<std::int64_t> cloud_backup_fetch(db::Db& db, const std::string& db_path,
                                                            std::string_view day) {
  // Must come first, as the text goes into both the request path and the imported file's name.
  if (!base::parse_ymd(day)) return base::refuse(K::invalid_input, kBadDay);
  auto state = cloud::load_cloud_state(db_path);
  if (!state) return base::refuse(K::conflict, cloud::kNotRegisteredText);
  auto answer = cloud::backup_transfer_get(cloud::cloud_base_url(), std::string(kFilePath) + std::string(day), *state,
                                           kMaxFetchedBytes);
  if (!answer) return std::unexpected(answer.error());
  // The body is read as JSON only if it is small and valid UTF-8. Otherwise `refusal` stays empty
  // and the fixed text is used.
  if (answer->status != 200) {
    json::Value refusal;
    if (answer->body.size() <= cloud::kMaxAnswerBytes && base::is_valid_utf8(answer->body)) {
      if (auto parsed = json::parse(answer->body)) refusal = std::move(*parsed);
    }
    return base::refuse(K::unavailable, cloud::json_msg_or(refusal, kFetchRefused));
  }
  // Tested before the digests, so that a broken transfer is reported as an interruption to retry
  // and not as a mismatch.
  if (!answer->body_complete) return base::refuse(K::unavailable, kFetchBroken);
  const std::string gzip_sha = header_or_empty(*answer, "x-backup-sha256");
  const std::string plain_sha = header_or_empty(*answer, "x-backup-plain-sha256");
  // Checked before unpacking, so a body that differs from its digest never reaches zlib.
  if (gzip_sha.size() != 64 || gzip_sha != crypto::sha256_hex(answer->body))
    return base::refuse(K::unavailable, kFetchHashMismatch);
  auto plain = gunzip_limited(answer->body, kMaxFetchedPlainBytes);
  if (!plain) return std::unexpected(plain.error());
  // Proves the unpacked database itself, which the digest of the compressed body does not cover
  // directly.
  if (plain_sha.size() != 64 || plain_sha != crypto::sha256_hex(*plain))
    return base::refuse(K::unavailable, kPlainHashMismatch);
  return import_backup_file(db, *plain, std::string(kFetchedNamePrefix) + std::string(day) + std::string(kSqliteSuffix));
}


}  // namespace backup_restore
