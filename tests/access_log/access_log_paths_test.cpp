// However a page is read (off the groups and keys kept beside the events, along the groups or
// along the holders, or by the log's own queries while the keys are still being filled), it
// answers as the plain query over the merged records does: the same records in the same order,
// the same total, and each record numbered by its place among the records the filter keeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "access_log/access_log.h"
#include "access_log/log_fixture.h"
#include "access_log/log_sql.h"
#include "access_log/log_walk.h"
#include "access_log/query.h"

namespace {

using access_log::AccessLogFilter;
using access_log_test::Ev;

// (origin initial, id, seq) of each record in order, and the total.
using Listing = std::pair<std::vector<std::tuple<char, std::int64_t, std::int64_t>>, std::int64_t>;

class AccessLogPaths : public access_log_test::LogDb {
 protected:
  void SetUp() override {
    LogDb::SetUp();
    fill();
  }
  void TearDown() override { access_log::read_keys_as(access_log::KeyReading::cheapest); }

  // A small log with what makes the paths differ: events stored late, before their day or
  // without a stored time, events without a time, refusals of cards and of doors, exit buttons
  // and alarms, names differing only in case, people known and unknown, door commands.
  void fill() {
    const char* names[] = {"Amy", "amy", "Bob", "陳七", "吳建宏", "", "bob"};
    for (int u = 1; u <= 12; ++u)
      add_person(u, names[u % 7][0] ? names[u % 7] : "無名", 5000 + u, u == 5 ? "inactive" : "active");
    add_person(20, "共用卡", 5003);  // a larger position holding a card already held
    std::uint32_t seed = 12345;
    const auto next = [&](int n) {
      seed = seed * 1103515245u + 12345u;
      return static_cast<int>((seed >> 16) % static_cast<unsigned>(n));
    };
    for (int i = 0; i < 300; ++i) {
      Ev e;
      const int day = 1 + i / 50;
      const std::string at = fmt::format("2025-03-{:02} {:02}:{:02}:{:02}", day, (i % 50) / 3 + 4, next(60), next(60));
      e.event_time = at;
      e.created_at = at + ".5";
      switch (next(12)) {
        case 0:  // collected a day late
          e.created_at = fmt::format("2025-03-{:02} 01:00:{:02}", day + 1, next(60));
          break;
        case 1:
          e.created_at.reset();
          break;
        default:
          break;
      }
      if (i % 97 == 5) e.event_time.reset();
      if (i % 131 == 7) e.event_time = "";
      const int kind = next(20);
      const int user = next(14);
      e.user_no = user == 13 ? 65535 : user;
      e.card_tag = user > 0 && user <= 12 ? 5000 + user : 0;
      e.card_display = fmt::format("1:{:05}", 5000 + user);
      e.name = user > 0 && user <= 12 ? std::optional<std::string>(names[user % 7]) : std::nullopt;
      e.dept_id = user % 4 ? std::optional<std::int64_t>(user % 4) : std::nullopt;
      e.dept_name = e.dept_id ? std::optional<std::string>(fmt::format("部門{}", *e.dept_id)) : std::nullopt;
      if (kind < 3) {
        e.func_code = 3;
        e.event_name = "拒絕｜卡片無效";
        if (kind == 0) e.reason = "no_door";
      } else if (kind == 3) {
        e.func_code = 16;
        e.event_name = "出門｜按鈕已按下";
        e.user_no = 0;
      } else if (kind == 4) {
        e.func_code = 20;
        e.event_name = "警報｜門被強開";
      } else if (kind == 5) {
        e.func_code = 56;
        e.event_name = "";
      } else if (kind == 6) {
        e.func_code = 5;
        e.event_name = "拒絕｜沒有此門權限";
      }
      const int device = next(3);
      e.source_device = device == 2 ? std::optional<std::string>() : std::optional<std::string>(device ? "B@2" : "A@1");
      e.device_name = device == 1 && i % 5 == 0 ? "" : device ? "後門" : "大門";
      e.door_name = device ? std::optional<std::string>(i % 3 ? "側門" : "") : std::optional<std::string>("正門");
      // The refusals for a missing door right at one card machine only, so the other's refusals
      // are all of the kinds that name nobody.
      if (kind == 6) e.source_device = "A@1";
      e.area = device ? "二樓" : "一樓";
      e.direction = i % 2 ? "in" : "out";
      add_event(e);
    }
    for (int c = 0; c < 14; ++c)
      add_command(fmt::format("2025-03-{:02} {:02}:30:00", 1 + c % 6, 8 + c), std::to_string(1 + c % 2),
                  c % 3 ? "confirmed" : "failed", c % 2 ? "B@2" : "A@1", c % 2 ? "後門" : "大門");
    // A card that now belongs to nobody, and a person's card changed after the refusals.
    ASSERT_TRUE(db.exec("UPDATE users SET card_tag=NULL WHERE user_no=9; UPDATE users SET card_tag=5002 WHERE user_no=11"));
  }

  // The plain query: every record of both sources under the filter, numbered among them from the
  // oldest, in the page's order.
  Listing plain(const AccessLogFilter& in, std::int64_t limit, std::int64_t offset) {
    using namespace access_log;
    const NormalizedFilter f = normalize_filter(in);
    const Fields* sources[] = {&event_fields(), &command_fields()};
    Sql q;
    q << "WITH hit AS (SELECT *,ROW_NUMBER() OVER (ORDER BY rec,src,id) AS seq FROM (";
    for (int i = 0; i < 2; ++i) {
      const Fields& x = *sources[i];
      q << (i ? " UNION ALL " : "") << "SELECT " << x.src << " AS src," << x.id << " AS id," << x.recorded << " AS rec,"
        << x.time << " AS t," << x.door_text << " AS dt," << x.name << " AS nm," << x.user_no << " AS un FROM "
        << x.from_table;
      where_clause(x, f, q);
    }
    q << "))";
    const char* dir = f.descending ? " DESC" : "";
    q << " SELECT src,id,seq FROM hit ORDER BY ";
    const std::string order = f.order;
    if (order == "date" || order == "time")
      q << fmt::format("t{0},seq{0}", dir);
    else if (order == "door")
      q << fmt::format("(dt=''),dt COLLATE NOCASE{},seq", dir);
    else if (order == "name")
      q << fmt::format("(nm=''),nm COLLATE NOCASE{},seq", dir);
    else if (order == "user_no")
      q << fmt::format("(un=0),un{},seq", dir);
    else
      q << fmt::format("seq{}", dir);
    q << " LIMIT ";
    q.bind(limit) << " OFFSET ";
    q.bind(offset);
    auto st = prepared(db, q);
    EXPECT_TRUE(st) << st.error().display();
    Listing out;
    out.second = -1;
    for (;;) {
      auto r = st->step();
      EXPECT_TRUE(r);
      if (!r || !*r) break;
      out.first.emplace_back(st->int64(0) ? 's' : 'c', st->int64(1), st->int64(2));
    }
    // The total of the plain query, counted apart so that an empty window still has one.
    Sql n;
    n << "SELECT ";
    for (int i = 0; i < 2; ++i) {
      const Fields& x = *sources[i];
      n << (i ? "+" : "") << "(SELECT count(*) FROM " << x.from_table;
      where_clause(x, f, n);
      n << ')';
    }
    auto counted = prepared(db, n);
    EXPECT_TRUE(counted);
    if (counted && *counted->step()) out.second = counted->int64(0);
    return out;
  }

  Listing listed(const AccessLogFilter& f, std::int64_t limit, std::int64_t offset) {
    Listing out;
    auto w = access_log::select_window(db, access_log::normalize_filter(f), limit, [&](std::int64_t) { return offset; });
    EXPECT_TRUE(w) << w.error().display();
    if (!w) return out;
    for (const auto& r : w->rows) out.first.emplace_back(r.origin[0], r.id, r.seq);
    out.second = w->total;
    return out;
  }

  void expect_plain_answers(const char* when) {
    struct Filter {
      const char* what;
      AccessLogFilter f;
    } filters[] = {
        {"dates alone", {}},
        {"refused", {.result = "deny"}},
        {"refused at one door", {.devices = "B@2", .result = "deny"}},
        {"admitted", {.result = "allow"}},
        {"one door", {.devices = "A@1"}},
        {"a device key", {.device = "B@2"}},
        {"entries", {.direction = "in"}},
        {"without swipes", {.exclude = "pass"}},
        {"without the remote and the machines", {.exclude = "remote,device"}},
        {"events only", {.origin = "card"}},
        {"commands only", {.origin = "system"}},
        {"area", {.area = "二樓"}},
        {"keyword: a name", {.q = "amy"}},
        {"keyword: a disabled card owner", {.q = "吳建"}},
        {"keyword: a door", {.q = "側門"}},
        {"keyword: an event", {.q = "警報"}},
        {"keyword: a card", {.q = "05003"}},
        {"keyword: a department", {.q = "部門2"}},
        {"keyword: doors and departments", {.q = "門"}},
        {"keyword: a card machine's key", {.q = "A@"}},
        {"keyword: a deleted card machine", {.q = "已刪除"}},
        {"keyword: nothing", {.q = "查無此人"}},
        {"keyword and result", {.q = "Bob", .result = "deny"}},
        {"people", {.users = access_log::read_number_list("3,5,11")}},
        {"people and a door", {.devices = "B@2", .users = access_log::read_number_list("4")}},
        {"position range", {.user_from = 3, .user_to = 8}},
        {"positions from", {.user_from = 10}},
        {"department", {.dept = 2}},
        {"departments with none", {.depts = access_log::read_number_list("0,1")}},
        {"people written with a leading zero", {.users = access_log::read_number_list("03,5,011")}},
        {"departments written with a leading zero", {.depts = access_log::read_number_list("01,2")}},
        {"card", {.card = "1:05004"}},
        {"card without colon", {.card = "105006"}},
        {"the account's own", {.user_no = 3}},
        {"the account's own with a keyword", {.q = "門", .user_no = 3}},
        {"people with position 0", {.users = access_log::read_number_list("0,4")}},
        {"refused in departments", {.result = "deny", .depts = access_log::read_number_list("1,2")}},
        {"refused with a door keyword", {.q = "側門", .result = "deny"}},
        {"a department at one door", {.devices = "A@1", .depts = access_log::read_number_list("2")}},
        {"entries of a name", {.q = "amy", .direction = "in"}},
        {"a keyword in departments", {.q = "門", .depts = access_log::read_number_list("1")}},
        {"refused in a position range", {.result = "deny", .user_from = 2, .user_to = 9}},
        {"admitted of people", {.result = "allow", .users = access_log::read_number_list("3,5")}},
        {"a card at one door", {.devices = "B@2", .card = "1:0500"}},
        {"without swipes in a department", {.dept = 1, .exclude = "pass"}},
    };
    struct Dates {
      const char *from, *to;
    } ranges[] = {{"", ""}, {"2025-03-02", "2025-03-04"}, {"", "2025-03-02"}};
    struct Page {
      std::int64_t limit, offset;
    } pages[] = {{1000, 0}, {6, 120}};
    // Each filter in the log's order both ways and in two of the column sorts, the columns taken
    // in turn so that every one meets every kind of filter over the list.
    const char* columns[][2] = {{"time", "asc"}, {"door", "desc"}, {"name", "asc"}, {"user_no", "desc"},
                                {"time", "desc"}, {"door", "asc"}, {"name", "desc"}, {"user_no", "asc"}};
    std::size_t turn = 0;
    for (const auto& [what, base] : filters)
      for (const auto& r : ranges) {
        const char* orders[][2] = {{"seq", "asc"}, {"seq", "desc"}, {columns[turn % 8][0], columns[turn % 8][1]},
                                   {columns[(turn + 3) % 8][0], columns[(turn + 3) % 8][1]}};
        ++turn;
        for (const auto& [order, sort] : orders)
            for (const Page& p : pages) {
              AccessLogFilter f = base;
              f.from = base::parse_iso_date(r.from);
              f.to = base::parse_iso_date(r.to);
              f.order = order;
              f.sort = sort;
              const Listing want = plain(f, p.limit, p.offset);
              const Listing got = listed(f, p.limit, p.offset);
              EXPECT_EQ(got.second, want.second) << when << ": total of " << what << " " << r.from << ".." << r.to;
              EXPECT_EQ(got.first, want.first) << when << ": " << what << " " << r.from << ".." << r.to << " " << order
                                               << " " << sort << " " << p.offset << "+" << p.limit;
            }
      }
  }

};

// Each way of reading the keys, as a test of its own (each reads what is kept otherwise).
class AccessLogReadings : public AccessLogPaths, public ::testing::WithParamInterface<access_log::KeyReading> {
 protected:
  void SetUp() override {
    AccessLogPaths::SetUp();
    access_log::read_keys_as(GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(Ways, AccessLogReadings,
                         ::testing::Values(access_log::KeyReading::cheapest, access_log::KeyReading::along_groups,
                                           access_log::KeyReading::along_holders,
                                           access_log::KeyReading::groups_less_the_rest));

TEST_P(AccessLogReadings, AnswerAsThePlainQuery) { expect_plain_answers("kept"); }

// The triggers keep the groups, holders and keys through changes of the events.
TEST_P(AccessLogReadings, FollowTheChangesOfTheEvents) {
  ASSERT_TRUE(db.exec("UPDATE access_events SET event_name='警報｜門被強開',func_code=20 WHERE id%17=0;"
                      "UPDATE access_events SET source_device='A@1',door_name_snapshot='新門' WHERE id%19=0;"
                      "UPDATE access_events SET name_snapshot='Amy' WHERE id%23=0;"
                      "UPDATE access_events SET event_time=NULL WHERE id%29=0;"
                      "UPDATE access_events SET created_at='2025-03-04 23:00:00' WHERE id%37=0;"
                      "DELETE FROM access_events WHERE id%31=0"));
  expect_plain_answers("after changes");
}

// A keyword found both in the card machines' columns and in the people's, in the door sort.
TEST_F(AccessLogPaths, ADoorSortOfAKeywordAnswersAsThePlainQuery) {
  for (auto reading : {access_log::KeyReading::along_groups, access_log::KeyReading::along_holders,
                       access_log::KeyReading::groups_less_the_rest}) {
    access_log::read_keys_as(reading);
    for (const char* q : {"門", "amy", "部門2", "05003", "側門", "2", "B"})
      for (const char* sort : {"asc", "desc"})
        for (const auto& [lim, off] : {std::pair<std::int64_t, std::int64_t>{1000, 0}, {5, 40}, {7, 150}}) {
          const AccessLogFilter f{.q = q, .sort = sort, .order = "door"};
          const Listing want = plain(f, lim, off);
          const Listing got = listed(f, lim, off);
          EXPECT_EQ(got.second, want.second) << q << " " << sort;
          EXPECT_EQ(got.first, want.first) << q << " " << sort << " " << off << "+" << lim;
        }
  }
}

// A keyword that names one card machine, and the department of some people too: the
// people's own events at that card machine are counted once, however the keys are read.
TEST_F(AccessLogPaths, AKeywordOfACardMachineAndOfPeopleCountsTheirEventsThereOnce) {
  for (int i = 0; i < 24; ++i) {
    Ev e;
    e.event_time = e.created_at = fmt::format("2025-03-{:02} 09:{:02}:00", 1 + i % 6, i);
    e.user_no = 30 + i % 2;
    e.name = "丁";
    e.dept_name = "A@1組";
    e.source_device = i % 3 ? "A@1" : "B@2";
    e.door_name = i % 3 ? "正門" : "側門";
    add_event(e);
  }
  for (auto reading : {access_log::KeyReading::along_groups, access_log::KeyReading::along_holders,
                       access_log::KeyReading::groups_less_the_rest}) {
    access_log::read_keys_as(reading);
    for (const char* order : {"seq", "name"})
      for (const char* sort : {"asc", "desc"})
        for (const auto& [lim, off] : {std::pair<std::int64_t, std::int64_t>{1000, 0}, {5, 40}}) {
          const AccessLogFilter f{.q = "A@1", .sort = sort, .order = order};
          const Listing want = plain(f, lim, off);
          const Listing got = listed(f, lim, off);
          EXPECT_EQ(got.second, want.second) << order << " " << sort;
          EXPECT_EQ(got.first, want.first) << order << " " << sort << " " << off << "+" << lim;
        }
  }
}

// A file that had its events before what is kept gets it made empty on opening, and filled in
// steps afterwards, going on after a start from where it stopped: meanwhile the log answers
// through its own queries, and events stored, changed and removed while the fill goes on are kept
// once each. An earlier form's triggers go on opening, its tables and indexes in the fill's steps.
TEST_F(AccessLogPaths, AFileWithEventsBeforeWhatIsKeptGetsItFilledInSteps) {
  drop_kept();
  ASSERT_TRUE(db.exec("CREATE TABLE access_event_groups(day TEXT,events INTEGER);"
                      "CREATE TRIGGER access_event_groups_insert AFTER INSERT ON access_events BEGIN "
                      "INSERT INTO access_event_groups VALUES(NEW.event_time,1); END;"
                      "CREATE INDEX access_events_by_name ON access_events(name_snapshot,id);"
                      "CREATE TABLE access_event_days(day TEXT PRIMARY KEY,events INTEGER) WITHOUT ROWID"));
  reopen();
  const auto names = [&](const char* type) {
    auto n = db.query_int("SELECT COUNT(*) FROM sqlite_master WHERE type=?1 AND name IN ('access_event_groups',"
                          "'access_event_groups_insert','access_events_by_name','access_event_days')",
                          type);
    return n ? n->value_or(-1) : -1;
  };
  EXPECT_EQ(names("trigger"), 0) << "an earlier form's trigger goes on opening";
  auto complete = access_log::tables_complete(db);
  ASSERT_TRUE(complete);
  EXPECT_FALSE(*complete);
  // Part of the way, with events stored, changed and removed on both sides of where it stands; a
  // start in between goes on from there.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(access_log::fill_step(db, 9));
  auto done = db.query_int("SELECT done FROM access_log_fill");
  ASSERT_TRUE(done && *done);
  const std::int64_t at = **done;
  ASSERT_GT(at, 0);
  reopen();
  done = db.query_int("SELECT done FROM access_log_fill");
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(**done, at) << "a start keeps the fill's place";
  ASSERT_TRUE(db.run("UPDATE access_events SET name_snapshot='Amy',func_code=3 WHERE id IN (?1,?2,?3)", at - 1, at, at + 5));
  ASSERT_TRUE(db.run("DELETE FROM access_events WHERE id IN (?1,?2)", at - 3, at + 7));
  Ev late;
  late.created_at = "2025-03-02 23:59:59";
  late.event_time = "2025-03-01 12:00:00";
  late.name = "Bob";
  late.user_no = 4;
  add_event(late);
  expect_plain_answers("during the fill");
  // Every event in, and part of the way through merging the steps' keys into the holders' order,
  // with holders changed, events removed and stored there too.
  for (;;) {
    auto state = db.query_rows("SELECT done>=fill_end,merged_holder FROM access_log_fill");
    ASSERT_TRUE(state && !state->empty());
    if ((*state)[0][0].i && (*state)[0][1].i > 3) break;
    auto worked = access_log::fill_step(db, 9);
    ASSERT_TRUE(worked && *worked);
  }
  ASSERT_TRUE(db.exec("UPDATE access_events SET name_snapshot='吳建宏' WHERE id%11=1;"
                      "UPDATE access_events SET user_no=7,card_tag=5007 WHERE id%13=2;"
                      "DELETE FROM access_events WHERE id%17=3"));
  late.name = "陳七";
  add_event(late);
  auto complete_yet = access_log::tables_complete(db);
  ASSERT_TRUE(complete_yet);
  EXPECT_FALSE(*complete_yet) << "the holders' keys are not all merged yet";
  ASSERT_TRUE(fill_kept(9));
  EXPECT_EQ(names("index") + names("table"), 0) << "an earlier form's tables and indexes go in the fill's steps";
  auto runs = db.query_int("SELECT COUNT(*) FROM sqlite_master WHERE name='access_log_fill_runs'");
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->value_or(-1), 0) << "the steps' keys go once merged";
  // The groups' counts and the keys in group order, then the holders' counts and the keys in
  // holder order: between them every part of what the fill made.
  for (auto reading : {access_log::KeyReading::cheapest, access_log::KeyReading::groups_less_the_rest}) {
    access_log::read_keys_as(reading);
    expect_plain_answers("filled in steps");
  }
}

}  // namespace
