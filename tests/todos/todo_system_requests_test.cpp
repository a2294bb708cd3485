// The system and attendance groups of the to-do list over source records fed by the test:
// which viewer reads what, the item texts, paged reading and the queues' de-duplication.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "todos/todo_build.h"

namespace {

using todos::SourceRequest;
using todos::TodoSource;
using namespace std::chrono_literals;

// Eight in the morning of the day the context below calls today, fixed so that no result depends
// on the real clock.
const platform::WallTime kNow = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 8h;

// Stands in for the database: tests store an answer per request, build() passes the readers to
// build_todos_from, and asked records what was read and in which order. Readers for the other
// groups' sources fail the test when called.
struct Sources {
  using Key = std::tuple<TodoSource, std::int64_t, std::string, std::string>;
  // Mutable because build() is const and its readers still have to log. It grows over several
  // builds, so a test that compares it again must clear it first.
  mutable std::vector<Key> asked;

  void set_days(const SourceRequest& r, todos::TeamDayPage page) { days[key(r)] = std::move(page); }
  void set_queue(const SourceRequest& r, attendance::ReviewQueuePage page) { queues[key(r)] = std::move(page); }
  // Stores an error as the answer to this one request, and other pages or dates of the same source
  // are unaffected.
  void fail_queue(const SourceRequest& r, std::string text) { queues[key(r)] = std::unexpected(std::move(text)); }
  void set_queued(const SourceRequest& r, std::vector<todos::QueuedRequest> rows) { queued[key(r)] = std::move(rows); }
  void fail_queued(const SourceRequest& r, std::string text) { queued[key(r)] = std::unexpected(std::move(text)); }
  // Two requests are the same only when source, page, date and kind all match. An answer stored
  // under a different date or page is not found, and the reader then returns an empty result.
  static Key key(const SourceRequest& r) { return {r.source, r.page, r.date, r.kind}; }

  todos::TodoBuild build(const todos::TodoScope& scope) const {
    const todos::TodoContext ctx{"2024-05-01", "2024-04-30", kNow};
    // ADD_FAILURE does not leave the function, so an empty tally is still returned and the build
    // can finish. The return type is spelled out because the reader has to yield a SourceRead and
    // not a bare tally.
    const auto people_sync = []() -> todos::SourceRead<jobs::SyncTally> {
      ADD_FAILURE() << "these groups read no sync tally";
      return jobs::SyncTally{};
    };
    const auto device_status = []() -> todos::SourceRead<jobs::DevicesOverview> {
      ADD_FAILURE() << "these groups read no card machines";
      return jobs::DevicesOverview{};
    };
    // The request is logged before the lookup, so pages nobody prepared are recorded as well.
    // Those come back as an empty page without an error.
    const auto team_day = [this](const SourceRequest& r) -> todos::SourceRead<todos::TeamDayPage> {
      asked.push_back(key(r));
      auto it = days.find(key(r));
      return it != days.end() ? it->second : todos::TeamDayPage{};
    };
    const auto team_requests = [this](const SourceRequest& r) -> todos::SourceRead<attendance::ReviewQueuePage> {
      asked.push_back(key(r));
      auto it = queues.find(key(r));
      return it != queues.end() ? it->second : attendance::ReviewQueuePage{};
    };
    // Asked once for each date and kind, so a test can make one queue fail while the others
    // answer.
    const auto request_queue = [this](const SourceRequest& r) -> todos::SourceRead<std::vector<todos::QueuedRequest>> {
      asked.push_back(key(r));
      auto it = queued.find(key(r));
      return it != queued.end() ? it->second : std::vector<todos::QueuedRequest>{};
    };
    // These groups read none of the access group's records.
    const auto pins = [] { ADD_FAILURE() << "shared PINs read"; return std::vector<todos::PinGroup>{}; };
    const auto cleanup = [] { ADD_FAILURE() << "people to tidy read"; return todos::PeopleCleanup{}; };
    const auto clear = [] { ADD_FAILURE() << "removals read"; return std::vector<todos::PendingClear>{}; };
    const auto apply_jobs = [] { ADD_FAILURE() << "apply jobs read"; return std::vector<jobs::ListedJob>{}; };
    const auto fingerprint_jobs = [] {
      ADD_FAILURE() << "fingerprint jobs read";
      return std::vector<fingerprints::FingerprintJob>{};
    };
    // Makes a reader for a source without page, date or kind. The value is captured by reference
    // and refers to the member itself, not to the parameter, so it stays valid after this lambda
    // returns. It is copied only when the reader is called.
    const auto records = [this](TodoSource source, const auto& value) {
      return [this, source, &value] {
        asked.push_back({source, 0, "", ""});
        return value;
      };
    };
    return todos::build_todos_from(scope, ctx,
                                   {.people_sync = people_sync,
                                    .device_status = device_status,
                                    .team_day = team_day,
                                    .team_requests = team_requests,
                                    .my_requests = records(TodoSource::my_requests, mine),
                                    .request_queue = request_queue,
                                    .pin_duplicates = pins,
                                    .people_cleanup = cleanup,
                                    .pending_clear = clear,
                                    .apply_jobs = apply_jobs,
                                    .fingerprint_jobs = fingerprint_jobs,
                                    .overdue_requests = records(TodoSource::overdue_requests, overdue),
                                    .update_status = records(TodoSource::update_status, update),
                                    .backup_status = records(TodoSource::backup_status, backup),
                                    .punch_export_status = records(TodoSource::punch_export_status, export_state)});
  }
  std::map<Key, todos::SourceRead<todos::TeamDayPage>> days;
  std::map<Key, todos::SourceRead<attendance::ReviewQueuePage>> queues;
  std::map<Key, todos::SourceRead<std::vector<todos::QueuedRequest>>> queued;
  // The sources read without arguments start as successful but empty records, so a test sets only
  // the one it is about.
  todos::SourceRead<std::vector<attendance::PendingOwnRequest>> mine = std::vector<attendance::PendingOwnRequest>{};
  todos::SourceRead<todos::OverdueRequests> overdue = todos::OverdueRequests{};
  todos::SourceRead<update::UpdateOffer> update = update::UpdateOffer{};
  // A site whose backups go to a second disk too.
  todos::SourceRead<backup_restore::BackupStatus> backup = backup_restore::BackupStatus{.schedule = {"D:\\copy"}};
  todos::SourceRead<punch_export::PunchExportState> export_state = punch_export::PunchExportState{};
};

// Every flag a test does not ask for is off, so the sources read follow from the arguments alone.
// The account number only has to be present.
todos::TodoScope scope_with(bool system, bool attendance, bool approver = false,
                            std::optional<std::uint32_t> linked = std::nullopt) {
  todos::TodoScope s;
  s.system = system;
  s.attendance = attendance;
  s.approver = approver;
  s.linked_user_no = linked;
  s.account_id = 5;
  return s;
}

// Keeps the order and any duplicates of the list, both of which key_set drops.
std::vector<std::string> keys(const todos::TodoBuild& b) {
  std::vector<std::string> out;
  for (const auto& t : b.items) out.push_back(t.key);
  return out;
}

// The list is sorted by subject within a kind; these tests look at which items exist.
std::set<std::string> key_set(const todos::TodoBuild& b) {
  auto k = keys(b);
  return {k.begin(), k.end()};
}

// Returns a reference into the build, so the build has to outlive it. When the key is missing the
// test fails and gets an empty item, so the field checks that follow report differences instead of
// crashing.
const todos::Todo& item(const todos::TodoBuild& b, std::string_view key) {
  for (const auto& t : b.items)
    if (t.key == key) return t;
  static const todos::Todo none;
  ADD_FAILURE() << "no item " << key;
  return none;
}

// With no role and no linked person the readers must not even be called, which is more than
// getting an empty list.
TEST(TodoGroups, AViewerWithNothingReadsNothing) {
  Sources s;
  auto b = s.build(scope_with(false, false));
  EXPECT_TRUE(b.items.empty());
  EXPECT_TRUE(b.errors.empty());
  EXPECT_TRUE(s.asked.empty());
}

TEST(TodoGroups, SystemOnlyReadsItsThreeSources) {
  Sources s;
  // A failed update check adds neither an item nor an error, unlike a backup status that cannot be
  // read, which BackupItems expects among the errors.
  s.update = std::unexpected("update broken");
  s.export_state = punch_export::PunchExportState{.enabled = true,
                                                  .status = {.status = "failed", .last_run_at = "2024-05-01 07:00"}};
  auto b = s.build(scope_with(true, false));
  // Compares the complete log, so an extra read, a repeated one or a different order fails too.
  EXPECT_EQ(s.asked, (std::vector<Sources::Key>{{TodoSource::update_status, 0, "", ""},
                                                {TodoSource::backup_status, 0, "", ""},
                                                {TodoSource::punch_export_status, 0, "", ""}}));
  EXPECT_TRUE(b.errors.empty()) << "an unreadable update status is silent";
  const auto& e = item(b, "punch_export_failed");
  EXPECT_EQ(e.domain, "system");
  EXPECT_TRUE(e.snoozable);
  EXPECT_EQ(e.subject, "指定資料夾");
  EXPECT_EQ(e.reason, "請確認轉存路徑、磁碟空間與目錄權限。");
  EXPECT_EQ(e.meta, "還沒有成功轉存過");
  EXPECT_EQ(e.signature, "2024-05-01 07:00;");

  // Only the log is reset. The failed export stays in place, so the same record is now seen by
  // another kind of viewer.
  s.asked.clear();
  auto officer = s.build(scope_with(false, true));
  // The same failure moves to the attendance group for an officer without the system role, and
  // cannot be snoozed there.
  EXPECT_EQ(item(officer, "punch_export_failed").domain, "attendance");
  EXPECT_FALSE(item(officer, "punch_export_failed").snoozable);
  // A switched-off export raises nothing, even though its last status still says failed.
  s.export_state = punch_export::PunchExportState{.enabled = false, .status = {.status = "failed"}};
  EXPECT_TRUE(s.build(scope_with(true, false)).items.empty());
}

TEST(TodoGroups, UpdateItem) {
  // A case without a reason expects no item at all.
  struct Case {
    update::UpdateOffer offer;
    std::optional<std::string> reason;
  };
  // The automatic mode names the installation window in its text, the manual one points to the
  // button. In the last case a newer version is known but not offered, and available alone
  // decides.
  const Case cases[] = {
      {{.current = "2.0", .mode = "auto", .window = "03:00", .latest = "2.1", .notes = "修正", .available = true},
       "會在每天 03:00 起的時段自動安裝；也可以到「版本與更新」立即安裝。"},
      {{.current = "2.0", .mode = "manual", .latest = "2.1", .available = true},
       "到「版本與更新」按「立即安裝」。升級前會自動備份。"},
      {{.latest = "2.1", .available = false}, std::nullopt},
  };
  for (const auto& c : cases) {
    Sources s;
    s.update = c.offer;
    auto b = s.build(scope_with(true, false));
    // Ends the case here, since item() would report a failure for a key that is rightly missing.
    if (!c.reason) {
      EXPECT_TRUE(b.items.empty()) << c.offer.mode;
      continue;
    }
    const auto& u = item(b, "update_available");
    EXPECT_EQ(u.title, "有新版 2.1 可以安裝");
    EXPECT_EQ(u.subject, "目前是 2.0");
    EXPECT_EQ(u.reason, *c.reason);
    EXPECT_EQ(u.signature, "2.1");
    EXPECT_EQ(u.route, "system/updates");
  }
}

TEST(TodoGroups, BackupItems) {
  using backup_restore::BackupStatus;
  struct Case {
    BackupStatus status;
    std::vector<std::string> keys;
  };
  // A failed backup with no second disk raises both items. An enabled cloud copy takes the place
  // of the second disk, so that notice disappears in the third case. Cloud failures are reported
  // from the third in a row: 2 stay silent and 3 raise the item. With the cloud copy off, even 9
  // do not count.
  const Case cases[] = {
      {{.status = "failed"}, {"backup_failed", "backup_no_secondary"}},
      {{.schedule = {"D:\\b"}, .status = "ok"}, {}},
      {{.status = "ok", .cloud = {.enabled = true, .fails = 2}}, {}},
      {{.schedule = {"D:\\b"}, .status = "ok", .cloud = {.enabled = true, .fails = 3}}, {"cloud_backup_failed"}},
      {{.schedule = {"D:\\b"}, .status = "ok", .cloud = {.enabled = false, .fails = 9}}, {}},
  };
  for (const auto& c : cases) {
    Sources s;
    s.backup = c.status;
    EXPECT_EQ(keys(s.build(scope_with(true, false))), c.keys) << c.status.status << c.status.schedule.secondary_dir;
  }

  Sources s;
  // All three system items at once. The list puts both backup items before the update although the
  // update status is read first.
  s.update = update::UpdateOffer{.available = true};
  s.backup = BackupStatus{.schedule = {"E:\\copy"},
                          .last_date = "2024-04-30",
                          .status = "failed",
                          .detail = "磁碟已滿",
                          .cloud = {.enabled = true, .fails = 4}};
  auto b = s.build(scope_with(true, false));
  EXPECT_EQ(keys(b), (std::vector<std::string>{"backup_failed", "cloud_backup_failed", "update_available"}));
  // The failure detail is shown as the reason when there is one.
  const auto& f = item(b, "backup_failed");
  EXPECT_EQ(f.subject, "2024-04-30");
  EXPECT_EQ(f.reason, "磁碟已滿");
  EXPECT_EQ(f.meta, "備份位置 E:\\copy");
  // Here no detail and no last upload are given, so the fixed texts have to fill both places.
  const auto& c = item(b, "cloud_backup_failed");
  EXPECT_EQ(c.subject, "已連續失敗 4 次");
  EXPECT_EQ(c.reason, "請確認這台電腦可以上網。");
  EXPECT_EQ(c.meta, "還沒有成功上傳過；本機備份不受影響");

  // The error text is prefixed with the name of the source, so the viewer can tell which one could
  // not be read.
  s.backup = std::unexpected("讀不到");
  EXPECT_EQ(s.build(scope_with(true, false)).errors, std::vector<std::string>{"自動備份：讀不到"});
}

// The number of rows and the claimed total are set independently, so a test can build a page that
// is shorter than promised. Ids run upwards from first_id, and pages need different starts to give
// different item keys. Name and reason stay empty to bring out the placeholder texts.
attendance::ReviewQueuePage rows_page(int count, int total, int page_size = 50, int first_id = 1) {
  attendance::ReviewQueuePage page{.total = static_cast<std::uint64_t>(total),
                                   .page_size = static_cast<std::uint64_t>(page_size)};
  for (int i = 0; i < count; ++i)
    page.rows.push_back(
        {.kind = "leave", .id = first_id + i, .user_no = 7, .date = "2024-05-02", .detail = "特休 8 小時"});
  return page;
}

TEST(TodoGroups, TeamRequestsArePagedUntilTheTotal) {
  Sources s;
  // Ids 1 to 50, 51 to 100 and 101 to 120: the third page brings the rows read to the total of
  // 120, and reading ends.
  s.set_queue({TodoSource::team_requests, 1}, rows_page(50, 120));
  s.set_queue({TodoSource::team_requests, 2}, rows_page(50, 120, 50, 51));
  s.set_queue({TodoSource::team_requests, 3}, rows_page(20, 120, 50, 101));
  auto b = s.build(scope_with(false, false, true));
  EXPECT_EQ(b.items.size(), 120u);
  const auto& t = item(b, "team_request:leave:1");
  EXPECT_EQ(t.title, "待覆核請假");
  EXPECT_EQ(t.subject, "未命名 · #7");
  EXPECT_EQ(t.reason, "2024-05-02 · 特休 8 小時 · 未填申請原因");
  EXPECT_EQ(base::json::dump(t.target), R"({"request_kind":"leave","user_no":7})");

  struct Case {
    attendance::ReviewQueuePage first;
    std::size_t pages;
  };
  // The page size is what a full page is measured by. With 49 rows of 50 the reading stops
  // although 120 were promised. With size 0, one row is a full page, so a total of 3 takes three
  // pages.
  const Case cases[] = {
      {rows_page(49, 120), 1},      // a short page ends the reading
      {rows_page(1, 3, 0), 3},      // page size 0 counts as 1
      {rows_page(50, 50), 1},       // the total is reached
  };
  for (const auto& c : cases) {
    Sources p;
    p.set_queue({TodoSource::team_requests, 1}, c.first);
    // Pages 2 and 3 are always available, so a case that asks for one page stops by its own
    // decision and not for lack of data.
    for (int page = 2; page <= 3; ++page) p.set_queue({TodoSource::team_requests, page}, rows_page(1, 3, 0, page));
    p.build(scope_with(false, false, true));
    std::size_t team_pages = 0;
    // The log also holds reads of the daily attendance review, so only the entries of this source
    // are counted, each true adding 1.
    for (const auto& k : p.asked) team_pages += std::get<0>(k) == TodoSource::team_requests;
    EXPECT_EQ(team_pages, c.pages) << c.first.rows.size() << " rows of " << c.first.total;
  }
}

TEST(TodoGroups, PagedReadingStopsAtTwoHundredPages) {
  Sources s;
  // Every page is full and the total is never reached, so only the limit can end the reading. Page
  // 201 exists and would add one more item if it were read.
  for (int page = 1; page <= 201; ++page) s.set_queue({TodoSource::team_requests, page}, rows_page(1, 1000000, 1, page));
  auto b = s.build(scope_with(false, false, true));
  EXPECT_EQ(b.items.size(), 200u);
}

// The 50 rows of the first page were read without trouble, but a partial list would look complete,
// so none of them is kept. The daily review is a source of its own and still gives its item.
TEST(TodoGroups, AFailingPageDropsTheWholeTeamSource) {
  Sources s;
  s.set_queue({TodoSource::team_requests, 1}, rows_page(50, 120));
  s.fail_queue({TodoSource::team_requests, 2}, "資料庫忙碌");
  // Stored under the day before, as given in the context, because that is the day the review asks
  // for.
  s.set_days({TodoSource::team_attendance_review, 1, "2024-04-30"},
             {.rows = {{.user_no = 8, .name = "小美", .status = "異常", .early_minutes = 15}}, .total = 1, .page_size = 50});
  auto b = s.build(scope_with(false, false, true));
  EXPECT_EQ(b.errors, std::vector<std::string>{"團隊待覆核：資料庫忙碌"});
  // ASSERT because the next line takes the first item, which must exist.
  ASSERT_EQ(keys(b), std::vector<std::string>{"attendance_review:2024-04-30:8"});
  const auto& r = b.items[0];
  EXPECT_EQ(r.reason, "異常 · 早退 15 分");
  // Neither a shift nor a punch was given, so both are replaced by fixed texts.
  EXPECT_EQ(r.meta, "2024-04-30 · 未安排 · 尚無打卡");
  EXPECT_EQ(base::json::dump(r.target), R"({"date":"2024-04-30","user_no":8})");
}

TEST(TodoGroups, OwnWaitingRequests) {
  Sources s;
  s.mine = std::vector<attendance::PendingOwnRequest>{
      {.kind = "overtime", .id = 3, .date = "2024-05-02", .waiting = "等待主管 王"}};
  // Neither system nor attendance nor approver: the linked person alone is enough to have one's
  // own requests read.
  auto b = s.build(scope_with(false, false, false, 7));
  ASSERT_EQ(keys(b), std::vector<std::string>{"my_request:overtime:3"});
  EXPECT_EQ(b.items[0].title, "加班申請等待覆核");
  EXPECT_EQ(b.items[0].subject, "2024-05-02");
  EXPECT_EQ(b.items[0].reason, "已送出，等待主管處理。");
  EXPECT_EQ(b.items[0].meta, "等待主管 王");
  EXPECT_EQ(b.items[0].state, "waiting");
}

// One row for each kind of attention: overdue with two reviewers, waiting for the final stage, and
// without a reviewer. The third has a kind the texts have no word for. The officer's queue test
// uses the same records and puts ids 4 and 5 into the queues again.
const todos::OverdueRequests kOverdue{
    .overdue_days = 3,
    .rows = {{.kind = "leave", .id = 4, .user_no = 7, .name = "阿明", .date = "2024-04-20",
              .created_at = "2024-04-19 09:00:00", .attention = "overdue", .approvers = {"王", "李"}},
             {.kind = "correction", .id = 5, .user_no = 8, .date = "2024-04-21", .reason = "忘刷", .created_at = "c",
              .stage = 2, .attention = "stage2"},
             {.kind = "other", .id = 6, .user_no = 9, .date = "d", .created_at = "e", .attention = "unassigned"}}};

TEST(TodoGroups, RequestsNeedingAttention) {
  Sources s;
  s.overdue = kOverdue;
  // The attendance role together with a linked person, which by the last check keeps the daily
  // queues from being read.
  auto b = s.build(scope_with(false, true, false, 1));
  EXPECT_EQ(key_set(b), (std::set<std::string>{"request_review:leave:4", "request_review:correction:5",
                                               "request_review:other:6"}));
  const auto& o = item(b, "request_review:leave:4");
  EXPECT_EQ(o.title, "請假申請逾期未審");
  EXPECT_EQ(o.subject, "阿明 · #7");
  EXPECT_EQ(o.reason, "未填原因 · 2024-04-20");
  // The number of days comes from the record's limit and not from the age of the request, and the
  // reviewers are joined in the order given.
  EXPECT_EQ(o.meta, "已超過 3 天未審（主管：王、李） · 送出 2024-04-19 09:00:00");
  EXPECT_EQ(item(b, "request_review:correction:5").title, "補登申請待最後審核");
  EXPECT_EQ(item(b, "request_review:correction:5").meta, "主管已核准，等待考勤人員最後審核 · 送出 c");
  EXPECT_EQ(item(b, "request_review:other:6").title, "申請申請沒有主管");
  for (const auto& k : s.asked) EXPECT_NE(std::get<0>(k), TodoSource::request_queue) << "a linked account";
}

// An officer without a linked person also reads the day's queue of each kind. What these bring is
// added to the requests needing attention, and a request found in both must appear once.
TEST(TodoGroups, QueuesForTheAttendanceOfficer) {
  Sources s;
  s.overdue = kOverdue;
  // Of these four, 5 is already listed as needing attention and 8 is approved, so only 7 and 9
  // become items. Id 9 has nothing but a status, to show the placeholder texts.
  s.set_queued({TodoSource::request_queue, 0, "2024-05-01", "correction"},
               {{.id = 5, .user_no = 8, .status = "pending"},
                {.id = 7, .user_no = 8, .status = "pending", .name = "小美", .day = "2024-04-29", .time = "08:01",
                 .reason = "卡片忘帶", .requester = "小美"},
                {.id = 8, .user_no = 8, .status = "approved"},
                {.id = 9, .status = "pending"}});
  // Only this kind is lost and reported: corrections and leave are still listed.
  s.fail_queued({TodoSource::request_queue, 0, "2024-05-01", "overtime"}, "壞了");
  s.set_queued({TodoSource::request_queue, 0, "2024-05-01", "leave"},
               {{.id = 4, .user_no = 7, .status = "pending"},
                {.id = 10, .user_no = 7, .status = "pending", .day = "2024-05-03", .time = "09:00"}});
  auto b = s.build(scope_with(false, true));
  EXPECT_EQ(b.errors, std::vector<std::string>{"加班待覆核：壞了"});
  // Three from the attention list, plus corrections 7 and 9 and leave 10.
  EXPECT_EQ(key_set(b), (std::set<std::string>{"request_review:leave:4", "request_review:correction:5",
                                               "request_review:other:6", "request_review:correction:7",
                                               "request_review:correction:9", "request_review:leave:10"}));
  // The set above hides duplicates, so the length is checked as well.
  EXPECT_EQ(b.items.size(), 6u) << "a request listed as needing attention is not queued again";
  const auto& q = item(b, "request_review:correction:7");
  EXPECT_EQ(q.title, "待覆核補登申請");
  EXPECT_EQ(q.reason, "卡片忘帶 · 2024-04-29 08:01");
  EXPECT_EQ(q.meta, "2024-05-01 · 申請人 小美");
  // Without a day of its own the request shows the date the queue was asked for.
  EXPECT_EQ(item(b, "request_review:correction:9").reason, "未填原因 · 2024-05-01 ");
  EXPECT_EQ(item(b, "request_review:correction:9").subject, "未命名 · #0");
  EXPECT_EQ(item(b, "request_review:correction:9").meta, "2024-05-01 · 申請人 —");
  EXPECT_EQ(item(b, "request_review:leave:10").reason, "未填原因 · 2024-05-03 09:00");
}

}  // namespace
