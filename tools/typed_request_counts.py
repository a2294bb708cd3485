#!/usr/bin/env python3
"""Counts the data members of the typed requests in the domain headers, and how many of them are
text (a std::string, or an optional, vector or array of one, or an expected whose value is one), since a request should carry
the numbers, dates and lists the edge read rather than the texts it was sent.

A typed request is a struct named ...Form, ...Request, ...Filter, ...Query or ...Input in a header
under src/ outside the edge and its machinery (api/, http/, router/, server/).

Usage: typed_request_counts.py [--list] [REPO]
  REPO    the checkout (default: the one holding this script)
  --list  one line per struct: its text members and all members
"""
import pathlib
import re
import sys

EDGE = {'api', 'http', 'router', 'server'}
STRUCT = re.compile(r'^\s*struct\s+(\w*(?:Form|Request|Filter|Query|Input))\b[^;]*\{')
SKIP = ('using', 'static', 'friend', 'return', 'struct', 'enum', '}')


def split_top(text):
    """The declarators of one declaration: commas outside template brackets split them."""
    parts, depth, cur = [], 0, ''
    for ch in text:
        depth += (ch == '<') - (ch == '>')
        if ch == ',' and depth == 0:
            parts.append(cur)
            cur = ''
        else:
            cur += ch
    parts.append(cur)
    return parts


def members(body):
    """(type, name) of each data member among the struct's own lines."""
    out = []
    for line in body:
        s = re.sub(r'//.*', '', line).strip()
        if not s.endswith(';') or '(' in s.split('=')[0] or s.startswith(SKIP):
            continue
        decl = s.split('=')[0].split('{')[0].rstrip(';').strip()
        parts = split_top(decl)
        m = re.match(r'^(.*?)([A-Za-z_]\w*)(\[.*\])?$', parts[0].strip())
        if not m or not m.group(1).strip():
            continue
        kind = m.group(1).strip()
        out += [(kind, name) for name in [m.group(2)] + [p.strip() for p in parts[1:]]]
    return out


def structs(src):
    for header in sorted(src.rglob('*.h')):
        if header.relative_to(src).parts[0] in EDGE:
            continue
        lines = header.read_text(encoding='utf-8').splitlines()
        i = 0
        while i < len(lines):
            m = STRUCT.match(lines[i])
            if not m:
                i += 1
                continue
            depth = lines[i].count('{') - lines[i].count('}')
            body = []
            i += 1
            while i < len(lines) and depth > 0:
                if depth == 1:
                    body.append(lines[i])
                depth += lines[i].count('{') - lines[i].count('}')
                i += 1
            yield header.relative_to(src), m.group(1), members(body)


def is_text(kind):
    """Whether the member's value is text: through optional, vector, array and the value side of
    expected (whose refusal may well be a text)."""
    kind = kind.replace('const ', '').strip()
    while True:
        if kind == 'std::string':
            return True
        m = re.match(r'^(?:std::|base::)?(?:optional|vector|array|expected|Sent)<(.*)>$', kind)
        if not m:
            return False
        kind = split_top(m.group(1))[0].strip()


def main(argv):
    args = [a for a in argv if a != '--list']
    if len(args) > 1 or any(a.startswith('-') for a in args):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    repo = pathlib.Path(args[0]) if args else pathlib.Path(__file__).resolve().parent.parent
    src = repo / 'src'
    if not src.is_dir():
        print(f'no src/ folder in {repo}\n\n{__doc__.strip()}', file=sys.stderr)
        return 2
    count = texts = total = 0
    for header, name, found in structs(src):
        text_names = [n for kind, n in found if is_text(kind)]
        count += 1
        texts += len(text_names)
        total += len(found)
        if '--list' in argv:
            print(f'{header}: {name} {len(text_names)}/{len(found)} {" ".join(text_names)}'.rstrip())
    print(f'{count} typed requests: {texts} text members of {total}')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
