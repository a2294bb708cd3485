#pragma once
// Runs console scripts under Node.js for the script tests: copies of the named console files go
// beside the test's harness, which gets them as its arguments in the given order.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "console/ui_files.h"
#include "support/temp_dir.h"

namespace console_test {

inline bool node_installed() { return std::system("node --version > /dev/null 2>&1") == 0; }

struct NodeRun {
  int status = -1;
  std::string output;
};

// `node args`, in the time zone the console runs in, with its output and exit status.
inline NodeRun run_node(const std::string& args) {
  NodeRun run;
  FILE* p = popen(("TZ=Asia/Taipei node " + args + " 2>&1").c_str(), "r");
  if (!p) {
    run.output = "cannot start node";
    return run;
  }
  std::array<char, 4096> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) run.output.append(buf.data(), n);
  run.status = pclose(p);
  return run;
}

// Writes the harness and the console files (as "ui/js/01_core.js") into dir and runs the harness.
inline NodeRun run_harness(const testing_support::TempDir& dir, const std::string& harness,
                           const std::vector<std::string>& console_files) {
  std::string args = dir.file("harness.js");
  std::ofstream(args) << harness;
  for (const std::string& name : console_files) {
    auto text = console::ui_file(name);
    if (!text) return {.status = -1, .output = "no console file " + name};
    const std::string path = dir.file(name.substr(name.rfind('/') + 1));
    std::ofstream(path) << *text;
    args += " " + path;
  }
  return run_node(args);
}

}  // namespace console_test
