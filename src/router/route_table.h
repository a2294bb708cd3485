// The route table: every route the console answers, as a method, a path and its handler, in the
// stage of the router where it is tried, with the rules the router applies to it: who may call
// it, the module it belongs to, the self-service switch that guards it, what the remote port
// refuses, its body cap, how it holds the request lock, how its refusals are answered. Nothing
// else lists paths. Within a stage
// the first matching entry handles the request; paths are compared in full, byte for byte and
// case-sensitively.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/context.h"
#include "auth/route_rule.h"
#include "home/usage_profile.h"
#include "http/request_lock.h"

namespace router {

enum class Stage {
  before_session,  // public routes tried before the session lookup
  public_page,     // public routes after the session lookup
  sign_in,         // sign-in routes, before the gate
  account,         // signed-in routes that write their own answers, before the request audit
  chain,           // the route chain; answers leave through the common exit
};

enum class Match {
  path,    // `path` equals the text
  target,  // the raw target, query included, equals the text
  below,   // `path` starts with the text
  family,  // `path` equals the text or starts with it followed by "/"
};

// Body caps by the Content-Length a route accepts.
inline constexpr std::uint64_t kDefaultBodyCap = 65536;
inline constexpr std::uint64_t kMediumBodyCap = 1048576;
inline constexpr std::uint64_t kWorkbenchBodyCap = 16777216;
inline constexpr std::uint64_t kPeopleImportBodyCap = 33554432;
inline constexpr std::uint64_t kBulkBodyCap = 134217728;

// Whether a route's own work needs the database. A route that needs none takes no connection:
// it is answered even when no connection can be had. The session lookup before the gate takes
// one all the same when the request carries a session cookie.
enum class DbUse {
  reads_or_writes,
  none,
};

// What the router applies to a route beside who may call it.
struct RouteLimits {
  home::Module module = home::Module::none;   // refused while this module is switched off
  std::string_view self_service_switch;       // guards an employee's call while the switch is off
  std::string_view remote_refusal;            // the remote port refuses it first, with this text
  std::string_view lan_only;                  // the remote port refuses it behind the gate, with this text
  std::uint64_t body_cap = kDefaultBodyCap;
  // The cap holds whatever query follows the path: it is the cap of a family of paths (bulk
  // imports, the workbench). Without this a raised cap is the row's exact target's alone.
  bool cap_with_query = false;
  bool raw_body = false;                      // the body stays bytes, without its text form
  http::LockMode lock = http::LockMode::shared;  // how a POST holds the request lock
  bool long_io = false;                       // two-minute time-outs for slow transfers
  bool recorded_read = false;                 // a GET whose whole target is the row's path is recorded
                                              // before its handler, as every POST is
  bool off_support_trail = false;             // a support session's call is not written to its trail
  bool central_console_post = false;          // the remote port takes a POST from the central console's origin
  DbUse db = DbUse::reads_or_writes;
  http::RefusalRule refusals = http::kRefuseByKind;  // how a refusal its handler hands back goes out
  // It puts another database in place of the live one: the way back from a file found damaged,
  // so it is let through while every other write to that file is refused.
  bool replaces_database = false;
  // Its work is the backup it makes: the data restored from that backup hold the row before the
  // call as their newest, and the call that made them is done.
  bool makes_backup = false;
  // It writes its own answer, and this audit row of its own once its work is done: the router
  // writes no row after it, and the audit list takes that row into the call's line.
  std::string_view own_row = {};
  // It runs while the live file is written no more (found damaged, or moved under the program):
  // the health probe says so, with or without a connection; the local sign-in reaches the routes
  // that put another database in place, its session held in memory meanwhile.
  bool on_stopped_file = false;
};

struct Route {
  Stage stage;
  std::string_view method;  // "GET" or "POST"; empty for any method
  std::string_view path;
  Match match;
  api::Handler handler;
  auth::RouteRule rule = {};  // who may call it: every route behind the gate has one
  RouteLimits limits = {};
  std::string_view name = {};  // what the operation does, in words: how the audit log names a recorded call
  // What the call always touches, in words: what the audit log says a recorded call touched when
  // its rows hold nothing of it.
  std::string_view subject = {};
};

std::span<const Route> route_table();

bool route_matches(const Route& r, const api::HttpRequest& req);

// The first row of any stage that serves the request's method and path, or none.
const Route* find_route(const api::HttpRequest& req);

// Whether a row of a stage before the gate (public and sign-in routes) serves the request: the
// others meet the session gate first, and can be refused on their head alone.
bool served_before_gate(const api::HttpRequest& req);

// The name of the recorded operation whose audit rows carry this target (path and query): the POST
// row serving its path, or the recorded read whose path is the whole target; empty when none.
std::string_view operation_name(std::string_view target);

// What the recorded call of a target (its query aside) always touches, as its row says; "" when
// its row says nothing.
std::string_view operation_subject(std::string_view target);

// The name of the operation a bare path stands for, in a row that does not say the method (a
// refusal, a support session's trail): the POST row's name, "" when a GET row serves the path as
// well and the row cannot tell which was asked for.
std::string_view path_operation_name(std::string_view path);

// Whether the recorded call of a target is one whose work is the backup it makes.
bool operation_makes_backup(std::string_view target);

// The audit row of its own that the recorded call of a target writes when it writes its own
// answer, as its row says; "" for the others.
std::string_view operation_own_row(std::string_view target);

// The paths whose recorded operations (as operation_name names them) have a name holding the
// text, letters compared without case: how the audit search finds a call by the words it shows.
std::vector<std::string> calls_named(std::string_view text);

// Whether any route of any stage serves the method and path.
bool route_exists(const api::HttpRequest& req);

// Whether the route table lets the principal make this request (its row's rule; false when no
// row serves it).
bool session_allows_route(const auth::AccountSession& s, std::string_view method, std::string_view path);

// The workbench page's four capabilities (`schedule`, `settings`, `review`, `daily`), each with
// whether the principal may call the route it stands for.
std::vector<std::pair<std::string_view, bool>> workbench_capabilities(const auth::AccountSession& s);

// What a stage's handler handed back, with the rule its row answers a refusal by.
struct Ran {
  api::RouteResult result;
  http::RefusalRule refusals;
};

// Walks the stage's entries in order; the first matching handler that does not pass answers.
// None when no entry of the stage took the request.
std::optional<Ran> run_stage(Stage stage, const api::HttpRequest& req, api::RequestContext& ctx);

}  // namespace router
