#pragma once
// The launch's own options, decided before anything else starts: asking for the version or the
// options needs no display, no session bus and no running instance, and is never forwarded to
// one. Everything else (the tarn:// URLs, and options the shell does not know, once named) is left
// to the launch.

#include <string>
#include <vector>

namespace tarn {

// What --version and --help describe.
struct ProgramFacts {
  std::string product_name;  // "Tarn"
  std::string version;       // "1.0.2"
  std::string identifier;    // names the folders the shell keeps its files in
};

// What the launch's own options ask for.
struct CommandLineAnswer {
  // Whether the options answered the launch: print the texts and end with `exit_status`.
  // Otherwise print `standard_error` and start (or hand the launch to the running instance)
  // with the command line as it is.
  bool answered = false;
  int exit_status = 0;
  std::string standard_output;
  std::string standard_error;
};

// The answer to `arguments` (program path first). Options are read from left to right up to "--"
// and the first one that decides wins: --help (-h) and --version (-V) answer with status 0.
// An option the shell does not know decides nothing: it gets one line on standard error and the
// launch goes on, since a desktop or another program may start the shell with words of its own
// beside the links, and the running instance keeps only the links of them. --gapplication-service
// is the D-Bus activation's and starts the shell. Any thread; no I/O.
CommandLineAnswer answer_command_line(const std::vector<std::string>& arguments,
                                      const ProgramFacts& facts);

}  // namespace tarn
