#include "services/updater/install_plan.hpp"

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>

namespace tarn {
namespace {

#if defined(__x86_64__)
constexpr const char* kProcessor = "x86_64";
constexpr const char* kDebianArchitecture = "amd64";
#elif defined(__aarch64__)
constexpr const char* kProcessor = "aarch64";
constexpr const char* kDebianArchitecture = "arm64";
#else
#error "name this processor's platform key and Debian architecture"
#endif

bool lies_under(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

std::optional<std::filesystem::path> resolved_env_path(const char* name, bool regular_file) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  std::error_code error;
  auto path = std::filesystem::canonical(value, error);
  if (error) return std::nullopt;
  const auto status = std::filesystem::status(path, error);
  if (error || (regular_file ? !std::filesystem::is_regular_file(status)
                             : !std::filesystem::is_directory(status))) {
    return std::nullopt;
  }
  return path;
}

// Whether one of the package's file lists (with or without the architecture qualifier) names
// the same file as `executable`.
bool listed_in_package(const std::filesystem::path& admin_dir, const std::string& package,
                       const std::filesystem::path& executable) {
  for (const auto& name : {package + ".list", package + ":" + kDebianArchitecture + ".list"}) {
    std::ifstream list(admin_dir / "info" / name);
    std::string line;
    while (std::getline(list, line)) {
      std::error_code error;
      if (!line.empty() && line[0] == '/' && std::filesystem::equivalent(line, executable, error)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

Installation installation_from(const InstallationFacts& facts) {
  if (facts.appimage && facts.appdir && lies_under(facts.executable, *facts.appdir)) {
    return {InstallKind::appimage, *facts.appimage};
  }
  if (facts.executable_from_package) return {InstallKind::deb, {}};
  return {};
}

InstallationFacts gather_installation_facts(const std::filesystem::path& dpkg_admin_dir,
                                            const std::string& package_name) {
  InstallationFacts facts;
  std::error_code error;
  facts.executable = std::filesystem::canonical("/proc/self/exe", error);
  facts.appimage = resolved_env_path("APPIMAGE", true);
  facts.appdir = resolved_env_path("APPDIR", false);
  facts.executable_from_package =
      !error && listed_in_package(dpkg_admin_dir, package_name, facts.executable);
  return facts;
}

std::vector<std::string> platform_keys(InstallKind kind) {
  const std::string base = std::string("linux-") + kProcessor;
  switch (kind) {
    case InstallKind::appimage:
      return {base + "-appimage", base};
    case InstallKind::deb:
      return {base + "-deb", base};
    case InstallKind::other:
      break;
  }
  return {base};
}

PackageKind package_kind(std::span<const std::uint8_t> head) {
  auto starts = [&](std::size_t offset, std::string_view bytes) {
    if (head.size() < offset + bytes.size()) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (head[offset + i] != static_cast<std::uint8_t>(bytes[i])) return false;
    }
    return true;
  };
  // AppImage types 1 and 2 mark the ELF identification's padding with "AI" and the type.
  if (starts(0,
             "\x7f"
             "ELF") &&
      (starts(8, "AI\x01") || starts(8, "AI\x02"))) {
    return PackageKind::appimage;
  }
  if (starts(0, "!<arch>\ndebian-binary")) return PackageKind::deb;
  return PackageKind::unknown;
}

Result<void> may_install(InstallKind installation, const SemanticVersion& offered,
                         const SemanticVersion& running) {
  if (version_precedence(offered, running) <= 0) {
    return Error{"version " + offered.text() + " is not newer than the running version " +
                 running.text()};
  }
  if (installation == InstallKind::other) {
    return Error{
        "this copy of Tarn was not installed from an AppImage or from its Debian "
        "package, so it cannot install updates itself"};
  }
  return {};
}

Result<InstallAction> install_decision(InstallKind installation, PackageKind package,
                                       const SemanticVersion& offered,
                                       const SemanticVersion& running) {
  if (auto allowed = may_install(installation, offered, running); !allowed) return allowed.error();
  if (package == PackageKind::unknown) {
    return Error{"the update is neither an AppImage nor a Debian package"};
  }
  if (installation == InstallKind::appimage && package == PackageKind::appimage) {
    return InstallAction::replace_appimage;
  }
  if (installation == InstallKind::deb && package == PackageKind::deb) {
    return InstallAction::hand_to_package_kit;
  }
  return Error{std::string("the update is ") +
               (package == PackageKind::deb ? "a Debian package" : "an AppImage") +
               ", but this copy of Tarn " +
               (installation == InstallKind::deb ? "was installed from its Debian package"
                                                 : "runs from an AppImage")};
}

}  // namespace tarn
