// Shared pieces of the apply-queue tests: a site (database file with card machines and people
// who may pass every door), a simulated card machine line, and a worker loop that steps one
// endpoint's queue until it is empty.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "access/door_groups.h"
#include "devices/endpoints.h"
#include "jobs/apply_executor.h"
#include "jobs/apply_queue.h"
#include "schema/open.h"
#include "sim/sim.h"
#include "support/temp_dir.h"

namespace jobs_test {

using namespace std::chrono_literals;

inline db::Db must_open(const std::string& path) {
  auto db = schema::open_db(path);
  if (!db) throw std::runtime_error(db.error().display());
  return std::move(*db);
}

// A freshly created database made once per test program; each site starts as a copy.
inline const std::string& template_db() {
  static testing_support::TempDir dir;
  static const std::string path = [] {
    const std::string p = dir.file("template.sqlite");
    (void)must_open(p);
    return p;
  }();
  return path;
}

struct Site {
  testing_support::TempDb tmp;
  std::string path = [this] {
    std::filesystem::copy_file(template_db(), tmp.path());
    return tmp.path();
  }();
  db::Db db = must_open(path);

  Site() {
    run("INSERT INTO access_groups(name,builtin) SELECT ?1,?2 WHERE NOT EXISTS(SELECT 1 FROM access_groups "
        "WHERE builtin=?2)",
        access_rights::kAllGroupName, access_rights::kAllGroupBuiltin);
  }

  template <class... A>
  void run(const std::string& sql, const A&... args) {
    auto r = db.run(sql, args...);
    if (!r) throw std::runtime_error(r.error().display() + ": " + sql);
  }
  template <class... A>
  std::int64_t count(const std::string& sql, const A&... args) {
    auto n = db.query_int(sql, args...);
    if (!n) throw std::runtime_error(n.error().display());
    return n->value_or(0);
  }
  template <class... A>
  std::string text(const std::string& sql, const A&... args) {
    auto t = db.query_text(sql, args...);
    if (!t) throw std::runtime_error(t.error().display());
    return t->value_or("<null>");
  }

  std::string add_device(const std::string& endpoint, int node, const std::string& model = "E") {
    const std::string key = devices::format_device_key(endpoint, static_cast<std::uint8_t>(node));
    run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,?3,?4,?5)", key, endpoint,
        node, "門" + std::to_string(node), model);
    return key;
  }

  // A person with a card, a live identity and the built-in all-doors group.
  void add_person(std::uint32_t user_no, std::uint32_t card, const std::string& alias = "", int zone = 0) {
    run("INSERT INTO users(user_no,name,card_tag,card_display,pin,alias,employment_status) "
        "VALUES(?1,?2,?3,?4,0,?5,'active')",
        user_no, "人員" + std::to_string(user_no), card, std::to_string(card), alias);
    run("INSERT INTO person_identity(user_no) VALUES(?1)", user_no);
    run("INSERT INTO user_access(user_no,mode,zone,group_id) SELECT ?1,1,?2,id FROM access_groups "
        "WHERE builtin='all'",
        user_no, zone);
  }

  // A job of person items for the positions on one card machine, through the real builder.
  jobs::ApplyJobSummary queue_people(const std::string& device_key, const std::vector<std::uint32_t>& users) {
    auto job = jobs::create_people_apply_job(db, {std::nullopt, device_key, users, "測試"});
    if (!job) throw std::runtime_error(job.error().text);
    return *job;
  }

  std::int64_t add_job() {
    run("INSERT INTO apply_jobs(label) VALUES('測試')");
    return db.last_insert_rowid();
  }
  std::int64_t add_item(std::int64_t job, const std::string& device_key, const std::string& kind, std::uint32_t user_no,
                        const std::string& state = "queued", const std::string& msg = "",
                        std::optional<std::int64_t> lift_to = std::nullopt) {
    run("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,msg,kind,lift_to) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)",
        job, user_no, device_key, kind, state, msg, kind, lift_to);
    return db.last_insert_rowid();
  }

  std::string state_of(std::int64_t item) { return text("SELECT state FROM apply_items WHERE id=?1", item); }
  std::string msg_of(std::int64_t item) { return text("SELECT msg FROM apply_items WHERE id=?1", item); }
  std::string item_state(std::uint32_t user_no) {
    return text("SELECT state FROM apply_items WHERE user_no=?1 ORDER BY id DESC LIMIT 1", user_no);
  }
  std::string item_msg(std::uint32_t user_no) {
    return text("SELECT msg FROM apply_items WHERE user_no=?1 ORDER BY id DESC LIMIT 1", user_no);
  }

  // Steps the endpoint's queue as its worker does until none is left; the number of steps.
  int drain(const std::string& endpoint) {
    for (int steps = 0; steps < 1000; ++steps) {
      auto r = jobs::apply_next_item(db, endpoint);
      if (!r) throw std::runtime_error(r.error().text);
      if (!*r) return steps;
    }
    throw std::runtime_error("queue never emptied");
  }
};

// An E-series record as the simulator keeps it (24 bytes read back).
inline std::array<std::uint8_t, 24> e_record(std::uint32_t card, std::uint8_t flags = 0x40, std::uint16_t doors = 0xFFFF) {
  std::array<std::uint8_t, 24> r{};
  r[4] = static_cast<std::uint8_t>(card >> 24);
  r[5] = static_cast<std::uint8_t>(card >> 16);
  r[6] = static_cast<std::uint8_t>(card >> 8);
  r[7] = static_cast<std::uint8_t>(card);
  r[12] = flags;
  r[14] = static_cast<std::uint8_t>(doors >> 8);
  r[15] = static_cast<std::uint8_t>(doors);
  return r;
}

inline std::array<std::uint8_t, 16> blank_name() {
  std::array<std::uint8_t, 16> n;
  n.fill(0x20);
  return n;
}

inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds within = 10s) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// The commands of the frames that reached the simulator, in order.
inline std::vector<std::uint8_t> commands_in(const sim::Simulator& s) {
  std::vector<std::uint8_t> out;
  for (const auto& e : s.ledger()) {
    if (e.kind != sim::LedgerEntry::Kind::FrameIn) continue;
    auto f = protocol::decode_frame(e.bytes);
    if (f) out.push_back(f->code());
  }
  return out;
}

}  // namespace jobs_test
