#!/usr/bin/env python3
"""Holds the rules of eep25's Japanese wording where a rule can be checked.

  wording_check.py SOURCE_DIR

eep25's own Japanese texts are the string literals of messages/, cli/ and
ui/, the Japanese manual pages (man/ja/), the Japanese lines of the desktop
entry and the Japanese guide (docs/ja/). In all of them:
  - a Latin word or a number stands apart from the Japanese around it by one
    space ("SPI ブリッジ", "256 バイト"), except in the fixed texts the
    window shows as they always were (its menu captions, the file filter,
    the fixed results);
  - the system's own text of an error is "OS のエラー", never
    "システムからの情報";
  - one verb for the check after a write (照合) and one for comparing two
    readings (比較): no 照らし合わせ, 読み返, 読み戻;
  - サイズ for files, pages and buffers, 容量 for chips: no 大きさ;
  - バッファ as the menu writes it, not バッファー.
And the Japanese guide quotes the messages as the program words them: every
heading of its section of messages is a fixed text of messages/messages.h,
and every cause in its tables is eep25's own text, up to the parts it leaves
out ("…", a number N).
Prints one line per problem (FILE:LINE: what) and exits 1 if there was any.
"""
import glob
import os
import re
import sys

# The fixed texts, kept as the window has always shown them.
FIXED = (
    "SPIデバイスの読み出し",
    "SPIデバイスの書き込み(",
    "SPIデバイスの比較",
    "SPIデバイスとの通信に失敗しました。",
    "SPIデバイスの書き込みが完了しませんでした。",
    "インテルHEXファイル",
    "インテルHEX",
)
JAPANESE = "\u3041-\u309f\u30a1-\u30fa\u30fc\u4e00-\u9fff"
TIGHT = re.compile(f"[{JAPANESE}][A-Za-z0-9]|[A-Za-z0-9][{JAPANESE}]")
WORDS = (
    ("システムからの情報", "the system's text is introduced by \"OS のエラー:\""),
    ("照らし合わせ", "two readings are compared (比較), a write is checked (照合)"),
    ("読み返", "the check after a write is 照合"),
    ("読み戻", "the check after a write is 照合"),
    ("大きさ", "サイズ for files, pages and buffers, 容量 for chips"),
    ("バッファー", "バッファ, as the menu writes it"),
)
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def texts_of_source(path):
    """(line, text) of each string literal outside comments."""
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            code = line.split("//", 1)[0] if not line.lstrip().startswith("#include") else ""
            for m in LITERAL.finditer(code):
                # An escape (\n, \") ends a line or a word: it separates as a space does.
                yield number, re.sub(r"\\.", " ", m.group(1))


def texts_of_page(path):
    """(line, text) of a page's lines outside fenced code."""
    fenced = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.lstrip().startswith("```"):
                fenced = not fenced
                continue
            if not fenced:
                # Code and link targets are no prose.
                yield number, re.sub(r"`[^`]*`|\]\([^)]*\)", " ", line)


def texts_of_desktop(path):
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if re.match(r"^(Name|GenericName|Comment)\[ja\]=", line):
                yield number, line.split("=", 1)[1]


def check(name, texts, problems):
    for number, text in texts:
        for word, rule in WORDS:
            if word in text:
                problems.append(f"{name}:{number}: \"{word}\": {rule}")
        bare = text
        for fixed in FIXED:
            bare = bare.replace(fixed, " ")
        for m in TIGHT.finditer(bare):
            around = bare[max(0, m.start() - 8):m.end() + 8].strip()
            problems.append(f"{name}:{number}: no space between \"{m.group(0)}\" in \"{around}\"")


def program_texts(top):
    """The text of messages/, its adjacent literals joined as the compiler joins them."""
    corpus = []
    for path in sorted(glob.glob(os.path.join(top, "messages", "*.cpp")) + glob.glob(os.path.join(top, "messages", "*.h"))):
        with open(path, encoding="utf-8") as f:
            code = f.read()
        code = re.sub(r'"\s*\n\s*"', "", code)
        corpus += [m.group(1).replace("\\n", "\n") for m in LITERAL.finditer(code)]
    return "\n".join(corpus)


def check_guide_quotes(top, problems):
    path = os.path.join(top, "docs", "ja", "guide.md")
    if not os.path.exists(path):
        return
    corpus = program_texts(top)
    section = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("## "):
                section = line.strip() == "## メッセージと対処"
                continue
            if not section:
                continue
            quoted = []
            if line.startswith("### "):
                quoted.append(line[4:].strip())
            elif line.startswith("| ") and not line.startswith("| 原因の表示"):
                quoted.append(line.split("|")[1].strip())
            for text in quoted:
                for part in re.split(r"…|\bN 行目: |\bN\b", text):
                    part = part.strip()
                    if len(part) >= 4 and part not in corpus:
                        problems.append(f"docs/ja/guide.md:{number}: \"{part}\" is not a text of messages/")


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().split("\n")[2], file=sys.stderr)
        return 2
    top = argv[1]
    problems = []
    sources = []
    for folder in ("messages", "cli", "ui"):
        sources += sorted(glob.glob(os.path.join(top, folder, "*.cpp")) + glob.glob(os.path.join(top, folder, "*.h")))
    for path in sources:
        check(os.path.relpath(path, top), texts_of_source(path), problems)
    for path in sorted(glob.glob(os.path.join(top, "man", "ja", "*.scd")) + glob.glob(os.path.join(top, "docs", "ja", "*.md"))):
        check(os.path.relpath(path, top), texts_of_page(path), problems)
    desktop = os.path.join(top, "packaging", "eep25.desktop")
    check(os.path.relpath(desktop, top), texts_of_desktop(desktop), problems)
    check_guide_quotes(top, problems)
    for p in problems:
        print(p)
    print(f"{len(sources)} sources and the Japanese pages checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
