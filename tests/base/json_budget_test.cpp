// What reading a document may build: a document is refused for its tree before the tree exists,
// and the documents that requests read at once share one budget.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "base/json.h"
#include "support/resident_memory.h"

namespace json_budget_test {
namespace {

namespace json = base::json;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// "[0,0,…]" of about `bytes`: as many values as a text can hold.
std::string dense(std::size_t bytes) {
  std::string doc = "[";
  while (doc.size() < bytes) doc += "0,";
  doc.back() = ']';
  return doc;
}

// Waits for `done` with a deadline; the budget's waits are what is being tested, never a sleep.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

class SharedBuildBudget : public ::testing::Test {
 protected:
  void TearDown() override { json::reset_shared_build_budget_for_tests(); }
};

TEST(JsonBuildBudget, TheReckonedCostCoversTheTreeAndGrowsWithWhatTheTextHolds) {
  // What a tree holds: values, members, texts long enough to leave their string.
  const struct {
    std::string_view text;
    std::size_t at_least;  // the values' own room alone
  } cases[] = {
      {"0", sizeof(json::Value)},
      {"[0,0,0]", 4 * sizeof(json::Value)},
      {R"({"a":1,"b":[true,null]})", 5 * sizeof(json::Value)},
      {R"(["a text well past the short-string room"])", 2 * sizeof(json::Value) + 40},
      {R"({"name with \" an escape":"\u9580"})", 2 * sizeof(json::Value)},
  };
  for (const auto& c : cases) {
    EXPECT_GE(json::build_cost(c.text), c.at_least) << c.text;
    EXPECT_TRUE(json::parse(c.text)) << c.text;
  }
  // A dense array costs some seventy times its text; the same bytes as one text cost about one.
  const std::string numbers = dense(kMiB);
  EXPECT_GT(json::build_cost(numbers), 60 * kMiB);
  EXPECT_LT(json::build_cost("\"" + std::string(kMiB, 'x') + "\""), 2 * kMiB);
}

TEST(JsonBuildBudget, ADocumentThatWouldBuildTooMuchIsRefusedBeforeAnythingIsBuilt) {
  // 16 MiB of "0," would build more than a gigabyte.
  const std::string doc = dense(16 * kMiB);
  ASSERT_GT(json::build_cost(doc), json::kDocumentBudget);
  testing_support::release_free_memory();
  ASSERT_TRUE(testing_support::reset_peak_resident());
  const std::uint64_t before = testing_support::resident_bytes();
  auto read = json::parse(doc);
  const std::uint64_t cost = testing_support::peak_growth_since(before);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), json::kDocumentTooLargeText);
  EXPECT_LT(cost, 32 * kMiB) << cost / kMiB << " MiB";

  // Inside a request the refusal is remembered for the answer.
  json::RequestBuildBudget budget;
  EXPECT_FALSE(json::parse(doc));
  EXPECT_TRUE(json::parse("[1]"));
  EXPECT_EQ(budget.refusal(), json::BuildRefusal::too_large);
}

TEST_F(SharedBuildBudget, RequestsHoldTheirLargestDocumentUntilTheyEnd) {
  const std::string doc = dense(64 << 10);
  const std::size_t cost = json::build_cost(doc);
  ASSERT_GE(cost, json::kUnsharedBelow);
  {
    json::RequestBuildBudget budget;
    ASSERT_TRUE(json::parse(doc));
    EXPECT_EQ(json::shared_build_use().held, cost);
    // Documents read one after another are not added up.
    ASSERT_TRUE(json::parse(doc));
    ASSERT_TRUE(json::parse(doc));
    EXPECT_EQ(json::shared_build_use().held, cost);
    EXPECT_EQ(budget.largest(), cost);
    // Small documents draw nothing.
    ASSERT_TRUE(json::parse(R"({"a":1})"));
    EXPECT_EQ(json::shared_build_use().held, cost);
  }
  EXPECT_EQ(json::shared_build_use().held, 0u);
  // Outside a request nothing is drawn.
  ASSERT_TRUE(json::parse(doc));
  EXPECT_EQ(json::shared_build_use().held, 0u);
}

TEST_F(SharedBuildBudget, ADocumentThatDoesNotFitWaitsForRoomOrIsRefusedWhenNoneComes) {
  const std::string doc = dense(64 << 10);
  const std::size_t cost = json::build_cost(doc);
  // Room for two such documents.
  json::set_shared_build_budget_for_tests(2 * cost + cost / 2, 30s);
  std::promise<void> release_first;
  std::atomic<int> holding{0};
  auto holder = [&](std::shared_future<void> go) {
    json::RequestBuildBudget budget;
    EXPECT_TRUE(json::parse(doc));
    ++holding;
    go.wait();
  };
  std::shared_future<void> go = release_first.get_future().share();
  std::thread first(holder, go), second(holder, go);
  ASSERT_TRUE(eventually([&] { return holding == 2; }));

  // A third waits while the two hold their trees, and reads as soon as they end.
  std::atomic<bool> third_read{false};
  std::thread third([&] {
    json::RequestBuildBudget budget;
    third_read = json::parse(doc).has_value();
    EXPECT_EQ(budget.refusal(), json::BuildRefusal::none);
  });
  ASSERT_TRUE(eventually([&] { return json::shared_build_use().waiting == 1; }));
  EXPECT_EQ(json::shared_build_use().held, 2 * cost);
  EXPECT_FALSE(third_read);
  release_first.set_value();
  first.join();
  second.join();
  third.join();
  EXPECT_TRUE(third_read);
  EXPECT_EQ(json::shared_build_use().held, 0u);

  // With no room coming in time the document is refused, nothing built, and the refusal noted.
  json::set_shared_build_budget_for_tests(cost + cost / 2, 50ms);
  json::RequestBuildBudget held;
  ASSERT_TRUE(json::parse(doc));
  std::thread refused([&] {
    json::RequestBuildBudget budget;
    auto read = json::parse(doc);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), json::kBuildBusyText);
    EXPECT_EQ(budget.refusal(), json::BuildRefusal::busy);
  });
  refused.join();
  EXPECT_EQ(json::shared_build_use().held, cost);
}

TEST_F(SharedBuildBudget, ADocumentLargerThanTheSharedBudgetIsReadAlone) {
  const std::string small = dense(64 << 10), large = dense(512 << 10);
  const std::size_t small_cost = json::build_cost(small);
  json::set_shared_build_budget_for_tests(2 * small_cost, 30s);
  ASSERT_GT(json::build_cost(large), 2 * small_cost);

  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  std::atomic<bool> small_read{false};
  std::thread holder([&] {
    json::RequestBuildBudget budget;
    small_read = json::parse(small).has_value();
    go.wait();
  });
  ASSERT_TRUE(eventually([&] { return small_read.load(); }));
  std::atomic<bool> large_read{false};
  std::thread alone([&] {
    json::RequestBuildBudget budget;
    large_read = json::parse(large).has_value();
  });
  ASSERT_TRUE(eventually([&] { return json::shared_build_use().waiting == 1; }));
  // Behind the large one in line, a small one waits too, though it would fit.
  std::atomic<bool> later_read{false};
  std::thread later([&] {
    json::RequestBuildBudget budget;
    later_read = json::parse(small).has_value();
  });
  ASSERT_TRUE(eventually([&] { return json::shared_build_use().waiting == 2; }));
  EXPECT_FALSE(large_read);
  EXPECT_FALSE(later_read);
  release.set_value();
  holder.join();
  alone.join();
  later.join();
  EXPECT_TRUE(large_read);
  EXPECT_TRUE(later_read);
  EXPECT_EQ(json::shared_build_use().held, 0u);
}

}  // namespace
}  // namespace json_budget_test
