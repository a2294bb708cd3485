// Activation on concurrent connections: the read and the writes of one activation are atomic.
#include "payroll/source_review.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "payroll/payroll_fixture.h"

namespace {

class SourceReview : public payroll_test::PayrollDb {};

TEST_F(SourceReview, TwoActivationsOfOneKeyLeaveOneActiveVersion) {
  for (int round = 0; round < 10; ++round) {
    const auto a = version("labor_grade", "pending", "", false);
    const auto b = version("labor_grade", "pending", "", false);
    // Each thread gets a connection of its own, so the two activations meet in the database and
    // not on a shared handle.
    auto first = schema::open_db(t.path());
    auto second = schema::open_db(t.path());
    ASSERT_TRUE(first && second);
    // The latch holds each thread until both have arrived, which makes the activations overlap as
    // far as possible. Each outcome has one writer and is read after the joins, so it needs no
    // lock.
    std::latch start(2);
    base::Outcome<void> done_a, done_b;
    std::thread ta([&] {
      start.arrive_and_wait();
      done_a = payroll::activate_payroll_source(*first, a, "2026-01-01", 1);
    });
    std::thread tb([&] {
      start.arrive_and_wait();
      done_b = payroll::activate_payroll_source(*second, b, "2026-02-01", 2);
    });
    ta.join();
    tb.join();
    ASSERT_TRUE(done_a) << done_a.error().text;
    ASSERT_TRUE(done_b) << done_b.error().text;
    // Counts the versions of earlier rounds too, so those must have been superseded.
    EXPECT_EQ(count("SELECT COUNT(*) FROM payroll_source_versions WHERE source_key='labor_grade' AND status='active'"), 1)
        << round;
    EXPECT_EQ(count("SELECT COUNT(*) FROM payroll_source_versions WHERE id IN (" + std::to_string(a) + "," +
                    std::to_string(b) + ") AND status IN ('active','superseded')"),
              2);
  }
}

}  // namespace
