// The service manager as the tray companion drives it: the words of `sc.exe` in, its output out.
//
// Windows runs sc.exe itself. POSIX has no such manager for this program, so a stand-in keeps
// each installed service's command line and start type in a file in the data folder (the
// folder of the registry stand-in), starts the command line with ORVI_ACCESS_SERVICE=1 so the
// program runs as a service, stops it with the stop control (SIGTERM) and answers in sc.exe's
// words: RUNNING, STOPPED, STOP_PENDING, DEMAND_START, AUTO_START.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// "query", "qc", "config <name> start= demand|auto", "start", "stop" of a service: the output
// text, none when the command failed (not installed, not allowed, cannot start).
std::optional<std::string> run_sc(const std::vector<std::string>& args);

// The start-type change with administrator consent; the exit code of the elevated command, none
// when it could not be started or its code not read.
std::optional<int> run_elevated_start_type(const std::string& service, const std::string& start_type);

// The service's registered command line (what the management interface reports as its path
// name), none when the service is not installed.
std::optional<std::string> service_command_line(const std::string& service);

// POSIX stand-in only: registers a service with its command line and start type ("demand" or
// "auto"), replacing an earlier registration. False when the file cannot be written.
bool install_standin_service(const std::string& service, const std::string& command_line,
                             const std::string& start_type);

// POSIX stand-in only: the registered service's state (service_host::kState*: running, stop
// pending or stopped), none when the service is not registered here.
std::optional<std::uint32_t> standin_service_state(const std::string& service);

// POSIX stand-in only: removes the registration (a running process is not stopped).
void remove_standin_service(const std::string& service);

// The folder that holds the stand-in's files (the data folder).
std::string service_manager_folder();

}  // namespace platform
