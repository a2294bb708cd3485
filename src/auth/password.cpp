/*
 * Makes and checks Argon2 password hashes, stored as PHC strings that carry their own type,
 * version, costs and salt. hash_new_password and verify_password both go through run_argon2, which
 * waits at a process-wide gate and takes its working memory from mmap. Verification uses the costs
 * read from the stored string, so hashes made with other costs still verify.
 */
#include "auth/password.h"

#include <argon2.h>
#include <sys/mman.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "auth/secrets.h"
#include "base/once_cell.h"
#include "base/parse.h"
#include "base/strings.h"
#include "crypto/random.h"
#include "xlsx/base64.h"

namespace auth {
namespace {

constexpr const char* kHashFailed = "密碼雜湊失敗";
// Has to pass hash_new_password's own rule, as the decoy is made there: 24 characters against a
// minimum of 12.
constexpr const char* kDecoyPassword = "missing-user-decoy-value";

base::OnceCell<std::string> decoy_cell;

// The costs apply to new hashes only; changing them leaves stored ones valid.
constexpr std::uint32_t kTimeCost = 2;
constexpr std::uint32_t kMemoryKiB = 19456;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
// The upper bound counts bytes and the lower one characters: 40 characters of three bytes each are
// 120 bytes and pass.
constexpr std::size_t kMaxPasswordBytes = 128;
constexpr std::size_t kMinPasswordChars = 12;
// Versions a PHC string without "v=" was made with.
constexpr std::uint32_t kUnversioned = ARGON2_VERSION_10;

// Each Argon2 run costs its memory cost in working memory (19 MiB for ours), so only a few run at
// once and the others wait their turn: a burst of sign-ins costs time, not gigabytes.
class RunGate {
 public:
  void enter() {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock and again after each wake-up, so a spurious wake-up
    // can't let an extra run in.
    free_.wait(lock, [&] { return running_ < kPasswordChecksAtOnce; });
    ++running_;
  }
  void leave() {
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    // One place was freed, so one waiter is enough. The lock is already released, and the woken
    // thread can take it at once.
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  int running_ = 0;
};

// A function-local static is initialized once, even when several threads arrive together, so all
// runs share one gate.
RunGate& run_gate() {
  static RunGate gate;
  return gate;
}

// The working memory comes straight from the kernel and goes straight back: through malloc it
// would stay in the allocator's arenas (one per thread) long after the burst.
int map_pages(std::uint8_t** memory, std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure with MAP_FAILED, which isn't null, so a null check would miss it.
  if (p == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  *memory = static_cast<std::uint8_t*>(p);
  return ARGON2_OK;
}
void unmap_pages(std::uint8_t* memory, std::size_t bytes) {
  if (memory) munmap(memory, bytes);
}

// One Argon2 run into `out` under the gate; `out` sized to the wanted output.
int run_argon2(argon2_type type, std::uint32_t version, std::uint32_t t_cost, std::uint32_t m_cost,
               std::uint32_t lanes, std::string_view password, std::string_view salt, std::string& out,
               const std::string* expected) {
  // Zeroed first, so the optional secret and associated data stay absent.
  argon2_context ctx{};
  ctx.out = reinterpret_cast<std::uint8_t*>(out.data());
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // Argon2 takes the password by a non-const pointer but leaves it alone without the clearing flag.
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = reinterpret_cast<std::uint8_t*>(const_cast<char*>(salt.data()));
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = t_cost;
  ctx.m_cost = m_cost;
  ctx.lanes = lanes;
  ctx.threads = lanes;
  ctx.version = version;
  ctx.allocate_cbk = map_pages;
  ctx.free_cbk = unmap_pages;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  run_gate().enter();
  // With `expected`, Argon2 computes into `out` and compares as many bytes as `out` holds, so both
  // must have the same length. Nothing between enter and leave may return or throw, or the place
  // at the gate is lost for good.
  const int rc = expected ? argon2_verify_ctx(&ctx, expected->data(), type) : argon2_ctx(&ctx, type);
  run_gate().leave();
  return rc;
}

// PHC strings leave out the padding: 16 salt bytes encode to 24 characters ending in "==", and 22
// are kept.
std::string phc_base64(std::string_view bytes) {
  std::string s = xlsx::base64_encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// Standard-alphabet base64 without padding, as PHC strings carry it.
std::optional<std::string> phc_unbase64(std::string_view text) {
  // Checked here because the decoder is a lenient one; padding and white space are refused as
  // well.
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return std::nullopt;
  }
  auto bytes = xlsx::decode_base64_lenient(text);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::uint32_t> phc_number(std::string_view field, std::string_view key) {
  if (!field.starts_with(key)) return std::nullopt;
  return base::parse_u32(field.substr(key.size()));
}

struct Phc {
  argon2_type type = Argon2_id;
  std::uint32_t version = kUnversioned, m = 0, t = 0, p = 0;
  std::string salt, hash;
};

// "$argon2<x>$v=<n>$m=<n>,t=<n>,p=<n>$<salt>$<hash>", the version part optional.
std::optional<Phc> parse_phc(std::string_view s) {
  // The leading '$' makes the first part empty, so a string with a version splits into six parts
  // and one without into five.
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t d = s.find('$');
    parts.push_back(s.substr(0, d));
    if (d == std::string_view::npos) break;
    s.remove_prefix(d + 1);
  }
  if (parts.size() != 5 && parts.size() != 6) return std::nullopt;
  if (!parts[0].empty()) return std::nullopt;
  Phc phc;
  if (parts[1] == "argon2id") phc.type = Argon2_id;
  else if (parts[1] == "argon2i") phc.type = Argon2_i;
  else if (parts[1] == "argon2d") phc.type = Argon2_d;
  else return std::nullopt;
  std::size_t i = 2;
  if (parts.size() == 6) {
    auto v = phc_number(parts[i++], "v=");
    if (!v) return std::nullopt;
    phc.version = *v;
  }
  const std::string_view costs = parts[i++];
  // If either comma is missing, c2 ends up npos. The keys must come in the order m, t, p, since
  // each is looked for in its own place.
  const std::size_t c1 = costs.find(','), c2 = c1 == std::string_view::npos ? c1 : costs.find(',', c1 + 1);
  if (c2 == std::string_view::npos) return std::nullopt;
  auto m = phc_number(costs.substr(0, c1), "m=");
  auto t = phc_number(costs.substr(c1 + 1, c2 - c1 - 1), "t=");
  auto p = phc_number(costs.substr(c2 + 1), "p=");
  auto salt = phc_unbase64(parts[i++]);
  auto hash = phc_unbase64(parts[i]);
  if (!m || !t || !p || !salt || !hash) return std::nullopt;
  phc.m = *m;
  phc.t = *t;
  phc.p = *p;
  phc.salt = std::move(*salt);
  phc.hash = std::move(*hash);
  return phc;
}

}  // namespace

base::Outcome<std::string> hash_new_password(std::string_view password) {
  if (password.size() > kMaxPasswordBytes || base::char_count(password) < kMinPasswordChars)
    return base::refuse(base::RefusalKind::invalid_input, kPasswordRule);
  // A fresh salt for each hash, so equal passwords are stored as different strings. If the random
  // source fails, no hash is made.
  std::array<unsigned char, kSaltBytes> salt{};
  if (!crypto::fill_random(salt.data(), salt.size()))
    return base::refuse(base::RefusalKind::unavailable, kNoSecureRandom);
  const std::string_view salt_bytes(reinterpret_cast<const char*>(salt.data()), salt.size());
  std::string out(kHashBytes, '\0');
  if (run_argon2(Argon2_id, ARGON2_VERSION_13, kTimeCost, kMemoryKiB, kLanes, password, salt_bytes, out, nullptr) !=
      ARGON2_OK)
    return base::refuse(base::RefusalKind::unavailable, kHashFailed);
  return "$argon2id$v=" + std::to_string(ARGON2_VERSION_13) + "$m=" + std::to_string(kMemoryKiB) +
         ",t=" + std::to_string(kTimeCost) + ",p=" + std::to_string(kLanes) + "$" + phc_base64(salt_bytes) + "$" +
         phc_base64(out);
}

bool verify_password(std::string_view password, const std::string& phc) {
  auto parsed = parse_phc(phc);
  // A string that doesn't parse counts as a wrong password, not as an error, and no Argon2 run
  // takes place.
  if (!parsed || parsed->hash.empty()) return false;
  if (parsed->version != ARGON2_VERSION_10 && parsed->version != ARGON2_VERSION_13) return false;
  // Sized from the stored hash, as run_argon2 needs for its comparison; hashes of other lengths
  // than ours can be verified too.
  std::string out(parsed->hash.size(), '\0');
  return run_argon2(parsed->type, parsed->version, parsed->t, parsed->m, parsed->p, password, parsed->salt, out,
                    &parsed->hash) == ARGON2_OK;
}

// Made the same way as a real hash, so checking against it costs as much as checking a newly made
// one. The first use also pays for making it.
const std::string& unknown_account_hash() {
  return decoy_cell.get_or_init([] { return hash_new_password(kDecoyPassword).value_or(std::string()); });
}

}  // namespace auth
