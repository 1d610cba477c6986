#!/usr/bin/env python3
"""Checks that the pages of eep25 say nothing that is no longer true of the tree.

  check_docs.py --source TOP [--build BUILD] [PAGE.md ...]

Without pages it checks README.md, CONTRIBUTING.md, docs/*.md and docs/*/*.md under TOP.
For every page:
  - every relative link or image ([text](path), [text](path#anchor)) names a
    file or folder that exists, and every #anchor a heading of that page;
  - every repository path in inline code or in a shell block (tools/run,
    serial/clock.h, tests/ui/) exists under TOP; a path under build/test/
    exists under BUILD, when BUILD has its folder (bench/ or the window's
    tests are left out of some builds);
  - every shell block marked runnable runs and succeeds:
      <!-- runnable -->                   in a new temporary folder, with
                                           BUILD/cli first on PATH;
      <!-- runnable in the source tree --> at TOP, for commands that only read.
    The marker is the line right before the opening fence;
  - every text block marked <!-- session --> shows what its commands print:
    each "$ COMMAND" line is run in turn, every session of a page in the
    same new temporary folder, so a later one sees the files of one before it (BUILD/cli
    first on PATH, no EEP25_COMn set), standard error with standard output,
    and what it printed must be the lines under it, exactly. A command that
    opens an unmapped COMn is compared only where the system has no such
    device, since its text is that of a missing port.
Prints one line per problem (PAGE:LINE: what) and exits 1 if there was any.
Needs no network; a runnable block has 60 seconds.
"""
import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile

MARK_TEMP = "<!-- runnable -->"
MARK_SOURCE = "<!-- runnable in the source tree -->"
MARK_SESSION = "<!-- session -->"
MARKS = (MARK_TEMP, MARK_SOURCE, MARK_SESSION)
SHELL_INFO = {"sh", "bash", "shell"}
BLOCK_SECONDS = 60

FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})\s*([^`\s]*)")
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s*\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
# A path of the tree as a reader would type it: no spaces, no wildcards, no
# placeholders, folders separated by '/'.
REPO_PATH = re.compile(r"^\.?[A-Za-z0-9_][A-Za-z0-9_.+-]*(?:/[A-Za-z0-9_.+@-]+)*/?$")
STRIP = "\"'(),;:."


def slug(heading):
    """The anchor a Markdown renderer gives a heading, the way GitHub does."""
    text = re.sub(r"`([^`]*)`", r"\1", heading.strip())
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors_of(lines):
    seen = {}
    anchors = set()
    in_fence = None
    for line in lines:
        fence = FENCE.match(line)
        if fence:
            if in_fence is None:
                in_fence = fence.group(2)[0]
            elif fence.group(2)[0] == in_fence:
                in_fence = None
            continue
        if in_fence is None:
            m = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
            if m:
                base = slug(m.group(1))
                n = seen.get(base, 0)
                seen[base] = n + 1
                anchors.add(base if n == 0 else f"{base}-{n}")
    return anchors


class Page:
    """A page split into its prose lines and its fenced blocks."""

    def __init__(self, path):
        self.path = path
        with open(path, encoding="utf-8") as f:
            self.lines = f.read().split("\n")
        self.prose = []   # (line number, text)
        self.blocks = []  # (line number of the fence, info, text, marker or None)
        self.stray_markers = []
        in_block = None
        for number, line in enumerate(self.lines, 1):
            fence = FENCE.match(line)
            if in_block is not None:
                if fence and fence.group(2)[0] == in_block["char"] and not fence.group(3):
                    self.blocks.append((in_block["line"], in_block["info"],
                                        "\n".join(in_block["body"]), in_block["marker"]))
                    in_block = None
                else:
                    in_block["body"].append(line[len(in_block["indent"]):]
                                            if line.startswith(in_block["indent"]) else line)
                continue
            if fence:
                previous = self.lines[number - 2].strip() if number >= 2 else ""
                marker = previous if previous in MARKS else None
                in_block = {"line": number, "indent": fence.group(1), "char": fence.group(2)[0],
                            "info": fence.group(3).lower(), "body": [], "marker": marker}
                continue
            stripped = line.strip()
            if stripped in MARKS:
                following = self.lines[number] if number < len(self.lines) else ""
                if not FENCE.match(following):
                    self.stray_markers.append(number)
            self.prose.append((number, line))
        if in_block is not None:
            self.blocks.append((in_block["line"], in_block["info"], "\n".join(in_block["body"]),
                                in_block["marker"]))


def check_path(word, top, build, top_entries):
    """None if `word` is not a repository path, else whether it exists."""
    word = word.strip(STRIP)
    if "/" not in word or not REPO_PATH.match(word):
        return None
    parts = word.rstrip("/").split("/")
    if parts[0] == "build":
        if build is None or len(parts) < 3 or parts[1] != "test":
            return None
        if not (os.path.isdir(os.path.join(build, parts[2]))
                and os.path.isdir(os.path.join(build, *parts[2:-1]))):
            return None  # that part is not configured in this tree (no bench/, no ui/)
        return os.path.exists(os.path.join(build, *parts[2:]))
    if parts[0] not in top_entries:
        return None
    target = os.path.join(top, *parts)
    return os.path.isdir(target) if word.endswith("/") else os.path.exists(target)


def run_block(text, marker, top, build):
    """(ok, output) of one runnable block."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("EEP25_COM")}
    with tempfile.TemporaryDirectory(prefix="eep25-docs-") as work:
        env["HOME"] = work
        env["XDG_STATE_HOME"] = os.path.join(work, "state")
        if build is not None:
            env["PATH"] = os.path.join(build, "cli") + os.pathsep + env.get("PATH", "")
        script = os.path.join(work, "block.sh")
        with open(script, "w", encoding="utf-8") as f:
            f.write(text + "\n")
        try:
            done = subprocess.run(["bash", "-euo", "pipefail", script],
                                  cwd=top if marker == MARK_SOURCE else work, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=BLOCK_SECONDS)
        except subprocess.TimeoutExpired:
            return False, f"did not finish within {BLOCK_SECONDS} s"
        output = done.stdout.decode("utf-8", errors="replace")
        return done.returncode == 0, f"exit status {done.returncode}\n{output}"


def session_steps(text):
    """[(offset of the command's line in the block, command, lines expected)]."""
    steps = []
    for offset, line in enumerate(text.split("\n"), 1):
        if line.startswith("$ "):
            steps.append((offset, line[2:], []))
        elif steps:
            steps[-1][2].append(line)
        elif line.strip():
            return None  # output before any command: not a session
    for _, _, want in steps:
        while want and not want[-1].strip():
            want.pop()
    return steps


# The unmapped COMn a command opens (COM7 as /dev/ttyS6 on Linux).
COM_PORT = re.compile(r"(?:--port[ =]|^|\s)COM([1-9][0-9]?)\b")


def opens_existing_com(command):
    return any(os.path.exists(f"/dev/ttyS{int(n) - 1}") and f"EEP25_COM{n}=" not in command
               for n in COM_PORT.findall(command))


def check_session(number, text, work, build, problem):
    steps = session_steps(text)
    if not steps:
        problem(number, "marked as a session, but no line begins with '$ '")
        return
    env = {k: v for k, v in os.environ.items() if not k.startswith("EEP25_COM")}
    env["NO_COLOR"] = "1"
    env["HOME"] = work
    env["XDG_STATE_HOME"] = os.path.join(work, "state")
    if build is not None:
        env["PATH"] = os.path.join(build, "cli") + os.pathsep + env.get("PATH", "")
    for offset, command, want in steps:
        if opens_existing_com(command):
            continue
        try:
            done = subprocess.run(["bash", "-c", "exec 2>&1\n" + command], cwd=work, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=BLOCK_SECONDS)
        except subprocess.TimeoutExpired:
            problem(number + offset, f"a session's command did not finish within {BLOCK_SECONDS} s")
            return
        got = done.stdout.decode("utf-8", errors="replace").split("\n")
        while got and not got[-1].strip():
            got.pop()
        if got != want:
            at = next(i for i in range(max(len(got), len(want)))
                      if i >= len(got) or i >= len(want) or got[i] != want[i])

            def shown(lines):
                return repr(lines[at]) if at < len(lines) else "(nothing)"
            problem(number + offset + 1 + at,
                    f"the session's '{command}' printed {shown(got)} where the page shows {shown(want)}")
            return  # what follows depends on this step


def check_page(path, top, build):
    problems = []
    top_entries = {e for e in os.listdir(top) if e not in (".git", "build")}
    page = Page(path)
    name = os.path.relpath(path, top)
    here = os.path.dirname(path)

    def problem(line, what):
        problems.append(f"{name}:{line}: {what}")

    for line in page.stray_markers:
        problem(line, "a runnable marker that no code block follows")

    for number, line in page.prose:
        spans = [m.group(2) for m in CODE_SPAN.finditer(line)]
        bare = CODE_SPAN.sub("", line)
        targets = [m.group(1) for m in LINK.finditer(bare)]
        ref = REFERENCE.match(bare)
        if ref:
            targets.append(ref.group(1))
        for target in targets:
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # https:, mailto: and the like are not checked here
            file_part, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(here, file_part)) if file_part else path
            if not os.path.exists(linked):
                problem(number, f"link to a missing file: {target}")
                continue
            if anchor:
                if not linked.endswith(".md") or os.path.isdir(linked):
                    problem(number, f"anchor into a file that is not a page: {target}")
                    continue
                with open(linked, encoding="utf-8") as f:
                    if anchor not in anchors_of(f.read().split("\n")):
                        problem(number, f"link to a missing heading: {target}")
        for span in spans:
            for word in span.split():
                if check_path(word, top, build, top_entries) is False:
                    problem(number, f"names a path that does not exist: {word.strip(STRIP)}")

    sessions = tempfile.TemporaryDirectory(prefix="eep25-session-")
    for number, info, text, marker in page.blocks:
        if info in SHELL_INFO:
            for offset, line in enumerate(text.split("\n"), 1):
                code = line.split(" #", 1)[0]
                for word in code.split():
                    if check_path(word, top, build, top_entries) is False:
                        problem(number + offset,
                                f"names a path that does not exist: {word.strip(STRIP)}")
        if marker is None:
            continue
        if marker == MARK_SESSION:
            if info != "text":
                problem(number, f"marked as a session, but a '{info or 'plain'}' block, not a text block")
            else:
                check_session(number, text, sessions.name, build, problem)
            continue
        if info not in SHELL_INFO:
            problem(number, f"marked runnable, but a '{info or 'plain'}' block, not a shell block")
            continue
        ok, output = run_block(text, marker, top, build)
        if not ok:
            problem(number, "a runnable block failed: " + output.rstrip().replace("\n", "\n    "))
    sessions.cleanup()
    return problems


def default_pages(top):
    pages = [os.path.join(top, "README.md"), os.path.join(top, "CONTRIBUTING.md")]
    pages += sorted(glob.glob(os.path.join(top, "docs", "*.md")))
    pages += sorted(glob.glob(os.path.join(top, "docs", "*", "*.md")))  # docs/ja/, the Japanese guide
    return [p for p in pages if os.path.exists(p)]


def main(argv=None):
    parser = argparse.ArgumentParser(description="Check links, paths and runnable commands of pages.")
    parser.add_argument("--source", required=True, help="top of the source tree")
    parser.add_argument("--build", help="the build tree (for build/test/ paths and eep25-cli)")
    parser.add_argument("pages", nargs="*")
    args = parser.parse_args(argv)
    top = os.path.abspath(args.source)
    build = os.path.abspath(args.build) if args.build else None
    pages = [os.path.abspath(p) for p in args.pages] or default_pages(top)
    if not pages:
        print("no pages to check", file=sys.stderr)
        return 1
    problems = []
    for page in pages:
        problems += check_page(page, top, build)
    for p in problems:
        print(p)
    print(f"{len(pages)} pages checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
