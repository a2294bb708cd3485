// Leavers whose end date passed lose their door access on every card machine in use: the next open
// ends the employment, the apply supervisor's pass queues the job, and a stop in between loses it not.
#include <gtest/gtest.h>

#include "jobs/jobs_fixture.h"
#include "jobs/leaver_jobs.h"
#include "platform/clock.h"
#include "protocol/persons.h"

namespace {

using jobs_test::Site;

TEST(LeaverJobs, AnEndedEmploymentQueuesEveryCardMachineInUseOnce) {
  Site site;
  const std::string a = site.add_device("10.0.0.1:4001", 1);
  const std::string b = site.add_device("10.0.0.2:4001", 1);
  site.run("UPDATE configured_devices SET apply_target=1 WHERE device_key=?1", a);  // targets play no part
  site.add_person(1, 1001);
  site.add_person(2, 1002);
  site.run("UPDATE users SET employment_status='leave_pending',employment_end='2026-03-01' WHERE user_no=1");

  auto nothing = jobs::queue_leaver_jobs(site.db);
  ASSERT_TRUE(nothing) << nothing.error().text;
  EXPECT_FALSE(*nothing);

  // The next open after the end date ends the employment.
  platform::set_wall_clock_for_tests([] { return platform::from_local({2026, 3, 2, 8, 0, 0}); });
  (void)jobs_test::must_open(site.path);
  platform::set_wall_clock_for_tests(nullptr);
  ASSERT_EQ(site.text("SELECT employment_status FROM users WHERE user_no=1"), "inactive");

  // Nothing was handled yet, as after a stop right after the fix: the pass queues it.
  auto job = jobs::queue_leaver_jobs(site.db);
  ASSERT_TRUE(job) << job.error().text;
  ASSERT_TRUE(*job);
  EXPECT_EQ(site.text("SELECT group_concat(device_key) FROM (SELECT device_key FROM apply_items WHERE job_id=?1 "
                      "AND user_no=1 AND state='queued' ORDER BY device_key)",
                      **job),
            a + "," + b);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE job_id=?1 AND user_no<>1", **job), 0);

  auto again = jobs::queue_leaver_jobs(site.db);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_jobs"), 1);
}

TEST(LeaverJobs, TheCardMachineEndsWithAccessModeZero) {
  sim::Simulator line{sim::options_with({{1, sim::Series::E}})};
  const std::string endpoint = line.tcp_endpoint();
  Site site;
  const std::string key = site.add_device(endpoint, 1);
  site.add_person(1, 1001);
  site.queue_people(key, {1});
  site.drain(endpoint);
  auto before = protocol::read_person_records(endpoint, 1, 1, 1);
  ASSERT_TRUE(before && !before->empty());
  ASSERT_NE(before->front().flags >> 6, 0);

  site.run("UPDATE users SET employment_status='leave_pending',employment_end='2026-03-01' WHERE user_no=1");
  platform::set_wall_clock_for_tests([] { return platform::from_local({2026, 3, 2, 8, 0, 0}); });
  (void)jobs_test::must_open(site.path);
  platform::set_wall_clock_for_tests(nullptr);
  auto job = jobs::queue_leaver_jobs(site.db);
  ASSERT_TRUE(job && *job);
  site.drain(endpoint);
  EXPECT_EQ(site.text("SELECT state FROM apply_items WHERE job_id=?1", **job), "verified");
  auto after = protocol::read_person_records(endpoint, 1, 1, 1);
  ASSERT_TRUE(after && !after->empty());
  EXPECT_EQ(after->front().flags >> 6, 0);
}

}  // namespace
