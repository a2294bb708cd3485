#!/usr/bin/env python3
"""Counts the calls of auth::write_audit under src/ whose outcome (the last argument) is written
as a quoted text, those where it is "ok" or "failed", and those that name it some other way.

Usage: count_audit_outcome_literals.py [--list] [REPO]
  REPO    the checkout (default: the one holding this script)
  --list  one line per call that quotes its outcome: file, line and the outcome as written
"""
import pathlib
import re
import sys

CALL = re.compile(r'\bwrite_audit\(')
LITERAL = re.compile(r'"(?:[^"\\\n]|\\.)*"')


def arguments(text, start):
    """The top-level arguments of the call whose parenthesis opens just before `start`."""
    args, depth, cur, i = [], 1, '', start
    while depth:
        ch = text[i]
        if ch == '"':
            m = LITERAL.match(text, i)
            cur += m.group(0)
            i = m.end()
            continue
        if ch in '([{':
            depth += 1
        elif ch in ')]}':
            depth -= 1
            if not depth:
                break
        if ch == ',' and depth == 1:
            args.append(cur)
            cur = ''
        else:
            cur += ch
        i += 1
    args.append(cur)
    return [' '.join(a.split()) for a in args]


def main(argv):
    rest = [a for a in argv[1:] if not a.startswith('--')]
    repo = pathlib.Path(rest[0]) if rest else pathlib.Path(__file__).resolve().parent.parent
    calls = quoted = ok_failed = 0
    for path in sorted((repo / 'src').rglob('*.cpp')):
        text = path.read_text(encoding='utf-8')
        for m in CALL.finditer(text):
            args = arguments(text, m.end())
            if len(args) != 5:
                continue  # the declaration's own parameter list
            if args[0].startswith('db::Db&'):
                continue
            calls += 1
            outcome = args[4]
            if LITERAL.search(outcome):
                quoted += 1
                ok_failed += bool(re.search(r'"(ok|failed)"', outcome))
                if '--list' in argv:
                    print(f'{path.relative_to(repo)}:{text.count(chr(10), 0, m.start()) + 1}: {outcome}')
    print(f'write_audit calls: {calls}; outcome quoted: {quoted}, of which "ok" or "failed": {ok_failed}; '
          f'named otherwise: {calls - quoted}')


if __name__ == '__main__':
    main(sys.argv)
