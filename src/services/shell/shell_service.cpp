#include "services/shell/shell_service.hpp"

#include "services/opener/opener_service.hpp"

namespace tarn {

bool ShellService::handle(const AppHandle& app, const std::string& command, PageCall& call) {
  if (command != "open") return false;
  const Json* path = call.args.find("path");
  const Json* with = call.args.find("with");
  if (!path || !path->is_string()) {
    call.responder.reject("invalid args `path` for command `open`: expected a string");
    return true;
  }
  if (with && !with->is_null()) {
    call.responder.reject("opening with a named application is not supported");
    return true;
  }
  // What the opener would allow this caller: without its grant, nothing.
  const auto scope = app.granted_scope("plugin:opener|open_url", call.window_label, call.url);
  if (auto opened = open_url_in_scope(app, scope.value_or(Scope{}), path->as_string()); !opened) {
    call.responder.reject(opened.error().message);
  } else {
    call.responder.resolve(Json());
  }
  return true;
}

}  // namespace tarn
