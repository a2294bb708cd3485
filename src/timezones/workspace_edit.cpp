// The operations of POST /api/timezones/edit.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/strings.h"
#include "timezones/retired_zones.h"
#include "base/utf8.h"
#include "timezones/workspace.h"
#include "timezones/workspace_internal.h"
#include "timezones/zone_records.h"

namespace timezones {
namespace {

namespace json = base::json;
using json::Value;

constexpr std::string_view kNoOpText = "缺少操作";
constexpr std::string_view kPlanIdText = "方案編號無效";
constexpr std::string_view kReloadText = "資料已在其他頁面變更，請重新載入再操作；草稿尚未覆蓋";
constexpr std::string_view kPlanNameUnreadableText = "方案名稱含有無法辨識的字元，請重新輸入名稱。";
constexpr std::string_view kPlanNameText = "請填寫方案名稱（最多 60 字）";
constexpr std::string_view kPlanMissingText = "方案不存在";
constexpr std::string_view kPlanUpdatedText = "方案已更新";
constexpr std::string_view kUnknownOpText = "不支援的時段操作";
// The placeholder takes the request member's name, as in "root 編號無效".
constexpr std::string_view kNumberMemberTemplate = "{} 編號無效";
constexpr std::string_view kRootRangeText = "主編號需為 1～63";
constexpr std::string_view kRetiredHeldText = "此編號尚待卡機清理，暫不能重用";
constexpr std::string_view kNumberTakenText = "指定編號已被使用";
constexpr std::string_view kSevenDaysText = "七天資料無效";
constexpr std::string_view kZoneMissingText = "時段不存在";
constexpr std::string_view kReplacementText = "請指定另一個已存在的替代時段（不可自動改成 FREE）";
constexpr std::string_view kReplacementLoopText = "替代時段仍引用準備刪除的時段，請先調整連結";
constexpr std::string_view kStillUsedText = "這個時段仍被使用，請指定替代時段；不會自動改成 FREE";
constexpr std::string_view kBadReplacementText = "缺少時段的替代對應無效";
constexpr std::string_view kStillChosenTemplate = "時段 {} 仍被人員引用，請指定替代對應";
constexpr std::string_view kRetiredOverwriteTemplate = "編號 {} 尚待卡機清理，不能覆蓋";
constexpr std::string_view kIsolatedNameTemplate = "{}・保留原設定";
constexpr std::string_view kCopyNameTemplate = "{} 副本";
// Stored as the name of a removed zone's row, which stays in the table as a placeholder.
constexpr std::string_view kPlaceholderName = "已移除・待停用核對";
constexpr std::size_t kPlanNameMaxChars = 60;
using base::kReplacementChar;


// What every workspace operation starts from, read in the edit's transaction.
struct Loaded {
  std::vector<Zone> zones;  // not retired, ascending
  std::vector<Editor> editors;
  std::vector<ZoneUser> users;
  RetiredMap retired;
  // Bit 0 is cleared after loading, because 0 means unrestricted and is not a zone that could be
  // in use.
  NumberSet chosen;  // numbers a person gives as zone or zone2
};

// The draft an operation works on. It starts as a copy of the loaded state, and the operations
// change nothing else, so a refusal or a preview leaves the database as it was. write_workspace
// stores it in one go at the end.
struct Work {
  std::vector<Zone> zones;
  std::vector<Editor> editors;
  // Numbers that allocate_zone_number must not hand out: the loaded zones and the retired numbers
  // still held. Numbers allocated during the operation join it.
  NumberSet occupied;
  // Numbers whose content the operation touched. The answer's lists of linked zones and affected
  // people are worked out from it.
  NumberSet changed;
  std::map<std::uint8_t, std::uint8_t> replacements;  // old number to new
  std::uint8_t selected = 0;
};

// Only a JSON true switches a flag on; a missing member, 1 or "true" counts as off.
bool flag(const Value& request, std::string_view name) {
  const Value* v = request.find(name);
  return v && v->kind == Value::Kind::Bool && v->boolean;
}

// Accepts 0 to 255, so the caller still has to settle what 0 means and whether the zone exists.
base::Outcome<std::uint8_t> number_member(const Value& request, std::string_view name) {
  const Value* v = request.find(name);
  if (!v) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kNumberMemberTemplate, name));
  auto n = read_unsigned(*v, 255);
  if (!n) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kNumberMemberTemplate, name));
  return static_cast<std::uint8_t>(*n);
}

// The pointer goes into the vector: adding, erasing or sorting zones makes it stale. Null when the
// number is not there.
Zone* find_zone(std::vector<Zone>& zones, std::uint8_t n) {
  for (Zone& z : zones)
    if (z.idx == n) return &z;
  return nullptr;
}
const Zone* find_zone(const std::vector<Zone>& zones, std::uint8_t n) {
  for (const Zone& z : zones)
    if (z.idx == n) return &z;
  return nullptr;
}

bool contains(const std::vector<std::uint8_t>& list, std::uint8_t n) {
  return std::find(list.begin(), list.end(), n) != list.end();
}

void sort_zones(std::vector<Zone>& zones) {
  std::sort(zones.begin(), zones.end(), [](const Zone& a, const Zone& b) { return a.idx < b.idx; });
}

// Applied after a suffix is added to a name, so that the longer name still fits the limit.
std::string cut(std::string_view name) { return std::string(base::utf8_prefix(name, kZoneNameMaxChars)); }

// The chain over the zones as loaded, for the answer lists: it never fails.
NumberSet lenient_chain(const std::vector<Zone>& zones, std::uint8_t n) {
  NumberSet out;
  // The test of `out` ends a loop in the links: with 3 linked to 5 and 5 back to 3, the result is
  // {3, 5}.
  while (n >= kFirstZone && n <= kLastZone && !out.test(n)) {
    const Zone* z = find_zone(zones, n);
    if (!z) break;
    out.set(n);
    n = z->link;
  }
  return out;
}

// Replaces the zones of one document. The steps build on each other: settle the numbers the
// document had, optionally copy the old chain aside, count how many zones the new content needs,
// fit the slots to that count, then swap the rows and the editor entry. The signature comes last
// because it is computed over the finished zones.
base::Outcome<void> save_document(const Value& request, const Loaded& in, Work& w) {
  const Value* doc_value = request.find("doc");
  // A request without the member hands an empty value to the reader, whose refusal is then
  // returned.
  auto doc = read_document(doc_value ? *doc_value : Value());
  if (!doc) return std::unexpected(doc.error());
  const std::uint8_t root = doc->root;
  if (root < kFirstZone || root > kLastZone) return base::refuse(base::RefusalKind::invalid_input, kRootRangeText);
  if (auto r = in.retired.find(root); r != in.retired.end() && !r->second) return base::refuse(base::RefusalKind::invalid_input, kRetiredHeldText);

  // A root without a stored document starts with itself as its only slot.
  std::vector<std::uint8_t> slots{root};
  for (const Editor& e : w.editors)
    if (e.doc.root == root) {
      slots = e.slots;
      break;
    }
  // Marked before anything is allocated. A new root is not among the loaded zones, and without
  // this a copy or a continuation could be given its number.
  w.occupied.set(root);
  if (flag(request, "new") && find_zone(w.zones, root)) return base::refuse(base::RefusalKind::invalid_input, kNumberTakenText);

  // Isolating keeps the old content for zones outside the chain that continue into root. With 1,
  // 2, 5 and 8 in use, 2 linked to 5 and 8 linked to 2, the copies become 3 and 4, 3 links to 4,
  // and 8 now links to 3. People who chose 2 stay on 2 and get the new content.
  if (flag(request, "isolate")) {
    auto chain = walk_zone_chain(w.zones, root);
    if (!chain) return std::unexpected(chain.error());
    std::map<std::uint8_t, std::uint8_t> copy_of;
    // Fresh numbers are settled for the whole chain before the copies are made, because a zone's
    // link points to a member whose copy comes later.
    for (std::uint8_t n : *chain) {
      auto fresh = allocate_zone_number(w.occupied);
      if (!fresh) return std::unexpected(fresh.error());
      copy_of[n] = *fresh;
    }
    std::vector<Zone> copies;
    for (std::uint8_t n : *chain) {
      Zone copy = *find_zone(w.zones, n);
      copy.idx = copy_of[n];
      copy.name = cut(fmt::format(kIsolatedNameTemplate, copy.name));
      // A link that leaves the chain has no entry and keeps its target.
      if (auto t = copy_of.find(copy.link); t != copy_of.end()) copy.link = t->second;
      w.changed.set(copy.idx);
      copies.push_back(std::move(copy));
    }
    for (Zone& z : w.zones)
      if (!contains(*chain, z.idx) && z.link == root) {
        z.link = copy_of[root];
        w.changed.set(z.idx);
      }
    for (Zone& c : copies) w.zones.push_back(std::move(c));
    sort_zones(w.zones);
  }

  // Keeps the index into the seven counters below in range. Fewer days are accepted here and count
  // as having no periods.
  if (doc->days.size() > 7) return base::refuse(base::RefusalKind::invalid_input, kSevenDaysText);
  std::array<std::size_t, 7> counts{};
  for (std::size_t d = 0; d < doc->days.size(); ++d)
    for (const Period& p : doc->days[d]) {
      ++counts[d];
      // A period marked `next` with a nonzero end also takes a place on the following day, with
      // the last day wrapping to the first. With an end of 0 nothing is left over for that day.
      if (p.next && p.end != 0) ++counts[(d + 1) % 7];
    }
  // The fullest day sets the number of zones, and even an empty document needs one. If a day has
  // two periods of its own and one carried over from the day before, three zones are needed.
  const std::size_t needed = std::max<std::size_t>(1, *std::max_element(counts.begin(), counts.end()));

  const std::vector<std::uint8_t> old_slots = slots;
  bool fresh_chain = false;
  // A continuation slot that a person chose directly, or that a zone outside the document links
  // to, has a use of its own. Then no old continuation is reused: the chain starts again from root
  // with fresh numbers, and the old continuation zones stay for their other users.
  for (std::size_t i = 1; i < slots.size() && !fresh_chain; ++i) {
    const std::uint8_t s = slots[i];
    if (in.chosen.test(s)) fresh_chain = true;
    for (const Zone& z : w.zones)
      if (!contains(slots, z.idx) && z.link == s) fresh_chain = true;
  }
  if (fresh_chain) slots = {root};
  if (slots.size() > needed) slots.resize(needed);
  // Slots {2, 5} with three zones needed and 6 as the lowest free number become {2, 5, 6}. If 5
  // were shared and 7 also free, the result would be {2, 6, 7}.
  while (slots.size() < needed) {
    auto n = allocate_zone_number(w.occupied);
    if (!n) return std::unexpected(n.error());
    slots.push_back(*n);
  }

  auto made = split_document(*doc, slots);
  if (!made) return std::unexpected(made.error());

  NumberSet replaced;
  replaced.set(root);
  // The old slots are marked too, so that zones and people that depended on a dropped continuation
  // appear in the answer.
  for (std::uint8_t s : old_slots) w.changed.set(s);
  for (std::uint8_t s : slots) {
    w.changed.set(s);
    replaced.set(s);
  }
  // Continuations cut off by a shorter document are removed with the rest: {2, 5, 6} shrunk to one
  // zone drops 5 and 6. After a fresh chain they must stay, since something else uses them.
  if (!fresh_chain)
    for (std::size_t i = 1; i < old_slots.size(); ++i)
      if (!in.chosen.test(old_slots[i])) replaced.set(old_slots[i]);
  // Erasing comes before adding, so that no number ends up in the list twice.
  std::erase_if(w.zones, [&](const Zone& z) { return replaced.test(z.idx); });
  for (Zone& z : *made) w.zones.push_back(std::move(z));
  sort_zones(w.zones);

  // A zone belongs to one document at most, so another document that claims a slot of the new
  // chain is dropped along with the old version of this one.
  std::erase_if(w.editors, [&](const Editor& e) {
    if (e.doc.root == root) return true;
    return std::any_of(e.slots.begin(), e.slots.end(), [&](std::uint8_t s) { return contains(slots, s); });
  });
  const std::string signature = editor_signature(w.zones, slots);
  w.editors.push_back(Editor{std::move(*doc), slots, signature});
  w.selected = root;
  return {};
}

// Copies either one zone or, with `full`, its whole chain and document. With 2 linked to 5 and 3
// and 4 free, a plain copy gives 3, still linked to 5; a full copy gives 3 linked to 4. The
// originals are not changed.
base::Outcome<void> copy_zone(const Value& request, Work& w) {
  auto root = number_member(request, "root");
  if (!root) return std::unexpected(root.error());
  std::vector<std::uint8_t> numbers{*root};
  const bool full = flag(request, "full");
  if (full) {
    auto chain = walk_zone_chain(w.zones, *root);
    if (!chain) return std::unexpected(chain.error());
    if (chain->empty()) return base::refuse(base::RefusalKind::invalid_input, kZoneMissingText);
    numbers = std::move(*chain);
  }
  std::map<std::uint8_t, std::uint8_t> copy_of;
  for (std::uint8_t n : numbers) {
    auto fresh = allocate_zone_number(w.occupied);
    if (!fresh) return std::unexpected(fresh.error());
    copy_of[n] = *fresh;
  }
  for (std::uint8_t n : numbers) {
    const Zone* source = find_zone(w.zones, n);
    // Reached in the plain case when the zone does not exist, as its number was not looked up
    // before. The numbers allocated by then are lost only in the draft.
    if (!source) return base::refuse(base::RefusalKind::invalid_input, kZoneMissingText);
    Zone copy = *source;
    copy.idx = copy_of[n];
    copy.name = cut(fmt::format(kCopyNameTemplate, source->name));
    if (auto t = copy_of.find(copy.link); t != copy_of.end()) copy.link = t->second;
    w.changed.set(copy.idx);
    // This can move the vector's storage, so `source` must not be used after it.
    w.zones.push_back(std::move(copy));
  }
  sort_zones(w.zones);
  if (full)
    for (const Editor& e : w.editors)
      if (e.doc.root == *root) {
        Editor copy = e;
        copy.doc.name = cut(fmt::format(kCopyNameTemplate, e.doc.name));
        copy.doc.root = copy_of[*root];
        for (std::uint8_t& s : copy.slots)
          if (auto t = copy_of.find(s); t != copy_of.end()) s = t->second;
        // Computed after the copies are in the list, because the signature is taken over the zones
        // in the new slots.
        copy.signature = editor_signature(w.zones, copy.slots);
        w.editors.push_back(std::move(copy));
        // Required, not just a shortcut: the push_back above may invalidate the loop's iterators
        // and `e`.
        break;
      }
  w.selected = copy_of[*root];
  return {};
}

// Removes a zone, together with the continuations only its document uses, and sends links and
// people to the replacement. A replacement of 0 means none and is accepted only when nothing
// refers to the removed zones.
base::Outcome<void> delete_zone(const Value& request, const Loaded& in, Work& w) {
  auto root = number_member(request, "root");
  if (!root) return std::unexpected(root.error());
  auto replacement = number_member(request, "replacement");
  if (!replacement) return std::unexpected(replacement.error());
  if (*replacement == *root || (*replacement != 0 && !find_zone(w.zones, *replacement))) return base::refuse(base::RefusalKind::invalid_input, kReplacementText);
  if (!find_zone(w.zones, *root)) return base::refuse(base::RefusalKind::invalid_input, kZoneMissingText);

  std::vector<std::uint8_t> replacement_chain;
  if (*replacement != 0) {
    auto chain = walk_zone_chain(w.zones, *replacement);
    if (!chain) return std::unexpected(chain.error());
    replacement_chain = std::move(*chain);
  }
  // Links to the removed zone are later turned towards the replacement. If 4 links to 2 and 2 is
  // deleted in favour of 4, zone 4 would end up linked to itself.
  if (contains(replacement_chain, *root)) return base::refuse(base::RefusalKind::invalid_input, kReplacementLoopText);

  NumberSet removal;
  removal.set(*root);
  for (const Editor& e : w.editors) {
    if (e.doc.root != *root) continue;
    for (std::uint8_t s : e.slots) {
      // A continuation stays when the replacement's chain runs through it or a person chose it
      // directly. The check below also spares one that a zone outside the document links to.
      if (contains(replacement_chain, s) || in.chosen.test(s)) continue;
      const bool linked_from_outside = std::any_of(w.zones.begin(), w.zones.end(), [&](const Zone& z) {
        return !contains(e.slots, z.idx) && z.link == s;
      });
      if (!linked_from_outside) removal.set(s);
    }
  }
  // Of the numbers to remove, only root can be a person's choice here, since chosen continuations
  // were skipped above. The loop adds links from zones that stay.
  bool in_use = (in.chosen & removal).any();
  for (const Zone& z : w.zones)
    if (!removal.test(z.idx) && removal.test(z.link)) in_use = true;
  if (in_use && *replacement == 0) return base::refuse(base::RefusalKind::invalid_input, kStillUsedText);

  // Each removed number, not just root, is mapped, and write_workspace uses the map to move
  // people.
  if (*replacement != 0)
    for (std::size_t n = 0; n < removal.size(); ++n)
      if (removal.test(n)) w.replacements[static_cast<std::uint8_t>(n)] = *replacement;
  std::erase_if(w.zones, [&](const Zone& z) { return removal.test(z.idx); });
  for (Zone& z : w.zones)
    if (removal.test(z.link)) {
      // The replacement is not 0 here: a link from a remaining zone sets in_use, and that was
      // refused without a replacement.
      z.link = *replacement;
      w.changed.set(z.idx);
    }
  // Drops documents whose zones were relinked, as their content no longer matches. The deleted
  // zone's own document is left to the editor_matches_zones pass in timezone_plan_action.
  std::erase_if(w.editors, [&](const Editor& e) {
    return std::any_of(e.slots.begin(), e.slots.end(), [&](std::uint8_t s) { return w.changed.test(s); });
  });
  w.selected = *replacement;
  return {};
}

// Puts a complete snapshot in place of all zones and documents. The checks come first, against the
// loaded state, and the draft's zones and documents are replaced only after they pass.
base::Outcome<void> replace_all(const Value& request, const Loaded& in, Work& w) {
  const Value* snapshot_value = request.find("snapshot");
  auto snapshot = read_snapshot(snapshot_value ? *snapshot_value : Value());
  if (!snapshot) return std::unexpected(snapshot.error());
  NumberSet fresh;
  for (const Zone& z : snapshot->zones) fresh.set(z.idx);

  const Value* replacements = request.find("replacements");
  for (const Zone& old : in.zones) {
    if (fresh.test(old.idx)) continue;
    // A missing or unusable mapping is not refused yet, because it matters only if a person uses
    // the zone; the loop over the people decides that.
    if (!replacements || !replacements->is_object()) continue;
    const Value* v = replacements->find(std::to_string(old.idx));
    if (!v || v->kind != Value::Kind::Number) continue;
    // Only a non-negative integer names a replacement; anything else counts as none.
    if (v->text.find_first_not_of("0123456789") != std::string::npos) continue;
    // No value means the digits exceed 64 bits, which gets the same refusal as 256 and above.
    auto n = v->as_uint64();
    if (!n || *n >= 256) return base::refuse(base::RefusalKind::invalid_input, kNumberTooLarge);
    // The target has to be a zone of the new snapshot, and 0 is turned down so that nobody becomes
    // unrestricted through a mapping.
    if (*n == 0 || !fresh.test(static_cast<std::size_t>(*n))) return base::refuse(base::RefusalKind::invalid_input, kBadReplacementText);
    w.replacements[old.idx] = static_cast<std::uint8_t>(*n);
  }
  // Each nonzero choice must either exist in the snapshot or have a replacement; otherwise a
  // person would be left on a number without a zone.
  for (const ZoneUser& u : in.users)
    for (std::uint8_t z : {u.zone, u.zone2})
      if (z != 0 && !fresh.test(z) && !w.replacements.contains(z))
        return base::refuse(base::RefusalKind::conflict, fmt::format(kStillChosenTemplate, z));
  // A number that card machines may still hold for earlier users cannot be taken over by the
  // snapshot.
  for (const Zone& z : snapshot->zones)
    if (auto r = in.retired.find(z.idx); r != in.retired.end() && !r->second)
      return base::refuse(base::RefusalKind::conflict, fmt::format(kRetiredOverwriteTemplate, z.idx));

  // Old and new numbers are all marked, even where the content is equal. The answer's `linked`
  // list is therefore empty after a replace.
  for (const Zone& z : in.zones) w.changed.set(z.idx);
  for (const Zone& z : snapshot->zones) w.changed.set(z.idx);
  // Moved out only now, as the loops above still read the snapshot's zones.
  w.zones = std::move(snapshot->zones);
  w.editors = std::move(snapshot->editors);
  w.selected = 0;
  return {};
}

json::Value numbers_json(const NumberSet& set) {
  json::Array out;
  for (std::size_t n = 0; n < set.size(); ++n)
    if (set.test(n)) out.emplace_back(static_cast<int>(n));
  return json::Value(std::move(out));
}

// Handles the named plans. Changes go through `updated`, which commits; the other returns leave
// the transaction uncommitted, so nothing is kept.
base::Outcome<base::Document> plan_operation(db::Db& db, db::Tx& tx, std::string_view op, const Value& request,
                                             const Loaded& in) {
  std::int64_t id = 0;
  if (const Value* v = request.find("id"))
    if (auto n = v->as_int64()) id = *n;
  const auto updated = [&]() -> base::Outcome<base::Document> {
    if (auto c = tx.commit(); !c) return db::refused(c.error());
    return base::answer_with_ok(true, json::Object{{"msg", std::string(kPlanUpdatedText)}});
  };
  if (op == "plan_delete") {
    // The row count is not looked at, so deleting a plan that is already gone also answers with
    // success, unlike a rename.
    if (auto d = db.run("DELETE FROM timezone_profiles WHERE id=?1", id); !d) return db::refused(d.error());
    return updated();
  }
  const Value* name_value = request.find("name");
  const std::string name(base::trim_space(name_value && name_value->is_string() ? name_value->text : ""));
  // Tested before the length, so that a name with unreadable characters gets its own message.
  if (name.find(kReplacementChar) != std::string::npos) return base::refuse(base::RefusalKind::invalid_input, kPlanNameUnreadableText);
  if (name.empty() || base::char_count(name) > kPlanNameMaxChars) return base::refuse(base::RefusalKind::invalid_input, kPlanNameText);
  if (op == "plan_rename") {
    auto changed = db.run("UPDATE timezone_profiles SET name=?1 WHERE id=?2", name, id);
    if (!changed) return db::refused(changed.error());
    // No row changed means that no plan has this id, including the 0 used when the request gives
    // none.
    if (*changed != 1) return base::refuse(base::RefusalKind::invalid_input, kPlanMissingText);
    return updated();
  }
  // Saves the state loaded from the database, not zones sent in the request: unsaved changes on
  // the page do not enter the plan.
  const std::string snapshot = json::dump(snapshot_json(Snapshot{in.zones, in.editors}, MemberOrder::record));
  if (auto i = db.run("INSERT INTO timezone_profiles(name,snapshot) VALUES(?1,?2)", name, snapshot); !i)
    return db::refused(i.error());
  return updated();
}

// Stores the draft inside the caller's transaction. Zones are written first, then placeholders for
// the removed numbers, then the people's moves and the documents. An error part way is returned,
// and the caller then leaves without committing.
db::Status write_workspace(db::Db& db, const Work& w, const Loaded& in, const NumberSet& removed) {
  for (const Zone& z : w.zones) {
    if (auto s = upsert_time_zone(db, z.idx, z.name, z); !s) return s;
    // A number with a real zone again is no longer retired, so its mark and the references to its
    // former users go.
    if (auto s = db.run("DELETE FROM timezone_retired WHERE idx=?1", z.idx); !s) return std::unexpected(s.error());
    if (auto s = db.run("DELETE FROM timezone_retired_refs WHERE idx=?1", z.idx); !s) return std::unexpected(s.error());
  }
  for (std::size_t n = 0; n < removed.size(); ++n) {
    if (!removed.test(n)) continue;
    Zone placeholder;
    placeholder.idx = static_cast<std::uint8_t>(n);
    // The placeholder keeps the default values of Zone apart from its number and this link, so it
    // continues into no other zone.
    placeholder.link = kNoContinuation;
    if (auto s = upsert_time_zone(db, placeholder.idx, kPlaceholderName, placeholder); !s) return s;
    // The number starts out held even if an older retired row said reusable; only the release in
    // retired_zones turns it back to 1.
    if (auto s = db.run("INSERT INTO timezone_retired(idx,reusable) VALUES(?1,0) ON CONFLICT(idx) DO UPDATE SET reusable=0",
                        placeholder.idx);
        !s)
      return std::unexpected(s.error());
    // Uses the choices as loaded, before people are moved below. Each former user is noted for
    // each live card machine: one person and three machines give three rows, which later hold the
    // number back.
    for (const ZoneUser& u : in.users) {
      if (u.zone != n && u.zone2 != n) continue;
      auto s = db.run_cached(
          "INSERT OR IGNORE INTO timezone_retired_refs(idx,user_no,device_key) SELECT ?1,?2,device_key FROM "
          "configured_devices WHERE retired_at IS NULL",
          placeholder.idx, u.user_no);
      if (!s) return std::unexpected(s.error());
    }
  }
  // The targets are zones that stay and the sources are zones that go, so no person is moved twice
  // whatever the order. The two CASE parts let one statement change either choice and leave the
  // other alone.
  for (const auto& [from, to] : w.replacements) {
    auto s = db.run(
        "UPDATE user_access SET zone=CASE WHEN zone=?1 THEN ?2 ELSE zone END,zone2=CASE WHEN zone2=?1 THEN ?2 ELSE "
        "zone2 END WHERE zone=?1 OR zone2=?1",
        from, to);
    if (!s) return std::unexpected(s.error());
  }
  // The table is rewritten in full, which also removes the documents dropped from the draft.
  if (auto s = db.exec("DELETE FROM timezone_editors"); !s) return s;
  for (const Editor& e : w.editors) {
    json::Array slots;
    for (std::uint8_t s : e.slots) slots.emplace_back(static_cast<int>(s));
    auto s = db.run("INSERT INTO timezone_editors(root,document,slots,signature) VALUES(?1,?2,?3,?4)", e.doc.root,
                    json::dump(document_json(e.doc, MemberOrder::record)), json::dump(json::Value(std::move(slots))),
                    e.signature);
    if (!s) return std::unexpected(s.error());
  }
  return {};
}

}  // namespace

// Runs one request from start to end: load, compare the token, apply the operation to a draft,
// check it, build the answer, write and commit. The immediate transaction is opened before the
// first read, so no other writer can change the data between the token check and the commit. A
// return before the commit keeps nothing.
base::Outcome<base::Document> timezone_plan_action(db::Db& db, const Value& request) {
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  Loaded in;
  auto state = load_timezone_state(db);
  if (!state) return std::unexpected(state.error());
  in.zones = std::move(state->zones);
  in.editors = std::move(state->editors);
  auto users = load_zone_users(db);
  if (!users) return db::refused(users.error());
  in.users = std::move(*users);
  for (const ZoneUser& u : in.users) {
    in.chosen.set(u.zone);
    in.chosen.set(u.zone2);
  }
  in.chosen.reset(0);

  const Value* op_value = request.find("op");
  if (!op_value || !op_value->is_string()) return base::refuse(base::RefusalKind::invalid_input, kNoOpText);
  const std::string& op = op_value->text;

  // Answered before the token check, because loading a plan only reads it and changes no zones.
  if (op == "plan_load") {
    const Value* id = request.find("id");
    auto n = id ? id->as_int64() : std::nullopt;
    if (!n) return base::refuse(base::RefusalKind::invalid_input, kPlanIdText);
    auto text = db.query_text("SELECT snapshot FROM timezone_profiles WHERE id=?1", *n);
    if (!text) return db::refused(text.error());
    if (!*text) return db::refused(db::Error{db::ErrorKind::NoRows});
    // Only the JSON syntax is checked here. The zones inside are examined by read_snapshot once a
    // replace request brings them.
    auto snapshot = json::parse(**text);
    if (!snapshot) return base::refuse(base::RefusalKind::stored_invalid, snapshot.error());
    return base::answer_with_ok(true, json::Object{{"snapshot", std::move(*snapshot)}});
  }

  auto rows = load_zone_rows(db);
  if (!rows) return std::unexpected(rows.error());
  auto retired = load_retired_numbers(db);
  if (!retired) return db::refused(retired.error());
  in.retired = std::move(*retired);
  const Value* token = request.find("token");
  // Computed again from the current data, over the same inputs as the page's token. A different
  // result means that something changed since the page was loaded, so its draft must not overwrite
  // it.
  if (!token || !token->is_string() || token->text != token_of(*rows, in.editors, in.users, in.retired))
    return base::refuse(base::RefusalKind::invalid_input, kReloadText);

  if (op == "plan_save" || op == "plan_rename" || op == "plan_delete") return plan_operation(db, *tx, op, request, in);

  Work w{in.zones, in.editors, {}, {}, {}, 0};
  for (const Zone& z : in.zones) w.occupied.set(z.idx);
  // Retired numbers already marked reusable stay out of the set and can be allocated again.
  for (const auto& [idx, reusable] : in.retired)
    if (!reusable) w.occupied.set(idx);

  base::Outcome<void> done;
  if (op == "save") done = save_document(request, in, w);
  else if (op == "copy") done = copy_zone(request, w);
  else if (op == "delete") done = delete_zone(request, in, w);
  else if (op == "replace") done = replace_all(request, in, w);
  else return base::refuse(base::RefusalKind::invalid_input, kUnknownOpText);
  if (!done) return std::unexpected(done.error());

  // Needed for replace in particular, where the order comes from the snapshot in the request.
  sort_zones(w.zones);
  if (auto checked = check_zone_list(w.zones); !checked) return std::unexpected(checked.error());
  // Drops documents that no longer describe their zones after the edit. The zones themselves stay.
  std::erase_if(w.editors, [&](const Editor& e) { return !editor_matches_zones(w.zones, e); });

  NumberSet reaches, linked, removed, kept;
  for (const Zone& z : w.zones) kept.set(z.idx);
  // Follows the links as they were before the edit. If 8 links to 2 and saving changes only 2,
  // both are in `reaches`, while only 8 is in `linked`, since its own row was not touched. A
  // loaded number absent from the draft is `removed`.
  for (const Zone& z : in.zones) {
    if ((lenient_chain(in.zones, z.idx) & w.changed).any()) reaches.set(z.idx);
    if (!w.changed.test(z.idx) && reaches.test(z.idx)) linked.set(z.idx);
    if (!kept.test(z.idx)) removed.set(z.idx);
  }
  json::Array people, moved;
  // A person is listed once per list, even when both choices qualify. `people` are those whose old
  // chains meet a change, `moved` those whose number is replaced.
  for (const ZoneUser& u : in.users) {
    if ((u.zone != 0 && reaches.test(u.zone)) || (u.zone2 != 0 && reaches.test(u.zone2)))
      people.emplace_back(static_cast<int>(u.user_no));
    if (w.replacements.contains(u.zone) || w.replacements.contains(u.zone2)) moved.emplace_back(static_cast<int>(u.user_no));
  }
  // Built before anything is written, so a preview gives the same answer as the real edit.
  base::Document answer =
      base::answer_with_ok(true, json::Object{
                                     {"changed", numbers_json(w.changed)},
                                     {"linked", numbers_json(linked)},
                                     {"moved", Value(std::move(moved))},
                                     {"people", Value(std::move(people))},
                                     {"removed", numbers_json(removed)},
                                     {"selected", static_cast<int>(w.selected)},
                                     {"snapshot", snapshot_json(Snapshot{w.zones, w.editors}, MemberOrder::sorted)},
                                 });
  if (flag(request, "preview")) return answer;  // rolled back

  if (auto written = write_workspace(db, w, in, removed); !written) return db::refused(written.error());
  // The edit is final from here on. The release that follows runs in a transaction of its own and
  // its result is ignored, so a failure there does not turn a saved edit into a refusal.
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  (void)release_retired_time_zones(db);
  return answer;
}

}  // namespace timezones
