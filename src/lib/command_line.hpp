#pragma once
// The launch's own options, decided before anything else starts: asking for the version or the
// options needs no display, no session bus and no running instance, and is never forwarded to
// one. Everything that is not an option (the tarn:// URLs) is left to the launch.

#include <optional>
#include <string>
#include <vector>

namespace tarn {

// What --version and --help describe.
struct ProgramFacts {
  std::string product_name;  // "Tarn"
  std::string version;       // "1.0.2"
  std::string identifier;    // names the folders the shell keeps its files in
};

// The answer to a command line that asks for one instead of a start.
struct CommandLineAnswer {
  int exit_status = 0;
  std::string standard_output;
  std::string standard_error;
};

// The answer to `arguments` (program path first), or none when the shell should start with them.
// Options are read from left to right up to "--" and the first one that decides wins: --help
// (-h) and --version (-V) answer with status 0, an option the shell does not know with one line
// on standard error and status 2. --gapplication-service is the D-Bus activation's and starts the
// shell. Any thread; no I/O.
std::optional<CommandLineAnswer> answer_command_line(const std::vector<std::string>& arguments,
                                                     const ProgramFacts& facts);

}  // namespace tarn
