/*
 * Turns one person's punches, leave and a shift into paired segments, minute totals and notes.
 * Punches run through filters, then duplicate clusters, and the survivors in `kept` fix the
 * flexible offset before any segment is paired, because every segment's expected span and punch
 * range build on that offset. Each segment then picks its opening and closing punch from `kept`
 * and adds to the totals, and the keys it uses collect in `used_keys`. The last step reads those
 * keys to report what was left over, so it has to follow all segments. Minutes stay integers on
 * the work date's axis throughout.
 */
#include "attendance/workbench/workbench_shift_day.h"

#include <algorithm>

#include <fmt/format.h>

#include "attendance/evaluation_depth.h"
#include "attendance/workbench/workbench_intervals.h"

namespace attendance {
namespace {

constexpr std::int64_t kFutureSlack = 5;       // minutes a card machine's clock may run ahead
constexpr std::int64_t kShortPairMinutes = 29;  // an in and a plain punch this close are not a pair

constexpr std::string_view kOrderNote = "第 {} 段進出順序待核對";
constexpr std::string_view kStatusNote = "第 {} 段{}";
constexpr std::string_view kLateNote = "第 {} 段遲到 {} 分";
constexpr std::string_view kEarlyNote = "第 {} 段早退 {} 分";
// Searched for inside the ignore reasons at the end of the evaluation; kPunchInFutureText is the
// one reason that contains it, so rewording that text would silently drop the clock note.
constexpr std::string_view kClockWord = "卡機時鐘";

using Punches = std::vector<const ShiftPunch*>;

bool is_in(const ShiftPunch* p) { return p->direction == "in"; }
bool is_out(const ShiftPunch* p) { return p->direction == "out"; }
// Whatever is neither "in" nor "out" counts as plain, an empty direction included.
bool is_plain(const ShiftPunch* p) { return !is_in(p) && !is_out(p); }
// One marked punch is enough to make the whole set directional, which changes how its plain
// punches are read.
bool is_directional(const Punches& punches) { return std::any_of(punches.begin(), punches.end(), [](auto* p) { return !is_plain(p); }); }

std::int64_t distance(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

std::int64_t total_minutes(const std::vector<Span>& pieces) {
  std::int64_t n = 0;
  for (const Span& p : pieces) n += p.end - p.start;
  return n;
}

bool contains_key(std::span<const std::string> keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Stable, so punches of the same minute keep the order they were given in and the result is
// repeatable.
void sort_by_minute(Punches& punches) {
  std::stable_sort(punches.begin(), punches.end(), [](auto* a, auto* b) { return a->minute < b->minute; });
}

// How far the flexible arrival moves the working time.
std::int64_t flex_offset_of(const Shift& shift, const Punches& kept, std::span<const Span> leave) {
  if (shift.flex <= 0 || shift.segments.empty()) return 0;
  const std::int64_t fs = shift.segments.front().start;
  const std::int64_t fe = shift.segments.front().end;
  // With leave covering the planned start, the first punch shows a return from leave and not a
  // chosen arrival, so nothing moves.
  for (const Span& l : leave)
    if (l.start <= fs && fs < l.end) return 0;

  Punches candidates;
  for (auto* p : kept)
    if (p->minute >= fs - shift.window && p->minute <= fe + shift.window + shift.flex) candidates.push_back(p);
  const bool directional = is_directional(candidates);
  // A lone plain punch nearer the end reads as the closing one and must not count as an arrival.
  // For 540 to 1080 with flex 30, a single punch at 1070 would otherwise move the shift by the
  // full 30 minutes.
  if (candidates.size() == 1 && !directional &&
      distance(candidates.front()->minute, fe) < distance(candidates.front()->minute, fs))
    return 0;

  const auto in_range = [&](const ShiftPunch* p) { return p->minute >= fs - shift.window && p->minute <= fe + shift.flex; };
  const ShiftPunch* anchor = nullptr;
  // `kept` is in minute order, so the first match is the earliest arrival. With directions present
  // an "in" is wanted first; the loop below falls back to a plain punch when there is none.
  for (auto* p : kept) {
    if (in_range(p) && (directional ? is_in(p) : !is_out(p))) {
      anchor = p;
      break;
    }
  }
  if (!anchor && directional) {
    for (auto* p : kept) {
      if (in_range(p) && !is_out(p)) {
        anchor = p;
        break;
      }
    }
  }
  if (!anchor || anchor->minute < fs) return 0;
  // With a start of 540 and flex 30, an arrival at 550 moves the shift by 10; one at 600 moves it
  // by 30, and the other 30 minutes remain to be judged as lateness. An arrival before 540 moves
  // nothing.
  return std::min(anchor->minute - fs, shift.flex);
}

// Scheduled pieces cut by the day's leave, sorted and merged where they meet.
std::vector<Span> leave_in_work(const std::vector<Span>& scheduled, std::span<const Span> leave) {
  std::vector<Span> pieces;
  for (const Span& s : scheduled) {
    for (const Span& l : leave) {
      const Span cut{std::max(s.start, l.start), std::min(s.end, l.end)};
      if (cut.start < cut.end) pieces.push_back(cut);
    }
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  std::vector<Span> merged;
  for (const Span& p : pieces) {
    // `<=` also joins pieces that only touch, so two leaves of 600 to 660 and 660 to 720 become
    // one absence that needs one pair of outing punches, not two.
    if (!merged.empty() && p.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, p.end);
    } else {
      merged.push_back(p);
    }
  }
  return merged;
}

std::string_view segment_status(bool any_required, std::int64_t now, std::int64_t rs, std::int64_t re, bool has_in,
                                bool has_out) {
  // The order of the tests matters: full leave beats everything, and the missing-punch words are
  // reached only when the required time is over. Someone who punched in before the start is
  // already working.
  if (!any_required) return kSegmentOnLeave;
  if (clock_before(now, rs) && !has_in) return kSegmentNotStarted;
  if (clock_before(now, re) && has_in) return kSegmentWorking;
  if (clock_before(now, re)) return kSegmentNoInYet;
  if (has_in && has_out) return kSegmentDone;
  if (has_in) return kSegmentMissingOut;
  if (has_out) return kSegmentMissingIn;
  return kSegmentNoPunch;
}

}  // namespace

// Repeated "in" swipes keep the first and repeated "out" swipes the last, which gives the longest
// presence. Plain swipes compare the first with a segment start and the last with its end: for 540
// to 1080, swipes at 1079 and 1081 keep 1081, being 1 minute from the end against 539 from the
// start. A tie keeps the first.
void pick_duplicate_punch(std::span<const ShiftPunch* const> cluster, std::span<const Span> segments,
                          std::vector<const ShiftPunch*>& kept, std::vector<IgnoredPunch>& ignored) {
  if (cluster.empty()) return;
  const ShiftPunch* first = cluster.front();
  const ShiftPunch* last = cluster.back();
  const ShiftPunch* keep = first;
  if (cluster.size() > 1) {
    if (is_out(first)) {
      keep = last;
    } else if (!is_in(first) && !segments.empty()) {
      // Without a direction the nearer end of the nearest segment decides (stored minutes).
      std::size_t nearest = 0;
      std::int64_t best = 0;
      for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::int64_t d =
            std::min(distance(first->minute, segments[i].start), distance(last->minute, segments[i].end));
        if (i == 0 || d < best) {
          best = d;
          nearest = i;
        }
      }
      const Span& seg = segments[nearest];
      if (distance(last->minute, seg.end) < distance(first->minute, seg.start)) keep = last;
    }
  }
  kept.push_back(keep);
  for (auto* p : cluster)
    if (p != keep) ignored.push_back({p->key, kPunchDuplicateText});
}

ShiftDayResult evaluate_shift_day(const Shift& shift, std::span<const ShiftPunch> punches, std::span<const Span> leave,
                                  std::int64_t now_minute, std::span<const std::string> claimed_keys,
                                  bool extend_last, std::int64_t extend_until) {
  ShiftDayResult r;
  // Pointers into the caller's `punches`, used only during this call; the result copies the keys
  // it needs.
  Punches order;
  order.reserve(punches.size());
  for (const ShiftPunch& p : punches) order.push_back(&p);
  sort_by_minute(order);

  // Step 2: which punches may count at all.
  Punches accepted, pinned;
  for (auto* p : order) {
    // The order of these tests decides the reason reported. Future and claimed punches drop out
    // even when pinned; a pinned punch then skips the device list, as a mobile punch does.
    if (clock_before(now_minute, p->minute - kFutureSlack)) {
      r.ignored.push_back({p->key, kPunchInFutureText});
    } else if (contains_key(claimed_keys, p->key)) {
      r.ignored.push_back({p->key, kPunchClaimedText});
    } else if (p->pinned) {
      pinned.push_back(p);
    } else if (p->source != kMobilePunchSource && !shift.devices.empty() &&
               std::find(shift.devices.begin(), shift.devices.end(), p->device) == shift.devices.end()) {
      r.ignored.push_back({p->key, kPunchOtherDeviceText});
    } else {
      accepted.push_back(p);
    }
  }

  // Step 3: one punch of each run of near-duplicate swipes.
  Punches kept;
  for (std::size_t i = 0; i < accepted.size();) {
    std::size_t j = i + 1;
    // The distance is measured from the first swipe of the run, not from the previous one, so a
    // chain cannot grow without end. With an interval of 2, swipes at 540, 542 and 544 give the
    // run 540, 542 and a new one at 544. A change of direction also ends a run.
    while (j < accepted.size() && accepted[j]->minute - accepted[i]->minute <= shift.duplicate &&
           accepted[j]->direction == accepted[i]->direction)
      ++j;
    pick_duplicate_punch(std::span<const ShiftPunch* const>(accepted.data() + i, j - i), shift.segments, kept, r.ignored);
    i = j;
  }
  // Pinned punches join after the clustering, so they are neither dropped as duplicates nor cause
  // another to be dropped. Pairing relies on minute order, hence the second sort.
  kept.insert(kept.end(), pinned.begin(), pinned.end());
  sort_by_minute(kept);

  // Step 4.
  r.flex_offset = flex_offset_of(shift, kept, leave);
  const std::int64_t off = r.flex_offset;

  // Step 5: each segment.
  const std::size_t count = shift.segments.size();
  Punches candidates;
  for (std::size_t n = 0; n < count; ++n) {
    const Span& seg = shift.segments[n];
    SegmentPair pair;
    pair.segment = static_cast<std::int64_t>(n + 1);
    pair.shift_name = shift.name;
    pair.expected = {seg.start + off, seg.end + off};
    const Span expected_one[] = {pair.expected};
    // The breaks keep their stored minutes while the segment around them has moved.
    const std::vector<Span> scheduled = subtract_intervals(expected_one, shift.breaks);
    pair.scheduled_minutes = total_minutes(scheduled);
    const std::vector<Span> required = subtract_intervals(scheduled, leave);
    pair.required_minutes = total_minutes(required);
    const bool any_required = !required.empty();
    // The ends of the required time, not of the segment, are what late and early refer to. With
    // leave from 540 to 600 in a segment of 540 to 1080, `rs` is 600 and a punch at 600 is on
    // time. On full leave the expected span stands in, as `required` has no front.
    const std::int64_t rs = any_required ? required.front().start : pair.expected.start;
    const std::int64_t re = any_required ? required.back().end : pair.expected.end;

    const bool last = n + 1 == count;
    // Neighbouring segments share the middle of their gap as border: 480 to 720 and 780 to 1020
    // meet at 750. The lower bound is inclusive and the upper exclusive, so a punch at 750 belongs
    // to the second segment alone; only the last segment includes its upper bound.
    const std::int64_t lower =
        n == 0 ? pair.expected.start - shift.window : (seg.start + shift.segments[n - 1].end) / 2 + off;
    std::int64_t upper = last ? pair.expected.end + shift.window : (seg.end + shift.segments[n + 1].start) / 2 + off;
    if (last && extend_last && extend_until > upper) upper = extend_until;
    candidates.clear();
    for (auto* p : kept)
      if (p->minute >= lower && (p->minute < upper || (last && p->minute == upper))) candidates.push_back(p);

    // The opening and the closing punch.
    const bool directional = is_directional(candidates);
    const ShiftPunch* in = nullptr;
    const ShiftPunch* out = nullptr;
    // Marked punches win over plain ones on both sides: the first "in" opens and the last "out"
    // closes, and a plain punch fills a side only when no marked one exists for it.
    if (directional) {
      for (auto* p : candidates)
        if (!in && is_in(p)) in = p;
      for (auto* p : candidates)
        if (!in && is_plain(p)) in = p;
      for (auto it = candidates.rbegin(); it != candidates.rend() && !out; ++it)
        if (is_out(*it)) out = *it;
      for (auto it = candidates.rbegin(); it != candidates.rend() && !out; ++it)
        if (is_plain(*it)) out = *it;
    } else if (!candidates.empty()) {
      in = candidates.front();
      out = candidates.back();
    }
    if (in && out && in->key == out->key) out = nullptr;
    // A closing punch must come after the opening one. With "out" at 540 and "in" at 550 the
    // opening stays, the closing is dropped and a note asks for the order to be checked.
    if (in && out && out->minute <= in->minute) {
      if (is_out(out) && !is_out(in)) r.notes.push_back(fmt::format(kOrderNote, pair.segment));
      out = nullptr;
    }
    // A plain punch soon after an "in" and nearer the start is taken as a repeat, not as leaving:
    // 540 "in" and 560 plain leave the closing side open. The next test mirrors this at the end of
    // the segment, where the plain punch loses the opening side.
    if (in && out && is_in(in) && is_plain(out) && out->minute <= in->minute + kShortPairMinutes &&
        distance(out->minute, rs) < distance(out->minute, re))
      out = nullptr;
    if (in && out && is_plain(in) && is_out(out) && out->minute <= in->minute + kShortPairMinutes &&
        distance(in->minute, re) < distance(in->minute, rs))
      in = nullptr;
    // A single plain punch can fill one side only, the nearer one, and a tie opens. For required
    // time of 540 to 1080, a punch at 900 is 180 from the end and 360 from the start, so it
    // closes.
    if (!directional && candidates.size() == 1) {
      const ShiftPunch* only = candidates.front();
      const bool closes = distance(only->minute, re) < distance(only->minute, rs);
      in = closes ? nullptr : only;
      out = closes ? only : nullptr;
    }

    // Late and early count from the planned time, not from the end of the grace.
    if (in) {
      // Only required minutes between `rs` and the punch count, so breaks and leave in that
      // stretch are not lateness. With a grace of 5, 5 minutes late gives 0 and 6 gives 6.
      const std::int64_t v = overlap_minutes(required, {rs, std::max(in->minute, rs)});
      pair.late = v > shift.late_grace ? v : 0;
    }
    // Before the required time ends, a later punch may still become the closing one, so leaving
    // early is not judged yet.
    if (out && !clock_before(now_minute, re)) {
      const std::int64_t v = overlap_minutes(required, {std::min(out->minute, re), re});
      pair.early = v > shift.early_grace ? v : 0;
    }

    // Leave inside the segment, and the outings a person made for it.
    const std::vector<Span> leave_pieces = leave_in_work(scheduled, leave);
    bool leave_flag = false;
    // Nothing was required, so no minutes are charged or credited; punches that exist all the same
    // only raise the leave note.
    if (!any_required) {
      pair.late = pair.early = pair.observed = 0;
      leave_flag = !candidates.empty();
    } else {
      // Strict on both sides: a punch exactly on the first or last minute of leave does not raise
      // the note.
      for (auto* p : candidates)
        for (const Span& l : leave_pieces) leave_flag = leave_flag || (l.start < p->minute && p->minute < l.end);
      if (in && out) {
        std::vector<Span> cuts(shift.breaks.begin(), shift.breaks.end());
        cuts.insert(cuts.end(), leave.begin(), leave.end());
        for (const Span& l : leave_pieces) {
          // Only leave lying wholly between the two punches needs an outing; leave at either edge
          // is already outside the presence.
          if (in->minute > l.start || l.end > out->minute) continue;
          const ShiftPunch* leaves = nullptr;
          const ShiftPunch* returns = nullptr;
          for (auto* p : candidates) {
            // The last punch up to the start of leave and the first one from its end bound the
            // real absence. Leave of 600 to 660 with punches at 590 and 670 cuts 80 minutes from
            // the observed time, while the required time loses only 60. If either punch is
            // missing, the leave itself is still cut and the note is raised.
            if (p->minute > in->minute && p->minute <= l.start && !is_in(p)) leaves = p;
            if (!returns && p->minute >= l.end && p->minute < out->minute && !is_out(p)) returns = p;
          }
          if (!leaves || !returns || leaves->minute >= returns->minute) {
            leave_flag = true;
            continue;
          }
          r.used_keys.push_back(leaves->key);
          r.used_keys.push_back(returns->key);
          cuts.push_back({leaves->minute, returns->minute});
        }
        const Span present[] = {{in->minute, out->minute}};
        // The cuts may overlap, as an outing covers its leave, so the minutes come from
        // subtracting intervals and not from adding up lengths.
        pair.observed = total_minutes(subtract_intervals(present, cuts));
      }
    }
    if (leave_flag) r.notes.push_back(std::string(kLeavePunchNote));

    pair.status = segment_status(any_required, now_minute, rs, re, in != nullptr, out != nullptr);
    if (pair.status == kSegmentNoPunch || pair.status == kSegmentMissingIn || pair.status == kSegmentMissingOut)
      r.notes.push_back(fmt::format(kStatusNote, pair.segment, pair.status));
    if (pair.late > 0) r.notes.push_back(fmt::format(kLateNote, pair.segment, pair.late));
    if (pair.early > 0) r.notes.push_back(fmt::format(kEarlyNote, pair.segment, pair.early));

    if (in) {
      pair.in_minute = in->minute;
      pair.in_key = in->key;
      r.used_keys.push_back(in->key);
    }
    if (out) {
      pair.out_minute = out->minute;
      pair.out_key = out->key;
      r.used_keys.push_back(out->key);
    }
    // The totals read `pair` before it is moved into the result below.
    r.observed_total += pair.observed;
    r.required_total += pair.required_minutes;
    r.scheduled_total += pair.scheduled_minutes;
    r.late_total += pair.late;
    r.early_total += pair.early;
    r.pairs.push_back(std::move(pair));
  }

  // Step 6: what no segment used stays on record, unused.
  for (auto* p : kept)
    if (!contains_key(r.used_keys, p->key)) r.ignored.push_back({p->key, kPunchUnusedText});
  for (const IgnoredPunch& i : r.ignored) {
    // The clock note is added once for the day, however many punches lie in the future.
    if (i.reason.find(kClockWord) != std::string_view::npos) {
      r.notes.push_back(std::string(kClockNote));
      break;
    }
  }
  return r;
}

}  // namespace attendance
