#!/usr/bin/env python3
"""Lists the functions that the programs never call: declared in a header under src/, and named
nowhere under src/ or tray/ (the tray companion) but where they are declared or defined. Those that tests/ or bench/ name are
"only tests call" (or bench); those nothing names are unused. The test seams (..._for_tests) are
left out: they are there for the tests by design.

A name is matched as a word after comments and string literals are taken out, so a second
function of the same name, a member of that name or a mention in code keeps it off the list;
the list is what is surely unused, not all of it.

Usage: test_only_functions.py [--list] [REPO]
  REPO    the checkout (default: the one holding this script)
  --list  one line per function: where it is declared and who names it
"""
import pathlib
import re
import sys

KEYWORDS = {'return', 'else', 'case', 'new', 'delete', 'throw', 'co_return', 'co_await', 'sizeof', 'if', 'while',
            'for', 'switch', 'using', 'typedef', 'goto', 'decltype', 'alignof', 'noexcept', 'static_assert',
            'requires', 'operator', 'template', 'typename', 'namespace', 'struct', 'class', 'enum', 'union', 'do'}
# A declaration or definition: a type (its last piece a word, '>', '*' or '&') and then the name
# with a '(' after it, at the start of a line (at most one struct's indentation deep).
SITE = re.compile(r'^ {0,2}(?:[\w:<>,\*& \[\]]*?[\w>\*&\]])[ \*&]+((?:\w+::)*)(~?\w+)\s*\(')
WORD = re.compile(r'[A-Za-z_]\w*')


def stripped(text):
    """The text with comments, string and character literals blanked; the lines stay where they were."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(')' + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c in '"\'' and not (c == '\'' and i > 0 and text[i - 1].isalnum()):
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            out.append(' ' * (min(j + 1, n) - i))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def sources(folder):
    for path in sorted(folder.rglob('*')):
        if path.suffix in ('.h', '.cpp', '.cc') and path.is_file():
            yield path, stripped(path.read_text(encoding='utf-8', errors='replace')).splitlines()


def site_names(lines):
    """(line index, name) of each declaration or definition of a function."""
    for i, line in enumerate(lines):
        m = SITE.match(line)
        if not m:
            continue
        before = WORD.findall(line[:m.start(2)])
        if not before or before[-1] in KEYWORDS or before[0] in KEYWORDS:
            continue
        yield i, m.group(2)


def main(argv):
    args = [a for a in argv if a != '--list']
    if len(args) > 1 or any(a.startswith('-') for a in args):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    repo = pathlib.Path(args[0]) if args else pathlib.Path(__file__).resolve().parent.parent
    if not (repo / 'src').is_dir():
        print(f'no src/ folder in {repo}\n\n{__doc__.strip()}', file=sys.stderr)
        return 2
    src = list(sources(repo / 'src'))
    declared = {}  # name -> headers declaring it
    sites = set()  # (path, line) of every declaration or definition
    for path, lines in src:
        for i, name in site_names(lines):
            sites.add((path, i))
            if path.suffix == '.h':
                declared.setdefault(name, set()).add(path.relative_to(repo))
    used = {}  # name -> where, by folder: 'src' (the programs: src/ and tray/), 'tests', 'bench'
    for folder, tree in (('src', 'src'), ('src', 'tray'), ('tests', 'tests'), ('bench', 'bench')):
        files = src if tree == 'src' else list(sources(repo / tree)) if (repo / tree).is_dir() else []
        for path, lines in files:
            for i, line in enumerate(lines):
                if (path, i) in sites:
                    # A line that declares one function may still call others: only its own name is its site.
                    own = {name for j, name in site_names([line])}
                else:
                    own = set()
                for word in WORD.findall(line):
                    if word in declared and word not in own:
                        used.setdefault(word, {}).setdefault(folder, set()).add(path.relative_to(repo))
    only_tests, only_bench, unused = [], [], []
    for name in sorted(declared):
        if name.endswith('_for_tests') or name.startswith('~') or name == 'main':
            continue
        where = used.get(name, {})
        if 'src' in where:
            continue
        if 'tests' in where:
            only_tests.append(name)
        elif 'bench' in where:
            only_bench.append(name)
        else:
            unused.append(name)
    if '--list' in argv:
        for title, names in (('only tests call', only_tests), ('only benchmarks call', only_bench),
                             ('nothing calls', unused)):
            for name in names:
                callers = sorted(str(p) for f in ('tests', 'bench') for p in used.get(name, {}).get(f, ()))
                print(f'{title}: {name} [{" ".join(sorted(map(str, declared[name])))}] {" ".join(callers)}'.rstrip())
    print(f'{len(only_tests)} functions only tests call, {len(only_bench)} only benchmarks call, '
          f'{len(unused)} nothing calls')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
