"""Window tests of what downloads may do and what the program keeps: the window probe with the
desktop stand-ins, against a loopback server of this file's own that serves downloads of every
kind (planted names, floods from frames, a disk that fills, bodies cut short), and the web data
folders under a loose umask."""

import os
import stat
import subprocess
import threading
import unittest
from pathlib import Path

from loopback import QuietHandler, serve
from test_window import PAGES, START_TIMEOUT, DesktopTest, wait_until

KIB = 1024
MIB = 1024 * KIB


class DownloadServer:
    """Serves pages/ and downloads on 127.0.0.1:
    /dl/NAME            NAME as an attachment, a few bytes
    /redirect/NAME      a redirect to /dl/NAME
    /big/NAME?size=N    N bytes with their Content-Length; &chunked: without one
    /cut/NAME?at=chunk  a chunked body that ends inside a chunk
    /cut/NAME?at=end    a chunked body that ends after a whole chunk, with no last chunk
    /slow/NAME          part of a body, then nothing until the test ends"""

    def __init__(self):
        self.requests = []
        self.release = threading.Event()
        server = self

        class Handler(QuietHandler):
            protocol_version = "HTTP/1.1"

            def attachment(self, name, length=None, chunked=False):
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Disposition", f'attachment; filename="{name}"')
                if chunked:
                    self.send_header("Transfer-Encoding", "chunked")
                elif length is not None:
                    self.send_header("Content-Length", str(length))
                self.send_header("Connection", "close")
                self.end_headers()

            def chunk(self, data):
                self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")

            def do_GET(self):
                server.requests.append(self.path)
                path, _, query = self.path.partition("?")
                params = dict(p.partition("=")[::2] for p in query.split("&") if p)
                kind, _, name = path.lstrip("/").partition("/")
                self.close_connection = True
                if kind == "dl":
                    body = f"{name} bytes\n".encode()
                    self.attachment(name, len(body))
                    self.wfile.write(body)
                elif kind == "redirect":  # to the same file under /dl/
                    self.send_response(302)
                    self.send_header("Location", f"/dl/{name}")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif kind == "big":
                    size = int(params["size"])
                    chunked = "chunked" in params
                    self.attachment(name, size, chunked)
                    block = b"v" * (256 * KIB)
                    sent = 0
                    try:
                        while sent < size:
                            part = block[:min(len(block), size - sent)]
                            self.chunk(part) if chunked else self.wfile.write(part)
                            sent += len(part)
                        if chunked:
                            self.wfile.write(b"0\r\n\r\n")
                    except OSError:  # the program stopped reading
                        pass
                elif kind == "cut":
                    self.attachment(name, chunked=True)
                    if params.get("at") == "chunk":  # 100,000 promised, 5,000 sent
                        self.wfile.write(b"%x\r\n" % 100000 + b"c" * 5000)
                    else:  # one whole chunk of 5,000, and no zero-length chunk after it
                        self.chunk(b"c" * 5000)
                    self.wfile.flush()
                elif kind == "slow":
                    self.attachment(name, MIB)
                    self.wfile.write(b"s" * (64 * KIB))
                    self.wfile.flush()
                    server.release.wait(120)
                else:
                    keeps = path == "/keeps-data.html"
                    self.send_page(PAGES, path, headers=[
                        ("Set-Cookie", "kept=1; Max-Age=86400; Path=/")] if keeps else [])

        self.httpd, self.origin = serve(Handler)

    def close(self):
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()


class DownloadTest(DesktopTest):
    def setUp(self):
        super().setUp()
        self.server = DownloadServer()
        self.addCleanup(self.server.close)
        self.use_folder(Path(self.x.env()["HOME"]) / "Downloads")

    def use_folder(self, folder):
        (Path(self.xdg["XDG_CONFIG_HOME"]) / "user-dirs.dirs").write_text(
            f'XDG_DOWNLOAD_DIR="{folder}"\n')
        self.folder = folder

    def files(self):
        """The download folder's visible names."""
        if not self.folder.is_dir():
            return []
        return sorted(p.name for p in self.folder.iterdir() if not p.name.startswith("."))

    def leftovers(self):
        return sorted(p.name for p in self.folder.iterdir() if p.name.startswith("."))

    def notices(self):
        return [(c["summary"], c["body"]) for c in self.calls("Notify")]

    def start(self, page, *args, **kwargs):
        probe = self.probe_with_services("--url", f"{self.server.origin}/{page}", *args, **kwargs)
        wid = probe.window()
        return probe, wid

    def dark_share(self, wid, width=320, height=60):
        """How much of the window's top-right corner is dark (the page here is white)."""
        image = self.x.image(wid)
        left = max(0, image.width - width)
        total = (image.width - left) * min(height, image.height)
        return image.count(lambda r, g, b: r + g + b < 3 * 160, left, 0, width, height) / total

    def question(self):
        """The window that asks about several downloads (titled with the product name)."""
        return self.x.wait_for_window(name="^Probe$", timeout=START_TIMEOUT)

    def answer(self, dialog, key):
        self.x.run(["xdotool", "windowactivate", "--sync", str(dialog)], check=False)
        self.x.run(["xdotool", "key", "--clearmodifiers", key])
        wait_until(lambda: not self.x.windows(name="^Probe$"), what="the question to close")


class PlantedNames(DownloadTest):
    def test_links_and_files_in_the_folder_are_never_followed_or_replaced(self):
        # The link a working file beside the destination would be opened through, for the first
        # free name and the one after it, and a link where the final name would go.
        outside = self.home / "outside.txt"
        outside.write_text("not the download's")
        self.folder.mkdir()
        (self.folder / "file.pdf").write_text("the user's own")
        for planted in ("file.pdf.wkdownload", "file (1).pdf.wkdownload",
                        "file (1).pdf", "file (2).pdf.wkdownload"):
            (self.folder / planted).symlink_to(outside)
        probe, wid = self.start("downloads-flood.html?link=file.pdf")
        probe.wait_line(r"^log flood loaded$")
        self.x.run(["xdotool", "mousemove", "--window", str(wid), "30", "30", "click", "1"])
        self.wait_calls("Notify", 1)
        self.assertEqual(outside.read_text(), "not the download's")
        self.assertEqual((self.folder / "file.pdf").read_text(), "the user's own")
        for planted in ("file.pdf.wkdownload", "file (1).pdf.wkdownload", "file (1).pdf"):
            self.assertTrue((self.folder / planted).is_symlink(), planted)
        self.assertEqual((self.folder / "file (2).pdf").read_bytes(), b"file.pdf bytes\n")
        self.assertEqual(self.notices(), [("Download finished",
                                           "file (2).pdf\nSaved to Downloads")])
        self.assertEqual(self.leftovers(), [], "a working folder stayed behind")
        # The finished file has the user's usual mode, not the working file's.
        self.assertEqual(stat.S_IMODE((self.folder / "file (2).pdf").stat().st_mode),
                         0o666 & ~self.umask())

    def umask(self):
        mask = os.umask(0)
        os.umask(mask)
        return mask


class PageAlone(DownloadTest):
    def test_a_page_gets_three_then_asks_once_and_the_answer_holds_for_the_page(self):
        self.folder.mkdir()
        probe, wid = self.start("downloads-flood.html?n=6&link=../redirect/clicked.bin")
        probe.wait_line(r"^log flood round 1$")
        dialog = self.question()
        wait_until(lambda: len(self.files()) == 3, what="the first three downloads")
        self.answer(dialog, "Return")  # the default: "Don't allow"
        wait_until(lambda: not self.leftovers(), what="the held downloads to go")
        self.assertEqual(len(self.files()), 3, self.files())

        # The same page again on its own: nothing, and no second question.
        before = len(self.server.requests)
        probe.send(f"navigate {self.server.origin}/downloads-flood.html"
                   "?n=6&link=../redirect/clicked.bin#again")
        probe.wait_line(r"^log flood round 2$")
        wait_until(lambda: len(self.server.requests) >= before + 6, what="the second round")
        # The user's own click still downloads, through a redirect too.
        self.x.run(["xdotool", "mousemove", "--window", str(wid), "30", "30", "click", "1"])
        wait_until(lambda: "clicked.bin" in self.files(), what="the clicked download")
        self.assertEqual(self.x.windows(name="^Probe$"), [])
        self.assertEqual(len(self.files()), 4, self.files())

        # Another page is asked anew (its budget is spent); "Allow" lets all of it through.
        probe.send(f"navigate {self.server.origin}/downloads-flood.html?n=6&tag=g")
        probe.wait_line(r"^log flood loaded$")
        self.answer(self.question(), "alt+a")
        wait_until(lambda: len(self.files()) == 10, what="the allowed downloads")
        self.assertEqual(sorted(n for n in self.files() if n.startswith("g")),
                         sorted(f"g1-{i}.bin" for i in range(1, 7)))
        wait_until(lambda: not self.leftovers(), what="the working folders to go")

        # Ten downloads, each told once, at most one notice a second, the rest summed up.
        def told():
            total = 0
            for summary, _ in self.notices():
                if summary == "Download finished":
                    total += 1
                else:
                    count, _, rest = summary.partition(" ")
                    self.assertRegex(rest, r"^more downloads? finished$")
                    total += int(count)
            return total
        wait_until(lambda: told() == 10, what="every download told")
        self.assertLess(len(self.notices()), 10, self.notices())
        self.assertTrue(any(body == "Saved to Downloads" for summary, body in self.notices()
                            if summary != "Download finished"), self.notices())


class DiskFull(DownloadTest):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("a small disk needs root to mount")
        disk = self.home / "small disk"
        disk.mkdir()
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", str(disk)],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest(f"no tmpfs here: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", str(disk)], check=False)
        self.use_folder(disk)

    def test_a_download_that_would_fill_the_disk_stops_and_leaves_nothing(self):
        # 5 % of 16 MiB is what stays free: 15.5 MiB do not fit, with or without a length.
        size = 15 * MIB + 512 * KIB
        probe, _ = self.start("nav.html")
        for number, query in ((1, f"size={size}"), (2, f"size={size}&chunked")):
            probe.send(f"navigate {self.server.origin}/big/fill-{number}.bin?{query}")
            self.wait_calls("Notify", number)
            self.assertEqual(self.notices()[-1],
                             ("Download failed", f"fill-{number}.bin\nNot enough free disk space"))
            wait_until(lambda: not list(self.folder.iterdir()), what="the partial file to go")
        # What fits is downloaded.
        probe.send(f"navigate {self.server.origin}/big/fits.bin?size={8 * MIB}&chunked")
        self.wait_calls("Notify", 3)
        self.assertEqual(self.notices()[-1], ("Download finished",
                                              "fits.bin\nSaved to small disk"))
        self.assertEqual((self.folder / "fits.bin").stat().st_size, 8 * MIB)


class CutBody(DownloadTest):
    def test_a_body_cut_inside_a_chunk_is_a_failure_and_leaves_nothing(self):
        self.folder.mkdir()
        probe, _ = self.start("nav.html")
        probe.send(f"navigate {self.server.origin}/cut/cut.bin?at=chunk")
        self.wait_calls("Notify", 1)
        self.assertEqual(self.notices()[0][0], "Download failed")
        self.assertTrue(self.notices()[0][1].startswith("cut.bin"), self.notices())
        wait_until(lambda: not list(self.folder.iterdir()), what="the partial file to go")


class Quit(DownloadTest):
    def test_a_running_download_shows_and_quitting_leaves_no_partial_file(self):
        self.folder.mkdir()
        probe, wid = self.start("downloads-flood.html")
        probe.wait_line(r"^log flood loaded$")
        self.assertLess(self.dark_share(wid), 0.02)
        probe.send(f"navigate {self.server.origin}/slow/slow.bin")
        # Running: what has come so far is written (in a working folder of its own), and the
        # window's top-right corner shows it.
        wait_until(lambda: any(f.is_file() and f.stat().st_size > 0
                               for f in self.folder.rglob("*")),
                   what="the download to be written")
        wait_until(lambda: self.dark_share(wid) > 0.2, what="the downloads indicator")
        probe.send("exit 0")
        self.assertEqual(probe.wait_exit(), 0)
        self.assertEqual(list(self.folder.iterdir()), [])
        self.assertEqual(self.calls("Notify"), [])


class WebData(DownloadTest):
    def test_web_data_is_the_users_alone_whatever_the_umask(self):
        data = Path(self.xdg["XDG_DATA_HOME"]) / "com.vantrel.windowprobe"
        cache = Path(self.xdg["XDG_CACHE_HOME"]) / "com.vantrel.windowprobe"
        # What an earlier run left: open folders and a readable file.
        (data / "storage").mkdir(parents=True)
        (data / "storage" / "old.db").write_text("earlier")
        for path, mode in ((data, 0o755), (data / "storage", 0o755),
                           (data / "storage" / "old.db", 0o644)):
            path.chmod(mode)
        (self.home / "outside").mkdir(mode=0o755)
        (self.home / "outside").chmod(0o755)
        (data / "link").symlink_to(self.home / "outside")
        previous = os.umask(0o022)
        try:
            probe, _ = self.start("keeps-data.html")
        finally:
            os.umask(previous)
        probe.wait_line(r"^log data kept$", timeout=START_TIMEOUT)
        probe.send("exit 0")
        self.assertEqual(probe.wait_exit(), 0)
        self.assertTrue((data / "cookies.sqlite").is_file())
        loose = []
        for top in (data, cache):
            for path in [top, *top.rglob("*")]:
                if path.is_symlink():
                    continue
                want = 0o700 if path.is_dir() else 0o600
                if stat.S_IMODE(path.lstat().st_mode) != want:
                    loose.append(f"{path.relative_to(self.home)} "
                                 f"{oct(stat.S_IMODE(path.lstat().st_mode))}")
        self.assertEqual(loose, [])
        self.assertEqual(stat.S_IMODE((self.home / "outside").stat().st_mode), 0o755)


class PageNotificationLimits(DownloadTest):
    def test_titles_and_bodies_are_cut_and_a_flood_is_held_to_a_few(self):
        probe, _ = self.start("notify-limits.html", "--notify-origin", self.server.origin)
        probe.wait_line(r"^log notify limits sent$")
        first = self.wait_calls("Notify", 3)[0]
        self.assertEqual(first["summary"], "T" * 256)
        self.assertEqual(first["body"], "b" * 4096)
        probe.send("exit 0")
        self.assertEqual(probe.wait_exit(), 0)
        # 21 in one go: the burst, and whatever refilled while they came, not all of them.
        self.assertLessEqual(len(self.calls("Notify")), 10, self.notices())


if __name__ == "__main__":
    unittest.main()
