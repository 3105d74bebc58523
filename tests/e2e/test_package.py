"""The packages as an administrator and a user get them, built by scripts/package
(a Release build of the production flavour, with every compiler warning an
error here): the .deb as lintian judges it, the RPM beside it with the same
files and Fedora's names for what the program links, then the .deb installed
with apt-get (stripped, its debug symbols in a package of their own) and
opened with xdg-open under the test session, where the session bus starts it
through its desktop entry's D-Bus activation, and opened again through the
entry's command line, which the installed launcher hands to the running
instance. Installing needs root: CI runs these as root."""

from __future__ import annotations

import configparser
import gzip
import io
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import tarfile
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

import pytest

from harness import REPO_ROOT, HarnessError, parse_records, wait_for
from xsession import descendants

installs = pytest.mark.skipif(os.geteuid() != 0 or shutil.which("apt-get") is None,
                              reason="installs a system package: needs root and apt-get")

PACKAGE = "tarn-desktop"
BINARY = Path("/usr/bin/tarn-desktop")
# The shell proper, which the launcher (BINARY) becomes when no instance runs.
SHELL = Path("/usr/libexec/tarn-desktop/tarn-desktop-shell")
PROGRAMS = (BINARY, SHELL)
LINK = "tarn://jobs/42"
COLD_START = "Deep link via get_current (cold start): 1 url(s)"
SECOND_LAUNCH = "Deep link via single-instance: 1 url(s)"
STARTED = "Tarn desktop started \u2014 version 1.0.1"
# A Release build from scratch on two busy cores, then cpack.
BUILD_TIMEOUT_S = 1800
APT_TIMEOUT_S = 600
# The production flavour's first start with WebKit, on a busy machine.
START_TIMEOUT_S = 60.0

# What the launcher may link: GLib and GIO, nothing of the toolkit or the web engine.
LAUNCHER_LIBRARIES = {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1",
                      "libglib-2.0.so.0", "libgobject-2.0.so.0", "libgio-2.0.so.0"}
# Fedora's package for each library the programs may link, by soname.
FEDORA_PACKAGES = {
    "libc.so.6": "glibc",
    "libm.so.6": "glibc",
    "libstdc++.so.6": "libstdc++",
    "libgcc_s.so.1": "libgcc",
    "libglib-2.0.so.0": "glib2",
    "libgobject-2.0.so.0": "glib2",
    "libgio-2.0.so.0": "glib2",
    "libgtk-3.so.0": "gtk3",
    "libgdk-3.so.0": "gtk3",
    "libatk-1.0.so.0": "atk",
    "libgdk_pixbuf-2.0.so.0": "gdk-pixbuf2",
    "libwebkit2gtk-4.1.so.0": "webkit2gtk4.1",
    "libsoup-3.0.so.0": "libsoup3",
    "libjavascriptcoregtk-4.1.so.0": "javascriptcoregtk4.1",
    "libX11.so.6": "libX11",
    "libsodium.so.23": "libsodium",
}

# The library the updater's https transfers go through, and its Debian package.
TRANSFER_LIBRARY = ("libsoup-3.0.so.0", "libsoup-3.0-0")


@dataclass
class Packages:
    deb: Path
    dbgsym: Path
    rpm: Path


@dataclass
class Installed:
    deb: Path
    dbgsym: Path
    identifier: str
    desktop_entry: Path
    service_file: Path
    files: list[Path]


def _run(argv: list[str], timeout: float, env: Optional[dict] = None) -> str:
    r = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=timeout)
    if r.returncode != 0:
        tail = "\n".join((r.stdout + r.stderr).splitlines()[-40:])
        raise HarnessError(f"{shlex.join(argv)} failed ({r.returncode}):\n{tail}")
    return r.stdout


def _apt_get(*args: str) -> None:
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    # Another apt on the machine holds the lock for a while at most.
    _run(["apt-get", "-o", "DPkg::Lock::Timeout=300", *args], APT_TIMEOUT_S, env)


def _project_version() -> str:
    text = (REPO_ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(\s*\w+\s+VERSION\s+(\S+?)\s", text).group(1)


@pytest.fixture(scope="module")
def packages() -> Packages:
    """The three packages, built once for the module. A compiler warning fails the build."""
    if shutil.which("rpmbuild") is None:
        pytest.skip("rpmbuild is not there (Debian's rpm; scripts/setup installs it)")
    build = Path(os.environ.get("TARN_PACKAGE_BUILD") or REPO_ROOT / "build-package")
    env = dict(os.environ)
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "2")
    printed = _run([str(REPO_ROOT / "scripts" / "package"), str(build),
                    "-DCMAKE_COMPILE_WARNING_AS_ERROR=ON"], BUILD_TIMEOUT_S, env)
    made = [Path(line) for line in printed.splitlines() if line.strip()]
    debs = [p for p in made if p.name.startswith(f"{PACKAGE}_") and p.suffix == ".deb"]
    dbgsyms = [p for p in made if p.name.startswith(f"{PACKAGE}-dbgsym_")]
    rpms = [p for p in made if p.name.startswith(f"{PACKAGE}-") and p.suffix == ".rpm"]
    assert len(debs) == 1 and len(dbgsyms) == 1 and len(rpms) == 1, f"scripts/package made {made}"
    return Packages(debs[0], dbgsyms[0], rpms[0])


@pytest.fixture(scope="module")
def installed(packages):
    deb, dbgsym = packages.deb, packages.dbgsym
    try:
        # The version stays while the contents change from build to build.
        _apt_get("install", "-y", "--reinstall", str(deb))
        files = [Path(line) for line in
                 _run(["dpkg-query", "-L", PACKAGE], 60).splitlines() if line.strip()]
        entries = [p for p in files if p.parent == Path("/usr/share/applications")
                   and p.suffix == ".desktop"]
        services = [p for p in files if p.parent == Path("/usr/share/dbus-1/services")
                    and p.suffix == ".service"]
        assert len(entries) == 1 and len(services) == 1, files
        yield Installed(deb, dbgsym, entries[0].stem, entries[0], services[0], files)
    finally:
        _apt_get("remove", "-y", PACKAGE)


def _desktop_file(path: Path, group: str) -> dict[str, str]:
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive
    parser.read_string(path.read_text(encoding="utf-8"))
    return dict(parser[group])


def _sections(binary: Path) -> set[str]:
    out = _run(["readelf", "-S", "--wide", str(binary)], 60)
    return set(re.findall(r"\]\s+(\.\S+)", out))


def _build_id(binary: Path) -> str:
    m = re.search(r"Build ID: ([0-9a-f]+)", _run(["readelf", "-n", str(binary)], 60))
    assert m, f"{binary} has no build ID"
    return m.group(1)


# --------------------------------------------------------------------------
# the packages as files
# --------------------------------------------------------------------------

def _path_of(member: tarfile.TarInfo) -> str:
    """A package archive's member ("./usr/bin/x", "usr/bin/x", "./usr/") as an absolute path."""
    name = member.name[2:] if member.name.startswith("./") else member.name
    return "/" + name.rstrip("/")


def _deb_archive(deb: Path) -> tarfile.TarFile:
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], capture_output=True,
                          check=True, timeout=120).stdout
    return tarfile.open(fileobj=io.BytesIO(data))


def _deb_modes(deb: Path) -> dict[str, str]:
    """The .deb's files and folders, by path: their modes as ls shows them."""
    kinds = {tarfile.DIRTYPE: stat.S_IFDIR, tarfile.SYMTYPE: stat.S_IFLNK}
    with _deb_archive(deb) as tar:
        return {_path_of(m): stat.filemode(m.mode | kinds.get(m.type, stat.S_IFREG))
                for m in tar.getmembers() if _path_of(m) != "/"}


def _deb_file(deb: Path, path: str) -> bytes:
    with _deb_archive(deb) as tar:
        return tar.extractfile(next(m for m in tar.getmembers() if _path_of(m) == path)).read()


def _rpm_modes(rpm: Path) -> dict[str, str]:
    """The RPM's files and folders, by path: their modes as ls shows them."""
    out = _run(["rpm", "--query", "--package", "--queryformat",
                "[%{FILENAMES}\t%{FILEMODES:perms}\n]", str(rpm)], 60)
    return dict(line.split("\t") for line in out.splitlines() if line)


@pytest.mark.skipif(shutil.which("lintian") is None, reason="lintian is not there")
def test_lintian_finds_no_error_and_no_warning_in_the_deb(packages):
    r = subprocess.run(["lintian", "--fail-on", "error,warning", str(packages.deb)],
                       capture_output=True, text=True, timeout=600, stdin=subprocess.DEVNULL)
    found = [line for line in r.stdout.splitlines() if re.match(r"[EW]: ", line)]
    assert (r.returncode, found) == (0, []), r.stdout + r.stderr

    # The changelog's entry is made for the version packaged; the manual page names it too.
    version = _project_version()
    changelog = gzip.decompress(_deb_file(packages.deb, f"/usr/share/doc/{PACKAGE}/changelog.gz"))
    assert changelog.decode().startswith(f"{PACKAGE} ({version}) "), changelog
    page = gzip.decompress(_deb_file(packages.deb, f"/usr/share/man/man1/{PACKAGE}.1.gz"))
    assert f'"Tarn {version}"' in page.decode().splitlines()[0], page[:80]


def test_the_rpm_holds_the_debs_files_stripped(packages, tmp_path):
    deb = _deb_modes(packages.deb)
    rpm = _rpm_modes(packages.rpm)
    assert {p: m for p, m in rpm.items() if not m.startswith("d")} == \
        {p: m for p, m in deb.items() if not m.startswith("d")}
    assert str(BINARY) in rpm and str(SHELL) in rpm, rpm
    # Of the folders, it owns only its own: the shared ones belong to the system's packages.
    assert [p for p, m in rpm.items() if m.startswith("d")] == \
        [f"/usr/libexec/{PACKAGE}", f"/usr/share/doc/{PACKAGE}", f"/usr/share/{PACKAGE}",
         f"/usr/share/{PACKAGE}/apparmor"]

    with open(packages.rpm, "rb") as package:
        archive = subprocess.run(["rpm2archive", "-"], stdin=package, capture_output=True,
                                 check=True, timeout=120).stdout
    for installed in PROGRAMS:
        program = tmp_path / installed.name
        with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
            member = next(m for m in tar.getmembers() if _path_of(m) == str(installed))
            program.write_bytes(tar.extractfile(member).read())
        sections = _sections(program)
        assert ".text" in sections, (installed, sections)
        assert not {s for s in sections if s.startswith(".debug_")}, (installed, sections)


def _needed(program: Path) -> list[str]:
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]",
                      _run(["readelf", "-d", str(program)], 60))


def test_the_launcher_links_glib_and_gio_alone(packages):
    """What a second launch maps before it hands its links over: no GTK, no WebKit."""
    launcher = _needed(packages.rpm.parent / BINARY.name)
    assert "libgio-2.0.so.0" in launcher, launcher
    assert set(launcher) <= LAUNCHER_LIBRARIES, launcher
    assert "libwebkit2gtk-4.1.so.0" in _needed(packages.rpm.parent / SHELL.name)


def test_the_deb_depends_on_the_updaters_transfer_library(packages):
    """The shell proper links it, so dpkg-shlibdeps names its package: an update check cannot
    find it missing."""
    so, package = TRANSFER_LIBRARY
    depends = _run(["dpkg-deb", "--field", str(packages.deb), "Depends"], 60)
    names = {part.split()[0] for part in depends.replace("|", ",").split(",") if part.strip()}
    linked = _needed(packages.rpm.parent / SHELL.name)
    assert so in linked, linked
    assert package in names, depends


def test_the_rpm_requires_fedoras_package_for_each_library(packages, tmp_path):
    requires = _run(["rpm", "--query", "--package", "--requires", str(packages.rpm)], 60)
    names = {line.split()[0] for line in requires.splitlines()
             if line and not line.startswith("rpmlib(")}
    # The programs the RPM installs, as their libraries go.
    needed = sorted({so for program in PROGRAMS
                     for so in _needed(packages.rpm.parent / program.name)})
    assert needed, "the programs link no library?"
    unknown = [so for so in needed if so not in FEDORA_PACKAGES]
    assert not unknown, f"name Fedora's package for {unknown} here and in packaging.cmake"
    assert names == {FEDORA_PACKAGES[so] for so in needed} | {"hicolor-icon-theme"}, requires


def test_the_production_flavour_configures_without_googletest(tmp_path):
    """The README's production build on a packager's machine without GoogleTest: the unit
    tests are left out, with a note, and the program is still there to build."""
    build = tmp_path / "build"
    r = subprocess.run(["cmake", "-S", str(REPO_ROOT), "-B", str(build), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"],
                       capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "GoogleTest and GoogleMock were not found: the unit tests are not built" in \
        r.stdout + r.stderr, r.stdout + r.stderr
    targets = _run(["ninja", "-C", str(build), "-t", "targets", "all"], 60)
    assert re.search(r"^tarn-desktop: ", targets, re.MULTILINE), targets
    assert "tarn_unit_tests" not in targets


# --------------------------------------------------------------------------
# the installed package
# --------------------------------------------------------------------------

@installs
def test_installed_program_is_stripped_and_its_entries_name_it(installed):
    held = _run(["dpkg-deb", "--contents", str(installed.dbgsym)], 60)
    for program in PROGRAMS:
        assert program in installed.files
        sections = _sections(program)
        assert ".text" in sections, (program, sections)
        assert not {s for s in sections if s.startswith(".debug_")}, (program, sections)
        # Its symbols are in the dbgsym package, under its build ID.
        build_id = _build_id(program)
        assert f"./usr/lib/debug/.build-id/{build_id[:2]}/{build_id[2:]}.debug" in held, held

    entry = _desktop_file(installed.desktop_entry, "Desktop Entry")
    assert shlex.split(entry["Exec"]) == [str(BINARY), "%u"], entry
    assert entry["TryExec"] == str(BINARY), entry
    assert entry["DBusActivatable"] == "true", entry
    assert "x-scheme-handler/tarn" in entry["MimeType"].split(";"), entry
    service = _desktop_file(installed.service_file, "D-BUS Service")
    assert service == {"Name": installed.identifier,
                       "Exec": f"{BINARY} --gapplication-service"}, service
    assert BINARY.is_file() and os.access(BINARY, os.X_OK)


# --------------------------------------------------------------------------
# xdg-open under the session
# --------------------------------------------------------------------------

def _bus_call(env: dict, method: str, *args: str, check: bool = True) -> Optional[str]:
    """A call to the session bus itself; None when it fails and `check` is off."""
    argv = ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
            "--object-path", "/org/freedesktop/DBus",
            "--method", f"org.freedesktop.DBus.{method}", *args]
    if check:
        return _run(argv, 30, env)
    r = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=30)
    return r.stdout if r.returncode == 0 else None


def _owner_pid(env: dict, name: str) -> Optional[int]:
    reply = _bus_call(env, "GetConnectionUnixProcessID", name, check=False)
    m = re.fullmatch(r"\(uint32 (\d+),\)", reply.strip()) if reply else None
    return int(m.group(1)) if m else None


def _alive(pid: int) -> bool:
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except FileNotFoundError:
        return False
    return stat[stat.rfind(")") + 2:].split()[0] not in ("Z", "X")


def _command_line(pid: int) -> list[str]:
    return Path(f"/proc/{pid}/cmdline").read_bytes().decode().split("\0")[:-1]


def _end(pid: int) -> None:
    """The activated shell and WebKit's processes under it."""
    for victim in [pid, *descendants(pid)]:
        try:
            os.kill(victim, signal.SIGKILL)
        except ProcessLookupError:
            pass


def _forget(home: dict[str, str], identifier: str) -> None:
    """What the production flavour keeps in the session's home."""
    for var in ("XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                "XDG_RUNTIME_DIR"):
        shutil.rmtree(Path(home[var]) / identifier, ignore_errors=True)


@installs
def test_xdg_open_starts_the_installed_shell_and_hands_it_the_next_link(installed, xsession):
    identifier = installed.identifier
    env = xsession.client_env()
    env.update(xsession.home_env)
    # The session bus reads the service folders again, and finds the package's.
    _bus_call(env, "ReloadConfig")
    assert identifier in _bus_call(env, "ListActivatableNames")
    assert _owner_pid(env, identifier) is None, "the shell is running already"
    _forget(xsession.home_env, identifier)
    log_path = Path(xsession.home_env["XDG_STATE_HOME"]) / identifier / "logs" / "Tarn.log"
    mimeapps = Path(xsession.home_env["XDG_CONFIG_HOME"]) / "mimeapps.list"

    # A desktop that launches D-Bus activatable entries through the bus, as GNOME does.
    env.update(XDG_CURRENT_DESKTOP="GNOME", BROWSER="false")
    pid = None
    try:
        opened = subprocess.run(["xdg-open", LINK], env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=60)
        assert opened.returncode == 0, f"xdg-open: {opened.stdout}{opened.stderr}"
        pid = wait_for(lambda: _owner_pid(env, identifier), START_TIMEOUT_S,
                       f"{identifier} on the session bus")

        # Started by the bus from the service file (the only place that runs it with
        # --gapplication-service), not from the entry's Exec line; the launcher it runs
        # became the shell proper.
        assert Path(f"/proc/{pid}/exe").resolve() == SHELL
        assert _command_line(pid) == [str(BINARY), "--gapplication-service"]

        def started() -> bool:
            text = log_path.read_text(errors="replace") if log_path.exists() else ""
            if not _alive(pid):
                raise HarnessError(
                    f"the installed shell ended before its start line; log:\n{text}")
            return any(r.message == STARTED for r in parse_records(text)[0])
        wait_for(started, START_TIMEOUT_S, "the installed shell's start line")
        messages = [r.message for r in parse_records(log_path.read_text())[0]]
        assert COLD_START in messages[:messages.index(STARTED)], \
            f"{LINK} not taken as a cold start; log:\n" + "\n".join(messages)

        # A desktop that runs the entry's command line instead: the installed launcher hands
        # the link to the running instance and ends with its answer.
        mimeapps.parent.mkdir(parents=True, exist_ok=True)
        mimeapps.write_text(f"[Default Applications]\n"
                            f"x-scheme-handler/tarn={installed.desktop_entry.name};\n")
        for var in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                    "GNOME_DESKTOP_SESSION_ID"):
            env.pop(var, None)
        opened = subprocess.run(["xdg-open", "tarn://jobs/43"], env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=60)
        assert opened.returncode == 0, f"xdg-open: {opened.stdout}{opened.stderr}"

        def handed_over() -> bool:
            records = parse_records(log_path.read_text(errors="replace"))[0]
            return any(r.message == SECOND_LAUNCH for r in records)
        wait_for(handed_over, START_TIMEOUT_S, "the second launch in the running shell's log")
        assert _owner_pid(env, identifier) == pid and _alive(pid)
    finally:
        mimeapps.unlink(missing_ok=True)
        if pid is None:
            pid = _owner_pid(env, identifier)
        if pid is not None:
            _end(pid)
        _forget(xsession.home_env, identifier)
