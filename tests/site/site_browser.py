"""The documentation site (make site) as a reader opens it offline: every
page of SITE opened from disk in Debian's headless Chromium (through
chromedriver and Selenium) with the network refused, and

  - no console message at the level of an error, and no request that failed
    or that left the site's folder (file: URLs inside SITE and data: URIs
    only);
  - every picture decodes, with a non-zero natural size;
  - every link inside the site leads to a file of the site, and to an element
    of that page when it names an anchor.

    python3 site_browser.py SITE

Prints one line per problem and a summary; exits 1 when there is any problem.
"""

import json
import os
import sys
import tempfile
from html.parser import HTMLParser
from urllib.parse import unquote, urldefrag, urlparse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                 "--window-size=1280,1000", "--proxy-server=127.0.0.1:9", "--proxy-bypass-list=<-loopback>",
                 "--host-resolver-rules=MAP * ~NOTFOUND", "--allow-file-access-from-files"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class Ids(HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids = set()

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in ("id", "name") and value:
                self.ids.add(value)


def ids_of(path, cache={}):
    if path not in cache:
        parser = Ids()
        with open(path, encoding="utf-8") as handle:
            parser.feed(handle.read())
        cache[path] = parser.ids
    return cache[path]


def check_page(driver, site, path):
    problems = []
    url = "file://" + path
    driver.get(url)
    for entry in driver.get_log("browser"):
        if entry["level"] == "SEVERE":
            problems.append(f"console: {entry['message'][:160]}")
    events = [json.loads(entry["message"])["message"] for entry in driver.get_log("performance")]
    requested = {}
    for message in events:
        if message["method"] == "Network.requestWillBeSent" and message["params"].get("documentURL") == url:
            requested[message["params"]["requestId"]] = message["params"]["request"]["url"]
    for message in events:
        if message["method"] == "Network.loadingFailed" and message["params"]["requestId"] in requested:
            problems.append(f"request failed: {requested[message['params']['requestId']][:100]}: "
                            f"{message['params'].get('errorText')}")
    for target in requested.values():
        if target.startswith("data:"):
            continue
        local = unquote(urlparse(target).path) if target.startswith("file://") else None
        if local is None or not os.path.realpath(local).startswith(site + os.sep):
            problems.append(f"requests {target[:100]}, outside the site")
    for source, width in driver.execute_script(
            "return Array.from(document.images).map(i => [i.currentSrc || i.src, i.naturalWidth]);"):
        if not width:
            problems.append(f"picture does not decode: {source[:100]}")
    for href in driver.execute_script("return Array.from(document.links).map(a => a.href);"):
        if not href.startswith("file://"):
            continue
        link, anchor = urldefrag(href)
        target = unquote(urlparse(link).path)
        if not os.path.realpath(target).startswith(site + os.sep) and os.path.realpath(target) != site:
            problems.append(f"link out of the site: {href[:100]}")
            continue
        if os.path.isdir(target):
            target = os.path.join(target, "index.html")
        if not os.path.isfile(target):
            problems.append(f"broken link: {href[:100]}")
        elif anchor and target.endswith(".html") and unquote(anchor) not in ids_of(target):
            problems.append(f"link to a missing anchor: {href[:120]}")
    return problems


def main(site):
    site = os.path.realpath(site)
    pages = sorted(os.path.join(folder, name) for folder, _, names in os.walk(site) for name in names
                   if name.endswith(".html"))
    if not pages:
        print(f"no page in {site}")
        return 1
    failures = 0
    with tempfile.TemporaryDirectory() as profile:
        driver = browser(profile)
        try:
            for page in pages:
                for problem in check_page(driver, site, page):
                    print(f"{os.path.relpath(page, site)}: {problem}")
                    failures += 1
        finally:
            driver.quit()
    print(f"{len(pages)} pages, {failures} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
