#!/usr/bin/python3
"""The panel in a real browser: Debian's Chromium, headless, driven through
chromedriver against a real `halvix-host panel` started here, in a fresh
folder with a small frame sequence.

    panel_browser.py --host PATH [--screenshot FILE]

Chromium and chromedriver are found on PATH, or named by the environment
variables HALVIX_CHROMIUM and HALVIX_CHROMEDRIVER.
"""

import argparse
import base64
import http.client
import json
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

HOST = None
SCREENSHOT = None

LIGHTS, LIGHTS_RADIUS, SHADOWS, PREVIEW_ENABLE = 1100, 1120, 1200, 1510
LIGHTS_SETTINGS = [1110, 1120, 1130, 1150, 1160, 1180, 1115, 1135, 1170]
SHADOWS_SETTINGS = [1210, 1220, 1230, 1240, 1215]
PREVIEW_SETTINGS = [1500, 1510, 1520, 1550]
TINT = 1170


def read_png(path):
    """RGBA bytes of an 8-bit RGB or RGBA PNG, rows top to bottom."""
    with open(path, "rb") as file:
        data = file.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, chunks, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks += body
        pos += 12 + length
    width, height, depth, colour = header[:4]
    assert depth == 8 and colour in (2, 6), (depth, colour)
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(chunks)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        previous = line
    pixels = b"".join(rows)
    if channels == 3:
        pixels = b"".join(pixels[i:i + 3] + b"\xff" for i in range(0, len(pixels), 3))
    return width, height, pixels


def write_pfm(path, width, height, spot):
    """A grey RGB float frame with a bright square at `spot`."""
    rows = []
    for y in range(height - 1, -1, -1):  # PFM stores the bottom row first
        row = []
        for x in range(width):
            bright = abs(x - spot[0]) <= 2 and abs(y - spot[1]) <= 2
            dark = x < 6
            value = 6.0 if bright else 0.02 if dark else 0.4
            row += [value, value, value]
        rows.append(struct.pack("<%df" % len(row), *row))
    with open(path, "wb") as file:
        file.write(b"PF\n%d %d\n-1.0\n" % (width, height) + b"".join(rows))


def program(variable, name):
    path = os.environ.get(variable) or shutil.which(name)
    if not path:
        raise SystemExit("%s not found: install it (scripts/setup.sh) or set %s" % (name, variable))
    return path


class PanelInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="halvix-panel-")
        os.makedirs(os.path.join(cls.folder, "seq"))
        for frame in (1, 2, 3):
            write_pfm(os.path.join(cls.folder, "seq", "shot.%04d.pfm" % frame), 96, 64, (30 + 10 * frame, 32))
        cls.panel = subprocess.Popen(
            [HOST, "panel", "seq/shot.####.pfm", "--frames", "1-3", "-q"],
            cwd=cls.folder, stdout=subprocess.PIPE, text=True)
        cls.url = cls.panel.stdout.readline().strip()
        assert cls.url.startswith("http://127.0.0.1:"), cls.url
        cls.port = int(cls.url.split(":")[2].split("/")[0])
        cls.token = cls.url.split("/")[3]

        options = webdriver.ChromeOptions()
        options.binary_location = program("HALVIX_CHROMIUM", "chromium")
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--window-size=1300,1040", "--user-data-dir=" + os.path.join(cls.folder, "profile")]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses to run as root inside its sandbox
        service = Service(executable_path=program("HALVIX_CHROMEDRIVER", "chromedriver"))
        cls.browser = webdriver.Chrome(service=service, options=options)
        cls.browser.get(cls.url)
        WebDriverWait(cls.browser, 20).until(
            lambda b: b.execute_script("return document.body.dataset.ready === 'true'"))

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.panel.send_signal(signal.SIGINT)
        status = cls.panel.wait(30)
        shutil.rmtree(cls.folder, ignore_errors=True)
        assert status == 0, "Ctrl-C ended the panel with status %d" % status

    # ---- helpers ---------------------------------------------------------

    def settle(self):
        """Waits until every change has been answered and shown."""
        WebDriverWait(self.browser, 20).until(lambda b: b.execute_script("return halvix.pending === 0"))

    def preview_pixels(self):
        data = self.browser.execute_script(
            "const c = document.getElementById('preview');"
            "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
            "let s = ''; for (let i = 0; i < d.length; i += 8192)"
            "  s += String.fromCharCode.apply(null, d.subarray(i, i + 8192));"
            "return [c.width, c.height, btoa(s)];")
        return data[0], data[1], base64.b64decode(data[2])

    def reference_preview(self, *sets):
        path = os.path.join(self.folder, "reference.png")
        command = [HOST, "preview", "-q", "-o", path]
        for item in sets:
            command += ["--set", item]
        subprocess.run(command, check=True)
        return read_png(path)

    def element(self, id):
        return self.browser.find_element(By.ID, "element-%d" % id if id not in (1500,) else "group-%d" % id)

    def greyed(self, id):
        if id == 1500:
            legend = self.browser.find_element(By.CSS_SELECTOR, "#group-1500 > legend")
            return "greyed" in legend.get_attribute("class").split()
        return "greyed" in self.element(id).get_attribute("class").split()

    def click_switch(self, id):
        self.browser.find_element(By.ID, "input-%d" % id).click()
        self.settle()

    def set_number(self, id, value):
        field = self.browser.find_element(By.ID, "number-%d" % id)
        field.clear()
        field.send_keys(str(value) + "\n")
        self.settle()

    def request(self, method, path, body=None, headers=None, token=True):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        sent = {"Host": "127.0.0.1:%d" % self.port}
        if method == "POST":
            sent["Origin"] = "http://127.0.0.1:%d" % self.port
            sent["Content-Type"] = "application/json"
        for name, value in (headers or {}).items():
            if value is None:
                sent.pop(name, None)  # a header left out
            else:
                sent[name] = value
        url = ("/%s/" % self.token if token else "/") + path
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        connection.request(method, url, body=body, headers=sent)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, data

    def state(self):
        status, data = self.request("GET", "api/snapshot")
        self.assertEqual(status, 200)
        length = struct.unpack("<I", data[:4])[0]
        return json.loads(data[4:4 + length]), data[4 + length:]

    def values(self):
        return {e["id"]: e["value"] for e in self.state()[0]["elements"]}

    # ---- the tests, in the order a person would go ------------------------

    def test_1_slider_drag_shows_the_preview_the_tool_writes(self):
        before = self.preview_pixels()
        slider = self.browser.find_element(By.ID, "input-%d" % LIGHTS_RADIUS)
        # Pictures shown, and when the button went up.
        self.browser.execute_script(
            "window.seen = []; window.releasedAt = Infinity;"
            "new MutationObserver(() => seen.push([performance.now(), halvix.shownVersion]))"
            ".observe(document.getElementById('preview'), {attributes: true});"
            "document.addEventListener('pointerup', () => { releasedAt = performance.now(); }, {once: true});")
        chain = ActionChains(self.browser).click_and_hold(slider)
        # A burst of moves faster than the node renders, then slow ones.
        for _ in range(12):
            chain.move_by_offset(2, 0)
        for _ in range(3):
            chain.pause(1.5).move_by_offset(4, 0)
        chain.pause(1.5).release().perform()
        seen, released = self.browser.execute_script("return [seen, releasedAt]")
        # Pictures came while the slider was held, not only once at the end.
        self.assertGreaterEqual(len({version for at, version in seen if at < released}), 3, seen)
        self.settle()
        radius = int(self.browser.find_element(By.ID, "number-%d" % LIGHTS_RADIUS).get_attribute("value"))
        self.assertGreater(radius, 8)
        self.assertEqual(self.values()[LIGHTS_RADIUS], radius)
        after = self.preview_pixels()
        self.assertNotEqual(before[2], after[2])
        self.assertEqual(after, self.reference_preview("lights.radius=%d" % radius))
        self.set_number(LIGHTS_RADIUS, 8)
        self.assertEqual(self.preview_pixels(), self.reference_preview())

    def test_2_preview_off_is_dimmed(self):
        self.click_switch(PREVIEW_ENABLE)
        canvas = self.browser.find_element(By.ID, "preview")
        self.assertEqual(canvas.get_attribute("data-draw-mode"), "3")
        pixels = self.preview_pixels()
        self.assertEqual(pixels, self.reference_preview("preview.enable=off"))
        # Dimmed: every colour has moved halfway to mid grey, so none is
        # darker than a quarter (the sample's lights go beyond white).
        self.assertGreaterEqual(min(v for i, v in enumerate(pixels[2]) if i % 4 != 3), 63)
        self.click_switch(PREVIEW_ENABLE)
        self.assertEqual(canvas.get_attribute("data-draw-mode"), "0")

    def test_3_switches_grey_their_settings(self):
        self.assertFalse(any(self.greyed(id) for id in LIGHTS_SETTINGS if id != 1160))
        self.assertTrue(all(self.greyed(id) for id in SHADOWS_SETTINGS))
        self.click_switch(SHADOWS)
        self.assertFalse(any(self.greyed(id) for id in SHADOWS_SETTINGS))
        self.click_switch(LIGHTS)
        self.assertTrue(all(self.greyed(id) for id in LIGHTS_SETTINGS))
        self.assertFalse(any(self.greyed(id) for id in PREVIEW_SETTINGS))
        self.click_switch(SHADOWS)
        self.assertTrue(all(self.greyed(id) for id in SHADOWS_SETTINGS + LIGHTS_SETTINGS + PREVIEW_SETTINGS))
        self.assertFalse(self.greyed(LIGHTS) or self.greyed(SHADOWS))
        self.assertFalse(self.browser.find_element(By.ID, "input-%d" % LIGHTS_RADIUS).is_enabled())
        self.click_switch(LIGHTS)
        self.assertFalse(any(self.greyed(id) for id in PREVIEW_SETTINGS))

    def test_4_render_shows_result_and_layers(self):
        self.click_switch(SHADOWS)
        output = self.browser.find_element(By.ID, "output")
        output.clear()
        output.send_keys("out/shot.####.exr")
        self.browser.find_element(By.ID, "render").click()
        WebDriverWait(self.browser, 120).until(lambda b: b.execute_script("return halvix.renders") == 1)
        message = self.browser.find_element(By.ID, "render-message").text
        self.assertIn("rendered 3 frames", message)
        for frame in (1, 2, 3):
            for suffix in ("", "_lights", "_shadows"):
                self.assertTrue(os.path.isfile(os.path.join(self.folder, "out", "shot%s.%04d.exr" % (suffix, frame))))
        shown = {}
        for which in ("result", "lights", "shadows"):
            canvas = self.browser.find_element(By.ID, "picture-" + which)
            self.assertEqual(canvas.get_attribute("data-shown"), which)
            shown[which] = self.browser.execute_script(
                "const c = arguments[0]; return [c.width, c.height, "
                "Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data)"
                ".reduce((a, v) => a + v, 0)];", canvas)
            self.assertEqual(shown[which][:2], [96, 64])
        self.assertNotEqual(shown["result"][2], shown["lights"][2])
        # The exposure control brightens what is shown, not the files.
        exposure = self.browser.find_element(By.ID, "exposure")
        self.browser.execute_script("arguments[0].value = 2; arguments[0].dispatchEvent(new Event('input'));", exposure)
        brighter = self.browser.execute_script(
            "const c = document.getElementById('picture-result'); return "
            "Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data).reduce((a, v) => a + v, 0);")
        self.assertGreater(brighter, shown["result"][2])
        if SCREENSHOT:
            self.browser.execute_script("arguments[0].value = 0; arguments[0].dispatchEvent(new Event('input'));",
                                        exposure)
            self.browser.save_screenshot(SCREENSHOT)

    def test_5_settings_saved_are_what_render_reads(self):
        self.set_number(LIGHTS_RADIUS, 11)
        path = self.browser.find_element(By.ID, "settings-path")
        path.clear()
        path.send_keys("look.json")
        self.browser.find_element(By.ID, "save").click()
        WebDriverWait(self.browser, 10).until(lambda b: "saved" in b.find_element(By.ID, "settings-message").text)
        with open(os.path.join(self.folder, "look.json")) as file:
            saved = json.load(file)
        self.assertEqual(saved["lights.radius"], 11)
        self.assertEqual(saved["preview.mode"], "result")
        subprocess.run([HOST, "render", "-q", "--settings", os.path.join(self.folder, "look.json"),
                        "-o", os.path.join(self.folder, "check.exr")], check=True)
        self.set_number(LIGHTS_RADIUS, 8)
        self.browser.find_element(By.ID, "load").click()
        WebDriverWait(self.browser, 10).until(lambda b: "loaded" in b.find_element(By.ID, "settings-message").text)
        self.assertEqual(self.values()[LIGHTS_RADIUS], 11)
        self.assertEqual(self.browser.find_element(By.ID, "number-%d" % LIGHTS_RADIUS).get_attribute("value"), "11")

    def test_6_hostile_requests_are_refused_and_change_nothing(self):
        outside = tempfile.mkdtemp(prefix="halvix-outside-")
        os.symlink(outside, os.path.join(self.folder, "away"))
        good = {"id": LIGHTS_RADIUS, "value": 13}
        cases = [
            ("wrong Host", "POST", "api/change", good, {"Host": "evil.example:%d" % self.port}, True, 403),
            ("Host with another port", "GET", "api/snapshot", None, {"Host": "127.0.0.1:1"}, True, 403),
            ("missing token", "POST", "api/change", good, {}, False, 403),
            ("missing token, page", "GET", "", None, {}, False, 403),
            ("foreign Origin", "POST", "api/change", good, {"Origin": "http://evil.example"}, True, 403),
            ("no Origin", "POST", "api/change", good, {"Origin": None}, True, 403),
            ("1 MiB body", "POST", "api/change", '{"id": 1120, "value": 13, "pad": "%s"}' % ("x" * (1 << 20)),
             {}, True, 413),
            ("unknown parameter", "POST", "api/change", {"id": 4242, "value": 1}, {}, True, 400),
            ("out of range", "POST", "api/change", {"id": LIGHTS_RADIUS, "value": 501}, {}, True, 400),
            ("wrong type", "POST", "api/change", {"id": LIGHTS_RADIUS, "value": "13"}, {}, True, 400),
            ("real for a long", "POST", "api/change", {"id": LIGHTS_RADIUS, "value": 13.5}, {}, True, 400),
            ("not JSON", "POST", "api/change", "id=1120", {}, True, 400),
            (".. in a settings path", "POST", "api/settings/save", {"path": "../escaped.json"}, {}, True, 400),
            ("absolute settings path", "POST", "api/settings/save", {"path": outside + "/abs.json"}, {}, True, 400),
            ("link out of the folder", "POST", "api/settings/save", {"path": "away/linked.json"}, {}, True, 400),
            (".. in a render output", "POST", "api/render", {"output": "../out/x.####.exr"}, {}, True, 400),
            (".. loading settings", "POST", "api/settings/load", {"path": "seq/../../look.json"}, {}, True, 400),
        ]
        before = self.values()
        version = self.state()[0]["version"]
        for name, method, path, body, headers, token, expected in cases:
            with self.subTest(name):
                status, data = self.request(method, path, body, headers, token)
                self.assertEqual(status, expected, data[:200])
                self.assertIn("error", json.loads(data))
                self.assertEqual(self.values(), before)
                self.assertEqual(self.state()[0]["version"], version)
        self.assertEqual(os.listdir(outside), [])
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.folder), "escaped.json")))
        shutil.rmtree(outside)

    def test_7_latency_of_a_change(self):
        """Reported, not asserted: from a change to its picture on screen."""
        self.browser.execute_script("halvix.latencies = []")
        for value in [0.9, 1.1, 1.3, 1.5, 1.7, 1.9, 2.1, 2.3, 2.5, 2.7, 1.0]:
            self.set_number(1130, value)
            WebDriverWait(self.browser, 10).until(lambda b: b.execute_script("return halvix.latencies.length")
                                                  >= 1)
        latencies = self.browser.execute_script("return halvix.latencies")
        print("\npanel latency, change to picture on screen, defaults: median %.1f ms, max %.1f ms over %d changes"
              % (statistics.median(latencies), max(latencies), len(latencies)), file=sys.stderr)


    def test_8_the_tint_is_a_colour_field(self):
        if not self.values()[LIGHTS]:
            self.click_switch(LIGHTS)
        # Every look has its control: the knees and the clamp as numbers, the quality as a choice.
        for id in (1115, 1135, 1215):
            self.assertTrue(self.browser.find_element(By.ID, "number-%d" % id).is_displayed())
        self.assertEqual(self.browser.find_element(By.ID, "input-1300").tag_name, "select")
        field = self.browser.find_element(By.ID, "number-%d-1" % TINT)
        field.clear()
        field.send_keys("0.5\n")
        self.settle()
        self.assertEqual(self.values()[TINT], [1.0, 0.5, 1.0])
        self.assertEqual(self.browser.find_element(By.ID, "input-%d" % TINT).get_attribute("value"), "#ff80ff")
        # The colour field sends all three components.
        self.browser.execute_script(
            "const s = document.getElementById('input-%d'); s.value = '#ff8000';"
            "s.dispatchEvent(new Event('input'));" % TINT)
        self.settle()
        self.assertEqual(self.values()[TINT], [1.0, 128 / 255, 0.0])
        self.assertEqual(self.browser.find_element(By.ID, "number-%d-1" % TINT).get_attribute("value"), "0.50")
        # A component outside the range is refused, naming the setting and the range.
        before = self.values()
        field = self.browser.find_element(By.ID, "number-%d-2" % TINT)
        field.clear()
        field.send_keys("-1\n")
        self.settle()
        status = self.browser.find_element(By.ID, "status").text
        self.assertIn("lights.tint", status)
        self.assertIn("outside 0.0 to 1.0", status)
        self.assertEqual(self.values(), before)

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--screenshot")
    arguments, rest = parser.parse_known_args()
    HOST, SCREENSHOT = arguments.host, arguments.screenshot
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
