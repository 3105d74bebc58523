#pragma once
// The grant table: who may call which framework or service command, and with what scope. The
// runtime check reads nothing else.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.hpp"

namespace tarn {

// Values a command or service may use ({"url": pattern} for the opener), and values it may not.
struct Scope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

// One route by which a command is allowed (or denied): who may call it and from where.
struct CommandGrant {
  std::optional<std::uint64_t> scope;  // into GrantTable::command_scopes
  std::vector<std::string> windows;    // window label patterns
  std::vector<std::string> webviews;   // web-view label patterns
  bool local = false;                  // local content; otherwise remote_url_pattern
  std::string remote_url_pattern;
};

struct GrantTable {
  // By command key "plugin:<service>|<command>", one entry per route that reached it.
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;  // by service key
  bool app_commands_granted = false;           // grants declared for the shell's own commands
};

}  // namespace tarn
