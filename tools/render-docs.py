#!/usr/bin/python3
"""Renders the user's pages of eep25 as HTML, for the Windows package.

  render-docs.py TOP OUT

Writes under OUT the pages a user of the program reads, and none of the
developers' (architecture, testing, packaging, building on Windows):
  docs/ja/guide.html      the Japanese guide, docs/ja/guide.md
  README.html             README.md
  docs/NAME.html          the user's pages of docs/ (USER_PAGES)
  docs/eep25-cli.html     the manual of eep25-cli, in English
  docs/eep25-cli.ja.html  and in Japanese
and copies the pictures those pages show. A link to another rendered page
goes to its .html; a link to a page that is not in the package becomes
plain text, so that no link of the package leads nowhere.
Needs Debian's python3-markdown; the manual pages need scdoc, perl and man.
Debian's own python3 runs it, where python3-markdown is installed.
"""
import html
import os
import re
import shutil
import subprocess
import sys

import markdown

# The pages of docs/ a user reads; the others are for developers.
USER_PAGES = ("bridge", "cli", "files", "speed", "remote", "troubleshooting", "production")
PICTURES = (".png", ".svg")

STYLE = """body { font-family: "Yu Gothic UI", "Meiryo", "MS PGothic", sans-serif; max-width: 60em;
  margin: 2em auto; padding: 0 1em; line-height: 1.6; }
pre, code { font-family: "MS Gothic", "Consolas", monospace; background: #f4f4f4; }
pre { padding: 0.6em; overflow-x: auto; }
table { border-collapse: collapse; } th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; vertical-align: top; }
img { max-width: 100%; }"""


def slug(text, separator="-"):
    """The anchor of a heading as the Markdown pages link to it (GitHub's way)."""
    text = re.sub(r"<[^>]*>", "", html.unescape(text)).strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", separator)


def page(title, body, lang):
    return (f'<!DOCTYPE html>\n<html lang="{lang}">\n<head>\n<meta charset="utf-8">\n'
            f"<title>{html.escape(title)}</title>\n<style>\n{STYLE}\n</style>\n</head>\n"
            f"<body>\n{body}\n</body>\n</html>\n")


def render_markdown(source, target, rendered, out):
    """`rendered`: the source paths (relative to TOP) that become pages."""
    with open(source, encoding="utf-8") as f:
        text = f.read()
    body = markdown.markdown(text, extensions=["tables", "fenced_code", "toc"],
                             extension_configs={"toc": {"slugify": slug}}, output_format="html")
    here = os.path.dirname(source)

    def link(m):
        href, label = m.group(1), m.group(2)
        if re.match(r"^[a-z][a-z0-9+.-]*:", href) or href.startswith("#"):
            return m.group(0)
        path, _, anchor = href.partition("#")
        if not path.endswith(".md"):
            return m.group(0)
        linked = os.path.normpath(os.path.join(here, path))
        if linked not in rendered:
            return label  # a page of the source tree that the package leaves out
        new = re.sub(r"\.md$", ".html", path) + ("#" + anchor if anchor else "")
        return f'<a href="{new}">{label}</a>'

    body = re.sub(r'<a href="([^"]*)">(.*?)</a>', link, body, flags=re.S)
    title = re.search(r"<h1[^>]*>(.*?)</h1>", body, flags=re.S)
    lang = "ja" if re.search(r"[\u3040-\u30ff]", title.group(1) if title else "") else "en"
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "w", encoding="utf-8") as f:
        f.write(page(re.sub(r"<[^>]*>", "", title.group(1)) if title else "eep25", body, lang))


def render_manual(top, source, target, japanese):
    """A manual page as man formats it for a terminal, in a <pre>."""
    roff = subprocess.run(["scdoc"], stdin=open(source, "rb"), stdout=subprocess.PIPE, check=True).stdout
    finish = ["perl", os.path.join(top, "man", "finish-page.pl")] + (["--japanese"] if japanese else [])
    roff = subprocess.run(finish, input=roff, stdout=subprocess.PIPE, check=True).stdout
    work = target + ".roff"
    with open(work, "wb") as f:
        f.write(roff)
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="96")
    env.pop("MAN_KEEP_FORMATTING", None)
    text = subprocess.run(["man", "-l", work], env=env, stdout=subprocess.PIPE, check=True).stdout.decode("utf-8")
    os.remove(work)
    text = re.sub(r".\x08", "", text)  # any overstrike left
    name = "eep25-cli(1)"
    with open(target, "w", encoding="utf-8") as f:
        f.write(page(name, f"<h1>{name}</h1>\n<pre>{html.escape(text)}</pre>", "ja" if japanese else "en"))


def main(argv):
    if len(argv) != 3:
        print("usage: render-docs.py TOP OUT", file=sys.stderr)
        return 2
    top, out = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    pages = {os.path.join(top, "docs", "ja", "guide.md"): os.path.join(out, "docs", "ja", "guide.html"),
             os.path.join(top, "README.md"): os.path.join(out, "README.html")}
    for name in USER_PAGES:
        source = os.path.join(top, "docs", name + ".md")
        if os.path.exists(source):
            pages[source] = os.path.join(out, "docs", name + ".html")
    for source, target in pages.items():
        render_markdown(source, target, set(pages), out)
    os.makedirs(os.path.join(out, "docs"), exist_ok=True)
    for name in sorted(os.listdir(os.path.join(top, "docs"))):
        if name.endswith(PICTURES):
            shutil.copy(os.path.join(top, "docs", name), os.path.join(out, "docs", name))
    render_manual(top, os.path.join(top, "man", "eep25-cli.1.scd"), os.path.join(out, "docs", "eep25-cli.html"), False)
    render_manual(top, os.path.join(top, "man", "ja", "eep25-cli.1.scd"),
                  os.path.join(out, "docs", "eep25-cli.ja.html"), True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
