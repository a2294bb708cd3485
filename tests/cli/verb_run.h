// Runs one verb of the command line as the program would, capturing what it printed, and the
// simulator on the line a test asks for (TCP, or a pseudo-terminal reached as serial port COM3).
#pragma once

#include <memory>
#include <string>

#include "cli/dispatcher.h"
#include "sim/sim.h"
#include "support/captured_io.h"

namespace cli_test {

struct Outcome {
  int code = 0;
  std::string out;
  std::string err;
};

inline Outcome run(const cli::Args& verb_and_args) {
  testing_support::CapturedIo cap;
  cli::Args args{"orvi-access"};
  args.insert(args.end(), verb_and_args.begin(), verb_and_args.end());
  Outcome r;
  r.code = cli::run_command_line(args, cap.io());
  r.out = cap.out();
  r.err = cap.err();
  return r;
}

// The simulator on the line the test asks for, and the address a user would type for it.
struct Line {
  std::unique_ptr<sim::Simulator> sim;
  std::string address;
};

inline Line line(bool serial, sim::Series series = sim::Series::E) {
  auto options = sim::options_with({{1, series}});
  Line l;
  if (serial) {
    options.tcp = false;
    options.pty = true;
    l.sim = std::make_unique<sim::Simulator>(options);
    sim::map_serial_port(3, l.sim->pty_path());
    l.address = "COM3";
  } else {
    l.sim = std::make_unique<sim::Simulator>(options);
    l.address = l.sim->tcp_endpoint();
  }
  return l;
}

}  // namespace cli_test
