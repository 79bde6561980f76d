#!/usr/bin/env python3
"""Lists the language text ids that the given text files speak of.

usage: collect_text_ids.py FILE...

Prints one id a line, ascending, for every phrase such as
"language item 135", "items 127 to 130", "texts 203, 204 and 247". Ids of 1000 and
more are taken for times or codes, not texts. The output is checked in as
text_ids.txt, which the seed checker reads.
"""
import re
import sys

PHRASE = re.compile(
    r"\b(?:language items?|items?|texts?|text ids?|item ids?)\s+"
    r"(\d{1,6}(?:(?:\s*,\s*|\s+and\s+|\s+or\s+|\s+to\s+|,\s+and\s+)\d{1,6})*)",
    re.IGNORECASE)
TOKEN = re.compile(r"(\d+)|(\bto\b)")


def ids_of(listing):
    out, previous, ranged = [], None, False
    for number, to in TOKEN.findall(listing):
        if to:
            ranged = True
            continue
        value = int(number)
        if ranged and previous is not None:
            out.extend(range(previous + 1, value + 1))
        else:
            out.append(value)
        previous, ranged = value, False
    return [i for i in out if 0 < i < 1000]


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        sys.stdout.write(__doc__.split("\n\n")[1] + "\n")
        return 0 if len(argv) >= 2 else 2
    found = set()
    for name in argv[1:]:
        try:
            with open(name, encoding="utf-8") as f:
                lines = f.readlines()
        except OSError as e:
            sys.stderr.write(f"collect_text_ids.py: {name}: {e.strerror}\n")
            return 1
        for line in lines:
            for match in PHRASE.finditer(line):
                found.update(ids_of(match.group(1)))
    for i in sorted(found):
        sys.stdout.write(f"{i}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
