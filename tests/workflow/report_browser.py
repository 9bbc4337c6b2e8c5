"""Opens a report page in Debian's headless Chromium (through chromedriver and
Selenium) with the network refused, and checks it as a reader would see it:

  - no console message at the level of an error, no request that failed, and
    no request at all for anything but the page itself and its data: URIs;
  - every picture decodes, with a non-zero natural size;
  - every number the page marks (data-key, data-value) equals the stats JSON's
    (and, given, STARsolo's Summary.csv's and STAR's Log.final.out's, and the
    cells, their medians and share of the sample's UMIs as pandas reads
    them from the cells folder's cells.tsv.gz and cells.json); the checked
    keys must all be on the page.

Saves a screenshot 1280 px wide (the page's full height) where asked, and
beside it (SCREENSHOT.alerts) the alerts a reader sees on the page, one
"<id> <level>" line each (an alert hidden from view is a problem).

    python3 report_browser.py [--cells CELLS_DIR] PAGE STATS_JSON SCREENSHOT [SUMMARY_CSV [LOG_FINAL_OUT]]

Prints one line per problem and exits 1 when there is any.
"""

import json
import os
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

STATS_KEYS = ("total_reads", "clean_hits", "single_error_hits", "misses", "total_hits", "hit_rate")


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                 "--window-size=1280,1000", "--proxy-server=127.0.0.1:9", "--proxy-bypass-list=<-loopback>",
                 "--host-resolver-rules=MAP * ~NOTFOUND"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def requests_of(driver, page_url):
    """(URLs the page requested, its requests that failed) from the DevTools
    network events (the browser's own pages left aside)."""
    urls, failures = {}, []
    events = [json.loads(entry["message"])["message"] for entry in driver.get_log("performance")]
    for message in events:
        if message["method"] == "Network.requestWillBeSent" and message["params"].get("documentURL") == page_url:
            urls[message["params"]["requestId"]] = message["params"]["request"]["url"]
    for message in events:
        if message["method"] == "Network.loadingFailed" and message["params"]["requestId"] in urls:
            failures.append(f"{urls[message['params']['requestId']][:80]}: {message['params'].get('errorText')}")
    return list(urls.values()), failures


def expected_numbers(stats_path, summary_path, log_path):
    with open(stats_path) as stats_file:
        stats = json.load(stats_file)
    expected = {key: stats[key] for key in STATS_KEYS + ("ambiguous", "cells_hit", "posterior_threshold")
                if stats.get(key) is not None}
    for key, value in (stats.get("cell_counts") or {}).items():
        if key in ("pairs", "exact_reads", "molecules") and value is not None:
            expected[f"cell_counts.{key}"] = value
    if stats.get("correction") == "posterior" and stats.get("molecule_hits") is not None:
        expected["molecule_hits"] = stats["molecule_hits"]
    if summary_path:
        with open(summary_path) as summary:
            for line in summary:
                if line.strip():
                    name, value = line.rstrip("\n").rsplit(",", 1)
                    expected[f"solo:{name}"] = value
    if log_path:
        with open(log_path) as log:
            for line in log:
                if "|" in line:
                    name, value = (part.strip() for part in line.split("|", 1))
                    if value:
                        expected[f"star:{name}"] = value
    return expected


def expected_cells(cells_dir):
    import numpy as np
    import pandas as pd

    table = pd.read_csv(os.path.join(cells_dir, "cells.tsv.gz"), sep="\t", dtype={"cell": str})
    with open(os.path.join(cells_dir, "cells.json")) as figures_file:
        figures = json.load(figures_file)
    umis = int(table["UMIs"].sum())
    return {"cells.cells": len(table), "cells.median_umis": float(np.median(table["UMIs"])),
            "cells.median_genes": float(np.median(table["genes"])), "cells.umis_in_cells": umis,
            "cells.sample_umis": figures["UMIs"], "cells.umis_share": umis / figures["UMIs"]}


def same(page_value, expected):
    if isinstance(expected, str):
        return page_value == expected
    try:
        return float(page_value) == float(expected)
    except ValueError:
        return False


def check(page, stats_path, screenshot, summary_path=None, log_path=None, cells_dir=None):
    problems = []
    with tempfile.TemporaryDirectory() as profile:
        driver = browser(profile)
        try:
            page_url = "file://" + os.path.abspath(page)
            driver.get(page_url)
            urls, failures = requests_of(driver, page_url)
            if page_url not in urls:
                problems.append("the browser's network log does not show the page's own request")
            problems += [f"a request failed: {failure}" for failure in failures]
            problems += [f"the page asked for {url[:80]}" for url in urls if not url.startswith("data:") and url != page_url]
            problems += [f"console: {entry['message']}" for entry in driver.get_log("browser")
                         if entry["level"] in ("SEVERE", "ERROR")]
            pictures = driver.execute_script(
                "return Array.from(document.images).map(i => [i.alt, i.complete, i.naturalWidth, i.naturalHeight,"
                " i.src.slice(0, 22)]);")
            if not pictures:
                problems.append("the page has no picture")
            for alt, complete, width, height, start in pictures:
                if not complete or width == 0 or height == 0:
                    problems.append(f"the picture '{alt}' does not decode ({width} x {height})")
                if not start.startswith("data:image/"):
                    problems.append(f"the picture '{alt}' is not inline: {start}")
            marked = driver.execute_script(
                "return Array.from(document.querySelectorAll('[data-key]')).map(e => [e.dataset.key, e.dataset.value,"
                " e.textContent]);")
            on_page = {}
            for key, value, _ in marked:
                on_page.setdefault(key, set()).add(value)
            expected = expected_numbers(stats_path, summary_path, log_path)
            if cells_dir:
                expected.update(expected_cells(cells_dir))
            for key, value in expected.items():
                if key not in on_page:
                    problems.append(f"the page does not show {key}")
                elif not all(same(shown, value) for shown in on_page[key]):
                    problems.append(f"the page shows {key} = {sorted(on_page[key])}, the file {value}")
            seen = driver.find_elements("css selector", "[data-alert]")
            with open(screenshot + ".alerts", "w") as alerts:
                for element in seen:
                    if not element.is_displayed() or not element.text.strip():
                        problems.append(f"the alert {element.get_attribute('data-alert')} is not shown")
                    alerts.write(f"{element.get_attribute('data-alert')} {element.get_attribute('data-level')}\n")
            height = driver.execute_script("return document.documentElement.scrollHeight;")
            driver.set_window_size(1280, min(max(height, 600), 16000))
            if not driver.save_screenshot(screenshot):
                problems.append("no screenshot")
        finally:
            driver.quit()
    return problems


if __name__ == "__main__":
    arguments = sys.argv[1:]
    cells = None
    if arguments[:1] == ["--cells"]:
        cells, arguments = arguments[1], arguments[2:]
    found = check(*arguments, cells_dir=cells)
    for problem in found:
        print(problem)
    sys.exit(1 if found else 0)
