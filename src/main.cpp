// Process entry of orvi-access.
#include "cli/dispatcher.h"

int main(int argc, char** argv) { return cli::run_command_line(argc, argv); }
