"""The pages of the documentation site (make site, tools/make_site.sh) as
pkgdown articles: each Markdown manual of the project copied into
ARTICLES/<name>.Rmd with a title header, its links to the project's other
pages made links to their articles, its links to files outside the site made
plain text (the file's path shown), its pictures copied beside it; and the
site's home page, index.md, from the README's first paragraph and the map of
the pages.

    python3 site_pages.py ROOT STAGE
"""

import os
import re
import shutil
import sys

# Source -> (article name, title, group)
PAGES = {
    "docs/quickstart/r.md": ("quickstart-r", "Quick start: R", "Quick starts"),
    "docs/quickstart/shell.md": ("quickstart-shell", "Quick start: the shell", "Quick starts"),
    "docs/quickstart/workflow.md": ("quickstart-workflow", "Quick start: the workflow", "Quick starts"),
    "docs/quickstart/cluster.md": ("quickstart-cluster", "Quick start: a cluster", "Quick starts"),
    "docs/program.md": ("program", "The tessel program", "Manuals"),
    "docs/workflow.md": ("workflow", "The workflow", "Manuals"),
    "README.md": ("project", "The project's map", "Manuals"),
}

LINK = re.compile(r"(!?)\[([^\]]*)\]\(([^)\s]+)\)")


def article_link(source, target):
    """The link from the article of `source` to `target` (a link as written
    in the source), or None when it leads out of the site."""
    if re.match(r"^[a-z]+:", target) or target.startswith("#"):
        return target
    path, _, anchor = target.partition("#")
    resolved = os.path.normpath(os.path.join(os.path.dirname(source), path))
    if resolved in PAGES:
        return f"{PAGES[resolved][0]}.html" + (f"#{anchor}" if anchor else "")
    return None


def convert(root, source, articles):
    name, title, _ = PAGES[source]
    with open(os.path.join(root, source), encoding="utf-8") as handle:
        text = handle.read()
    # The first heading is the page's title.
    text = re.sub(r"\A# [^\n]*\n+", "", text)

    def replace(match):
        image, label, target = match.groups()
        if image:
            picture = os.path.normpath(os.path.join(os.path.dirname(source), target))
            shutil.copy(os.path.join(root, picture), os.path.join(articles, os.path.basename(picture)))
            return f"![{label}]({os.path.basename(picture)})"
        link = article_link(source, target)
        if link is None:
            return f"{label} (`{os.path.normpath(os.path.join(os.path.dirname(source), target.split('#')[0]))}` in the sources)" \
                if label != target.split("#")[0] else f"`{label}`"
        return f"[{label}]({link})"

    text = LINK.sub(replace, text)
    header = f'---\ntitle: "{title}"\n---\n\n'
    with open(os.path.join(articles, f"{name}.Rmd"), "w", encoding="utf-8") as handle:
        handle.write(header + text)


def home(root, stage):
    with open(os.path.join(root, "README.md"), encoding="utf-8") as handle:
        readme = handle.read()
    intro = re.sub(r"\A# [^\n]*\n+", "", readme).split("\n\n")[0]
    intro = LINK.sub(lambda m: m.group(2), intro)
    lines = ["# Tessel", "", intro, ""]
    for group in ("Quick starts", "Manuals"):
        lines += [f"## {group}", ""]
        for name, title, in_group in PAGES.values():
            if in_group == group:
                lines.append(f"- [{title}](articles/{name}.html)")
        if group == "Manuals":
            lines.append("- [The R package's vignette](articles/getting-started.html)")
            lines.append("- [The R functions](reference/index.html)")
        lines.append("")
    with open(os.path.join(stage, "index.md"), "w", encoding="utf-8") as handle:
        handle.write("\n".join(lines))


def main(root, stage):
    articles = os.path.join(stage, "vignettes", "articles")
    os.makedirs(articles, exist_ok=True)
    for source in PAGES:
        convert(root, source, articles)
    home(root, stage)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
