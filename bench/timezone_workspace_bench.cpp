// The time-zone workspace through the real server on loopback, signed in with `access`: 10,000
// people choosing among 63 zones. GET /api/timezones/workspace, and POST /api/timezones/edit of
// one document as a preview (the token hashes every person's zone choice on both).
//
//   build/release/timezone_workspace_bench
#include <benchmark/benchmark.h>

#include <cctype>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/json.h"
#include "bench_server.h"

namespace {

// Times two requests against one server, which is set up on first use and then kept for the whole
// process. Setup has a fixed order: fill the database, sign in, fetch the workspace, then build
// the edit body around the token in that answer. Each benchmark makes its request text once, and
// run() sends that same text on each iteration, stopping at the first answer that is not a
// success.
constexpr int kPeople = 10000;
constexpr int kZones = 63;

using bench_server::check;

struct Server {
  std::uint16_t port = 0;
  std::string cookie;
  std::string csrf;
  std::string edit_body;
};

void fill(db::Db& db) {
  check(db.exec("BEGIN").has_value(), "begin");
  for (int z = 1; z <= kZones; ++z) {
    // Every fourth zone continues in the next one, so some chains join into documents.
    const int link = z % 4 == 1 && z < kZones ? z + 1 : 127;
    // Zone 5 gets link 6 and zone 6 gets 127, so the chains are pairs. The days are seven pairs of
    // numbers, the first and last 0,0 and the five between 300+z,900+z: 307,907 for zone 7.
    check(db.run("INSERT INTO time_zones(idx,name,holiday_pass,link,level,days) VALUES(?1,?2,0,?3,0,?4)", z,
                 fmt::format("時段{}", z), link,
                 fmt::format("0,0,{0},{1},{0},{1},{0},{1},{0},{1},{0},{1},0,0", 300 + z, 900 + z))
              .has_value(),
          "zone");
  }
  for (int u = 1; u <= kPeople; ++u) {
    check(db.run("INSERT INTO users(user_no,name) VALUES(?1,?2)", u, fmt::format("員工{}", u)).has_value(), "user");
    // The first choice runs from 1 to 63 and is never 0; zone2 runs from 0 to 63 and is 0 when the
    // person's number is a multiple of 64.
    check(db.run("INSERT INTO user_access(user_no,mode,zone,group_id,zone2) VALUES(?1,1,?2,1,?3)", u, 1 + u % kZones,
                 (u * 7) % 64)
              .has_value(),
          "access");
  }
  check(db.exec("COMMIT").has_value(), "commit");
}

std::string workspace_request(const Server& s) {
  return bench_server::get(s.port, "/api/timezones/workspace", s.cookie);
}

std::string edit_request(const Server& s) {
  return bench_server::post(s.port, "/api/timezones/edit", "application/x-www-form-urlencoded", s.edit_body,
                            bench_server::session_headers(s.cookie, s.csrf));
}

std::string form_encode(std::string_view text) {
  std::string out;
  for (char ch : text) {
    // isalnum is undefined for a negative char, so the byte is made unsigned first. 早 goes out as
    // its UTF-8 bytes, %E6%97%A9.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c)) out += ch;
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

Server& server() {
  static Server s = [] {
    Server s;
    // The callback writes the cookie and CSRF value into the local s, which the workspace request
    // below depends on.
    s.port = bench_server::serve_filled("timezones", [&](db::Db& db) {
      fill(db);
      const auth::SessionLogin login = bench_server::sign_in(db, "door", "access");
      s.cookie = bench_server::cookie_pair(login.cookie);
      s.csrf = login.principal.csrf;
    }).port;
    const auto answer = bench_server::round_trip(s.port, workspace_request(s));
    const std::string status = answer.status(), body = answer.body();
    auto workspace = base::json::parse(body);
    if (status != "HTTP/1.1 200 OK" || !workspace || !workspace->find("token"))
      bench_server::give_up("workspace: " + status + " " + body);
    const std::string payload =
        R"({"op":"save","preview":true,"token":")" + workspace->find("token")->text +
        R"(","doc":{"root":7,"name":"早班","holiday_pass":false,"level":0,"end":127,"days":[[],[{"start":420,"end":900}],)"
        R"([{"start":420,"end":900}],[],[],[],[]]}})";
    s.edit_body = "payload=" + form_encode(payload);
    return s;
  }();
  return s;
}

void run(benchmark::State& state, const std::string& request) {
  const Server& s = server();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto answer = bench_server::round_trip(s.port, request);
    const std::string status = answer.status(), body = answer.body();
    // The status alone is not enough: without the ok check, a refusal sent with status 200 would
    // be timed as a success.
    if (status != "HTTP/1.1 200 OK" || body.find(R"("ok":true)") == std::string::npos) {
      state.SkipWithError(("answer: " + status + " " + body.substr(0, 200)).c_str());
      break;
    }
    bytes = body.size();
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

// server() runs while the argument is built, before the timed loop, so filling and sign-in stay
// out of the figures.
void BM_TimezoneWorkspace(benchmark::State& state) { run(state, workspace_request(server())); }
void BM_TimezoneEditPreview(benchmark::State& state) { run(state, edit_request(server())); }

BENCHMARK(BM_TimezoneWorkspace)->Repetitions(15)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimezoneEditPreview)->Repetitions(15)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
