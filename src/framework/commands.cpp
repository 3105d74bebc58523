/*
 * Fills and searches the table that maps a page command's key to its handler, and reads the
 * arguments those handlers are given. Every way of adding a command ends in insert, which keeps
 * keys unique. Argument readers return either the value or an error text naming the argument and
 * the command.
 */
#include "framework/commands.hpp"

#include "framework/panic.hpp"

namespace tarn {

void CommandTable::add(std::string key, CommandHandler handler, RunsOn runs_on) {
  insert(std::move(key), Command{runs_on, std::move(handler), {}});
}

void CommandTable::add_async(std::string key, AsyncCommandHandler handler) {
  insert(std::move(key), Command{RunsOn::main_thread, {}, std::move(handler)});
}

void CommandTable::add_group(std::string_view service,
                             std::initializer_list<GroupCommand> commands) {
  for (const auto& command : commands) {
    // For the service "window" and the name "title" the key is "plugin:window|title".
    add("plugin:" + std::string(service) + "|" + std::string(command.name), command.handler,
        command.runs_on);
  }
}

void CommandTable::insert(std::string key, Command command) {
  // Checked first because emplace would silently keep the old handler and drop the new one.
  if (commands_.count(key)) panic("page command registered twice: " + key);
  commands_.emplace(std::move(key), std::move(command));
}

const Command* CommandTable::find(std::string_view key) const {
  const auto found = commands_.find(key);
  // The pointer goes straight to the map's entry, which stays in place when other keys are added.
  return found == commands_.end() ? nullptr : &found->second;
}

std::string_view command_name(std::string_view key) {
  if (!key.starts_with("plugin:")) return key;
  const auto bar = key.find('|');
  // "plugin:window|title" gives "title", "frontend_ready" comes back whole, and "plugin:window"
  // without a bar gives an empty name. The result is a view into `key`.
  return bar == std::string_view::npos ? std::string_view() : key.substr(bar + 1);
}

Error invalid_argument(std::string_view key, std::string_view command, std::string_view expected) {
  return Error{"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
               "`: expected " + std::string(expected)};
}

Result<std::string> Arguments::string(std::string_view key) const {
  const Json* value = find(key);
  if (!value || !value->is_string()) return invalid(key, "a string");
  return value->as_string();
}

Result<double> Arguments::number(std::string_view key) const {
  const Json* value = find(key);
  if (!value || !value->is_number()) return invalid(key, "a number");
  return value->as_number();
}

Result<bool> Arguments::boolean(std::string_view key) const {
  const Json* value = find(key);
  if (!value || !value->is_bool()) return invalid(key, "a boolean");
  return value->as_bool();
}

Result<std::string> Arguments::optional_string(std::string_view key) const {
  const Json* value = find(key);
  if (!value || value->is_null()) return std::string();
  // Something is there and it is not null, so a wrong type is still an error here.
  return string(key);
}

Result<bool> Arguments::optional_boolean(std::string_view key) const {
  const Json* value = find(key);
  if (!value || value->is_null()) return false;
  return boolean(key);
}

std::string Arguments::string_or(std::string_view key, std::string fallback) const {
  const Json* value = find(key);
  return value && value->is_string() ? value->as_string() : std::move(fallback);
}

}  // namespace tarn
