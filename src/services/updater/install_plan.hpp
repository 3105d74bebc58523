#pragma once
// How this copy of the shell was installed, what a downloaded package is, and whether the one
// may replace the other. Pure decisions over facts gathered once; no I/O except in
// gather_installation_facts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/result.hpp"
#include "framework/semantic_version.hpp"

namespace tarn {

enum class InstallKind { appimage, deb, rpm, other };
enum class PackageKind { appimage, deb, rpm, unknown };

// What the process knows of itself, paths resolved.
struct InstallationFacts {
  std::optional<std::filesystem::path> appimage;  // $APPIMAGE, when it names a regular file
  std::optional<std::filesystem::path> appdir;    // $APPDIR, where the AppImage is mounted
  std::filesystem::path executable;               // the running program
  bool executable_from_package = false;           // the program is a file of the installed .deb
  bool executable_from_rpm = false;               // the program is a file of the installed RPM
};

struct Installation {
  InstallKind kind = InstallKind::other;
  std::filesystem::path appimage;  // the file to replace, for InstallKind::appimage
};

// An AppImage only when the running program lies inside the image's mount: a program started
// from an AppImage inherits $APPIMAGE without being one.
Installation installation_from(const InstallationFacts& facts);

// The facts of this process. `dpkg_admin_dir` is dpkg's database ("/var/lib/dpkg"); the
// program counts as the package's when that package's file list names it. Otherwise rpm is asked
// whether its database (`rpm_db_path`, or rpm's own when empty) names the program as a file of
// the package; without rpm, it does not. Blocking: worker threads only.
InstallationFacts gather_installation_facts(const std::filesystem::path& dpkg_admin_dir,
                                            const std::filesystem::path& rpm_db_path,
                                            const std::string& package_name);

// The release feed's platform keys for this kind of installation, most specific first:
// "linux-x86_64-appimage", "linux-x86_64-deb" or "linux-x86_64-rpm", then "linux-x86_64".
std::vector<std::string> platform_keys(InstallKind kind);

// From the first bytes of a package: an ELF file marked as an AppImage, an ar archive whose
// first member is "debian-binary", or the lead of a binary RPM.
PackageKind package_kind(std::span<const std::uint8_t> head);

// The name under which a verified package that could not be installed is kept for the user:
// "tarn-desktop_1.2.0.deb" or "tarn-desktop-1.2.0.rpm", as each distribution names its files.
std::string kept_package_name(PackageKind kind, const std::string& package_name,
                              const SemanticVersion& version);

enum class InstallAction { replace_appimage, hand_to_package_kit };

// Whether this installation can take an update to `offered` at all, before anything is fetched.
Result<void> may_install(InstallKind installation, const SemanticVersion& offered,
                         const SemanticVersion& running);

// Whether a verified package of version `offered` may be installed over this installation,
// and how. A refusal says why.
Result<InstallAction> install_decision(InstallKind installation, PackageKind package,
                                       const SemanticVersion& offered,
                                       const SemanticVersion& running);

}  // namespace tarn
