/*
 * Turns the build settings into the set of origins the shell uses, and that set into the policy
 * text its documents carry. origin_settings copies the configured origins, adds the framework's
 * fixed schemes and takes the navigation list from extra_navigation_origins, panicking when that
 * list is an error. content_security_policy then works from the finished set alone and reads
 * neither settings nor environment. The extra navigation origins stay out of the policy: they
 * widen where a window may go, not what a page may load.
 */
#include "config/security.hpp"

#include <cstdlib>
#include <initializer_list>

#include "framework/navigation.hpp"
#include "framework/panic.hpp"

namespace tarn {
namespace {

std::string directive(std::string_view name, std::initializer_list<std::string_view> sources) {
  std::string text(name);
  for (auto source : sources) {
    text += ' ';
    text += source;
  }
  return text;
}

// "http://localhost:3000" as the "ws:" origin of the same host and port.
std::string with_scheme(std::string_view origin, std::string_view scheme) {
  const auto colon = origin.find("://");
  return std::string(scheme) + std::string(origin.substr(colon));
}

}  // namespace

OriginSettings origin_settings(const BuildSettings& s) {
  OriginSettings o;
  o.web_app_origin = s.web_app_origin;
  o.api_origin = s.api_origin;
  o.cdn_origin = s.cdn_origin;
  o.dev_origin_3000 = s.dev_origin_3000;
  o.dev_origin_3001 = s.dev_origin_3001;
  o.challenge_origin = s.challenge_origin;
  o.map_api_wildcard_origin = s.map_api_wildcard_origin;
  o.map_tile_origins = s.map_tile_origins;
  // The framework's own schemes: its assets, and its command bridge with the loopback origin
  // that stands for it.
  o.asset_scheme_source = "tarn-asset:";
  o.bridge_scheme_source = "tarn-ipc:";
  o.bridge_loopback_origin = "http://ipc.localhost";
  // The environment is read only in a build with test hooks; any other build passes null, which
  // adds nothing.
  auto extra = extra_navigation_origins(
      s, s.test_hooks ? std::getenv(kTestExtraNavigationOriginVariable) : nullptr);
  if (!extra) panic(extra.error().message);
  o.extra_navigation_origins = std::move(extra.value());
  return o;
}

Result<std::vector<std::string>> extra_navigation_origins(const BuildSettings& settings,
                                                          const char* test_origins) {
  auto origins = parse_origin_list(settings.extra_navigation_origins);
  if (!origins) return Error{"TARN_EXTRA_NAVIGATION_ORIGINS: " + origins.error().message};
  if (!settings.test_hooks || test_origins == nullptr) return origins;
  auto added = parse_origin_list(test_origins);
  if (!added) {
    return Error{std::string(kTestExtraNavigationOriginVariable) + ": " + added.error().message};
  }
  // The build's entries come first, and duplicates are kept.
  origins.value().insert(origins.value().end(), added.value().begin(), added.value().end());
  return origins;
}

std::string content_security_policy(const OriginSettings& o) {
  const std::string web_app_wss = with_scheme(o.web_app_origin, "wss");
  const std::string dev_3000_ws = with_scheme(o.dev_origin_3000, "ws");
  const std::string dev_3001_ws = with_scheme(o.dev_origin_3001, "ws");
  // A directive named here replaces default-src for its kind of resource instead of adding to it,
  // so each repeats the sources it needs, 'self' included. connect-src also governs WebSockets,
  // hence the ws and wss forms.
  const std::string directives[] = {
      directive("default-src", {"'self'", o.asset_scheme_source, o.web_app_origin,
                                o.dev_origin_3000, o.dev_origin_3001, o.api_origin, o.cdn_origin}),
      directive("script-src", {"'self'", "'unsafe-inline'", o.asset_scheme_source, o.web_app_origin,
                               o.dev_origin_3000, o.challenge_origin}),
      directive("style-src", {"'self'", "'unsafe-inline'", o.asset_scheme_source, o.web_app_origin,
                              o.dev_origin_3000}),
      directive("connect-src",
                {"'self'", o.bridge_scheme_source, o.bridge_loopback_origin, o.asset_scheme_source,
                 o.web_app_origin, o.dev_origin_3000, o.dev_origin_3001, dev_3000_ws, dev_3001_ws,
                 web_app_wss, o.api_origin, o.cdn_origin, o.challenge_origin}),
      directive("img-src", {"'self'", "data:", "blob:", o.asset_scheme_source, o.web_app_origin,
                            o.dev_origin_3000, o.dev_origin_3001, o.api_origin, o.cdn_origin,
                            o.map_api_wildcard_origin, o.map_tile_origins[0], o.map_tile_origins[1],
                            o.map_tile_origins[2], o.map_tile_origins[3]}),
      directive("font-src",
                {"'self'", "data:", o.asset_scheme_source, o.web_app_origin, o.dev_origin_3000}),
      directive("frame-src", {"'self'", o.challenge_origin}),
      directive("media-src", {"'self'", "blob:", o.asset_scheme_source, o.web_app_origin,
                              o.dev_origin_3000, o.cdn_origin}),
  };
  std::string policy;
  for (const auto& d : directives) {
    // Nothing is written before the first directive, so the text neither starts nor ends with a
    // separator.
    if (!policy.empty()) policy += "; ";
    policy += d;
  }
  return policy;
}

}  // namespace tarn
