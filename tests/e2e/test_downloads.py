"""Downloads: one from the web application's origin lands in the Downloads folder
and is announced; one from another origin, a blob or a data URL is cancelled
without a word and leaves no file. Under unlucky conditions too: several at once
with one name, names at the file system's limits or made of what a file name
cannot hold, and redirects between origins."""

import json
import os
import time
import unittest
import urllib.parse
import urllib.request

from desktop_services import ServicesTestCase
from e2e import wait_until

LAB = "http://localhost:3000/downloads-lab/"
OTHER_LAB = "http://localhost:3001/downloads-lab/"

# The longest name of a downloaded file: the file system's 255 bytes less the
# suffix of the temporary name under which the web engine writes it.
LONGEST_NAME = 255 - len(".wkdownload")


class DownloadsTest(ServicesTestCase):
    watcher = True

    def downloads(self):
        return sorted(os.listdir(self.desktop.env["XDG_DOWNLOAD_DIR"]))

    def test_same_origin_download_finishes_with_a_notification(self):
        self.start_shell("http://localhost:3000/?scenario=download-same-origin")
        notification = self.services.wait_notifications(1)[0]
        self.assertEqual(notification["summary"], "Download complete")
        self.assertEqual(notification["body"], "report.pdf is in your Downloads folder.")
        self.assertEqual(notification["hints"].get("suppress-sound"), True)
        self.assertEqual(self.downloads(), ["report.pdf"])
        path = os.path.join(self.desktop.env["XDG_DOWNLOAD_DIR"], "report.pdf")
        with open(path, encoding="utf-8") as data:
            self.assertTrue(data.read().startswith("Quellmarch sample file report.pdf\n"))

    def test_a_second_download_of_the_same_name_gets_a_name_of_its_own(self):
        with open(os.path.join(self.desktop.env["XDG_DOWNLOAD_DIR"], "report.pdf"), "w") as existing:
            existing.write("kept\n")
        self.start_shell("http://localhost:3000/?scenario=download-same-origin")
        notification = self.services.wait_notifications(1)[0]
        self.assertEqual(notification["body"], "report (1).pdf is in your Downloads folder.")
        self.assertEqual(self.downloads(), ["report (1).pdf", "report.pdf"])
        with open(os.path.join(self.desktop.env["XDG_DOWNLOAD_DIR"], "report.pdf"), encoding="utf-8") as kept:
            self.assertEqual(kept.read(), "kept\n")

    def test_a_download_that_breaks_off_is_reported_as_failed_once(self):
        self.start_shell("http://localhost:3000/?scenario=download-broken")
        self.services.wait_notifications(1)
        time.sleep(1.0)
        self.assertEqual([(n["summary"], n["body"]) for n in self.services.notifications()],
                         [("Download failed", "broken.bin could not be downloaded.")])

    def test_other_origin_blob_and_data_downloads_are_cancelled_silently(self):
        self.start_shell("http://localhost:3000/?scenario=download-refused")
        self.app.wait_report("download-refused", "started")
        # The allowed download that the page starts last says when the others are done.
        notifications = self.services.wait_notifications(1)
        time.sleep(1.0)
        notifications = self.services.notifications()
        self.assertEqual([(n["summary"], n["body"]) for n in notifications],
                         [("Download complete", "sentinel.txt is in your Downloads folder.")])
        self.assertEqual(self.downloads(), ["sentinel.txt"])



def lab_file(name, tag, base=LAB, **options):
    """The sample server's file for the tag, offered as name."""
    query = {"name": name, "tag": tag}
    query.update({key: str(value) for key, value in options.items() if value is not True})
    flags = "".join("&" + key for key, value in options.items() if value is True)
    return base + "file?" + urllib.parse.urlencode(query, quote_via=urllib.parse.quote) + flags


def lab_redirect(to, base=LAB):
    return base + "redirect?" + urllib.parse.urlencode({"to": to})


def lab_page(items, mode="click", gap=0):
    """A page that starts the downloads: items are URLs or plan items (dicts)."""
    plan = {"mode": mode, "gap": gap, "items": [item if isinstance(item, dict) else {"href": item} for item in items]}
    return LAB + "page?" + urllib.parse.urlencode({"plan": json.dumps(plan)})


def fetch(url):
    with urllib.request.urlopen(url, timeout=30) as response:
        return response.read()


def complete_names(notifications):
    """The file names that "Download complete" notifications name."""
    tail = " is in your Downloads folder."
    return [n["body"][: -len(tail)] for n in notifications
            if n["summary"] == "Download complete" and n["body"].endswith(tail)]


class UnluckyDownloadsTest(ServicesTestCase):
    watcher = True

    def folder(self):
        return self.desktop.env["XDG_DOWNLOAD_DIR"]

    def files(self):
        return sorted(os.listdir(self.folder()))

    def content(self, name):
        with open(os.path.join(self.folder(), name), "rb") as data:
            return data.read()

    def run_page(self, items, count, mode="click", gap=0):
        """Loads a page that starts the downloads, waits for count notifications,
        then a moment more for any that should not come."""
        self.start_shell(lab_page(items, mode, gap))
        self.app.wait_report("downloads-lab", "started", timeout=60.0)
        try:
            self.services.wait_notifications(count, timeout=60.0)
        except AssertionError as missing:
            raise AssertionError("%s; notified: %s; files: %s" % (
                missing, [n["body"][:60] for n in self.services.notifications()], self.files())) from None
        time.sleep(1.5)
        return self.services.notifications()

    def assert_each_download_in_a_file_of_its_own(self, notifications, hrefs):
        self.assertEqual([n["summary"] for n in notifications], ["Download complete"] * len(hrefs))
        # Each finish names a file of its own, and no other file is there.
        self.assertEqual(sorted(complete_names(notifications)), self.files())
        # Each file holds exactly the bytes of one download, and every download is there.
        self.assertEqual(sorted(self.content(name) for name in self.files()), sorted(fetch(href) for href in hrefs))

    def test_downloads_of_one_name_at_once_each_get_a_file_of_their_own(self):
        # Each download's bytes arrive over a second or so: all are in flight together.
        slow = {"chunks": 6, "pause": 200}
        frames = [lab_file("frames.txt", tag, **slow) for tag in ("f1", "f2", "f3")]
        repeated = [lab_file("repeat.txt", "r", **slow)] * 3
        links = [lab_file("links.txt", tag, **slow) for tag in ("l1", "l2", "l3")]
        items = ([{"href": href, "mode": "frame", "wait": 0} for href in frames + repeated] +
                 [{"href": href, "mode": "click", "wait": 0} for href in links])
        notifications = self.run_page(items, len(items))
        self.assertEqual(self.files(), sorted(stem + suffix + ".txt" for stem in ("frames", "repeat", "links")
                                              for suffix in ("", " (1)", " (2)")))
        self.assert_each_download_in_a_file_of_its_own(notifications, frames + repeated + links)

    def test_a_failed_download_leaves_the_file_of_another_of_its_name(self):
        broken = lab_file("shared.bin", "broken", chunks=6, pause=300, broken=True)
        whole = lab_file("shared.bin", "whole", chunks=6, pause=200)
        notifications = self.run_page([broken, whole], 2, mode="frame")
        self.assertEqual(sorted(n["summary"] for n in notifications), ["Download complete", "Download failed"])
        # The whole one is in the file that its notification names, with all its bytes;
        # the broken one left nothing.
        self.assertEqual(complete_names(notifications), self.files())
        self.assertEqual(len(self.files()), 1)
        self.assertEqual(self.content(self.files()[0]), fetch(whole))

    def test_chunked_downloads_end_as_the_engine_reports_their_end(self):
        # Sent in HTTP chunks, without a length: whole, cut off inside a chunk, and
        # cut off right after a whole chunk (a clean close without the last, empty
        # chunk). The engine reports the last one as a clean end: it is kept, and
        # announced as complete (a limit that the README names).
        pieces = {"chunks": 4, "pause": 100, "chunked": True}
        whole = lab_file("whole.bin", "chunked-whole", **pieces)
        inside = lab_file("inside.bin", "chunked-inside", cut="inside", **pieces)
        boundary = lab_file("boundary.bin", "chunked-boundary", cut="boundary", **pieces)
        notifications = self.run_page([whole, inside, boundary], 3, mode="frame", gap=300)
        self.assertEqual(sorted((n["summary"], n["body"]) for n in notifications), [
            ("Download complete", "boundary.bin is in your Downloads folder."),
            ("Download complete", "whole.bin is in your Downloads folder."),
            ("Download failed", "inside.bin could not be downloaded."),
        ])
        self.assertEqual(self.files(), ["boundary.bin", "whole.bin"])
        self.assertEqual(self.content("whole.bin"), fetch(whole))
        # Two of the four chunks: what came before the server closed.
        sent = fetch(lab_file("boundary.bin", "chunked-boundary"))
        self.assertEqual(self.content("boundary.bin"), sent[: 2 * -(-len(sent) // 4)])

    def test_long_names_are_shortened_to_fit_and_every_download_is_announced(self):
        keep = LONGEST_NAME - len(".txt")
        cases = [
            # (offered name, the file's name)
            ("x" * 200 + ".txt", "x" * 200 + ".txt"),
            ("y" * keep + ".txt", "y" * keep + ".txt"),
            ("a" * 241 + ".txt", "a" * keep + ".txt"),
            ("b" * 251 + ".txt", "b" * keep + ".txt"),
            ("c" * 252 + ".txt", "c" * keep + ".txt"),
            ("d" * 400 + ".tar.gz", "d" * (LONGEST_NAME - 3) + ".gz"),
            # Two-byte characters: the cut falls between characters, never inside one.
            ("é" * 150 + ".pdf", "é" * (keep // 2) + ".pdf"),
            # An "extension" too long to keep whole is cut like the rest.
            ("e." + "f" * 300, "e." + "f" * (LONGEST_NAME - 2)),
        ]
        hrefs = [lab_file(offered, "long-%d" % n) for n, (offered, _name) in enumerate(cases)]
        notifications = self.run_page(hrefs, len(cases), gap=300)
        self.assertEqual(self.files(), sorted(name for _offered, name in cases))
        self.assert_each_download_in_a_file_of_its_own(notifications, hrefs)
        for (offered, name), href in zip(cases, hrefs):
            self.assertEqual(self.content(name), fetch(href), offered[:12])

    def test_names_a_file_cannot_hold_still_give_one_file_and_its_notification(self):
        names = ["/", "///", "\0", ".", "..", "a\nb.txt", "line\r\nbreak\t.txt", "dir/../up.txt", "<>:\"\\|?*"]
        # Offered by the server, and by the page's link (the download attribute).
        served = [lab_file(name, "served-%d" % n) for n, name in enumerate(names)]
        linked = [{"href": lab_file("linked-%d.bin" % n, "linked-%d" % n), "download": name}
                  for n, name in enumerate(names)]
        # A link that a script follows without putting it in the document.
        linked.append({"href": lab_file("detached.bin", "detached"), "download": "de\ntached.txt", "detached": True})
        notifications = self.run_page(served + linked, len(served) + len(linked), gap=300)
        self.assert_each_download_in_a_file_of_its_own(notifications, served + [item["href"] for item in linked])
        for name in self.files():
            self.assertNotIn("\n", name)
            self.assertNotIn("\0", name)

    def test_a_download_is_judged_by_its_url_after_redirects(self):
        away = lab_redirect(lab_file("away.txt", "away", base=OTHER_LAB))
        back = lab_redirect(lab_file("back.txt", "back"), base=OTHER_LAB)
        sentinel = lab_file("sentinel.txt", "sentinel")
        # Both as a link with the download attribute and in a frame.
        items = [{"href": away, "mode": "click"}, {"href": away, "mode": "frame"},
                 {"href": back, "mode": "click"}, {"href": back, "mode": "frame"},
                 {"href": sentinel, "mode": "click"}]
        notifications = self.run_page(items, 3, gap=1500)
        self.assertEqual(self.files(), ["back (1).txt", "back.txt", "sentinel.txt"])
        self.assert_each_download_in_a_file_of_its_own(notifications, [back, back, sentinel])
        # Both redirects to the other origin were followed: cancelled on their answer.
        tags = [r["data"]["tag"] for r in self.app.reports("downloads-lab", "requested")]
        self.assertEqual(tags.count("away"), 2)


if __name__ == "__main__":
    unittest.main()
