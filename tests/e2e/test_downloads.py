"""Downloads: one from the web application's origin lands in the Downloads folder
and is announced; one from another origin, a blob or a data URL is cancelled
without a word and leaves no file."""

import os
import time
import unittest

from desktop_services import ServicesTestCase
from e2e import wait_until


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


if __name__ == "__main__":
    unittest.main()
