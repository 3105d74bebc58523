/*
 * Turns a launch's argument list into the texts to print and a flag telling whether the launch
 * ends there. answer_command_line walks the arguments once, and the helpers above it supply the
 * program name, the help page and the escaped form of an unknown option. Nothing is printed and no
 * state is kept, so the result depends on the arguments and facts alone.
 */
#include "lib/command_line.hpp"

#include <string_view>

namespace tarn {
namespace {

// The name the program was started under, as users typed it: "tarn-desktop" when unknown.
std::string program_name(const std::vector<std::string>& arguments) {
  // Must come before front(), which is undefined on an empty vector.
  if (arguments.empty()) return "tarn-desktop";
  const std::string& path = arguments.front();
  const auto slash = path.find_last_of('/');
  // "/usr/bin/tarn-desktop" gives "tarn-desktop"; a path ending in a slash leaves an empty name,
  // which the fallback below replaces.
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.empty() ? "tarn-desktop" : name;
}

std::string help_text(const std::string& program, const ProgramFacts& facts) {
  const std::string& name = facts.product_name;
  std::string text = "Usage: " + program + " [OPTION...] [URL...]\n";
  text += "Opens " + name + ", field-service management, in its own windows. tarn:// URLs\n";
  text += "are handed to the application; when " + name + " is already running, to the\n";
  text += "running instance.\n\n";
  text += "Options:\n";
  text += "  -h, --help              print this help and exit\n";
  text += "  -V, --version           print the product name and version and exit\n";
  text += "  --gapplication-service  wait for the desktop to activate " + name + " over D-Bus\n";
  text += "                          (how its D-Bus service file starts it)\n\n";
  text += "The log is ${XDG_STATE_HOME:-~/.local/state}/" + facts.identifier + "/logs/" + name +
          ".log.\n";
  text += "See tarn-desktop(1) for the files it keeps, its environment and exit status.\n";
  return text;
}

// An argument as one line of text: control characters (a line break above all) as \xNN.
std::string printable(std::string_view argument) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const char c : argument) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the < 0x20 test; the
    // cast keeps UTF-8 text unescaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      text += "\\x";
      // High four bits first, then the low four: a line feed, 0x0a, becomes \x0a.
      text += kHex[byte >> 4];
      text += kHex[byte & 0xf];
    } else {
      text += c;
    }
  }
  return text;
}

bool is_option(std::string_view argument) {
  // A lone "-" is an operand by convention, not an option.
  return argument.size() > 1 && argument[0] == '-';
}

}  // namespace

CommandLineAnswer answer_command_line(const std::vector<std::string>& arguments,
                                      const ProgramFacts& facts) {
  const std::string program = program_name(arguments);
  CommandLineAnswer answer;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--") break;
    if (!is_option(argument) || argument == "--gapplication-service") continue;
    if (argument == "--help" || argument == "-h") {
      answer.answered = true;
      answer.standard_output = help_text(program, facts);
      // Warnings already gathered stay in the answer: "--foo --help" yields both the line about
      // --foo and the help text.
      return answer;
    }
    if (argument == "--version" || argument == "-V") {
      answer.answered = true;
      answer.standard_output = facts.product_name + " " + facts.version + "\n";
      return answer;
    }
    answer.standard_error += program + ": unknown option '" + printable(argument) +
                             "' ignored; see '" + program + " --help'\n";
  }
  return answer;
}

}  // namespace tarn
