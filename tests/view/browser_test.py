"""qorpcx view in a real browser: headless Chromium, driven through
chromedriver by Selenium, on a 20-page fax DCX. Each step is taken as a
user takes it, and after each the document on disk holds exactly the pages
expected, each page that was not turned byte for byte as it was coded.
Screenshots of every step are kept in QORPCX_VIEW_ARTEFACTS when a step
fails."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import view_support  # noqa: E402

QORPCX = os.environ["QORPCX_EXE"]
ARTEFACTS = os.environ.get("QORPCX_VIEW_ARTEFACTS", "view-artefacts")


def find_program(setting, names):
    if os.environ.get(setting):
        return os.environ[setting]
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


CHROMIUM = find_program("QORPCX_CHROMIUM", ["chromium", "chromium-browser", "google-chrome"])
CHROMEDRIVER = find_program("QORPCX_CHROMEDRIVER", ["chromedriver"])


def page_facts(doc):
    out = subprocess.run([QORPCX, "info", "--json", doc], check=True, capture_output=True, text=True).stdout
    return json.loads(out)[0]["pages"]


@unittest.skipUnless(CHROMIUM and CHROMEDRIVER, "no chromium and chromedriver")
class Browser(unittest.TestCase):
    def setUp(self):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        self.dir = tempfile.mkdtemp(prefix="qorpcx-view-browser.")
        self.profile = tempfile.mkdtemp(prefix="qorpcx-view-profile.")
        self.doc = view_support.make_dcx(QORPCX, self.dir, 20)
        self.original = view_support.dcx_pages(self.doc)
        self.shots = []
        self.server = view_support.Server(QORPCX, [self.doc])
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + self.profile, "--window-size=1400,1000"]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.browser = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)

    def tearDown(self):
        failed = any(e for _, e in (self._outcome.result.errors + self._outcome.result.failures)
                     if _ is self) if hasattr(self._outcome, "result") else False
        if failed:
            os.makedirs(ARTEFACTS, exist_ok=True)
            for i, (name, png) in enumerate(self.shots):
                with open(os.path.join(ARTEFACTS, "%02d-%s.png" % (i, name)), "wb") as f:
                    f.write(png)
            try:
                self.browser.save_screenshot(os.path.join(ARTEFACTS, "failed.png"))
            except Exception:  # noqa: BLE001 - the browser may be gone
                pass
        self.browser.quit()
        self.server.stop()
        shutil.rmtree(self.dir)
        shutil.rmtree(self.profile, ignore_errors=True)

    # Helpers

    def shot(self, name):
        self.shots.append((name, self.browser.get_screenshot_as_png()))

    def wait(self, condition, what, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            try:
                value = condition()
                if value:
                    return value
            except Exception:  # noqa: BLE001 - an element between two states
                pass
            time.sleep(0.05)
        self.shot("timeout")
        self.fail("timed out waiting for " + what)

    def js(self, script, *args):
        return self.browser.execute_script(script, *args)

    def thumb(self, n):
        from selenium.webdriver.common.by import By

        return self.browser.find_element(By.CSS_SELECTOR, '.thumb[data-page="%d"]' % n)

    def done(self):
        return int(self.js("return document.body.dataset.done || '0'"))

    def after_change(self, act, what):
        before = self.done()
        act()
        self.wait(lambda: self.done() > before and self.js("return document.body.dataset.busy") == "0", what)
        status = self.js("return document.getElementById('status').textContent")
        self.assertFalse(self.js("return document.getElementById('status').classList.contains('failed')"), status)
        self.shot(what.replace(" ", "-"))

    def expect_pages(self, numbers, turned=()):
        """The document holds the original pages `numbers`, in that order;
        those at positions in `turned` (1-based) are compared by count only."""
        pages = view_support.dcx_pages(self.doc)
        self.assertEqual(len(pages), len(numbers))
        for at, n in enumerate(numbers, 1):
            if at in turned:
                self.assertNotEqual(pages[at - 1], self.original[n - 1], "page %d was not turned" % at)
            else:
                self.assertEqual(pages[at - 1], self.original[n - 1], "page %d is not page %d as coded" % (at, n))

    def thumbs_shown(self):
        self.wait(lambda: self.js("return document.querySelectorAll('.thumb').length") == self.count, "thumbnails")

    def test_organise(self):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys

        b = self.browser
        b.get(self.server.url)
        self.wait(lambda: self.js("return document.body.dataset.ready") == "1", "the page")
        self.count = 20
        self.thumbs_shown()
        self.assertNotIn("token", b.current_url)
        # The first thumbnails are drawn; the last, far below, are not asked for.
        self.wait(lambda: self.thumb(1).get_attribute("data-loaded") == "1", "the first thumbnail")
        self.assertFalse(self.thumb(20).find_element(By.TAG_NAME, "img").get_attribute("src"))
        self.shot("opened")

        # Page 7, large, at its paper's shape: 8.47 x 11.22 inches.
        self.thumb(7).click()
        self.wait(lambda: b.find_element(By.ID, "where").text == "page 7 of 20", "page 7")
        self.wait(lambda: self.js("var i = document.getElementById('large');"
                                  "return i.dataset.page === '7' && i.dataset.loaded === '1'"), "page 7 drawn")
        w, h = self.js("var i = document.getElementById('large'); return [i.naturalWidth, i.naturalHeight]")
        self.assertAlmostEqual(h / w, (1100 / 98) / (1728 / 204), delta=0.01)
        self.wait(lambda: "standard" in b.find_element(By.ID, "facts").text, "the page's facts")
        self.assertIn("Letter", b.find_element(By.ID, "facts").text)
        # The keys move through the pages.
        ActionChains(b).send_keys(Keys.ARROW_RIGHT).perform()
        self.wait(lambda: b.find_element(By.ID, "where").text == "page 8 of 20", "page 8")
        ActionChains(b).send_keys(Keys.END).perform()
        self.wait(lambda: b.find_element(By.ID, "where").text == "page 20 of 20", "the last page")
        ActionChains(b).send_keys(Keys.HOME).perform()
        self.wait(lambda: b.find_element(By.ID, "where").text == "page 1 of 20", "the first page")
        self.shot("page-7")

        # Pages 2 and 3 selected and deleted with the Delete key.
        self.thumb(2).click()
        ActionChains(b).key_down(Keys.SHIFT).click(self.thumb(3)).key_up(Keys.SHIFT).perform()
        self.after_change(lambda: ActionChains(b).send_keys(Keys.DELETE).perform(), "deleting pages 2 and 3")
        order = [1] + list(range(4, 21))
        self.expect_pages(order)
        self.count = 18
        self.thumbs_shown()

        # Page 5 dragged in front of page 1.
        self.thumb(5).click()
        self.wait(lambda: all(self.thumb(n).get_attribute("data-loaded") == "1" for n in range(1, 6)),
                  "the thumbnails drawn anew")
        drag = ActionChains(b).click_and_hold(self.thumb(5)).move_by_offset(0, -20)
        drag = drag.move_to_element(self.thumb(1)).move_by_offset(0, -10).release()
        self.after_change(drag.perform, "dragging page 5 to the front")
        order = [order[4]] + order[:4] + order[5:]
        self.expect_pages(order)

        # Pages 1 and 2 extracted to a PDF beside the document.
        self.thumb(1).click()
        ActionChains(b).key_down(Keys.CONTROL).click(self.thumb(2)).key_up(Keys.CONTROL).perform()
        b.find_element(By.ID, "extract-name").send_keys("two.pdf")
        self.after_change(b.find_element(By.ID, "extract").click, "extracting two pages")
        pdf = os.path.join(self.dir, "two.pdf")
        pages = subprocess.run(["qpdf", "--show-npages", pdf], check=True, capture_output=True, text=True).stdout
        self.assertEqual(pages.strip(), "2")
        self.expect_pages(order)

        # Page 3 turned a quarter to the right: the others stay as coded.
        self.thumb(3).click()
        self.after_change(b.find_element(By.ID, "rotate-right").click, "turning page 3")
        self.expect_pages(order, turned=(3,))
        facts = page_facts(self.doc)[2]
        self.assertEqual((facts["widthPixels"], facts["heightPixels"]), (1100, 1728))
        self.assertEqual((facts["xResolutionDpi"], facts["yResolutionDpi"]), (98, 204))

        # Undone: every page as it was coded before the turn.
        self.after_change(b.find_element(By.ID, "undo").click, "undoing")
        self.expect_pages(order)
        self.assertEqual(sorted(os.listdir(self.dir)), ["doc.dcx", "two.pdf"])

    def test_a_damaged_page_shows_its_error_in_place(self):
        from selenium.webdriver.common.by import By

        # Page 2's header no longer begins a PCX page; the rest stay usable.
        data = bytearray(view_support.read(self.doc))
        second = int.from_bytes(data[8:12], "little")
        data[second] = 0
        damaged = os.path.join(self.dir, "damaged.dcx")
        with open(damaged, "wb") as f:
            f.write(data)
        with view_support.Server(QORPCX, [damaged]) as server:
            b = self.browser
            b.get(server.url)
            self.wait(lambda: self.js("return document.body.dataset.ready") == "1", "the page")
            self.wait(lambda: self.thumb(2).get_attribute("data-error") == "1", "page 2's error")
            self.assertIn("page 2", self.thumb(2).find_element(By.CLASS_NAME, "error").text)
            self.wait(lambda: all(self.thumb(n).get_attribute("data-loaded") == "1" for n in (1, 3, 4)),
                      "the other thumbnails")
            self.thumb(2).click()
            self.wait(lambda: b.find_element(By.ID, "large-error").is_displayed(), "the large page's error")
            self.assertIn("page 2", b.find_element(By.ID, "large-error").text)
            self.thumb(3).click()
            self.wait(lambda: self.js("var i = document.getElementById('large');"
                                      "return !i.hidden && i.dataset.page === '3' && i.dataset.loaded === '1'"),
                      "page 3 drawn")
            self.shot("damaged")


if __name__ == "__main__":
    unittest.main(verbosity=2)
