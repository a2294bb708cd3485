// The command line: one verb per run, looked up in a flat table, its result turned into the
// exit status (0 success, 1 failure, 2 no verb matched).
#pragma once

#include <cstddef>
#include <cstdio>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "cli/args.h"

namespace cli {

// Where a verb reads and writes; the process's standard streams by default.
struct Io {
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

using VerbResult = std::expected<void, std::string>;
using VerbFn = VerbResult (*)(const Args& rest, Io& io);

struct Verb {
  std::string_view name;
  std::size_t required;  // rest arguments that must follow the verb
  VerbFn run;            // null: the verb is not part of this build yet
};

extern const char* const USAGE_TEXT;

// The verbs in the order they are compared.
std::span<const Verb> verb_table();

// Fails with "參數不足", a line feed and the usage text when fewer arguments were given.
VerbResult check_arg_count(std::size_t given, std::size_t needed);

// `args` as the process got them: the program path, the verb, its arguments.
int run_command_line(const Args& args, Io& io);

// The process entry.
int run_command_line(int argc, char** argv);

}  // namespace cli
