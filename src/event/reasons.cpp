/*
 * Turns reasons into refusals and back through the kReasons table: live refusals are matched by
 * kind, stored ones by their text, which gives them that kind again.
 */
#include "event/reasons.h"

#include <string>

#include "event/collection_pause.h"

namespace event {
namespace {

// reason_entry indexes by value minus one, so receipt_changed (3) must sit at index 2; a misplaced
// row would give reasons another's word and kind.
constexpr bool in_enumeration_order() {
  for (std::size_t i = 0; i < std::size(kReasons); ++i)
    if (static_cast<std::size_t>(kReasons[i].reason) != i + 1) return false;
  return true;
}
static_assert(in_enumeration_order(), "kReasons lists every reason once, in the order of the enumeration");

constexpr char kDetailMark[] = "：";

}  // namespace

base::Refusal reason_refusal(Reason r) { return base::refuse(reason_kind(r), reason_word(r)).error(); }

std::optional<Reason> reason_of(const base::Refusal& why) {
  for (const auto& e : kReasons)
    if (base::is(why, reason_kind(e.reason))) return e.reason;
  return std::nullopt;
}

base::Refusal stored_refusal(std::string_view stored) {
  for (const auto& e : kReasons)
    if (stored == e.word) return base::refuse(reason_kind(e.reason), stored).error();
  if (stored == kDatabaseLocked) return base::refuse(kDatabaseBusy, stored).error();
  for (const auto& f : kWriteFailureTexts) {
    if (stored == f.text) return base::refuse(f.kind, stored).error();
    // The mark must follow directly, so a longer text that merely begins alike falls through to
    // plain storage.
    if (f.detail_follows && stored.starts_with(f.text) && stored.substr(f.text.size()).starts_with(kDetailMark))
      return base::refuse(f.kind, stored).error();
  }
  return base::refuse(base::RefusalKind::storage, stored).error();
}

bool is_settled_by_queue_position(const base::Refusal& why) {
  // Compares kinds, so a stored word must pass through stored_refusal first.
  return is_reason(why, Reason::send_result_unknown) || is_reason(why, Reason::response_not_verified_ack) ||
         is_reason(why, Reason::postflight_read_failed);
}

}  // namespace event
