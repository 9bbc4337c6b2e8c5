"""Makes a built pkgdown site open offline, from its own folder alone: every
script and style that pkgdown 2.0 takes from outside the site (clipboard.js,
headroom, the search's fuse.js, autocomplete and mark.js, Font Awesome from
the network; MathJax from the system's /usr/share/javascript) is dropped, and
site-offline.js, written beside the pages, stands in for what pkgdown.js calls
of them, so that a page runs without an error; an empty logo picture is
dropped. The table of contents of a page is built by it. What is lost offline: the
copy buttons, the search box, the sticky navigation bar and typeset
formulas (shown as their TeX). Says which tags it
dropped.

    python3 site_offline.py SITE
"""

import os
import re
import sys

OUTSIDE = re.compile(r'<(script|link)\b[^>]*\b(?:src|href)="(?:(?:https?:)?//|file:)[^"]*"[^>]*>(?:\s*</script>)?',
                     re.I)
EMPTY_PICTURE = re.compile(r'<img src="" [^>]*>')
PKGDOWN_JS = re.compile(r'(<script src="((?:\.\./)*)pkgdown\.js"></script>)')

SHIMS = """// Stand-ins, offline, for the libraries pkgdown.js calls that the site
// does not carry (see tools/site_offline.py): each does nothing.
(function ($) {
  $.fn.headroom = function () { return this; };
  $.fn.autocomplete = function () { return this; };
  window.ClipboardJS = window.ClipboardJS || { isSupported: function () { return false; } };
  // No search offline: its box goes.
  $(function () { $('#search-input').closest('form').remove(); });
  window.Mark = window.Mark || function () { this.mark = function () {}; this.unmark = function () {}; };
  window.Fuse = window.Fuse || function () { this.search = function () { return []; }; };
  // The page's table of contents, as bootstrap-toc builds it: a link to
  // every heading of the page that has an id (its section's, else its own).
  window.Toc = window.Toc || {
    init: function (options) {
      var list = $('<ul class="nav nav-pills flex-column"></ul>');
      options.$scope.each(function () {
        var id = this.id || $(this).closest('.section, section').attr('id');
        if (!id) return;
        var heading = $(this).clone();
        heading.find('.anchor').remove();
        list.append($('<li class="nav-item"></li>').append(
          $('<a class="nav-link"></a>').attr('href', '#' + id).text(heading.text().trim())));
      });
      // Without a heading, no contents (bootstrap's scrollspy needs links).
      if (list.children().length) options.$nav.append(list); else options.$nav.remove();
    }
  };
})(jQuery);
"""


def main(site):
    dropped = set()
    with open(os.path.join(site, "site-offline.js"), "w", encoding="utf-8") as handle:
        handle.write(SHIMS)
    for folder, _, files in os.walk(site):
        for name in files:
            if not name.endswith(".html"):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as handle:
                text = handle.read()
            kept = OUTSIDE.sub(lambda m: dropped.add(re.sub(r"\s+", " ", m.group(0))[:100]) or "", text)
            kept = EMPTY_PICTURE.sub("", kept)
            kept = PKGDOWN_JS.sub(lambda m: f'<script src="{m.group(2)}site-offline.js"></script>{m.group(1)}', kept)
            if kept != text:
                with open(path, "w", encoding="utf-8") as handle:
                    handle.write(kept)
    for tag in sorted(dropped):
        print(f"site: dropped {tag}")


if __name__ == "__main__":
    main(sys.argv[1])
