/*
 * Registers one page command that checks its arguments, then leaves both the decision and the
 * opening to the opener's open_url_in_scope.
 */
#include "services/shell/shell_service.hpp"

#include "services/opener/opener_service.hpp"

namespace tarn {

void ShellService::add_commands(CommandTable& commands) {
  commands.add("plugin:shell|open", [](const AppHandle& app, const PageCall& call) -> Result<Json> {
    auto path = Arguments(call).string("path");
    if (!path) return path.error();
    // A null `with` counts as absent; any other value is refused, not ignored.
    if (const Json* with = call.args.find("with"); with && !with->is_null())
      return Error{"opening with a named application is not supported"};
    // What the opener would allow this caller: without its grant, nothing.
    const auto scope = app.granted_scope("plugin:opener|open_url", call.window_label, call.url);
    if (auto opened = open_url_in_scope(app, scope.value_or(Scope{}), path.value()); !opened)
      return opened.error();
    return Json();
  });
}

}  // namespace tarn
