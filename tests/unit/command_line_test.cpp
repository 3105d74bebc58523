// The launch's own options: which command lines are answered without starting the shell, with
// what status and text, and which are left to the start (deep links, D-Bus activation, options
// the shell does not know).

#include "lib/command_line.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarn {
namespace {

using Strings = std::vector<std::string>;

const ProgramFacts kFacts{"Tarn", "1.0.2", "example.tarn.desktop"};

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// An option the shell does not know starts it all the same (a second launch hands its links
// over): it is only named, one line each, on standard error.
TEST(CommandLine, ArgumentsThatStartTheShell) {
  const std::string unknown = "tarn-desktop: unknown option ";
  const std::string see = " ignored; see 'tarn-desktop --help'\n";
  const struct {
    Strings arguments;
    std::string error;  // all of standard error
  } cases[] = {
      {{}, ""},
      {{"/usr/bin/tarn-desktop"}, ""},
      {{"/usr/bin/tarn-desktop", "tarn://jobs/42"}, ""},
      {{"/usr/bin/tarn-desktop", "tarn://jobs/1", "https://example.com/jobs/2"}, ""},
      {{"/usr/bin/tarn-desktop", "--gapplication-service"}, ""},
      {{"/usr/bin/tarn-desktop", "-"}, ""},
      {{"/usr/bin/tarn-desktop", "--", "--version", "-x"}, ""},
      {{"/usr/bin/tarn-desktop", ""}, ""},
      {{"tarn-desktop", "--frobnicate", "tarn://jobs/42", "TARN://jobs/43"},
       unknown + "'--frobnicate'" + see},
      {{"tarn-desktop", "tarn://jobs/42", "-x"}, unknown + "'-x'" + see},
      {{"tarn-desktop", "--help=all"}, unknown + "'--help=all'" + see},
      {{"tarn-desktop", "--versions"}, unknown + "'--versions'" + see},
      {{"tarn-desktop", "-hV"}, unknown + "'-hV'" + see},
      {{"tarn-desktop", "--gapplication-service=1"}, unknown + "'--gapplication-service=1'" + see},
      {{"tarn-desktop", "-a", "--b", "--", "-c"}, unknown + "'-a'" + see + unknown + "'--b'" + see},
      // Still one line when the option holds line breaks.
      {{"tarn-desktop", "--a\nb\r\x1b"}, unknown + "'--a\\x0ab\\x0d\\x1b'" + see},
  };
  for (const auto& [arguments, error] : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const auto answer = answer_command_line(arguments, kFacts);
    EXPECT_FALSE(answer.answered) << answer.standard_output;
    EXPECT_EQ(answer.standard_output, "");
    EXPECT_EQ(answer.standard_error, error);
  }
}

TEST(CommandLine, AnswersWithoutStarting) {
  const std::string help_line = "Usage: tarn-desktop [OPTION...] [URL...]";
  struct Case {
    Strings arguments;
    std::string output_line;  // the first line on standard output
    std::string error;        // all of standard error
  } cases[] = {
      {{"tarn-desktop", "--version"}, "Tarn 1.0.2", ""},
      {{"tarn-desktop", "-V"}, "Tarn 1.0.2", ""},
      {{"tarn-desktop", "--help"}, help_line, ""},
      {{"tarn-desktop", "-h"}, help_line, ""},
      {{"tarn-desktop", "tarn://jobs/42", "--version"}, "Tarn 1.0.2", ""},
      {{"tarn-desktop", "--gapplication-service", "--help"}, help_line, ""},
      // The first option that decides wins; an unknown one read before it is still named.
      {{"tarn-desktop", "--version", "--help"}, "Tarn 1.0.2", ""},
      {{"tarn-desktop", "--help", "--frobnicate"}, help_line, ""},
      {{"tarn-desktop", "--frobnicate", "--help"},
       help_line,
       "tarn-desktop: unknown option '--frobnicate' ignored; see 'tarn-desktop --help'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const auto answer = answer_command_line(c.arguments, kFacts);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.exit_status, 0);
    EXPECT_EQ(first_line(answer.standard_output), c.output_line);
    EXPECT_EQ(answer.standard_error, c.error);
  }
}

TEST(CommandLine, NamesTheProgramAsItWasStarted) {
  const auto dev = answer_command_line({"/opt/tarn/bin/tarn-desktop-dev", "--bogus"}, kFacts);
  EXPECT_FALSE(dev.answered);
  EXPECT_EQ(dev.standard_error,
            "tarn-desktop-dev: unknown option '--bogus' ignored; see 'tarn-desktop-dev --help'\n");

  const auto help = answer_command_line({"./tarn-desktop-test", "--help"}, kFacts);
  ASSERT_TRUE(help.answered);
  EXPECT_EQ(first_line(help.standard_output), "Usage: tarn-desktop-test [OPTION...] [URL...]");

  const auto nameless = answer_command_line({"", "-V"}, kFacts);
  ASSERT_TRUE(nameless.answered);
  EXPECT_EQ(nameless.standard_output, "Tarn 1.0.2\n");
}

TEST(CommandLine, HelpListsEveryOptionAndWhereTheLogIs) {
  const auto answer = answer_command_line({"tarn-desktop", "--help"},
                                          ProgramFacts{"Tarn", "2.0.0", "com.example.tarn"});
  ASSERT_TRUE(answer.answered);
  const std::string& text = answer.standard_output;
  for (const char* listed :
       {"\n  -h, --help ", "\n  -V, --version ", "\n  --gapplication-service ", "tarn-desktop(1)",
        "${XDG_STATE_HOME:-~/.local/state}/com.example.tarn/logs/Tarn.log"}) {
    EXPECT_NE(text.find(listed), std::string::npos) << listed << " missing from:\n" << text;
  }
  EXPECT_TRUE(answer.standard_error.empty());
  // It fits a terminal of 80 columns.
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the help ends with a line break";
    EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
    start = end + 1;
  }
}

}  // namespace
}  // namespace tarn
