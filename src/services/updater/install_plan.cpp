/*
 * Works out how the running program was installed, what kind of package a download is and whether
 * the second may replace the first. gather_installation_facts does the file, environment and
 * process work, and installation_from reduces its result to one kind, which platform_keys and
 * install_decision take as input. install_decision applies may_install before it looks at the
 * package, so a refusal over the version or the installation comes first. No state is kept between
 * calls.
 */
#include "services/updater/install_plan.hpp"

#include <glib.h>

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

// Compares whole path components, so /opt/tarn2/bin is not under /opt/tarn although the text
// begins alike. The folder itself does not count as lying under itself. Links are not followed
// here, so both paths must already be resolved.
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
  // A relative value would depend on the working directory, so it counts as unset, as does an
  // empty one. canonical then resolves links and fails for a missing file, which leaves a path
  // that can be compared with the resolved executable.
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
      // Compares the files themselves rather than their names, so a listed path that reaches the
      // program through a linked directory still matches. With the error code, a listed file that
      // no longer exists is a mismatch and not an exception.
      if (!line.empty() && line[0] == '/' && std::filesystem::equivalent(line, executable, error)) {
        return true;
      }
    }
  }
  return false;
}

// Whether rpm names `executable` as a file of `package`. rpm itself is asked: its database's
// format is its own.
bool owned_by_rpm(const std::filesystem::path& db_path, const std::string& package,
                  const std::filesystem::path& executable) {
  // NAME gives the package name without its version, which is what the comparison below expects.
  // The doubled backslash passes \n on for rpm to expand into a line end.
  std::vector<std::string> arguments = {"/usr/bin/rpm", "--query", "--file", "--queryformat",
                                        "%{NAME}\\n"};
  if (!db_path.empty()) {
    arguments.push_back("--dbpath");
    arguments.push_back(db_path.string());
  }
  arguments.push_back(executable.string());
  std::vector<char*> argv;
  // These pointers reach into the strings of arguments, so that vector must not change between
  // here and the end of the spawn call.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr,
                    &out, nullptr, &status, nullptr)) {
    return false;  // no rpm here
  }
  const std::string names = out ? out : "";
  g_free(out);
  if (!g_spawn_check_wait_status(status, nullptr)) return false;  // not a file of any package
  // A file can belong to several packages, one name to a line. Whole lines are compared, so "tarn"
  // does not match "tarn-desktop". A last line without a line end is still compared before the
  // loop stops.
  std::string_view rest = names;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (rest.substr(0, end) == package) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

const char* package_text(PackageKind kind) {
  switch (kind) {
    case PackageKind::appimage:
      return "an AppImage";
    case PackageKind::deb:
      return "a Debian package";
    case PackageKind::rpm:
      return "an RPM";
    case PackageKind::unknown:
      break;
  }
  return "an unknown package";
}

const char* installation_text(InstallKind kind) {
  switch (kind) {
    case InstallKind::appimage:
      return "runs from an AppImage";
    case InstallKind::deb:
      return "was installed from its Debian package";
    case InstallKind::rpm:
      return "was installed from its RPM";
    case InstallKind::other:
      break;
  }
  return "was installed by hand";
}

}  // namespace

Installation installation_from(const InstallationFacts& facts) {
  if (facts.appimage && facts.appdir && lies_under(facts.executable, *facts.appdir)) {
    return {InstallKind::appimage, *facts.appimage};
  }
  if (facts.executable_from_package) return {InstallKind::deb, {}};
  if (facts.executable_from_rpm) return {InstallKind::rpm, {}};
  return {};
}

InstallationFacts gather_installation_facts(const std::filesystem::path& dpkg_admin_dir,
                                            const std::filesystem::path& rpm_db_path,
                                            const std::string& package_name) {
  InstallationFacts facts;
  std::error_code error;
  facts.executable = std::filesystem::canonical("/proc/self/exe", error);
  facts.appimage = resolved_env_path("APPIMAGE", true);
  facts.appdir = resolved_env_path("APPDIR", false);
  // error still holds the result for /proc/self/exe, because resolved_env_path uses its own. When
  // that path could not be resolved, executable is empty, both package checks are skipped and
  // installation_from ends at InstallKind::other. rpm is started only if dpkg's lists did not name
  // the program.
  facts.executable_from_package =
      !error && listed_in_package(dpkg_admin_dir, package_name, facts.executable);
  facts.executable_from_rpm = !error && !facts.executable_from_package &&
                              owned_by_rpm(rpm_db_path, package_name, facts.executable);
  return facts;
}

std::vector<std::string> platform_keys(InstallKind kind) {
  const std::string base = std::string("linux-") + kProcessor;
  switch (kind) {
    case InstallKind::appimage:
      return {base + "-appimage", base};
    case InstallKind::deb:
      return {base + "-deb", base};
    case InstallKind::rpm:
      return {base + "-rpm", base};
    case InstallKind::other:
      break;
  }
  return {base};
}

// The patterns need 11 bytes for an AppImage, 21 for a Debian package and 8 for an RPM, so a head
// of at least 21 bytes can show any of them. With fewer, a real package may come out as unknown.
PackageKind package_kind(std::span<const std::uint8_t> head) {
  // The size test comes before any indexing, so a short or empty head just fails to match. The
  // cast matters where char is signed: '\xed' would otherwise be negative and never equal the byte
  // 0xed. A pattern containing zero bytes needs an explicit length, as the RPM lead has, or it
  // would end at the first zero.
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
  // The lead: magic, format 3.0, type 0 (a binary package; a source package installs nothing).
  if (starts(0, std::string_view("\xed\xab\xee\xdb\x03\x00\x00\x00", 8))) return PackageKind::rpm;
  return PackageKind::unknown;
}

std::string kept_package_name(PackageKind kind, const std::string& package_name,
                              const SemanticVersion& version) {
  // Every kind other than rpm gets the Debian form of the name.
  if (kind == PackageKind::rpm) return package_name + "-" + version.text() + ".rpm";
  return package_name + "_" + version.text() + ".deb";
}

Result<void> may_install(InstallKind installation, const SemanticVersion& offered,
                         const SemanticVersion& running) {
  // Equal precedence is refused too, so neither a reinstall nor a downgrade passes.
  if (version_precedence(offered, running) <= 0) {
    return Error{"version " + offered.text() + " is not newer than the running version " +
                 running.text()};
  }
  if (installation == InstallKind::other) {
    return Error{
        "this copy of Tarn was not installed from an AppImage, its Debian package or its RPM, "
        "so it cannot install updates itself"};
  }
  return {};
}

Result<InstallAction> install_decision(InstallKind installation, PackageKind package,
                                       const SemanticVersion& offered,
                                       const SemanticVersion& running) {
  // The rule is applied here even if the caller asked may_install before fetching. Past this line
  // the installation is an AppImage, a Debian package or an RPM.
  if (auto allowed = may_install(installation, offered, running); !allowed) return allowed.error();
  if (package == PackageKind::unknown) {
    return Error{"the update is neither an AppImage, a Debian package nor an RPM"};
  }
  if (installation == InstallKind::appimage && package == PackageKind::appimage) {
    return InstallAction::replace_appimage;
  }
  if ((installation == InstallKind::deb && package == PackageKind::deb) ||
      (installation == InstallKind::rpm && package == PackageKind::rpm)) {
    return InstallAction::hand_to_package_kit;
  }
  // Both kinds are known here but differ. A .deb offered to an AppImage installation gives "the
  // update is a Debian package, but this copy of Tarn runs from an AppImage".
  return Error{std::string("the update is ") + package_text(package) + ", but this copy of Tarn " +
               installation_text(installation)};
}

}  // namespace tarn
