"""Downloads from outside: the window that started one shows it with its
progress and a Cancel button while it runs, the desktop's notification server
hears how it ended (with Open and Show in Folder for a saved file, the second
reaching the file manager on the bus), and the engine's PDF viewer saves and
prints through the same ways as the page."""

from __future__ import annotations

import os
import stat
import threading
import time
from http import HTTPStatus
from pathlib import Path

import pytest

from harness import WINDOW_TIMEOUT, HarnessError, accessible_find, click, wait_for, \
    wait_for_focused_main
from test_page_services import BusStandIn, NotificationServer, window_named
from test_printing import QUICK_PINGS, close_print_dialog, recovery_warnings, \
    visible_windows_named, wait_for_print_dialog

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")  # pyatspi's own calls

CANCELLED = "Download cancelled"
COMPLETE = "Download complete"


class FileManager(BusStandIn):
    """tests/e2e/file_manager.py on the session's bus."""

    def __init__(self, env: dict[str, str]):
        super().__init__("file_manager.py", env, "the file manager")


def attachment(name: str, content_type: str = "application/octet-stream") -> dict[str, str]:
    return {"Content-Type": content_type, "Content-Disposition": f'attachment; filename="{name}"'}


def start_download(pages, path: str) -> None:
    pages.run_script(f"setTimeout(function () {{ location.href = {path!r}; }}, 20); return true;")


def save_as(shell, destination: Path) -> None:
    """Answer the download's save dialog with `destination`, typed over the suggested name."""
    dialog = window_named(shell, "Save File")
    shell.x11.activate(dialog)
    shell.send_keys("ctrl+a")
    shell.x11.type_text(str(destination))
    shell.send_keys("Return")
    wait_for(lambda: dialog not in shell.windows() or not shell.is_mapped(dialog),
             WINDOW_TIMEOUT, "the save dialog to close")


def shell_window_titled(shell, title: str):
    return next((w for w in shell.windows()
                 if shell.title(w) == title and shell.is_mapped(w)), None)


def next_notify(server: NotificationServer) -> dict:
    while True:
        record = server.next_record()
        if record.get("method") == "Notify":
            return record


def test_a_finished_download_is_announced_with_open_and_show_in_folder(
        launch, pages, xsession, tmp_path):
    content = b"job,customer\n42,Ada\n"
    pages.answer("/report.csv", HTTPStatus.OK, attachment("jobs.csv"), content)
    server = NotificationServer(xsession.env)
    files = FileManager(xsession.env)
    user_mask = os.umask(0o027)  # the shell's user's, which a saved file is made under
    try:
        shell = launch(page="index.html")
        wait_for_focused_main(shell)
        destination = tmp_path / "saved" / "jobs.csv"
        destination.parent.mkdir()

        start_download(pages, "/report.csv")
        save_as(shell, destination)
        note = next_notify(server)
        assert (note["summary"], note["body"]) == (COMPLETE, "jobs.csv"), note
        assert note["actions"] == ["open", "Open", "show-in-folder", "Show in Folder"], note
        assert note["app_name"] == "Tarn"
        assert destination.read_bytes() == content
        # The user's file, not the shell's: made as the user's other programs make theirs.
        assert stat.S_IMODE(destination.stat().st_mode) == 0o640
        shell.wait_for_log("saved a download to " + str(destination))

        # Show in Folder asks the file manager on the bus to show the file itself.
        server.choose(note["id"], "show-in-folder")
        shown = files.next_record()
        assert (shown["method"], shown["uris"]) == ("ShowItems", [destination.as_uri()]), shown
    finally:
        os.umask(user_mask)
        files.stop()
        server.stop()


def find_named(shell, role: str, name: str):
    return wait_for(lambda: (accessible_find(shell.accessible(), role, name) or [None])[0],
                    WINDOW_TIMEOUT, f"the {role} {name!r}")


def test_downloads_in_progress_show_in_their_window_and_a_cancelled_one_is_announced(
        launch, pages, xsession, tmp_path):
    held = threading.Event()
    first, second = b"a" * 400_000, b"b" * 300_000
    pages.answer("/first.bin", HTTPStatus.OK, attachment("first.bin"), first, held=held)
    pages.answer("/second.bin", HTTPStatus.OK, attachment("second.bin"), second, held=held)
    server = NotificationServer(xsession.env)
    try:
        shell = launch(page="index.html")
        wait_for_focused_main(shell)
        saved = tmp_path / "saved"
        saved.mkdir()

        # Two downloads at once, each its own row in the window, held half-way.
        start_download(pages, "/first.bin")
        save_as(shell, saved / "first.bin")
        find_named(shell, "progress bar", "Downloading first.bin")
        start_download(pages, "/second.bin")
        save_as(shell, saved / "second.bin")
        find_named(shell, "progress bar", "Downloading second.bin")
        assert accessible_find(shell.accessible(), "progress bar", "Downloading first.bin")

        # Cancel on the first one's row: announced as cancelled, with nothing to open, and
        # nothing left where it was going.
        click(find_named(shell, "push button", "Cancel download of first.bin"))
        note = next_notify(server)
        assert (note["summary"], note["body"], note["actions"]) == (CANCELLED, "first.bin", []), \
            note
        wait_for(lambda: not accessible_find(shell.accessible(), "progress bar",
                                             "Downloading first.bin"),
                 WINDOW_TIMEOUT, "the cancelled download's row to go")
        assert not (saved / "first.bin").exists()

        # The other one runs on and is saved whole.
        held.set()
        note = next_notify(server)
        assert (note["summary"], note["body"]) == (COMPLETE, "second.bin"), note
        assert (saved / "second.bin").read_bytes() == second
        wait_for(lambda: not accessible_find(shell.accessible(), "progress bar",
                                             "Downloading second.bin"),
                 WINDOW_TIMEOUT, "the finished download's row to go")
        assert sorted(p.name for p in saved.iterdir()) == ["second.bin"]
    finally:
        held.set()
        server.stop()


def tiny_pdf(text: str) -> bytes:
    """A one-page PDF showing `text`, with a correct cross-reference table."""
    page = f"BT /F1 24 Tf 20 60 Td ({text}) Tj ET".encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 144] /Contents 4 0 R"
        b" /Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(page) + page + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return out


def shows_text(root, text: str) -> bool:
    """Whether an accessible below `root` holds `text` (the viewer's text layer of a page)."""
    stack = [root]
    while stack:
        node = stack.pop()
        try:
            if node.getRoleName() == "landmark" and text in node.queryText().getText(0, -1):
                return True
            stack.extend(node.getChildAtIndex(i) for i in range(node.childCount))
        except Exception:
            continue
    return False


def viewer_button(shell, name: str):
    """A button of the engine's PDF viewer; its toolbar shows before the document is read."""
    wait_for(lambda: shows_text(shell.accessible(), "Invoice 42"), WINDOW_TIMEOUT,
             "the viewer to show the document's page")
    return find_named(shell, "push button", name)


def test_the_pdf_viewer_saves_and_prints_like_the_page(launch, pages, xsession, tmp_path):
    document = tiny_pdf("Invoice 42")
    pages.answer("/invoice.pdf", HTTPStatus.OK, {"Content-Type": "application/pdf"}, document)
    server = NotificationServer(xsession.env)
    try:
        shell = launch(page="index.html", env=QUICK_PINGS)
        wait_for_focused_main(shell)
        start_download(pages, "/invoice.pdf")
        destination = tmp_path / "invoice-copy.pdf"

        # Its Save button asks where, as any download does, and writes the document as it is.
        # The viewer takes the button only once it holds the document, a while after showing it:
        # pressed again until the dialog shows.
        save = viewer_button(shell, "Save")

        def save_dialog_after_press():
            click(save)
            try:
                return wait_for(lambda: shell_window_titled(shell, "Save File"), 5,
                                "the save dialog")
            except HarnessError:
                return None
        wait_for(save_dialog_after_press, WINDOW_TIMEOUT, "the viewer's save dialog")
        save_as(shell, destination)
        note = next_notify(server)
        assert (note["summary"], note["body"]) == (COMPLETE, destination.name), note
        assert destination.read_bytes() == document

        # Its Print button prints, with the page held by the dialog and not taken for a stuck
        # one (twenty ping grace periods).
        click(viewer_button(shell, "Print"))
        dialog = wait_for_print_dialog(shell)
        time.sleep(20)
        assert dialog in visible_windows_named(shell, "^Print$")
        assert not visible_windows_named(shell, "Tarn is not responding")
        close_print_dialog(shell, dialog)
        assert not recovery_warnings(shell), recovery_warnings(shell)
    finally:
        server.stop()
