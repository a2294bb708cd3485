#!/usr/bin/env python3
"""Counts the fixed texts of src/ that are defined more than once: named text constants
(`constexpr std::string_view kName = "...";`, `const char* kName`, `char kName[]`, ...) whose
literal value is also the value of another such constant.

Usage: count_repeated_texts.py [--list] [--min N] [REPO]
  REPO     the checkout (default: the one holding this script)
  --list   one line per repeated value: its copies, then each constant and its file
  --min N  list only values with at least N copies (default 2)
"""
import collections
import pathlib
import re
import sys

# A named constant whose value is one or more adjacent plain string literals.
LITERAL = r'"(?:[^"\\\n]|\\.)*"'
CONSTANT = re.compile(r'\b(?:constexpr|const)\b[^;=(){}"]*?\b(k[A-Z]\w*)\s*(?:\[\s*\])?\s*=\s*((?:' + LITERAL +
                      r'\s*)+);')
COMMENT = re.compile(r'//[^\n]*')


def value_of(literals):
    return ''.join(re.findall(LITERAL, literals))


def constants(src):
    for path in sorted(src.rglob('*')):
        if path.suffix not in ('.h', '.cpp'):
            continue
        text = path.read_text(encoding='utf-8')
        # Comments go first so that a quoted text in one is never read as a value; a "//" inside a
        # literal is kept by taking literals whole before comments.
        text = re.sub(LITERAL + '|' + COMMENT.pattern, lambda m: m.group(0) if m.group(0).startswith('"') else '',
                      text)
        for m in CONSTANT.finditer(text):
            yield value_of(m.group(2)), m.group(1), path.relative_to(src)


def main(argv):
    listing = '--list' in argv
    least = 2
    if '--min' in argv:
        least = int(argv[argv.index('--min') + 1])
        del argv[argv.index('--min'):argv.index('--min') + 2]
    rest = [a for a in argv[1:] if not a.startswith('--')]
    repo = pathlib.Path(rest[0]) if rest else pathlib.Path(__file__).resolve().parent.parent
    copies = collections.defaultdict(list)
    for value, name, path in constants(repo / 'src'):
        copies[value].append((name, str(path)))
    repeated = {v: c for v, c in copies.items() if len(c) > 1}
    in_files = {v: c for v, c in repeated.items() if len({p for _, p in c}) > 1}
    ok = [c for v, c in copies.items() if v == '"ok"']
    print(f'texts defined more than once: {len(repeated)} ({len(in_files)} in more than one file), '
          f'{sum(len(c) for c in repeated.values())} definitions; constants spelling "ok": {len(ok[0]) if ok else 0}')
    if listing:
        for value, c in sorted(repeated.items(), key=lambda vc: (-len(vc[1]), vc[0])):
            if len(c) < least:
                continue
            print(f'{len(c)} {value}')
            for name, path in c:
                print(f'    {name}  {path}')


if __name__ == '__main__':
    main(sys.argv)
