#!/usr/bin/python3
"""The user's pages as the Windows package carries them (tools/render-docs.py).

  render_docs_test.py TOP

Renders the pages into a new folder and checks what a user of the unpacked
package meets: the Japanese guide and eep25-cli's manual in both languages
are there, no developers' page is, every link between the pages leads to a
file that is there, and every #anchor to a heading of that file.
Exits 77 (skipped) where Debian's python3-markdown is not installed.
"""
import html
import os
import re
import subprocess
import sys
import tempfile

DEVELOPERS = ("architecture", "testing", "packaging", "windows-build")
EXPECTED = ("docs/ja/guide.html", "README.html", "docs/eep25-cli.html", "docs/eep25-cli.ja.html",
            "docs/bridge.html", "docs/bridge-wiring.svg")


def main(argv):
    top = os.path.abspath(argv[1])
    try:
        import markdown  # noqa: F401
    except ImportError:
        print("skipped: python3-markdown is not installed (tools/deps.sh test installs it)")
        return 77
    problems = []
    with tempfile.TemporaryDirectory(prefix="eep25-html-") as out:
        subprocess.run([sys.executable, os.path.join(top, "tools", "render-docs.py"), top, out], check=True)
        made = []
        for folder, _, files in os.walk(out):
            made += [os.path.relpath(os.path.join(folder, f), out) for f in files]
        for path in EXPECTED:
            if path not in made:
                problems.append(f"{path} was not made")
        for path in made:
            if any(os.path.basename(path).startswith(name + ".") for name in DEVELOPERS) or path.endswith(".md"):
                problems.append(f"{path} is no user's page")
        ids = {}
        for path in made:
            if path.endswith(".html"):
                with open(os.path.join(out, path), encoding="utf-8") as f:
                    ids[path] = set(html.unescape(i) for i in re.findall(r'id="([^"]*)"', f.read()))
        for path in ids:
            with open(os.path.join(out, path), encoding="utf-8") as f:
                text = f.read()
            for href in re.findall(r'(?:href|src)="([^"]*)"', text):
                if re.match(r"^[a-z][a-z0-9+.-]*:", href):
                    continue
                target, _, anchor = html.unescape(href).partition("#")
                linked = os.path.normpath(os.path.join(os.path.dirname(path), target)) if target else path
                if linked not in made:
                    problems.append(f"{path}: a link to {href}, which the package does not hold")
                elif anchor and anchor not in ids.get(linked, set()):
                    problems.append(f"{path}: a link to {href}, a heading {linked} does not have")
    for p in problems:
        print(p)
    print(f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
