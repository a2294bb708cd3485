// The largest documents the console sends the workbench must be read whole: the JSON reader's
// budget of what one document may build is sized by them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "attendance/workbench/workbench_records.h"
#include "base/json.h"
#include "router/route_table.h"
#include "support/api_call.h"

namespace workbench_document_size_test {
namespace {

namespace json = base::json;
using attendance::Arrangement;
using attendance::Shift;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::uint32_t kPeople = 500;  // the most one assignment or view takes
constexpr int kDays = 31;

// A shift as the catalogue gives it to the console, with every list long.
Shift full_shift(int index, int segments, int breaks, int devices) {
  Shift s;
  s.name = fmt::format("輪值班別第{}號", index);
  for (int i = 0; i < segments; ++i) s.segments.push_back({300 * i + index, 300 * i + index + 240});
  for (int i = 0; i < breaks; ++i) s.breaks.push_back({300 * (i / 2) + index + 60 + 20 * (i % 2), 300 * (i / 2) + index + 70 + 20 * (i % 2)});
  for (int i = 0; i < devices; ++i) s.devices.push_back(fmt::format("192.168.100.{}:1621@{}", 100 + i, i + 1));
  s.flex = 0;
  s.color = "#1f77b4";
  return s;
}

// {"revision","edits","reason"} of one edit per person-day, each day on `shifts` shifts.
std::string batch(std::size_t edits, int shifts, int segments, int breaks, int devices, std::size_t note) {
  Arrangement day{std::string(attendance::kDayAuto), {}, std::string(note, 'n')};
  for (int i = 0; i < shifts; ++i) day.shifts.push_back(full_shift(i * 60, segments, breaks, devices));
  const std::string arrangement = attendance::write_arrangement_payload(day);
  std::string doc = R"({"revision":123456,"edits":[)";
  for (std::size_t i = 0; i < edits; ++i) {
    if (i) doc += ',';
    doc += fmt::format(R"({{"user_no":{},"date":"2024-{:02}-{:02}","arrangement":{}}})", 10000 + i / kDays,
                       1 + (i % kDays) % 12, 1 + i % 28, arrangement);
  }
  doc += R"(],"reason":"月底一次排定整月班表"})";
  return doc;
}

TEST(WorkbenchDocumentSize, EveryBatchTheBodyCapHoldsIsRead) {
  // Day shapes from the lightest to every list at its longest; of each, a month of 500 people or
  // as many days as fit the workbench's body cap once form-encoded, whichever is less.
  struct Case {
    std::string_view what;
    int shifts, segments, breaks, devices;
    std::size_t note = 20;
  };
  const Case cases[] = {
      {"one shift", 1, 1, 0, 0},
      {"two shifts with a break, six machines", 2, 1, 1, 6},
      {"four two-part shifts", 4, 2, 2, 2},
      {"spans only", 4, 4, 8, 0, 0},
      {"the longest notes", 1, 1, 0, 0, 100},
      {"every list at its longest", 4, 4, 8, 16},
  };
  std::string costliest;
  std::size_t most = 0, most_edits = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t per_edit = testing_support::form_encode(batch(1, c.shifts, c.segments, c.breaks, c.devices, c.note)).size();
    const std::size_t edits = std::min<std::size_t>(kPeople * kDays, router::kWorkbenchBodyCap / per_edit);
    std::string doc = batch(edits, c.shifts, c.segments, c.breaks, c.devices, c.note);
    ASSERT_LE(edits * per_edit, router::kWorkbenchBodyCap);
    const std::size_t cost = json::build_cost(doc);
    std::printf("%.*s: %zu edits, about %zu KiB sent, tree %zu MiB\n", static_cast<int>(c.what.size()), c.what.data(),
                edits, edits * per_edit >> 10, cost / kMiB);
    EXPECT_LT(cost, json::kDocumentBudget);
    if (cost > most) {
      most = cost;
      most_edits = edits;
      costliest = std::move(doc);
    }
  }
  // The costliest is read whole, and what the budget let through is the batch itself.
  auto read = json::parse(costliest);
  ASSERT_TRUE(read) << read.error();
  auto edits_read = attendance::batch_from_json(*read);
  ASSERT_TRUE(edits_read) << edits_read.error().text;
  EXPECT_EQ(edits_read->edits.size(), most_edits);
}

}  // namespace
}  // namespace workbench_document_size_test
