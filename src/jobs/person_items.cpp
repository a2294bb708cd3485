/*
 * Takes queued person items to the card machines, one at a time or as a batch, and also serves
 * direct uploads that have no item. An item is claimed, its plan is rebuilt and compared with the
 * queued fingerprint, and the machine is read first. A matching record is settled as evidence
 * without a write; a differing one is written under an attempt row and judged by reading it back.
 * H-series machines use single writes and a short-lived read cache under one mutex, while the
 * batch road speaks the E-series commands. Database errors go up to the caller; other failures are
 * normally stored as the item's state.
 */
#include "jobs/person_items.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "db/settings.h"
#include "devices/device_records.h"
#include "devices/device_register.h"
#include "devices/positions.h"
#include "event/crash_point.h"
#include "jobs/apply_queue.h"
#include "jobs/item_fingerprint.h"
#include "jobs/item_states.h"
#include "timezones/retired_zones.h"
#include "people/identity.h"
#include "jobs/upload_attempts.h"
#include "platform/clock.h"
#include "protocol/device_session.h"
#include "protocol/reply_check.h"
#include "text/big5.h"

namespace jobs {
namespace {

constexpr std::string_view kReadPersonFailedText = "寫入前讀取卡機人員資料失敗；未寫入，工作待核對";
constexpr std::string_view kReadNoneText = "寫入前人員讀回筆數為 0；未寫入，工作待核對";
constexpr std::string_view kReadNameFailedText = "寫入前讀取卡機別名失敗；未寫入，工作待核對";
constexpr std::string_view kEvidenceText = "卡機資料已相符，但無法保存讀回證據；工作待核對";
constexpr std::string_view kMatchedText = "寫入前讀回已相符；本次未寫入";
constexpr std::string_view kAttemptText = "無法儲存套用紀錄，未傳送此卡機";
constexpr std::string_view kScansText = "無法更新卡機讀取紀錄，未傳送此卡機";
constexpr std::string_view kFinishText = "卡機已嘗試套用，但結果無法存檔，狀態待核對";
constexpr std::string_view kZoneRefsText = "人員已讀回相符，但時段保留狀態尚待核對";
constexpr std::string_view kBatchRefusedPrefix = "批次未傳送：";
constexpr std::string_view kBatchRepeatText = "批次人員位置不可重複";

// Bounds the list size for which write_batch looks for repeated positions itself.
constexpr std::size_t kBatchMax = 9;
// Limits both the span of a read ahead and the length of a run when reading back.
constexpr std::size_t kReadBlock = 10;
// The wanted record and up to three that follow it, which are kept for the next items.
constexpr std::size_t kHReadAhead = 4;
constexpr std::uint32_t kLastPosition = 65535;
// Compared in whole seconds after truncation: an entry aged 4.9 seconds is still used, one aged 5
// seconds is dropped.
constexpr auto kReadCacheLife = std::chrono::seconds(4);

// ---- the H-series read cache --------------------------------------------------------------

using CacheKey = std::tuple<std::string, std::uint8_t, std::uint16_t>;
// Keyed by address, node and position; read_at decides when the record is too old to stand for the
// machine's content.
struct CachedRecord {
  protocol::DeviceUserH record;
  platform::WallTime read_at;
};

// Guards the map below; person_read_cache hands out a bare reference, so hold this mutex for as
// long as that reference is used.
std::mutex cache_mutex;
std::map<CacheKey, CachedRecord>& person_read_cache() {
  static std::map<CacheKey, CachedRecord> cache;
  return cache;
}

// A hit is removed as it is returned, so each cached record answers one comparison. Otherwise a
// record read before a write could be compared again after the write had changed the machine.
std::optional<protocol::DeviceUserH> take_cached(const std::string& address, std::uint8_t node, std::uint16_t pos) {
  const auto now = platform::wall_now();
  std::lock_guard lock(cache_mutex);
  auto& cache = person_read_cache();
  // Sweeps expired entries of every machine, not only the one asked for, which keeps the map from
  // growing with records nobody came back for.
  std::erase_if(cache, [&](const auto& e) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - e.second.read_at) > kReadCacheLife;
  });
  auto it = cache.find({address, node, pos});
  if (it == cache.end()) return std::nullopt;
  protocol::DeviceUserH record = it->second.record;
  cache.erase(it);
  return record;
}

// Overwrites an older record of the same position and starts its lifetime anew.
void remember(const std::string& address, std::uint8_t node, std::uint16_t pos, const protocol::DeviceUserH& r) {
  const auto now = platform::wall_now();
  std::lock_guard lock(cache_mutex);
  person_read_cache()[{address, node, pos}] = {r, now};
}

// ---- helpers --------------------------------------------------------------------------------

protocol::NameField name_field(std::string_view name) { return protocol::pad_name16(text::big5_encode(name)); }

std::string key_of(const people::DeviceUserEntry& entry) { return devices::format_device_key(entry.address, entry.node); }

// Gives kGoOn even when the state stored is a failure: the item is settled and the next one can be
// taken. Only a state that could not be stored is an error.
base::Outcome<bool> set_state(db::Db& db, std::int64_t id, ApplyItemState state, std::string_view message) {
  if (auto s = set_apply_item_state(db, id, state, message); !s) return db::refused(s.error());
  return kGoOn;
}

// An item prepared for writing: its plan and the entry of its card machine.
struct Prepared {
  std::int64_t id = 0;
  people::DeviceUserPlan plan;
  people::DeviceUserEntry entry;
  // Stays 0 until the batch road opens an attempt; the single road keeps its attempt id inside
  // write_person_item.
  std::int64_t attempt = 0;
  // Filled by the write and read when the item is settled; write_batch resets it before sending.
  PersonWriteOutcome outcome;
};

// Steps shared by both roads after the claim: the plan, its entry, the fingerprint and the
// limits. None when the item was settled as skipped (or the step must end with the error).
base::Outcome<std::optional<Prepared>> prepare(db::Db& db, const std::vector<devices::ActiveDevice>& active,
                                               std::int64_t id, std::uint32_t user_no,
                                               const std::string& device_key,
                                               const std::string& fingerprint) {
  // Stores the reason on the item and returns an empty optional, which tells the caller that the
  // item is finished without a write.
  auto skip = [&](std::string_view text) -> base::Outcome<std::optional<Prepared>> {
    if (auto s = set_apply_item_state(db, id, ApplyItemState::skipped, text); !s)
      return db::refused(s.error());
    return std::optional<Prepared>{};
  };
  // The plan is built from what is stored now, not from what was stored when the item was queued.
  auto plan = people::load_device_user_record(db, active, user_no);
  if (!plan) return skip(plan.error().text);
  auto entry = std::find_if(plan->entries.begin(), plan->entries.end(),
                            [&](const people::DeviceUserEntry& e) { return key_of(e) == device_key; });
  if (entry == plan->entries.end()) return skip(kDeviceGoneNotSentText);
  // A person edited after queueing gives another fingerprint. The item is then skipped, so an old
  // job does not send data it was not made for.
  if (apply_item_fingerprint(*plan, *entry) != fingerprint) return skip(kPersonChangedText);
  // The limits are tested for this one machine, with the PIN and access mode that are about to be
  // written.
  devices::PersonWriteTarget target{user_no,
                                    {{entry->address, entry->node, entry->record.pin, entry->record.access_mode}}};
  if (auto limits = devices::check_person_device_limits(db, target); !limits) return skip(limits.error().text);
  Prepared p;
  p.id = id;
  // Copied by value before the plan is moved, because entry is an iterator into the plan's own
  // list.
  p.entry = *entry;
  p.plan = std::move(*plan);
  return std::optional<Prepared>{std::move(p)};
}

// Opens the attempt and marks the position scans out of date; the text of what failed.
base::Outcome<std::int64_t> open_attempt(db::Db& db, const people::DeviceUserPlan& plan,
                                         const people::DeviceUserEntry& entry) {
  // Both notes must be stored before anything is sent. If marking the scans fails, the attempt
  // just opened is closed as not verified so that it does not stay open.
  auto attempt = insert_upload_attempt(db, plan, entry);
  if (!attempt) return base::refuse(base::RefusalKind::storage, kAttemptText);
  if (auto dirty = devices::mark_device_scans_dirty(db, key_of(entry)); !dirty) {
    (void)jobs::finish_upload_attempt(db, *attempt, false);
    return base::refuse(base::RefusalKind::storage, kScansText);
  }
  return *attempt;
}

// The state and message of a written item once its attempt is finished.
base::Outcome<bool> settle_written(db::Db& db, std::int64_t id, const PersonWriteOutcome& outcome) {
  // Call it once the attempt is finished; the state and the text come from the same outcome and so
  // agree.
  return set_state(db, id, person_outcome_state(outcome), person_outcome_message(outcome));
}

// ---- the H-series write -------------------------------------------------------------------

PersonWriteOutcome write_h(const people::DeviceUserEntry& entry) {
  // The session mutex of the address is held across the write and the readback, so another holder
  // of that session cannot come between them and change what is read.
  PersonWriteOutcome out;
  // No alias is written on this road; marking it unsupported lets person_write_verified accept the
  // record alone.
  out.alias_state = protocol::kAliasUnsupported;
  const protocol::DeviceUserH want = h_record_of(entry.record);
  auto lock = protocol::device_session(entry.address);
  std::lock_guard hold(*lock);
  const protocol::WriteAnswer answer =
      protocol::send_write(entry.address, protocol::encode_user_h(entry.node, entry.record.user_addr, want));
  // A refusal is kept apart from silence: person_outcome_state makes the first failed, but sends
  // the second to review because the record may have been written.
  out.person_refused = answer == protocol::WriteAnswer::refused;
  if (answer != protocol::WriteAnswer::acknowledged) return out;
  out.person_acked = true;
  auto back = protocol::read_user_h(entry.address, entry.node, entry.record.user_addr);
  // Acknowledged but unreadable: the new record may be in place, so this ends in review and not as
  // failed.
  if (!back) {
    out.check = protocol::WriteCheck::ReadbackFailed;
    return out;
  }
  // Every differing field is collected, not just the first; an empty list is what counts as proof.
  if (back->card_tag != want.card_tag) out.labels.emplace_back("卡號");
  if (back->pin != want.pin) out.labels.emplace_back("密碼");
  if (back->mode != want.mode) out.labels.emplace_back("管制模式/一進一出");
  if (back->zone != want.zone) out.labels.emplace_back("時段");
  out.check = out.labels.empty() ? protocol::WriteCheck::Verified : protocol::WriteCheck::Mismatch;
  return out;
}

// ---- the E-series batch write ---------------------------------------------------------------

// Runs of consecutive positions among the items (indexes into the list), at most `limit` long.
std::vector<std::vector<std::size_t>> runs_of(const std::vector<Prepared*>& items, const std::vector<std::size_t>& pick,
                                              std::size_t limit) {
  // Expects the picked items in ascending position order. Positions 5, 6, 7 and 9 give the index
  // runs 0-1-2 and 3; with a limit of 2 they give 0-1, 2 and 3.
  std::vector<std::vector<std::size_t>> runs;
  for (std::size_t i : pick) {
    const auto pos = items[i]->entry.record.user_addr;
    // The sum is wider than 16 bits, so position 65535 has no successor and does not wrap round to
    // 0.
    if (!runs.empty() && runs.back().size() < limit &&
        items[runs.back().back()]->entry.record.user_addr + 1u == pos) {
      runs.back().push_back(i);
    } else {
      runs.push_back({i});
    }
  }
  return runs;
}

// Writes the items (2 to 9, positions ascending) in one command and reads them back. A refusal
// before sending comes back as its text.
base::Outcome<void> write_batch(const std::vector<Prepared*>& items) {
  // Address and node are taken from the first item, so all items must belong to the same machine.
  const std::string& address = items.front()->entry.address;
  const std::uint8_t node = items.front()->entry.node;
  std::vector<protocol::CtrlUser> users;
  std::set<std::uint16_t> positions;
  for (const auto* p : items) {
    users.push_back(p->entry.record);
    positions.insert(p->entry.record.user_addr);
  }
  // The set drops repeats, so a smaller set means that two items share a position. They are
  // refused before sending, as one command cannot leave both records in the same place.
  if (users.size() >= 1 && users.size() <= kBatchMax && positions.size() != users.size())
    return base::refuse(base::RefusalKind::invalid_input, kBatchRepeatText);
  auto frame = protocol::encode_person_batch(node, users);
  if (!frame) return base::refuse(base::RefusalKind::invalid_input, frame.error());

  auto lock = protocol::device_session(address);
  std::lock_guard hold(*lock);
  // Cleared before sending, so that whatever is left untouched below still reads as not
  // acknowledged.
  for (auto* p : items) p->outcome = PersonWriteOutcome{};
  const protocol::WriteAnswer answer = protocol::send_write(address, *frame);
  for (auto* p : items) p->outcome.person_refused = answer == protocol::WriteAnswer::refused;
  // An empty success means only that the command was sent; the result of each person is in its
  // outcome.
  if (answer != protocol::WriteAnswer::acknowledged) return {};
  for (auto* p : items) p->outcome.person_acked = true;

  std::vector<std::size_t> all(items.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  // Reading covers consecutive positions only, so a batch of 5, 6 and 9 is read back in two
  // requests.
  const auto record_runs = runs_of(items, all, kReadBlock);
  for (std::size_t r = 0; r < record_runs.size(); ++r) {
    const auto& run = record_runs[r];
    auto back = protocol::read_person_batch(address, node, items[run.front()]->entry.record.user_addr, run.size());
    // The first failed read ends the reading. This run and the later ones become ReadbackFailed,
    // while runs already compared keep their result.
    if (!back) {
      for (std::size_t rest = r; rest < record_runs.size(); ++rest) {
        for (std::size_t i : record_runs[rest]) {
          if (items[i]->outcome.check == protocol::WriteCheck::NoAck)
            items[i]->outcome.check = protocol::WriteCheck::ReadbackFailed;
        }
      }
      break;
    }
    // Bounded by both lengths. People beyond the end of a short reply keep NoAck without a
    // refusal, which person_outcome_state turns into review.
    for (std::size_t k = 0; k < run.size() && k < back->size(); ++k) {
      auto& out = items[run[k]]->outcome;
      out.labels = protocol::diff_device_user_fields(items[run[k]]->entry.record, (*back)[k]);
      out.check = out.labels.empty() ? protocol::WriteCheck::Verified : protocol::WriteCheck::Mismatch;
    }
  }

  // Names are sent only for people whose record was read back equal; the others keep their alias
  // unchecked.
  std::vector<std::size_t> proven;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i]->outcome.check == protocol::WriteCheck::Verified) proven.push_back(i);
  }
  // The runs are formed again because a dropped person breaks the sequence: if 6 of 5, 6 and 7
  // differs, the names of 5 and 7 go out separately. The command gives just the first position, so
  // a gap would shift the later names.
  for (const auto& run : runs_of(items, proven, kReadBlock)) {
    std::vector<protocol::Bytes> names;
    for (std::size_t i : run) names.push_back(text::big5_encode(items[i]->plan.alias));
    const auto first = items[run.front()]->entry.record.user_addr;
    auto name_frame = protocol::encode_name_batch(node, first, names);
    // A run that cannot be encoded is passed over and the next is tried; a missing acknowledgement
    // or failed readback below ends the names altogether.
    if (!name_frame) continue;
    auto name_reply = protocol::exchange_diagnosed(address, *name_frame);
    const bool acked = name_reply && protocol::is_ack_reply(*name_reply);
    for (std::size_t i : run) items[i]->outcome.alias_acked = acked;
    if (!acked) break;
    auto read = protocol::read_alias_batch(address, node, first, run.size());
    // Stricter than the record loop: a reply of the wrong length fails the whole run, since no
    // partial list is accepted.
    if (!read || read->size() != run.size()) {
      for (std::size_t i : run) items[i]->outcome.alias_state = protocol::kAliasReadFailed;
      break;
    }
    for (std::size_t k = 0; k < run.size(); ++k) {
      // Both sides are compared as padded fields, so the alias goes through the same encoding and
      // padding as on the machine.
      const bool same = (*read)[k] == name_field(items[run[k]]->plan.alias);
      items[run[k]]->outcome.alias_state = same ? protocol::kAliasConfirmed : protocol::kAliasDiffers;
    }
  }
  return {};
}

// The E-series blocks read ahead for a batch: up to ten neighbouring positions per read.
std::map<std::uint16_t, ReadAhead> read_ahead_blocks(const std::string& address, std::uint8_t node,
                                                     std::vector<std::uint16_t> positions) {
  // Sorted and freed of repeats on a private copy; the grouping below relies on ascending order.
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  std::map<std::uint16_t, ReadAhead> out;
  for (std::size_t i = 0; i < positions.size();) {
    const std::uint16_t first = positions[i];
    std::size_t j = i;
    while (j + 1 < positions.size() && positions[j + 1] < first + kReadBlock) ++j;
    // The span includes gaps. For 3, 5, 12 and 14 the first block reaches from 3 to 12 and reads
    // 10 positions; 14 lies outside it and is read alone.
    const std::size_t count = positions[j] - first + 1u;
    auto records = protocol::read_person_records(address, node, first, count);
    auto names = records ? protocol::read_aliases(address, node, first, count)
                         : base::IoResult<std::vector<protocol::NameField>>(std::unexpected(records.error()));
    // Only a block with all its records and names is used. Otherwise its positions are simply
    // absent from the map, and read_before_write asks for each of them singly.
    if (records && names && records->size() == count && names->size() == count) {
      for (std::size_t k = 0; k < count; ++k) {
        out[static_cast<std::uint16_t>(first + k)] = ReadAhead{(*records)[k], (*names)[k]};
      }
    }
    i = j + 1;
  }
  return out;
}

}  // namespace

// Drops the records of every node and position at the endpoint, so the next comparison there reads
// the machine again.
void clear_endpoint_read_cache(std::string_view endpoint) {
  std::lock_guard lock(cache_mutex);
  std::erase_if(person_read_cache(), [&](const auto& e) { return std::get<0>(e.first) == endpoint; });
}

// Packs two settings into one mode byte: the low two bits hold the access mode and the top bit the
// antipassback flag, so mode 2 with antipassback becomes 0x82. Just one zone is carried; zone2 has
// no place in this record.
protocol::DeviceUserH h_record_of(const protocol::CtrlUser& user) {
  return {user.card_tag, user.pin, static_cast<std::uint8_t>((user.access_mode & 0x03) | (user.antipassback ? 0x80 : 0)),
          user.zone};
}

// A confirmed alias counts only together with its acknowledgement; without alias support the
// record alone decides.
bool person_write_verified(const PersonWriteOutcome& o) {
  return o.person_acked && o.check == protocol::WriteCheck::Verified &&
         (o.alias_state == protocol::kAliasUnsupported || (o.alias_state == protocol::kAliasConfirmed && o.alias_acked));
}

// The order of the tests matters. Success comes first, then a clear refusal, then everything whose
// result on the machine is unknown, and what remains is failed. A mismatch with alias support
// absent is failed, while a mismatch whose alias was left unchecked goes to review.
ApplyItemState person_outcome_state(const PersonWriteOutcome& o) {
  if (person_write_verified(o)) return ApplyItemState::verified;
  // Refused, the record was not written: nothing is left to confirm.
  if (o.check == protocol::WriteCheck::NoAck && o.person_refused) return ApplyItemState::failed;
  if (o.check == protocol::WriteCheck::NoAck || o.check == protocol::WriteCheck::ReadbackFailed ||
      o.alias_state == protocol::kAliasUnchecked || o.alias_state == protocol::kAliasReadFailed)
    return ApplyItemState::review;
  return ApplyItemState::failed;
}

// The suffix follows the computed state, so the text asks for a check exactly when the item is in
// review.
std::string person_outcome_message(const PersonWriteOutcome& o) {
  std::string text = protocol::describe_user_upload_outcome(o);
  if (person_outcome_state(o) == ApplyItemState::review) text += kReviewSuffix;
  return text;
}

// Equal and differs are both normal answers; a refusal means the machine could not be read. The
// caller must then not write, since the content of the position is unknown.
base::Outcome<BeforeWrite> read_before_write(std::string_view name, const people::DeviceUserEntry& entry,
                                             bool h_series, const std::optional<ReadAhead>& read_ahead) {
  const std::uint16_t pos = entry.record.user_addr;
  if (h_series) {
    std::optional<protocol::DeviceUserH> held = take_cached(entry.address, entry.node, pos);
    if (!held) {
      // Keeps the block within the last position: from 65534 only 2 records are requested, from
      // 65535 only 1.
      const std::size_t count = std::min<std::size_t>(kHReadAhead, kLastPosition - pos + 1u);
      auto several = protocol::read_device_users(entry.address, entry.node, pos, count);
      // The first record answers this item and the others are cached for the items that follow. A
      // failed or short block is not used at all; the one position is then read alone, and only
      // that failure is reported.
      if (several && several->size() == count) {
        held = several->front();
        for (std::size_t k = 1; k < count; ++k)
          remember(entry.address, entry.node, static_cast<std::uint16_t>(pos + k), (*several)[k]);
      } else {
        auto one = protocol::read_device_user(entry.address, entry.node, pos);
        if (!one) return base::refuse(base::RefusalKind::unavailable, kReadPersonFailedText);
        held = *one;
      }
    }
    return *held == h_record_of(entry.record) ? BeforeWrite::equal : BeforeWrite::differs;
  }
  // The block was read just before by the batch, so this branch does not contact the machine.
  // Record and name must both match.
  if (read_ahead) {
    const bool same =
        protocol::diff_device_user_fields(entry.record, read_ahead->record).empty() && read_ahead->name == name_field(name);
    return same ? BeforeWrite::equal : BeforeWrite::differs;
  }
  auto record = protocol::read_person_records(entry.address, entry.node, pos, 1);
  if (!record) return base::refuse(base::RefusalKind::unavailable, kReadPersonFailedText);
  // Tested before front() is used; an empty reply says nothing about the position and is not taken
  // as a difference.
  if (record->empty()) return base::refuse(base::RefusalKind::unavailable, kReadNoneText);
  // One differing field already calls for a write, so the name is not read.
  if (!protocol::diff_device_user_fields(entry.record, record->front()).empty()) return BeforeWrite::differs;
  auto held_name = protocol::read_aliases(entry.address, entry.node, pos, 1);
  if (!held_name) return base::refuse(base::RefusalKind::unavailable, kReadNameFailedText);
  // Unlike an empty record reply, an empty name reply counts as a difference and leads to a write.
  return !held_name->empty() && held_name->front() == name_field(name) ? BeforeWrite::equal : BeforeWrite::differs;
}

// Settles an item whose machine already holds the right data. It leaves a finished attempt row,
// marked as a readback, so the proof is stored like that of a real write. The item becomes
// verified last, after the evidence and the zone references are stored.
base::Outcome<void> record_readback_match(db::Db& db, std::int64_t item_id,
                                          const people::DeviceUserPlan& plan,
                                          const people::DeviceUserEntry& entry) {
  const std::string key = key_of(entry);
  auto person = people::require_current_person_id(db, plan.user_no);
  if (!person) return base::refuse(base::RefusalKind::storage, kEvidenceText);
  const std::string now = db::utc_now_text();
  // The same time is bound for start and finish, because nothing was sent in between.
  auto inserted = db.run(
      "INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,operation,"
      "started_at,finished_at,person_id,fingerprint) VALUES(?1,?2,?3,?4,?5,'verified','readback',?6,?6,?7,?8)",
      key, plan.user_no, plan.fingerprint, entry.allowed ? 1 : 0, entry.record.doors, now, *person,
      apply_item_fingerprint(plan, entry));
  if (!inserted) return base::refuse(base::RefusalKind::storage, kEvidenceText);
  if (auto refs = timezones::clear_stale_zone_refs(db, plan.user_no, key, entry.record.zone, entry.record.zone2); !refs)
    return base::refuse(base::RefusalKind::storage, kEvidenceText);
  if (auto set = set_apply_item_state(db, item_id, ApplyItemState::verified, kMatchedText); !set)
    return db::refused(set.error());
  return {};
}

// The attempt is opened before the machine is touched, so a process that dies during the write
// still leaves a trace of it. A refusal from this function may therefore come before or after
// sending; its text tells which.
base::Outcome<PersonWriteOutcome> write_person_item(db::Db& db, const people::DeviceUserPlan& plan,
                                                    const people::DeviceUserEntry& entry, bool h_series) {
  auto attempt = open_attempt(db, plan, entry);
  if (!attempt) return std::unexpected(attempt.error());
  ORVI_CRASH_POINT("apply.person_attempt_opened");
  const PersonWriteOutcome outcome =
      h_series ? write_h(entry) : protocol::upload_person_to_device(entry.address, entry.node, entry.record, plan.alias);
  ORVI_CRASH_POINT("apply.person_written");
  const bool verified = person_write_verified(outcome);
  // The machine has been tried by now. The text says so, and the outcome is withheld because it
  // could not be recorded.
  if (!jobs::finish_upload_attempt(db, *attempt, verified)) return base::refuse(base::RefusalKind::storage, kFinishText);
  // Stale zone references are cleared only after proof. An unproven write does not show which
  // zones the machine still uses for this person.
  if (verified &&
      !timezones::clear_stale_zone_refs(db, plan.user_no, key_of(entry), entry.record.zone, entry.record.zone2))
    return base::refuse(base::RefusalKind::storage, kZoneRefsText);
  return outcome;
}

// Skips the comparison with the machine, so an equal record is written again; the model is looked
// up to choose the write.
base::Outcome<PersonWriteOutcome> direct_person_upload(db::Db& db, const people::DeviceUserPlan& plan,
                                                       const people::DeviceUserEntry& entry) {
  return write_person_item(db, plan, entry, devices::device_model(db, key_of(entry)) == "H");
}

// Handles at most one item, the oldest by id, for any node at the endpoint: device keys are
// matched as the endpoint followed by "@". kNoneLeft means nothing was queued there, while kGoOn
// asks the caller to come again.
base::Outcome<bool> apply_person_item(db::Db& db, std::string_view endpoint) {
  auto picked = db.query_rows(
      "SELECT q.id,q.user_no,q.device_key,q.fingerprint FROM apply_items q WHERE q.state='queued' "
      "AND q.kind='person' AND q.device_key LIKE ?1 ORDER BY q.id LIMIT 1",
      std::string(endpoint) + "@%");
  if (!picked) return db::refused(picked.error());
  if (picked->empty()) return kNoneLeft;
  const std::int64_t id = (*picked)[0][0].i;
  const auto user_no = static_cast<std::uint32_t>((*picked)[0][1].i);
  const std::string device_key = (*picked)[0][2].s;
  const std::string fingerprint = (*picked)[0][3].s;

  auto reach = job_device_reachability(db, device_key);
  if (!reach) return db::refused(reach.error());
  // Judged before the claim, so this item is still queued and is skipped together with the
  // machine's other queued items.
  if (*reach) {
    if (auto s = skip_queued_items_of_device(db, device_key, **reach); !s) return db::refused(s.error());
    return kGoOn;
  }
  // The state test in the update makes the claim exclusive: if another worker or a cancellation
  // changed the item after the select, no row is updated and the item is left alone.
  auto claimed = db.run("UPDATE apply_items SET state='running',updated_at=?2 WHERE id=?1 AND state='queued'", id,
                        db::utc_now_text());
  if (!claimed) return db::refused(claimed.error());
  if (*claimed != 1) return kGoOn;
  auto active = devices::list_active_devices(db);
  if (!active) return db::refused(active.error());
  auto prepared = prepare(db, *active, id, user_no, device_key, fingerprint);
  if (!prepared) return std::unexpected(prepared.error());
  if (!*prepared) return kGoOn;
  Prepared& p = **prepared;

  const bool h_series = devices::device_model(db, device_key) == "H";
  auto before = read_before_write(p.plan.alias, p.entry, h_series, std::nullopt);
  // A machine that cannot be read also stops its remaining items, so they do not each run into the
  // same failure.
  if (!before) {
    if (auto s = set_apply_item_state(db, id, ApplyItemState::failed, before.error().text); !s)
      return db::refused(s.error());
    if (auto s = stop_device_after_read_failure(db, device_key); !s) return db::refused(s.error());
    return kGoOn;
  }
  if (*before == BeforeWrite::equal) {
    // No write takes place on this branch; when the evidence cannot be stored, the item ends as
    // failed even though the data matched.
    if (auto m = record_readback_match(db, id, p.plan, p.entry); !m)
      return set_state(db, id, ApplyItemState::failed, m.error().text);
    return kGoOn;
  }
  auto outcome = write_person_item(db, p.plan, p.entry, h_series);
  // The reason for a missing outcome is kept on the item, and the caller carries on.
  if (!outcome) return set_state(db, id, ApplyItemState::failed, outcome.error().text);
  return settle_written(db, id, *outcome);
}

// The rows must belong to device_key and to an E-series machine, as the reads and the write below
// assume that. Rows are claimed one by one, and those already taken or changed are dropped from
// the batch.
base::Outcome<bool> apply_person_batch(db::Db& db, const std::string& device_key, const std::vector<PersonRow>& rows) {
  std::vector<PersonRow> claimed;
  for (const auto& row : rows) {
    auto c = db.run("UPDATE apply_items SET state='running',updated_at=?2 WHERE id=?1 AND state='queued'", row.id,
                    db::utc_now_text());
    if (!c) return db::refused(c.error());
    if (*c == 1) claimed.push_back(row);
  }
  if (claimed.empty()) return kGoOn;
  auto active = devices::list_active_devices(db);
  if (!active) return db::refused(active.error());

  std::vector<Prepared> prepared;
  for (const auto& row : claimed) {
    auto p = prepare(db, *active, row.id, row.user_no, row.device_key, row.fingerprint);
    if (!p) return std::unexpected(p.error());
    // An empty result was already settled as skipped by prepare and needs no more work.
    if (*p) prepared.push_back(std::move(**p));
  }
  if (prepared.empty()) return kGoOn;

  std::map<std::uint16_t, ReadAhead> ahead;
  // A single person gains nothing from a block and is read by read_before_write itself.
  if (prepared.size() >= 2) {
    std::vector<std::uint16_t> positions;
    for (const auto& p : prepared) positions.push_back(p.entry.record.user_addr);
    ahead = read_ahead_blocks(prepared.front().entry.address, prepared.front().entry.node, positions);
  }

  // Holds pointers into prepared, so that vector must not grow or be reordered from here on.
  std::vector<Prepared*> to_write;
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    Prepared& p = prepared[i];
    auto found = ahead.find(p.entry.record.user_addr);
    // A position whose block could not be read has no entry; none makes read_before_write fetch it
    // from the machine.
    const std::optional<ReadAhead> entry_ahead =
        found == ahead.end() ? std::nullopt : std::optional<ReadAhead>(found->second);
    auto before = read_before_write(p.plan.alias, p.entry, false, entry_ahead);
    if (!before) {
      if (auto s = set_apply_item_state(db, p.id, ApplyItemState::failed, before.error().text); !s)
        return db::refused(s.error());
      if (auto s = stop_device_after_read_failure(db, device_key); !s) return db::refused(s.error());
      // Nothing of this step is written: the rest of the batch stops unsent.
      for (Prepared* w : to_write) {
        if (auto s = set_apply_item_state(db, w->id, ApplyItemState::skipped, kReadFailureStopText); !s)
          return db::refused(s.error());
      }
      // Together with the loop above this settles the items on both sides of the failed one, so no
      // claimed item stays running. People already found equal keep their result.
      for (std::size_t later = i + 1; later < prepared.size(); ++later) {
        if (auto s = set_apply_item_state(db, prepared[later].id, ApplyItemState::skipped, kReadFailureStopText); !s)
          return db::refused(s.error());
      }
      return kGoOn;
    }
    if (*before == BeforeWrite::equal) {
      // A failure to store the evidence fails this person alone, and the batch goes on.
      if (auto m = record_readback_match(db, p.id, p.plan, p.entry); !m) {
        if (auto s = set_apply_item_state(db, p.id, ApplyItemState::failed, m.error().text); !s)
          return db::refused(s.error());
      }
      continue;
    }
    to_write.push_back(&p);
  }

  // write_batch builds its runs from neighbours in the list, so the items must be in position
  // order and not in queue order.
  std::stable_sort(to_write.begin(), to_write.end(),
                   [](const Prepared* a, const Prepared* b) { return a->entry.record.user_addr < b->entry.record.user_addr; });
  std::vector<Prepared*> written;
  for (Prepared* p : to_write) {
    // Every attempt is opened before the common command is sent. A person whose attempt cannot be
    // stored drops out here and the others are still written.
    auto attempt = open_attempt(db, p->plan, p->entry);
    if (!attempt) {
      if (auto s = set_apply_item_state(db, p->id, ApplyItemState::failed, attempt.error().text); !s)
        return db::refused(s.error());
      continue;
    }
    p->attempt = *attempt;
    written.push_back(p);
  }
  if (written.empty()) return kGoOn;
  ORVI_CRASH_POINT("apply.person_attempt_opened");

  // One remaining person is written with the single command, as write_batch is meant for two or
  // more.
  if (written.size() == 1) {
    Prepared* p = written.front();
    p->outcome = protocol::upload_person_to_device(p->entry.address, p->entry.node, p->entry.record, p->plan.alias);
  } else if (auto sent = write_batch(written); !sent) {
    // An error from write_batch means that nothing was sent, so each attempt is closed as not
    // verified and each item fails with the same reason.
    const std::string text = std::string(kBatchRefusedPrefix) + sent.error().text;
    for (Prepared* p : written) {
      (void)jobs::finish_upload_attempt(db, p->attempt, false);
      if (auto s = set_apply_item_state(db, p->id, ApplyItemState::failed, text); !s)
        return db::refused(s.error());
    }
    return kGoOn;
  }
  ORVI_CRASH_POINT("apply.person_written");

  // Each person is settled by their own outcome, so one batch can end with verified, failed and
  // review items side by side.
  for (Prepared* p : written) {
    const bool verified = person_write_verified(p->outcome);
    if (!jobs::finish_upload_attempt(db, p->attempt, verified)) return base::refuse(base::RefusalKind::storage, kFinishText);
    // The record is proven, yet the item fails if the zone references cannot be updated; the
    // remaining people are still settled.
    if (verified && !timezones::clear_stale_zone_refs(db, p->plan.user_no, key_of(p->entry), p->entry.record.zone,
                                           p->entry.record.zone2)) {
      if (auto s = set_apply_item_state(db, p->id, ApplyItemState::failed, kZoneRefsText); !s)
        return db::refused(s.error());
      continue;
    }
    if (auto settled = settle_written(db, p->id, p->outcome); !settled) return settled;
  }
  return kGoOn;
}

}  // namespace jobs
