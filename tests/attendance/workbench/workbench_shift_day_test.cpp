// One person's punches judged against one shift: every case written as the whole result in one
// line, so that a change anywhere in a pair, the notes, the ignored punches or the used keys shows.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "attendance/workbench/workbench_shift_day.h"

namespace {

using namespace attendance;

// Minutes count from midnight of the work date and run on past 1440 into the next day. This clock
// is later than every punch and shift end in the table, so a missing clock-out reads as missing,
// not as still at work.
constexpr std::int64_t kPast = 100000;  // a work date long gone

// The key comes from the minute alone, so a case must not use one minute twice: k535 names the
// punch at 535. Device comes before source in these parameters, the reverse of the order in which
// ShiftPunch is filled.
ShiftPunch punch(std::int64_t minute, std::string direction = "", std::string device = "", std::string source = "",
                 bool pinned = false) {
  return ShiftPunch{fmt::format("k{}", minute), std::move(direction), std::move(source), std::move(device), minute,
                    pinned};
}

// A reason not listed here is returned whole, so an unexpected text shows up in the comparison
// instead of vanishing.
std::string_view reason_tag(std::string_view reason) {
  if (reason == kPunchInFutureText) return "future";
  if (reason == kPunchClaimedText) return "claimed";
  if (reason == kPunchOtherDeviceText) return "device";
  if (reason == kPunchDuplicateText) return "dup";
  if (reason == kPunchUnusedText) return "unused";
  return reason;
}

std::string minute_or_dash(const std::optional<std::int64_t>& m) { return m ? std::to_string(*m) : "-"; }

// Each pair gives its segment, expected span, in and out minute, then scheduled, required,
// observed, late and early minutes and the status. Lists keep the order of the result, so a mere
// reordering of notes or used keys fails a case too.
std::string summary(const ShiftDayResult& r) {
  std::string out;
  for (const SegmentPair& p : r.pairs)
    out += fmt::format("{}:[{},{}) in{} out{} s{} r{} o{} l{} e{} {}; ", p.segment, p.expected.start, p.expected.end,
                       minute_or_dash(p.in_minute), minute_or_dash(p.out_minute), p.scheduled_minutes,
                       p.required_minutes, p.observed, p.late, p.early, p.status);
  out += "notes=";
  for (const auto& n : r.notes) out += n + "|";
  out += " ignored=";
  for (const auto& i : r.ignored) out += fmt::format("{}:{}|", i.key, reason_tag(i.reason));
  out += " used=";
  for (const auto& k : r.used_keys) out += k + "|";
  out += fmt::format(" flex={}", r.flex_offset);
  return out;
}

Shift shift(std::vector<Span> segments, std::vector<Span> breaks = {}) {
  return Shift{"班", std::move(segments), std::move(breaks)};
}

// Rows are filled in by position. What follows expected has a default, so a row ends at the last
// value it changes: {}, 700 means no leave and the clock at 700.
struct Case {
  const char* what;
  Shift shift;
  std::vector<ShiftPunch> punches;
  std::string expected;
  std::vector<Span> leave = {};
  std::int64_t now = kPast;
  std::vector<std::string> claimed = {};
  bool extend_last = false;
  std::int64_t extend_until = 0;
};

TEST(EvaluateShiftDay, PairsMinutesStatusAndNotes) {
  const Shift day = shift({{540, 1080}}, {{720, 780}});  // 09:00–18:00 with a lunch break
  const Shift plain = shift({{540, 1080}});
  // Works on a copy, so day stays without a grace. Arriving ten minutes late passes under a grace
  // of 10; under 9 all ten minutes count, not just the one beyond it.
  const auto graced = [&](std::int64_t late_grace) {
    Shift s = day;
    s.late_grace = late_grace;
    return s;
  };
  Shift flexible = plain;
  // Arrival moves the expected span by at most 30 minutes: 560 shifts it by 20 to [560,1100) with
  // nothing late, while 590 shifts it by 30 to [570,1110) and leaves 20 minutes late.
  flexible.flex = 30;
  Shift devices = day;
  // Device B is not on the list, yet its mobile_gps punch at 535 and its pinned punch at 1090
  // count; the bare one at 1085 is ignored.
  devices.devices = {"A"};
  Shift tight = plain;
  // The interval is measured from the punch that opens a cluster. 601 is one minute after 600 and
  // drops out; 602 is two minutes after 600 and starts anew, though it is just one minute after
  // 601.
  tight.duplicate = 1;
  // The gap runs from 720 to 780, so its midpoint is 750: a punch at 749 falls to the first
  // segment and one at 750 to the second.
  const Shift split = shift({{480, 720}, {780, 1020}});
  Shift split_single = split;  // no duplicate clustering of neighbouring minutes
  split_single.duplicate = 0;
  // 22:00 to 06:00 the next day. A clock-out is still taken at 1920, two hours past the end, but
  // not at 1921 unless the last two Case fields extend the range.
  const Shift night = shift({{1320, 1800}});

  // Observed time is the span between the punches less breaks and outings: 1085 - 535 = 550, less
  // the lunch of 60, gives 490. The outing from 598 to 662 takes another 64, giving 426; without
  // its return punch the approved 60 go instead, giving 430. A plain punch 20 minutes after a
  // directed clock-in is unused and one 30 minutes after closes the pair, yet two plain punches at
  // 600 and 602 do pair.
  const std::vector<Case> cases = {
      {"a full day", day, {punch(535, "in"), punch(1085, "out")},
       "1:[540,1080) in535 out1085 s480 r480 o490 l0 e0 已完成; notes= ignored= used=k535|k1085| flex=0"},
      {"ten minutes late", day, {punch(550, "in"), punch(1085, "out")},
       "1:[540,1080) in550 out1085 s480 r480 o475 l10 e0 已完成; notes=第 1 段遲到 10 分| ignored= used=k550|k1085| flex=0"},
      {"within the grace", graced(10), {punch(550, "in"), punch(1085, "out")},
       "1:[540,1080) in550 out1085 s480 r480 o475 l0 e0 已完成; notes= ignored= used=k550|k1085| flex=0"},
      {"one past the grace counts all", graced(9), {punch(550, "in"), punch(1085, "out")},
       "1:[540,1080) in550 out1085 s480 r480 o475 l10 e0 已完成; notes=第 1 段遲到 10 分| ignored= used=k550|k1085| flex=0"},
      {"plain swipes within the duplicate interval", plain, {punch(602), punch(600), punch(601)},
       "1:[540,1080) in600 out- s540 r540 o0 l60 e0 缺下班卡; notes=第 1 段缺下班卡|第 1 段遲到 60 分| "
       "ignored=k601:dup|k602:dup| used=k600| flex=0"},
      {"a smaller interval ends the cluster", tight, {punch(600), punch(601), punch(602)},
       "1:[540,1080) in600 out602 s540 r540 o2 l60 e478 已完成; notes=第 1 段遲到 60 分|第 1 段早退 478 分| "
       "ignored=k601:dup| used=k600|k602| flex=0"},
      {"two clock-ins three minutes apart", plain, {punch(600, "in"), punch(603, "in")},
       "1:[540,1080) in600 out- s540 r540 o0 l60 e0 缺下班卡; notes=第 1 段缺下班卡|第 1 段遲到 60 分| "
       "ignored=k603:unused| used=k600| flex=0"},
      {"a punch six minutes ahead of the clock", plain, {punch(600, "in"), punch(706)},
       "1:[540,1080) in600 out- s540 r540 o0 l60 e0 出勤中; notes=第 1 段遲到 60 分|打卡時間異常，請核對卡機時鐘| "
       "ignored=k706:future| used=k600| flex=0",
       {}, 700},
      {"five minutes ahead still counts", plain, {punch(600, "in"), punch(705)},
       "1:[540,1080) in600 out705 s540 r540 o105 l60 e0 出勤中; notes=第 1 段遲到 60 分| ignored= used=k600|k705| flex=0",
       {}, 700},
      {"the shift's card machines", devices,
       {punch(535, "in", "B", "mobile_gps"), punch(1085, "out", "B"), punch(1090, "out", "B", "", true),
        punch(1095, "out", "A")},
       "1:[540,1080) in535 out1090 s480 r480 o495 l0 e0 已完成; notes= ignored=k1085:device|k1095:claimed| "
       "used=k535|k1090| flex=0",
       {}, kPast, {"k1095"}},
      {"flexible arrival within the allowance", flexible, {punch(560, "in")},
       "1:[560,1100) in560 out- s540 r540 o0 l0 e0 缺下班卡; notes=第 1 段缺下班卡| ignored= used=k560| flex=20"},
      {"flexible arrival beyond it", flexible, {punch(590, "in")},
       "1:[570,1110) in590 out- s540 r540 o0 l20 e0 缺下班卡; notes=第 1 段缺下班卡|第 1 段遲到 20 分| ignored= "
       "used=k590| flex=30"},
      {"early arrival moves nothing", flexible, {punch(520, "in")},
       "1:[540,1080) in520 out- s540 r540 o0 l0 e0 缺下班卡; notes=第 1 段缺下班卡| ignored= used=k520| flex=0"},
      {"a lone plain punch near the end", flexible, {punch(1075)},
       "1:[540,1080) in- out1075 s540 r540 o0 l0 e5 缺上班卡; notes=第 1 段缺上班卡|第 1 段早退 5 分| ignored= "
       "used=k1075| flex=0"},
      {"the midpoint belongs to the later segment", split_single, {punch(749), punch(750)},
       "1:[480,720) in- out749 s240 r240 o0 l0 e0 缺上班卡; 2:[780,1020) in750 out- s240 r240 o0 l0 e0 缺下班卡; "
       "notes=第 1 段缺上班卡|第 2 段缺下班卡| ignored= used=k749|k750| flex=0"},
      {"a night shift", night, {punch(1318, "in"), punch(1815, "out")},
       "1:[1320,1800) in1318 out1815 s480 r480 o497 l0 e0 已完成; notes= ignored= used=k1318|k1815| flex=0"},
      {"the last minute of the range", night, {punch(1318, "in"), punch(1920)},
       "1:[1320,1800) in1318 out1920 s480 r480 o602 l0 e0 已完成; notes= ignored= used=k1318|k1920| flex=0"},
      {"one past the range", night, {punch(1318, "in"), punch(1921)},
       "1:[1320,1800) in1318 out- s480 r480 o0 l0 e0 缺下班卡; notes=第 1 段缺下班卡| ignored=k1921:unused| used=k1318| "
       "flex=0"},
      {"the range extended for the last shift", night, {punch(1318, "in"), punch(1921)},
       "1:[1320,1800) in1318 out1921 s480 r480 o603 l0 e0 已完成; notes= ignored= used=k1318|k1921| flex=0",
       {}, kPast, {}, true, 1980},
      {"out before in", plain, {punch(600, "out"), punch(610, "in")},
       "1:[540,1080) in610 out- s540 r540 o0 l70 e0 缺下班卡; notes=第 1 段進出順序待核對|第 1 段缺下班卡|第 1 段遲到 70 分| "
       "ignored=k600:unused| used=k610| flex=0"},
      {"a plain punch soon after clocking in", plain, {punch(540, "in"), punch(560)},
       "1:[540,1080) in540 out- s540 r540 o0 l0 e0 缺下班卡; notes=第 1 段缺下班卡| ignored=k560:unused| used=k540| flex=0"},
      {"thirty minutes after is a pair", plain, {punch(540, "in"), punch(570)},
       "1:[540,1080) in540 out570 s540 r540 o30 l0 e510 已完成; notes=第 1 段早退 510 分| ignored= used=k540|k570| flex=0"},
      {"a full day of leave", day, {punch(600)},
       "1:[540,1080) in600 out- s480 r0 o0 l0 e0 已核准請假; notes=請假區間有打卡| ignored= used=k600| flex=0",
       {{0, 2880}}},
      {"an hour of leave with its outing", day,
       {punch(535, "in"), punch(598, "out"), punch(662, "in"), punch(1085, "out")},
       "1:[540,1080) in535 out1085 s480 r420 o426 l0 e0 已完成; notes= ignored= used=k598|k662|k535|k1085| flex=0",
       {{600, 660}}},
      {"an outing without its return", day, {punch(535, "in"), punch(598, "out"), punch(1085, "out")},
       "1:[540,1080) in535 out1085 s480 r420 o430 l0 e0 已完成; notes=請假區間有打卡| ignored=k598:unused| "
       "used=k535|k1085| flex=0",
       {{600, 660}}},
      {"a future work date", split, {},
       "1:[480,720) in- out- s240 r240 o0 l0 e0 尚未上班; 2:[780,1020) in- out- s240 r240 o0 l0 e0 尚未上班; notes= "
       "ignored= used= flex=0",
       {}, -1000},
  };
  for (const Case& c : cases) {
    const auto r = evaluate_shift_day(c.shift, c.punches, c.leave, c.now, c.claimed, c.extend_last, c.extend_until);
    EXPECT_EQ(summary(r), c.expected) << c.what;
    // The summary leaves out the day's totals, so they are checked here against the sum over the
    // pairs.
    std::int64_t observed = 0, late = 0;
    for (const auto& p : r.pairs) observed += p.observed, late += p.late;
    EXPECT_EQ(r.observed_total, observed) << c.what;
    EXPECT_EQ(r.late_total, late) << c.what;
  }
}

TEST(EvaluateShiftDay, DuplicateClusterKeepsThePunchNearerItsSegmentEnd) {
  // Plain swipes near the end of the second segment: the latest stays.
  const Shift split = shift({{480, 720}, {780, 1020}});
  std::vector<const ShiftPunch*> kept;
  std::vector<IgnoredPunch> ignored;
  const ShiftPunch a = punch(1019), b = punch(1020), c = punch(1021);
  const ShiftPunch* cluster[] = {&a, &b, &c};
  // 1021 stays because the cluster lies at the end of [780,1020). The plain punches from 600 in
  // the table above lie nearer the start of their segment, and there the earliest stays.
  pick_duplicate_punch(cluster, split.segments, kept, ignored);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]->key, "k1021");
  ASSERT_EQ(ignored.size(), 2u);
  EXPECT_EQ(ignored[0].key, "k1019");
  // "out" keeps the latest, "in" the earliest, whatever the segments say.
  const ShiftPunch i1 = punch(1019, "in"), i2 = punch(1021, "in");
  const ShiftPunch* ins[] = {&i1, &i2};
  // Emptied so that kept[0] belongs to the next cluster; ignored may go on growing, since it is
  // not read again.
  kept.clear();
  pick_duplicate_punch(ins, split.segments, kept, ignored);
  EXPECT_EQ(kept[0]->key, "k1019");
  // These lie just before the first segment's start, where position would favour the earliest; the
  // direction overrides that and 471 stays.
  const ShiftPunch o1 = punch(470, "out"), o2 = punch(471, "out");
  const ShiftPunch* outs[] = {&o1, &o2};
  kept.clear();
  pick_duplicate_punch(outs, split.segments, kept, ignored);
  EXPECT_EQ(kept[0]->key, "k471");
}

}  // namespace
