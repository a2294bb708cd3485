// The collection status document: fixed members in fixed order, built only by reading.
#include <gtest/gtest.h>

#include "event/collection_fixture.h"
#include "event/collection_status.h"
#include "support/answer_text.h"

namespace {

using namespace collection_test;

// Seeds the tables behind the collection status by hand and compares what comes out. Two tests go
// through this helper to the JSON text and match whole documents, so a moved, renamed or added
// member fails them. The hold test mostly reads the structure from read_collection_status instead,
// because it looks into single warnings. Each test has a Site of its own, and within a test later
// steps build on rows left by earlier ones.
std::string status(Site& site) {
  auto doc = testing_support::answer_text(event::collection_status(site.db));
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
  // After a failure the caller goes on with an empty string.
  EXPECT_TRUE(doc) << doc.error().display();
  return doc.value_or("");
}

TEST(CollectionStatus, AnEmptyDatabase) {
  Site site;
  // With no rows the lists are still present as [] and the counts as 0, so a reader need not
  // handle missing members.
  EXPECT_EQ(status(site),
            R"({"ok":true,"mode":"continuous","pending":0,"blocked":0,"discarded_recent":0,"warnings":[],"receipts":[],)"
            R"("transport":[],"queue_model":{"enabled":true,"confirmed":0,"holds":[],"history":[]}})");
}

TEST(CollectionStatus, ReportsNewestReceiptsCountsHealthAndHolds) {
  Site site;
  site.add_device("10.0.0.1:1621", 2);
  site.add_device("10.0.0.1:1621", 3);
  // Node 3 is retired but keeps its receipt and health rows: the receipts list still shows it,
  // while the transport list leaves it out.
  site.retire("10.0.0.1:1621", 3);
  // Two rows use datetime('now') because discarded_recent depends on the current time; a fixed
  // date would drop out of the count as it ages.
  ASSERT_TRUE(site.db.exec(
      "INSERT INTO event_receipts(id,source_device,requested_node,raw_frame,parser_version,state,detail,seen_count,last_seen) VALUES"
      "(1,'10.0.0.1:1621@2',2,x'7e0400',1,'parsed','',1,'2026-03-01 10:00:00'),"
      "(2,'10.0.0.1:1621@2',2,x'7e04000102',1,'rejected','source_mismatch',3,'2026-03-01 10:05:00'),"
      "(3,'10.0.0.1:1621@3',3,x'7e',1,'received','',1,'2026-03-01 09:00:00'),"
      "(4,'10.0.0.1:1621@4',4,x'7e01',1,'collision','different_raw_same_fields',1,'2026-03-01 09:30:00');"
      "INSERT INTO event_transport_health(source_device,state,failures,checked_at,last_response_at) VALUES"
      "('10.0.0.1:1621@2','response',0,'2026-03-01 10:05:00','2026-03-01 10:05:00'),"
      "('10.0.0.1:1621@3','transport_error',4,'2026-03-01 10:05:00',NULL),"
      "('gone@1','transport_error',1,'2026-03-01 10:05:00',NULL);"
      "INSERT INTO queue_holds(device,reason,held_at) VALUES('10.0.0.1:1621@2','receipt_not_verified','2026-03-01 10:05:01'),"
      "('10.0.0.1:1621@4','say \"hi\"\\\n','2026-03-01 10:06:00');"
      "INSERT INTO event_collection_notices(source_device,kind,detail,last_seen,seen_count) VALUES"
      "('a@1','save_failed','old','2026-03-01 08:00:00',1),('b@1','save_failed','new','2026-03-01 09:00:00',2);"
      "INSERT INTO scheduled_backup_runs(run_date,status,detail) VALUES('2026-03-01','failed','磁碟已滿'),"
      "('2026-03-02','running','');"
      "INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,state,reason,finished_at) VALUES"
      "(1,1,'x@1','E',1,x'',  'confirmed','discarded:not_event',datetime('now')),"
      "(1,2,'x@1','E',2,x'',  'confirmed','discarded:not_event','2000-01-01 00:00:00'),"
      "(1,3,'x@1','E',3,x'7e','confirmed','',datetime('now')),"
      // How held removals ended: the history lists these, newest first, and nothing unfinished.
      "(1,4,'x@1','E',4,x'7e','confirmed','removal_proven:send_result_unknown','2026-03-01 10:07:00'),"
      "(2,5,'x@1','E',5,x'7e','abandoned','not_removed_proven:response_not_verified_ack','2026-03-01 10:08:00'),"
      "(3,6,'x@1','E',6,x'7e','uncertain','postflight_read_failed',NULL)"));
  const std::string doc = status(site);
  // Receipts give one row per device, in device order: node 2 shows receipt 2 with its own seen
  // count of 3, not 4 summed with receipt 1, and x'7e04000102' gives 5 bytes. Of the two discards
  // only the one finished now is recent, yet confirmed counts both, plus positions 3 and 4, making
  // 4. Node 2's hold was stored as receipt_not_verified but comes out as receipt_source_mismatch,
  // matching its rejected receipt's detail. The unfinished backup run of 03-02 does not hide the
  // failure of 03-01.
  EXPECT_EQ(doc,
            R"({"ok":true,"mode":"continuous","pending":1,"blocked":2,"discarded_recent":1,"warnings":[)"
            R"({"device":"b@1","kind":"save_failed","detail":"new","last_seen":"2026-03-01 09:00:00","seen_count":2},)"
            R"({"device":"a@1","kind":"save_failed","detail":"old","last_seen":"2026-03-01 08:00:00","seen_count":1},)"
            R"({"device":"資料備份","kind":"backup_failed","detail":"磁碟已滿","last_seen":"2026-03-01","seen_count":1}],)"
            R"("receipts":[)"
            R"({"device":"10.0.0.1:1621@2","state":"rejected","detail":"source_mismatch","seen":3,"last_seen":"2026-03-01 10:05:00","bytes":5,"receipt_id":2},)"
            R"({"device":"10.0.0.1:1621@3","state":"received","detail":"","seen":1,"last_seen":"2026-03-01 09:00:00","bytes":1,"receipt_id":3},)"
            R"({"device":"10.0.0.1:1621@4","state":"collision","detail":"different_raw_same_fields","seen":1,"last_seen":"2026-03-01 09:30:00","bytes":2,"receipt_id":4}],)"
            R"("transport":[{"device":"10.0.0.1:1621@2","state":"response","failures":0,"checked_at":"2026-03-01 10:05:00","last_response_at":"2026-03-01 10:05:00"}],)"
            R"("queue_model":{"enabled":true,"confirmed":4,"holds":[)"
            R"({"device":"10.0.0.1:1621@2","reason":"receipt_source_mismatch","held_at":"2026-03-01 10:05:01"},)"
            R"({"device":"10.0.0.1:1621@4","reason":"say \"hi\"\\\u000a","held_at":"2026-03-01 10:06:00"}],)"
            R"("history":[)"
            R"({"device":"x@1","state":"abandoned","reason":"not_removed_proven:response_not_verified_ack","finished_at":"2026-03-01 10:08:00"},)"
            R"({"device":"x@1","state":"confirmed","reason":"removal_proven:send_result_unknown","finished_at":"2026-03-01 10:07:00"}]}})");

  // A later successful run removes the backup warning; a never-answering machine shows null.
  ASSERT_TRUE(site.db.exec("INSERT INTO scheduled_backup_runs(run_date,status,detail) VALUES('2026-03-01b','ok','');"
                           "UPDATE configured_devices SET retired_at=NULL"));
  const std::string later = status(site);
  EXPECT_EQ(later.find("backup_failed"), std::string::npos);
  // Clearing retired_at brings node 3 back into the transport list; it has the 4 failures and the
  // NULL response time.
  EXPECT_NE(later.find(R"("failures":4,"checked_at":"2026-03-01 10:05:00","last_response_at":null})"), std::string::npos);
}

// The stored collection hold is warned of, with the way to lift it by why it was stored; lifted,
// the warning goes.
TEST(CollectionStatus, WarnsWhileTheStoredHoldPausesCollection) {
  Site site;
  struct Case {
    const char* reason;  // none: a restore that stored no reason
    const char* kind;
    const char* page;  // where the detail sends a person
  } cases[] = {
      {"legacy_install", "collection_held_legacy", "到「701 資料移轉」頁按「已停止 701Server，恢復事件收取」"},
      {"restore", "collection_held", "到「備份與還原」頁按「確認並恢復事件收取」"},
      {nullptr, "collection_held", "到「備份與還原」頁按「確認並恢復事件收取」"},
  };
  for (const Case& c : cases) {
    // The pattern also clears the reason key left by the case before; otherwise the case without a
    // reason would inherit "restore".
    ASSERT_TRUE(site.db.exec("DELETE FROM app_settings WHERE key LIKE 'restore_collection_hold%';"
                             "INSERT INTO app_settings(key,value) VALUES('restore_collection_hold','1')"));
    // A null reason leaves the row out altogether instead of storing an empty one.
    if (c.reason)
      ASSERT_TRUE(site.db.run("INSERT INTO app_settings(key,value) VALUES('restore_collection_hold_reason',?1)", c.reason));
    auto read = event::read_collection_status(site.db);
    ASSERT_TRUE(read);
    // Must stop the test on a mismatch, as the lines below index the first warning.
    ASSERT_EQ(read->warnings.size(), 1u) << (c.reason ? c.reason : "none");
    EXPECT_EQ(read->warnings[0].device, "事件收取");
    EXPECT_EQ(read->warnings[0].kind, c.kind);
    EXPECT_NE(read->warnings[0].detail.find(c.page), std::string::npos) << read->warnings[0].detail;
  }
  // The row stays and only its value changes, so the value decides whether collection is held, not
  // the presence of the key.
  ASSERT_TRUE(site.db.exec("UPDATE app_settings SET value='0' WHERE key='restore_collection_hold'"));
  // This text is also the start of collection_held_legacy, so one search rules out both kinds.
  EXPECT_EQ(status(site).find("collection_held"), std::string::npos);
}

}  // namespace
