// Child processes and the end of this process.
//
// A child job ends the processes given to it together with this program (a job object that
// kills on close on Windows). On POSIX each child of a job runs in a process group of its
// own, receives SIGKILL when the thread that started it ends (PR_SET_PDEATHSIG: start children
// from a thread that lives as long as they should), and its group is killed when this process
// ends through exit or `end_process`.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct ChildJob {
  int id = 0;
};

struct ChildProcess {
  int pid = -1;
};

// A new job; none when the system refuses one.
std::optional<ChildJob> create_child_job();

// The job of this process, created on first use: every child that must end with the program
// runs in it. None when the system refused a job; children then start without one.
const std::optional<ChildJob>& child_process_job();

// Starts `argv[0]` (searched in PATH) with the arguments; inside `job` when one is given.
// The error is the system's text.
std::expected<ChildProcess, std::string> start_child_process(const std::vector<std::string>& argv,
                                                             const ChildJob* job);

// What a child gets besides its arguments: variables added to (or replacing those of) this
// process's environment, and standard streams on the null device instead of ours (on Windows
// also no console window).
struct ChildOptions {
  std::vector<std::pair<std::string, std::string>> environment;
  bool null_streams = false;
};
std::expected<ChildProcess, std::string> start_child_process(const std::vector<std::string>& argv,
                                                             const ChildJob* job, const ChildOptions& options);

// The exit status once the child has ended (128 + signal number when a signal ended it, -1
// when the system can no longer say); none while it still runs.
std::optional<int> try_wait_child(ChildProcess& child);

// Waits for the child to end and returns its exit status as above.
int wait_child(ChildProcess& child);

// Ends the child (and its process group when it has one) at once.
void kill_child(const ChildProcess& child);

// This process's id, as the system numbers processes.
int current_process_id();

// Ends the whole process now with `code`: standard output and error are flushed, no
// destructor or worker is waited for, and the processes of every child job end with it.
[[noreturn]] void end_process(int code);

}  // namespace platform
