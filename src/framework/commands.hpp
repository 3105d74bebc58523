#pragma once
// The one table of page commands. The framework's own groups, the page menus, the shell and every
// service fill it in the same way while the application is built: a key ("plugin:window|title",
// "frontend_ready"), where the handler runs, and the handler. It is read-only once the
// application runs, so lookups need no lock.

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "framework/json.hpp"
#include "framework/page_call.hpp"
#include "framework/result.hpp"

namespace tarn {

class AppHandle;

// Where a handler runs. Page calls arrive on the main thread, where windows, menus and the
// services' state live; a worker or the file pool only for work that blocks.
enum class RunsOn {
  main_thread,
  worker,     // the async runtime: waits on the main thread or the network
  file_pool,  // reads files the page names, decodes images: never holds a command worker
};

// Answers with its result.
using CommandHandler = std::function<Result<Json>(const AppHandle&, const PageCall&)>;
// Takes the call's responder and answers when its work is done (a dialog, the bus, a download).
// Runs on the main thread.
using AsyncCommandHandler = std::function<void(const AppHandle&, PageCall&)>;

struct Command {
  RunsOn runs_on = RunsOn::main_thread;
  CommandHandler handler;             // set for a command that answers with its result
  AsyncCommandHandler async_handler;  // set for one that answers later
};

// One command of a service's group, "plugin:<service>|<name>".
struct GroupCommand {
  std::string_view name;
  CommandHandler handler;
  RunsOn runs_on = RunsOn::main_thread;
};

class CommandTable {
 public:
  // A key given twice is a programming error and panics.
  void add(std::string key, CommandHandler handler, RunsOn runs_on = RunsOn::main_thread);
  void add_async(std::string key, AsyncCommandHandler handler);
  void add_group(std::string_view service, std::initializer_list<GroupCommand> commands);

  const Command* find(std::string_view key) const;

 private:
  void insert(std::string key, Command command);
  std::map<std::string, Command, std::less<>> commands_;
};

// ---- Reading a call's arguments ----

// The name a command goes by in its texts: the part of the key after "plugin:<service>|".
std::string_view command_name(std::string_view key);

// The bridge's invalid-arguments text: names the argument and the command and says what was
// expected.
Error invalid_argument(std::string_view key, std::string_view command, std::string_view expected);

// Reads the arguments of a call, or an object nested in them; a missing or mistyped argument
// comes back as the invalid-arguments text.
class Arguments {
 public:
  explicit Arguments(const PageCall& call) : Arguments(call.args, command_name(call.command)) {}
  Arguments(const Json& fields, std::string_view command) : fields_(fields), command_(command) {}

  const Json* find(std::string_view key) const { return fields_.find(key); }
  Result<std::string> string(std::string_view key) const;
  Result<double> number(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  // Absent or null: the empty text, or false.
  Result<std::string> optional_string(std::string_view key) const;
  Result<bool> optional_boolean(std::string_view key) const;
  // The argument when it is a text; otherwise `fallback`, whatever was given.
  std::string string_or(std::string_view key, std::string fallback) const;

  Error invalid(std::string_view key, std::string_view expected) const {
    return invalid_argument(key, command_, expected);
  }
  std::string_view command() const { return command_; }

 private:
  const Json& fields_;
  std::string_view command_;
};

}  // namespace tarn
