#!/usr/bin/env python3
"""The page check on small trees made for it: each fault must be found and
named on its line, and right pages must pass, so that a green docs_check
means the pages were read and not that nothing was looked at."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_docs  # noqa: E402

FENCE = "```"

# Every tree has these files besides the case's own.
BASE_FILES = {
    "tools/run": "#!/bin/sh\n",
    "serial/clock.h": "// clock\n",
    "docs/other.md": "# Other page\n\n## A part of it\n\n## Zweite Stufe: `code`\n",
    ".ci/run": "bash tools/test\n",
}

# name, the page README.md, files of the build tree, the problems expected
# (as (line, part of the text)); an empty list: the page must pass.
CASES = [
    ("links, anchors and paths that exist",
     "# Top\n\nSee [other](docs/other.md), [part](docs/other.md#a-part-of-it),\n"
     "[code](docs/other.md#zweite-stufe-code), [here](#top), [web](https://example.org/x),\n"
     "![shot](docs/other.md) and `tools/run`, `serial/`, `.ci/run`, `build/test/cli/x`.\n",
     {"cli/x": ""}, []),
    ("a link to a missing page",
     "# Top\n\nSee [gone](docs/gone.md).\n", {}, [(3, "missing file: docs/gone.md")]),
    ("an image that is missing",
     "# Top\n\n![shot](docs/shot.png)\n", {}, [(3, "missing file: docs/shot.png")]),
    ("a link to a missing heading",
     "# Top\n\n[x](docs/other.md#no-such-part) [y](#nowhere)\n", {},
     [(3, "missing heading: docs/other.md#no-such-part"), (3, "missing heading: #nowhere")]),
    ("a path in inline code that does not exist",
     "# Top\n\nRun `tools/runn` then `serial/clock.h`.\n", {},
     [(3, "does not exist: tools/runn")]),
    ("a folder written with a slash that is a file",
     "# Top\n\nIn `tools/run/`.\n", {}, [(3, "does not exist: tools/run/")]),
    ("a path in a shell block that does not exist",
     f"# Top\n\n{FENCE}sh\ntools/run      # tools/gone in a comment is prose\nserial/clocks.h\n{FENCE}\n",
     {}, [(5, "does not exist: serial/clocks.h")]),
    ("paths in a text block and outside the tree are not checked",
     f"# Top\n\n{FENCE}text\ntools/gone\n{FENCE}\n\n`/dev/ttyUSB0`, `~/.x/y`, `a/b`, `build/other/z`\n",
     {}, []),
    ("a build path of a part this tree builds",
     "# Top\n\n`build/test/cli/eep25-cli` and `build/test/bench/hex_bench`\n", {"cli/other": ""},
     [(3, "does not exist: build/test/cli/eep25-cli")]),
    ("a build path in a folder this tree does not have",
     "# Top\n\n`build/test/tests/ui/ui_window_test`, `build/test/tests/cli/cli_test`, `build/test/bench/`\n",
     {"tests/cli/cli_test": ""}, []),
    ("a runnable block that succeeds, in a folder of its own",
     f"# Top\n\n<!-- runnable -->\n{FENCE}sh\nprintf x > made\ntest -f made\ntest ! -e tools\n{FENCE}\n",
     {}, []),
    ("a runnable block that fails",
     f"# Top\n\n<!-- runnable -->\n{FENCE}sh\ntrue\nfalse\necho never\n{FENCE}\n", {},
     [(4, "runnable block failed: exit status 1")]),
    ("a failure inside a pipe",
     f"# Top\n\n<!-- runnable -->\n{FENCE}sh\nfalse | cat\n{FENCE}\n", {},
     [(4, "runnable block failed")]),
    ("a block run in the source tree sees its files",
     f"# Top\n\n<!-- runnable in the source tree -->\n{FENCE}sh\ntest -f serial/clock.h\n{FENCE}\n",
     {}, []),
    ("the build tree's cli folder comes first on PATH",
     f"# Top\n\n<!-- runnable -->\n{FENCE}sh\nhello-from-build\n{FENCE}\n",
     {"cli/hello-from-build": "#!/bin/sh\nexit 0\n"}, []),
    ("a runnable marker on a block that is not shell",
     f"# Top\n\n<!-- runnable -->\n{FENCE}text\nls\n{FENCE}\n", {},
     [(4, "not a shell block")]),
    ("a runnable marker with no block after it",
     "# Top\n\n<!-- runnable -->\n\nsome text\n", {}, [(3, "no code block follows")]),
    ("an unmarked shell block is not run",
     f"# Top\n\n{FENCE}sh\nfalse\n{FENCE}\n", {}, []),
    ("sessions that show what their commands print, the second seeing the first's files",
     f"# Top\n\n<!-- session -->\n{FENCE}text\n$ printf 'a\\nb\\n' > made; cat made\na\nb\n"
     f"$ hello-from-build; echo \"exit $?\"\nhi\nexit 3\n{FENCE}\n\n<!-- session -->\n{FENCE}text\n"
     f"$ cat made >&2\na\nb\n$ true\n{FENCE}\n",
     {"cli/hello-from-build": "#!/bin/sh\necho hi\nexit 3\n"}, []),
    ("a session whose command prints another line: the line named, the rest not run",
     f"# Top\n\n<!-- session -->\n{FENCE}text\n$ echo one; echo two\none\nthree\n$ false\nnever\n{FENCE}\n",
     {}, [(7, "printed 'two' where the page shows 'three'")]),
    ("a session that prints less than the page shows",
     f"# Top\n\n<!-- session -->\n{FENCE}text\n$ true\nmissing\n{FENCE}\n",
     {}, [(6, "printed (nothing) where the page shows 'missing'")]),
    ("a session marker on a shell block, and on a text block without commands",
     f"# Top\n\n<!-- session -->\n{FENCE}sh\necho x\n{FENCE}\n\n<!-- session -->\n{FENCE}text\nx\n{FENCE}\n",
     {}, [(4, "not a text block"), (9, "no line begins with '$ '")]),
]


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
        if path.startswith(("tools/", "cli/")):
            os.chmod(full, 0o755)


class CheckDocsTest(unittest.TestCase):
    def test_cases(self):
        for name, page, build_files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as top, \
                    tempfile.TemporaryDirectory() as build:
                make_tree(top, dict(BASE_FILES, **{"README.md": page}))
                make_tree(build, build_files)
                problems = check_docs.check_page(os.path.join(top, "README.md"), top, build)
                self.assertEqual(len(problems), len(expected), "\n".join(problems))
                for (line, text), got in zip(expected, problems):
                    self.assertTrue(got.startswith(f"README.md:{line}: "), got)
                    self.assertIn(text, got)

    def test_main_fails_on_a_problem_and_passes_clean_pages(self):
        with tempfile.TemporaryDirectory() as top:
            make_tree(top, dict(BASE_FILES, **{"README.md": "# Top\n\n[x](docs/gone.md)\n"}))
            self.assertEqual(check_docs.main(["--source", top]), 1)
            make_tree(top, {"README.md": "# Top\n\n[x](docs/other.md)\n"})
            self.assertEqual(check_docs.main(["--source", top]), 0)

    def test_default_pages_are_readme_contributing_and_docs(self):
        with tempfile.TemporaryDirectory() as top:
            make_tree(top, dict(BASE_FILES, **{"README.md": "", "CONTRIBUTING.md": "",
                                               "docs/b.md": "", "docs/notes.txt": ""}))
            names = [os.path.relpath(p, top) for p in check_docs.default_pages(top)]
            self.assertEqual(names, ["README.md", "CONTRIBUTING.md", "docs/b.md", "docs/other.md"])

    def test_slugs_follow_the_renderer(self):
        for heading, anchor in [("Windows build under Wine", "windows-build-under-wine"),
                                ("Link, instructions and simulated chip",
                                 "link-instructions-and-simulated-chip"),
                                ("`eep25-cli` and `?baud=N`", "eep25-cli-and-baudn"),
                                ("ポートの名前", "ポートの名前")]:
            with self.subTest(heading):
                self.assertEqual(check_docs.slug(heading), anchor)
        self.assertEqual(check_docs.anchors_of(["# A", "## A", f"{FENCE}", "# B", f"{FENCE}"]),
                         {"a", "a-1"})


if __name__ == "__main__":
    unittest.main()
