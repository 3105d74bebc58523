"""Updates: the page checks a release feed served over https on loopback (by a
certificate authority made for this run, which only the test build is told to
trust), downloads packages signed with Debian's minisign through
scripts/release, and installs them over a stand-in AppImage or, for a Debian
or RPM installation, through a stand-in PackageKit on the private bus. Signed
packages passed off as another release are refused; transfers take the proxy
of the desktop's settings, through a recording tunnel proxy on loopback."""

from __future__ import annotations

import hashlib
import json
import os
import select
import socket
import ssl
import subprocess
import threading
from http import HTTPStatus
from http.server import ThreadingHTTPServer
from pathlib import Path
from types import SimpleNamespace
from typing import Optional

import pytest

import harness
from harness import (TEST_IDENTIFIER, HarnessError, QuietRequestHandler, binary_path,
                     shell_proper, wait_for_focused_main)

FEED_PORT = 47319  # the test flavour's release feed: https://127.0.0.1:47319/desktop/latest.json
FEED_PATH = "/desktop/latest.json"
PACKAGES_URL = f"https://127.0.0.1:{FEED_PORT}/packages"
PLAIN_PORT = 47311  # any loopback port the shell knows, for a feed over plain http
FEED_CAP = 1024 * 1024
RUNNING = "1.0.2"
NOTES = "Faster sync; offline estimates"
DATE = "2025-03-01T09:30:00Z"
APPIMAGE_NAME = "Tarn-1.2.0-x86_64.AppImage"
DEB_NAME = "tarn-desktop_1.2.0_amd64.deb"
RPM_NAME = "tarn-desktop-1.2.0-1.x86_64.rpm"

# Starts the command in main's page, gathers its "updater:progress" events until the one that
# ends the download, and reports the outcome with the events.
WITH_PROGRESS = """
var bridge = window.__TARN_BRIDGE__;
var events = [];
var ended;
var end = new Promise(function (resolve) { ended = resolve; });
var id = bridge.listen("updater:progress", function (payload) {
  events.push(payload);
  if (payload && payload.event === "finished") ended();
});
return bridge.invoke(%s, {}).then(
  function () { return end.then(function () { bridge.unlisten(id); return {ok: true, events: events}; }); },
  function (error) { bridge.unlisten(id); return {ok: false, error: String(error), events: events}; });
"""


# --------------------------------------------------------------------------
# the release side: certificates, key, packages and feeds
# --------------------------------------------------------------------------

def _run(*argv: str, cwd: Optional[Path] = None) -> str:
    r = subprocess.run(list(argv), cwd=cwd, capture_output=True, text=True, timeout=60,
                       stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        raise HarnessError(f"{' '.join(argv)} failed ({r.returncode}): {r.stderr.strip()}")
    return r.stdout


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    """A certificate authority and a certificate for 127.0.0.1 that it signed."""
    d = tmp_path_factory.mktemp("pki")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _run("openssl", "req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
         "-subj", "/CN=Tarn e2e release CA",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    _run("openssl", "req", *ec, "-keyout", "server.key", "-out", "server.csr",
         "-subj", "/CN=127.0.0.1", cwd=d)
    (d / "server.ext").write_text("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                  "extendedKeyUsage=serverAuth\n")
    _run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
         "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext", cwd=d)
    return SimpleNamespace(ca=d / "ca.pem", cert=d / "server.pem", key=d / "server.key")


@pytest.fixture(scope="module")
def signing(tmp_path_factory):
    """A minisign key pair without a password; `pubkey` is the line the shell is given."""
    d = tmp_path_factory.mktemp("signing")
    _run("minisign", "-G", "-W", "-p", str(d / "release.pub"), "-s", str(d / "release.key"))
    pubkey = (d / "release.pub").read_text().splitlines()[1]
    return SimpleNamespace(secret=d / "release.key", pubkey=pubkey)


def _appimage(payload: bytes) -> bytes:
    # An ELF identification marked as a type-2 AppImage, then the image.
    return b"\x7fELF\x02\x01\x01\x00AI\x02" + b"\x00" * 5 + payload


def _deb(payload: bytes) -> bytes:
    return b"!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n" + payload


def _rpm(payload: bytes) -> bytes:
    # A binary RPM's lead (magic, format 3.0, type 0, architecture 1) and its name field.
    lead = b"\xed\xab\xee\xdb\x03\x00\x00\x00\x00\x01" + b"tarn-desktop-1.2.0".ljust(66, b"\0")
    return lead + payload


@pytest.fixture(scope="module")
def releases(tmp_path_factory, signing):
    """Feeds made by scripts/release for 1.2.0, 1.0.2 and 0.9.0, each offering an AppImage, a
    Debian package and an RPM: {version: {"feed": bytes, "files": {name: bytes}}}."""
    d = tmp_path_factory.mktemp("releases")
    made = {}
    for version in ("1.2.0", RUNNING, "0.9.0"):
        # Several hundred KiB, so that the download arrives in several chunks.
        payload = hashlib.sha256(version.encode()).digest() * 12000
        packages = d / f"packages-{version}"
        packages.mkdir()
        (packages / APPIMAGE_NAME).write_bytes(_appimage(payload))
        (packages / DEB_NAME).write_bytes(_deb(payload))
        (packages / RPM_NAME).write_bytes(_rpm(payload))
        out = d / f"feed-{version}"
        _run(str(harness.REPO_ROOT / "scripts" / "release"), "--secret-key", str(signing.secret),
             "--base-url", PACKAGES_URL, "--version", version, "--notes", NOTES, "--date", DATE,
             "--package", str(packages / APPIMAGE_NAME), "--package", str(packages / DEB_NAME),
             "--package", str(packages / RPM_NAME), "--out", str(out))
        made[version] = {"feed": (out / "latest.json").read_bytes(),
                         "files": {name: (out / name).read_bytes()
                                   for name in (APPIMAGE_NAME, DEB_NAME, RPM_NAME)}}
    return made


# --------------------------------------------------------------------------
# the release server
# --------------------------------------------------------------------------

class ReleaseServer:
    """A loopback server of fixed documents, https with the run's certificate (or plain http),
    recording the requests it answered."""

    def __init__(self, port: int, tls: Optional[SimpleNamespace] = None):
        self._lock = threading.Lock()
        self._documents: dict[str, bytes] = {}
        self._redirects: dict[str, str] = {}
        self._requests: list[str] = []
        context = None
        if tls is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(tls.cert, tls.key)
        me = self

        class Handler(QuietRequestHandler):
            def do_GET(self):
                with me._lock:
                    me._requests.append(self.path)
                    body = me._documents.get(self.path)
                    location = me._redirects.get(self.path)
                if location is not None:
                    self.send_response(HTTPStatus.FOUND)
                    self.send_header("Location", location)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                status = HTTPStatus.OK if body is not None else HTTPStatus.NOT_FOUND
                body = body if body is not None else b"not found"
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        class Server(ThreadingHTTPServer):
            allow_reuse_address = True
            daemon_threads = True

            def finish_request(self, request, client_address):
                # The handshake on the request's own thread: a client that refuses the
                # certificate never holds up the others.
                if context is not None:
                    request = context.wrap_socket(request, server_side=True)
                super().finish_request(request, client_address)

            def handle_error(self, request, client_address):
                pass  # refused handshakes are what some tests are about

        try:
            self._httpd = Server(("127.0.0.1", port), Handler)
        except OSError as err:
            raise HarnessError(f"cannot listen on 127.0.0.1:{port} for the release feed ({err})")
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True,
                                        name=f"e2e-release-{port}")
        self._thread.start()

    def stop(self) -> None:
        self._httpd.shutdown()
        self._httpd.server_close()
        self._thread.join(timeout=5)

    def serve(self, path: str, body: bytes) -> None:
        with self._lock:
            self._documents[path] = body

    def redirect(self, path: str, location: str) -> None:
        with self._lock:
            self._redirects[path] = location

    def serve_release(self, release: dict, tamper: Optional[str] = None) -> None:
        """The release's feed and packages; `tamper` names a package served with one byte
        changed."""
        self.serve(FEED_PATH, release["feed"])
        for name, body in release["files"].items():
            if name == tamper:
                body = body[:-100] + bytes([body[-100] ^ 0x01]) + body[-99:]
            self.serve(f"/packages/{name}", body)

    @property
    def requests(self) -> list[str]:
        with self._lock:
            return list(self._requests)

    def clear(self) -> None:
        with self._lock:
            self._requests.clear()


class TunnelProxy:
    """A loopback HTTP proxy that only tunnels (CONNECT), as company proxies do for https,
    recording each tunnel's target."""

    def __init__(self):
        self._lock = threading.Lock()
        self._targets: list[str] = []
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._thread = threading.Thread(target=self._accept, daemon=True, name="e2e-proxy")
        self._thread.start()

    def _accept(self) -> None:
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return  # stopped
            threading.Thread(target=self._tunnel, args=(client,), daemon=True).start()

    def _tunnel(self, client: socket.socket) -> None:
        with client:
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 8192:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            method, target, _ = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ", 2)
            if method != "CONNECT":
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            with self._lock:
                self._targets.append(target)
            host, port = target.rsplit(":", 1)
            try:
                upstream = socket.create_connection((host, int(port)), timeout=10)
            except OSError:
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                ends = {client: upstream, upstream: client}
                while True:
                    ready, _, _ = select.select(list(ends), [], [], 60)
                    if not ready:
                        return
                    for end in ready:
                        data = end.recv(65536)
                        if not data:
                            return
                        ends[end].sendall(data)

    @property
    def targets(self) -> list[str]:
        with self._lock:
            return list(self._targets)

    def stop(self) -> None:
        self._listener.close()
        self._thread.join(timeout=5)


@pytest.fixture
def feed_server(pki):
    server = ReleaseServer(FEED_PORT, pki)
    try:
        yield server
    finally:
        server.stop()


# --------------------------------------------------------------------------
# the shell
# --------------------------------------------------------------------------

def updater_env(pki, signing, **changes) -> dict[str, Optional[str]]:
    """The shell trusts the run's authority and key; no installation kind unless asked."""
    env: dict[str, Optional[str]] = {
        "TARN_TEST_UPDATE_PUBKEY": signing.pubkey,
        "TARN_TEST_UPDATE_CA_FILE": str(pki.ca),
        "TARN_TEST_UPDATE_FEED_URL": None,
        "TARN_TEST_DPKG_ADMINDIR": None,
        "TARN_TEST_RPM_DBPATH": None,
        "APPIMAGE": None,
        "APPDIR": None,
        "DBUS_SYSTEM_BUS_ADDRESS": None,
    }
    env.update(changes)
    return env


def start(launch, env) -> harness.Shell:
    shell = launch(page="index.html", env=env)
    wait_for_focused_main(shell)
    return shell


def updates_folder(shell: harness.Shell) -> Path:
    return Path(shell.home_env["XDG_CACHE_HOME"]) / TEST_IDENTIFIER / "updates"


def files_in(folder: Path) -> list[str]:
    return sorted(p.name for p in folder.iterdir()) if folder.is_dir() else []


def answer(reply: dict) -> tuple:
    """A page's report of a command: ("ok", value) or ("error", text)."""
    return ("ok", reply["value"]) if reply["ok"] else ("error", reply["error"])


def run(pages, command: str) -> tuple:
    return answer(pages.invoke(f"plugin:updater|{command}"))


def with_progress(pages, command: str) -> dict:
    reply = pages.run_script(WITH_PROGRESS % json.dumps(command))
    assert reply["ok"] is True, reply
    return reply["value"]


def desktop_proxy_settings(folder: Path, mode: str, port: int) -> None:
    """GNOME's proxy settings in GLib's keyfile settings backend under `folder` (the
    XDG_CONFIG_HOME the shell is given): an https proxy on loopback, for every host."""
    keyfile = folder / "glib-2.0" / "settings" / "keyfile"
    keyfile.parent.mkdir(parents=True)
    keyfile.write_text(f"[system/proxy]\nmode='{mode}'\nignore-hosts=@as []\n\n"
                       f"[system/proxy/https]\nhost='127.0.0.1'\nport={port}\n")


def feed_with(release: dict, changes) -> bytes:
    """The release's feed, changed by `changes(feed)`."""
    feed = json.loads(release["feed"])
    changes(feed)
    return json.dumps(feed).encode()


def package_requests(server: ReleaseServer) -> list[str]:
    return [p for p in server.requests if p.startswith("/packages/")]


OFFER = {"version": "1.2.0", "current_version": RUNNING, "notes": NOTES, "date": DATE}


# --------------------------------------------------------------------------
# tests
# --------------------------------------------------------------------------

def test_check_offers_only_a_newer_version_and_refuses_bad_feeds(launch, pages, feed_server,
                                                                 releases, pki, signing):
    start(launch, updater_env(pki, signing))

    for version, offer in (("0.9.0", None), (RUNNING, None), ("1.2.0", OFFER)):
        feed_server.serve_release(releases[version])
        feed_server.clear()
        assert run(pages, "check") == ("ok", offer), version
        # The one endpoint, whatever the platform or the running version.
        assert feed_server.requests == [FEED_PATH], version

    # Run from a build tree, this copy cannot install anything: refused before any download.
    assert run(pages, "download_and_install") == (
        "error", "this copy of Tarn was not installed from an AppImage, its Debian package or "
                 "its RPM, so it cannot install updates itself")
    assert package_requests(feed_server) == []

    for body, error in (
            (b'{"version": 12, "url": "https://x/p", "signature": "s"}',
             'the release feed is malformed: "version" is integer `12`, not a string'),
            (b'{"version": "1.2.0", "platforms": {"linux-x86_64": {"url": "https://x/p"}}}',
             'the release feed is malformed: platform "linux-x86_64": "signature" is missing'),
            (json.dumps({"version": "1.2.0", "notes": "x" * FEED_CAP,
                         "url": "https://x/p", "signature": "s"}).encode(),
             f"cannot fetch the release feed from https://127.0.0.1:{FEED_PORT}{FEED_PATH}: "
             f"it is larger than {FEED_CAP} bytes")):
        feed_server.serve(FEED_PATH, body)
        assert run(pages, "check") == ("error", error)


def test_an_appimage_is_replaced_only_by_a_verified_package(launch, pages, feed_server, releases,
                                                            pki, signing, tmp_path):
    apps = tmp_path / "apps"
    apps.mkdir()
    appimage = apps / "Tarn.AppImage"
    appimage.write_bytes(_appimage(b"the running version"))
    appimage.chmod(0o755)
    shell = start(launch, updater_env(pki, signing, APPIMAGE=str(appimage),
                                      APPDIR=str(binary_path().parent)))
    release = releases["1.2.0"]
    package = release["files"][APPIMAGE_NAME]

    assert run(pages, "install") == ("error", "no update has been downloaded")

    # One changed byte: refused after the download, nothing kept, nothing replaced.
    feed_server.serve_release(release, tamper=APPIMAGE_NAME)
    assert run(pages, "check") == ("ok", OFFER)
    outcome = with_progress(pages, "plugin:updater|download_and_install")
    assert outcome["ok"] is False, outcome
    assert outcome["error"] == "the update was refused: the package does not match its signature"
    assert package_requests(feed_server) == [f"/packages/{APPIMAGE_NAME}"]
    assert appimage.read_bytes() == _appimage(b"the running version")
    assert files_in(apps) == ["Tarn.AppImage"]
    assert files_in(updates_folder(shell)) == []

    # The genuine package, downloaded and then installed as two commands.
    feed_server.serve_release(release)
    outcome = with_progress(pages, "plugin:updater|download")
    assert outcome["ok"] is True, outcome
    events = outcome["events"]
    assert events[0] == {"event": "started", "content_length": len(package)}, events
    assert events[-1] == {"event": "finished"}, events
    chunks = [e["chunk_length"] for e in events[1:-1]]
    assert all(e["event"] == "progress" for e in events[1:-1]), events
    assert len(chunks) > 1 and sum(chunks) == len(package), chunks
    assert appimage.read_bytes() == _appimage(b"the running version"), "a download installs nothing"

    # Changed while it waited: checked again, refused and removed.
    (waiting,) = updates_folder(shell).iterdir()
    body = bytearray(waiting.read_bytes())
    body[-1] ^= 0x01
    waiting.write_bytes(bytes(body))
    assert run(pages, "install") == (
        "error", "the update was refused: the package does not match its signature")
    assert appimage.read_bytes() == _appimage(b"the running version")
    assert files_in(updates_folder(shell)) == []

    assert with_progress(pages, "plugin:updater|download")["ok"] is True
    assert run(pages, "install") == ("ok", None)
    assert appimage.read_bytes() == package
    assert os.stat(appimage).st_mode & 0o777 == 0o755
    assert files_in(apps) == ["Tarn.AppImage"]
    assert files_in(updates_folder(shell)) == []


def _dpkg_database(folder: Path) -> dict[str, str]:
    """A dpkg database in which the package tarn-desktop lists the test build: the launcher and
    the shell proper it becomes, which is the program that asks."""
    (folder / "info").mkdir(parents=True)
    (folder / "info" / "tarn-desktop.list").write_text(
        f"/.\n/usr\n/usr/bin\n{binary_path()}\n{shell_proper(binary_path())}\n"
        f"/usr/share/applications/{TEST_IDENTIFIER}.desktop\n")
    return {"TARN_TEST_DPKG_ADMINDIR": str(folder)}


def _rpm_database(folder: Path) -> dict[str, str]:
    """An RPM database in which the package tarn-desktop owns the test build's shell proper (the
    program that asks): a package built with rpmbuild that names it, recorded without being
    installed."""
    program = shell_proper(binary_path())
    folder.mkdir(parents=True)
    top = folder / "rpmbuild"
    spec = folder / "tarn-desktop.spec"
    spec.write_text(f"""Name: tarn-desktop
Version: {RUNNING}
Release: 1
Summary: The test build, as if installed from an RPM
License: LicenseRef-proprietary
BuildArch: noarch

%description
Records the test build as a file of tarn-desktop.

%install
mkdir -p %{{buildroot}}{program.parent}
touch %{{buildroot}}{program}

%files
{program}
""")
    _run("rpmbuild", "-bb", "--quiet", "--define", f"_topdir {top}", str(spec))
    (built,) = (top / "RPMS" / "noarch").glob("*.rpm")
    db = folder / "db"
    _run("rpm", "--dbpath", str(db), "--initdb")
    _run("rpm", "--dbpath", str(db), "--install", "--justdb", "--nodeps", "--noscripts", str(built))
    return {"TARN_TEST_RPM_DBPATH": str(db)}


@pytest.mark.parametrize("name, database, kept_name", [
    (DEB_NAME, _dpkg_database, "tarn-desktop_1.2.0.deb"),
    (RPM_NAME, _rpm_database, "tarn-desktop-1.2.0.rpm"),
], ids=["deb", "rpm"])
def test_a_package_installation_hands_the_package_to_packagekit(
        launch, pages, feed_server, releases, pki, signing, xsession, tmp_path, name, database,
        kept_name):
    bus = xsession.env["DBUS_SESSION_BUS_ADDRESS"]
    shell = start(launch, updater_env(pki, signing, **database(tmp_path / "packages"),
                                      DBUS_SYSTEM_BUS_ADDRESS=bus))
    release = releases["1.2.0"]
    package = release["files"][name]
    feed_server.serve_release(release)
    assert run(pages, "check") == ("ok", OFFER)

    # Nobody provides PackageKit on the bus yet: the verified package is kept for the user.
    kept = updates_folder(shell) / kept_name
    outcome = with_progress(pages, "plugin:updater|download_and_install")
    assert outcome["ok"] is False, outcome
    assert outcome["error"].startswith("cannot install the update without PackageKit ("), outcome
    assert outcome["error"].endswith(f"); the verified package is kept at {kept}"), outcome
    # The package of the installation's own kind, from the feed's key for it.
    assert package_requests(feed_server) == [f"/packages/{name}"]
    assert kept.read_bytes() == package

    log = tmp_path / "packagekit.jsonl"
    standin = subprocess.Popen(
        ["/usr/bin/python3", str(Path(__file__).parent / "packagekit_standin.py"), str(log)],
        env={**os.environ, **xsession.env}, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        stdin=subprocess.DEVNULL)
    try:
        ready, _, _ = select.select([standin.stdout], [], [], harness.WINDOW_TIMEOUT)
        assert ready and standin.stdout.readline() == b"ready\n", standin.stderr.read1()

        outcome = with_progress(pages, "plugin:updater|download_and_install")
        assert outcome["ok"] is True, outcome
    finally:
        standin.terminate()
        standin.wait(timeout=10)

    calls = [json.loads(line) for line in log.read_text().splitlines()]
    assert len(calls) == 1, calls
    (handed,) = calls[0]["files"]
    assert calls[0]["flags"] == 0
    assert calls[0]["sha256"] == [hashlib.sha256(package).hexdigest()]
    assert "interactive=true" in calls[0]["hints"]
    assert Path(handed).parent == updates_folder(shell)
    # Installed: the download is gone; the package kept before stays where the user was told.
    assert files_in(updates_folder(shell)) == [kept.name]


@pytest.mark.parametrize("case", ["plain http", "a redirect to plain http", "an untrusted certificate"])
def test_the_feed_is_fetched_over_trusted_https_only(launch, pages, feed_server, releases, pki,
                                                     signing, case):
    plain_url = f"http://127.0.0.1:{PLAIN_PORT}{FEED_PATH}"
    https_url = f"https://127.0.0.1:{FEED_PORT}{FEED_PATH}"
    plain = ReleaseServer(PLAIN_PORT)
    plain.serve(FEED_PATH, releases["1.2.0"]["feed"])
    try:
        if case == "plain http":
            start(launch, updater_env(pki, signing, TARN_TEST_UPDATE_FEED_URL=plain_url))
            expected = f"the release feed must be fetched over https, not from {plain_url}"
            asked = []
        elif case == "a redirect to plain http":
            feed_server.redirect(FEED_PATH, plain_url)
            start(launch, updater_env(pki, signing))
            expected = f"cannot fetch the release feed from {https_url}: "
            asked = [FEED_PATH]
        else:
            feed_server.serve_release(releases["1.2.0"])
            start(launch, updater_env(pki, signing, TARN_TEST_UPDATE_CA_FILE=None))
            expected = f"cannot fetch the release feed from {https_url}: SSL certificate problem"
            asked = []
        kind, text = run(pages, "check")
        assert kind == "error" and text.startswith(expected), text
        assert feed_server.requests == asked
        assert plain.requests == []
    finally:
        plain.stop()


def test_without_a_key_an_update_is_found_but_never_downloaded(launch, pages, feed_server,
                                                               releases, pki, signing, tmp_path):
    appimage = tmp_path / "Tarn.AppImage"
    appimage.write_bytes(_appimage(b"the running version"))
    start(launch, updater_env(pki, signing, TARN_TEST_UPDATE_PUBKEY=None, APPIMAGE=str(appimage),
                              APPDIR=str(binary_path().parent)))
    feed_server.serve_release(releases["1.2.0"])
    assert run(pages, "check") == ("ok", OFFER)
    for command in ("download", "download_and_install"):
        assert run(pages, command) == (
            "error", "the update cannot be verified: no update key is configured"), command
    assert package_requests(feed_server) == []
    assert appimage.read_bytes() == _appimage(b"the running version")


def test_a_signed_package_is_taken_only_as_the_release_it_was_signed_for(
        launch, pages, feed_server, releases, pki, signing, tmp_path):
    appimage = tmp_path / "Tarn.AppImage"
    appimage.write_bytes(_appimage(b"the running version"))
    shell = start(launch, updater_env(pki, signing, APPIMAGE=str(appimage),
                                      APPDIR=str(binary_path().parent)))
    appimage_key, deb_key = "linux-x86_64-appimage", "linux-x86_64-deb"

    def announced_as(version):
        return lambda feed: feed.update(version=version)

    def comment_rewritten(feed):
        # The signed line edited to match: its global signature no longer holds.
        feed["version"] = "9.9.9"
        entry = feed["platforms"][appimage_key]
        signed = f"trusted comment: tarn-desktop 0.9.0 {appimage_key} {APPIMAGE_NAME}\n"
        assert signed in entry["signature"]
        entry["signature"] = entry["signature"].replace(signed, signed.replace("0.9.0", "9.9.9"))

    def platforms_swapped(feed):
        platforms = feed["platforms"]
        platforms[appimage_key], platforms[deb_key] = platforms[deb_key], platforms[appimage_key]

    def renamed(feed):
        feed["platforms"][appimage_key]["url"] = f"{PACKAGES_URL}/Tarn-9.9.9-x86_64.AppImage"

    for name, base, changes, command, refusal in (
            ("an old release announced as a new one", "0.9.0", announced_as("9.9.9"),
             "download_and_install",
             "the feed announces version 9.9.9, but the package is signed as version 0.9.0"),
            ("the running release announced as a new one", RUNNING, announced_as("9.9.9"),
             "download",
             f"the feed announces version 9.9.9, but the package is signed as version {RUNNING}"),
            ("the signed line rewritten", "0.9.0", comment_rewritten, "download_and_install",
             "the signature's trusted comment does not match its global signature"),
            ("the Debian package offered as the AppImage", "1.2.0", platforms_swapped,
             "download_and_install",
             f"the package is signed for {deb_key}, but the feed offers it for {appimage_key}"),
            ("the package under another name", "1.2.0", renamed, "download_and_install",
             f"the package is signed as {APPIMAGE_NAME}, "
             "but the feed points at Tarn-9.9.9-x86_64.AppImage")):
        feed_server.serve_release(releases[base])
        feed_server.serve("/packages/Tarn-9.9.9-x86_64.AppImage",
                          releases[base]["files"][APPIMAGE_NAME])
        feed_server.serve(FEED_PATH, feed_with(releases[base], changes))
        feed_server.clear()
        kind, offer = run(pages, "check")
        assert kind == "ok" and offer is not None, (name, offer)
        # Refused on what the signature vouches for, before a byte of the package is fetched.
        assert run(pages, command) == ("error", f"the update was refused: {refusal}"), name
        assert package_requests(feed_server) == [], name
        shell.wait_for_log(f"refused the update to {offer['version']}: {refusal}")
        assert appimage.read_bytes() == _appimage(b"the running version"), name
        assert files_in(updates_folder(shell)) == [], name
    assert f"over {appimage}" not in shell.log_text(), "nothing was installed"

    # The genuine release still installs.
    feed_server.serve_release(releases["1.2.0"])
    assert run(pages, "check") == ("ok", OFFER)
    assert with_progress(pages, "plugin:updater|download_and_install")["ok"] is True
    assert appimage.read_bytes() == releases["1.2.0"]["files"][APPIMAGE_NAME]
    shell.wait_for_log(f"installed 1.2.0 over {appimage}")


@pytest.mark.parametrize("mode", ["manual", "none"])
def test_the_updater_takes_the_proxy_of_the_desktops_settings(launch, pages, feed_server,
                                                               releases, pki, signing, tmp_path,
                                                               mode):
    proxy = TunnelProxy()
    try:
        config = tmp_path / "config"
        desktop_proxy_settings(config, mode, proxy.port)
        appimage = tmp_path / "Tarn.AppImage"
        appimage.write_bytes(_appimage(b"the running version"))
        # The environment says otherwise: with the desktop's proxy, a dead proxy and loopback
        # excepted; without it, the recording proxy. The desktop's settings win either way.
        trap = {"manual": ("http://127.0.0.1:9", "127.0.0.1,localhost"),
                "none": (f"http://127.0.0.1:{proxy.port}", None)}[mode]
        env = updater_env(pki, signing, APPIMAGE=str(appimage), APPDIR=str(binary_path().parent),
                          XDG_CURRENT_DESKTOP="GNOME", GSETTINGS_BACKEND="keyfile",
                          XDG_CONFIG_HOME=str(config), GIO_USE_PROXY_RESOLVER=None,
                          https_proxy=trap[0], HTTPS_PROXY=trap[0], no_proxy=trap[1],
                          NO_PROXY=trap[1], all_proxy=None, ALL_PROXY=None)
        start(launch, env)
        feed_server.serve_release(releases["1.2.0"])

        assert run(pages, "check") == ("ok", OFFER)
        assert with_progress(pages, "plugin:updater|download_and_install")["ok"] is True
        assert appimage.read_bytes() == releases["1.2.0"]["files"][APPIMAGE_NAME]
        assert feed_server.requests == [FEED_PATH, f"/packages/{APPIMAGE_NAME}"]
        through = [f"127.0.0.1:{FEED_PORT}"] * 2 if mode == "manual" else []
        assert proxy.targets == through
    finally:
        proxy.stop()


class SilentServer:
    """A loopback listener that takes connections and never says a word: a feed server that
    hangs during the TLS handshake."""

    def __init__(self, port: int):
        self._listener = socket.create_server(("127.0.0.1", port), reuse_port=False)
        self._accepted: list[socket.socket] = []
        self._connected = threading.Event()
        self._thread = threading.Thread(target=self._accept, daemon=True, name="e2e-silent")
        self._thread.start()

    def _accept(self) -> None:
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            self._accepted.append(client)
            self._connected.set()

    def wait_for_connection(self) -> None:
        if not self._connected.wait(harness.WINDOW_TIMEOUT):
            raise HarnessError("the shell never connected to the feed server")

    def stop(self) -> None:
        self._listener.close()
        for client in self._accepted:
            client.close()
        self._thread.join(timeout=5)


def test_quitting_during_an_update_check_ends_at_once_and_cleanly(launch, pages, pki, signing):
    # The check waits on a server that never answers; the user quits meanwhile. The shell ends
    # its transfer instead of waiting out the network's time limits (15 s to connect), and its
    # workers and objects go in order: no abort, no sanitizer report.
    server = SilentServer(FEED_PORT)
    try:
        shell = start(launch, updater_env(pki, signing))
        main = wait_for_focused_main(shell)
        check = pages.invoke_later("plugin:updater|check")
        server.wait_for_connection()
        shell.send_keys("ctrl+q", window=main)
        assert shell.wait_exit(timeout=10) == 0
        stderr = shell.stderr_text()
        for fault in ("terminate called", "Resource deadlock", "AddressSanitizer",
                      "runtime error:", "panicked"):
            assert fault not in stderr, stderr
        del check  # its page went with the shell, unanswered
    finally:
        server.stop()
