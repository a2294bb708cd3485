// A fake world for the tray: a service manager with one service, a clock that moves only when
// the tray sleeps, the registry, files, and the desktop (messages, pages, clipboard), wired to a
// fake of the service's HTTP interface that answers while the fake service runs.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_tray_server.h"
#include "tray/shell.h"

namespace tray_test {

struct Message {
  std::string caption;
  std::string text;
  std::uint32_t flags = 0;
};

struct FakeWorld {
  testing_support::FakeTrayServer server;

  // The service manager.
  bool installed = true;
  std::string start_type = "demand";
  bool may_configure = true;
  std::optional<int> elevated_exit = 1;  // the consent prompt declined
  bool may_start = true;
  bool may_stop = true;
  bool running = false;
  bool answers_http = true;
  std::optional<std::chrono::seconds> stops_after_start;  // with `start_error_on_stop`
  // Start pending this long after its start (opening its database), not answering meanwhile.
  std::chrono::seconds opening_for{0};
  std::string start_error_on_stop;
  bool stop_takes_forever = false;
  std::vector<std::string> sc_calls;
  int elevated_calls = 0;

  // The machine.
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> registry_texts;
  std::map<std::string, std::uint32_t> registry_dwords;
  std::optional<std::string> command_line;  // none: the management query cannot run

  // The desktop.
  std::deque<bool> answers;  // Yes (true) or No, in order; none left is No
  std::vector<Message> messages;
  std::vector<std::string> opened;
  std::vector<std::string> copied;
  bool clipboard_works = true;

  std::chrono::steady_clock::time_point clock{std::chrono::hours(1)};
  std::chrono::steady_clock::time_point started_at{};

  std::string status_body = testing_support::tray_status_json(3, 0, 0, 0);

  FakeWorld() {
    const std::string dir = "/srv/orvi data";
    command_line = "\"/opt/orvi/orvi-access\" service \"" + dir + "/agent.sqlite\"";
    files[dir + "/runtime.json"] = "{\"port\":" + std::to_string(server.port()) + "}";
    sync();
  }

  // What the service's HTTP side answers now.
  void sync() {
    advance_service();
    if (running && answers_http && !opening()) server.set_json("/api/tray/status", status_body);
    else server.set_reply("/api/tray/status", "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n\r\n{}");
  }

  bool opening() const { return running && clock - started_at < opening_for; }

  void advance_service() {
    if (running && stops_after_start && clock - started_at >= *stops_after_start) {
      running = false;
      registry_texts["StartError"] = start_error_on_stop;
    }
  }

  std::optional<std::string> sc(const std::vector<std::string>& args) {
    std::string call;
    for (const auto& a : args) call += (call.empty() ? "" : " ") + a;
    sc_calls.push_back(call);
    advance_service();
    if (!installed || args.size() < 2) return std::nullopt;
    const auto& verb = args[0];
    std::optional<std::string> out;
    if (verb == "query") {
      out = opening() ? "STATE : 2 START_PENDING" : running ? "STATE : 4 RUNNING" : "STATE : 1 STOPPED";
    } else if (verb == "qc") {
      out = start_type == "demand" ? "START_TYPE : 3 DEMAND_START" : "START_TYPE : 2 AUTO_START";
    } else if (verb == "config") {
      if (may_configure) {
        start_type = args[3];
        out = "[SC] ChangeServiceConfig SUCCESS";
      }
    } else if (verb == "start") {
      if (may_start && !running) {
        running = true;
        started_at = clock;
        registry_texts.erase("StartError");
        out = "START_PENDING";
      }
    } else if (verb == "stop") {
      if (may_stop && running) {
        if (!stop_takes_forever) running = false;
        out = "STOP_PENDING";
      }
    }
    sync();
    return out;
  }

  tray::Shell shell() {
    tray::Shell s;
    s.run_sc = [this](const std::vector<std::string>& a) { return sc(a); };
    s.elevated_start_type = [this](const std::string&, const std::string& type) -> std::optional<int> {
      ++elevated_calls;
      if (elevated_exit == 0) start_type = type;
      return elevated_exit;
    };
    s.service_command_line = [this] { return command_line; };
    s.read_file = [this](const std::string& p) -> std::optional<std::string> {
      auto it = files.find(p);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
    s.environment = [this](const char* n) -> std::optional<std::string> {
      auto it = env.find(n);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    s.registry_text = [this](std::string_view n) -> std::optional<std::string> {
      auto it = registry_texts.find(std::string(n));
      if (it == registry_texts.end()) return std::nullopt;
      return it->second;
    };
    s.registry_dword = [this](std::string_view n) -> std::optional<std::uint32_t> {
      auto it = registry_dwords.find(std::string(n));
      if (it == registry_dwords.end()) return std::nullopt;
      return it->second;
    };
    s.now = [this] { return clock; };
    s.sleep = [this](std::chrono::milliseconds d) {
      clock += d;
      sync();
    };
    s.show_message = [this](const std::string& c, const std::string& t, std::uint32_t f) {
      messages.push_back({c, t, f});
      bool yes = !answers.empty() && answers.front();
      if (!answers.empty()) answers.pop_front();
      return yes ? 6 : 7;
    };
    s.open_url = [this](const std::string& u) {
      opened.push_back(u);
      return true;
    };
    s.copy_to_clipboard = [this](const std::string& t) {
      copied.push_back(t);
      return clipboard_works;
    };
    // Generous for a loaded machine; the silence test sets its own short limit.
    s.receive_timeout = std::chrono::milliseconds(20000);
    return s;
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
};

}  // namespace tray_test
