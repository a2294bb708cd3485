#!/usr/bin/env python3
"""Writes the unity batches of one target: its .cpp files grouped by folder, SIZE neighbours a
batch, so that adding or removing a file moves only the batches of its own folder, and no batch
holds two files that clash.

Two files clash when one defines a file-local name (in an anonymous namespace, static, a
namespace-scope constant, a type of the file, an alias, a using-declaration or a macro) that the
other defines too, or calls unqualified from the same namespace (where the neighbour's helper
would silently take over an overload), or names at all (a macro). A file with a using-directive
at namespace scope comes last in its batch. A file that clashes with a member of its batch moves
to another batch of its folder, else to a batch of files from other folders (where file-local
names rarely meet), as do the files of folders too small to fill half a batch. The batches are
checked once made: two clashing files in one batch stop the build with both files and the name.

A batch file names its members relative to the source folder, so that a batch of one checkout is
byte for byte the batch of another and a compiler cache shares its object between build folders;
it is rewritten only when its members change.

Usage: unity_batches.py MANIFEST OUTPUT_CMAKE
MANIFEST lines: "target NAME", "size N", "root DIR", "batches DIR", then "alone PATH" or
"source PATH" per source in the target's order (PATH relative to root). OUTPUT_CMAKE receives
ORVI_UNITY_BATCHES_<target> (batch files) and ORVI_UNITY_BATCHED_<target> (the sources they
take over).
"""
import json
import os
import re
import sys

# What is kept of a source between runs counts only for the reader that kept it.
SCRIPT_STAMP = os.stat(__file__).st_mtime_ns

# --- Reading a source -------------------------------------------------------------------------

TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|\.\.\.|[{}()\[\];,<>=:.*&~!?+\-/%^|]|\S")
KEYWORDS = {
    "alignas", "alignof", "auto", "bool", "break", "case", "catch", "char", "class", "const", "consteval",
    "constexpr", "constinit", "continue", "decltype", "default", "delete", "do", "double", "else", "enum",
    "explicit", "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int", "long",
    "mutable", "namespace", "new", "noexcept", "nullptr", "operator", "private", "protected", "public",
    "register", "return", "short", "signed", "sizeof", "static", "static_assert", "struct", "switch",
    "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename", "union",
    "unsigned", "using", "virtual", "void", "volatile", "while", "requires", "concept", "co_await",
    "co_return", "co_yield", "final", "override",
}
# What stands in a namespace-scope statement after a body it has skipped.
MARKERS = ("class-body", "enum-body", "initializer")
# Using-directives that only bring literal operators, which no file-local name can meet.
HARMLESS_DIRECTIVES = {"std::chrono_literals", "std::literals", "std::string_literals",
                       "std::string_view_literals", "std::literals::chrono_literals"}


def strip(text):
    """The text without comments, string and character literals (each literal left as one
    placeholder), and the preprocessor lines apart."""
    out, lines, i, n = [], [], 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if at_line_start and c == "#":
            j = i
            line = []
            while j < n:
                if text.startswith("\\\n", j):
                    j += 2
                    continue
                if text[j] == "\n":
                    break
                if text.startswith("//", j):
                    while j < n and text[j] != "\n":
                        j += 1
                    break
                line.append(text[j])
                j += 1
            lines.append("".join(line))
            i = j
            continue
        at_line_start = False
        if c == "\n":
            at_line_start = True
            out.append(c)
            i += 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
        elif c == "R" and i + 1 < n and text[i + 1] == '"' and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")) \
                or c in "uUL8" and re.match(r'(u8|u|U|L)R"', text[i:i + 4]):
            start = text.index('"', i)
            paren = text.index("(", start)
            delimiter = ")" + text[start + 1:paren] + '"'
            end = text.find(delimiter, paren)
            i = n if end < 0 else end + len(delimiter)
            out.append(' "" ')
        elif c == '"' or c == "'" and not (i > 0 and text[i - 1].isalnum()):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append(' "" ')
        else:
            out.append(c)
            i += 1
    return "".join(out), lines


class Facts:
    """What batching needs to know of one source."""

    def __init__(self):
        self.local = {}     # (namespace, name) -> definition text, for names the file keeps to itself
        self.functions = set()  # (namespace, name) of file-local functions
        self.calls = set()      # (namespace, name) of unqualified calls outside any class of the file
        self.members = set()    # names of members of the file's own classes
        self.macros = set()
        self.identifiers = set()
        self.directive = None   # a using-directive at namespace scope
        self.declared = set()   # (namespace, name) of every namespace-scope declaration
        self.includes = []      # the quoted includes
        self.visible = set()    # (namespace, name) that the file's own project headers declare

    def to_json(self):
        return {"local": [[a, b, c] for (a, b), c in sorted(self.local.items())],
                "functions": sorted(map(list, self.functions)), "calls": sorted(map(list, self.calls)),
                "members": sorted(self.members), "macros": sorted(self.macros),
                "identifiers": sorted(self.identifiers), "directive": self.directive,
                "declared": sorted(map(list, self.declared)), "includes": self.includes}

    @staticmethod
    def from_json(data):
        f = Facts()
        f.local = {(a, b): c for a, b, c in data["local"]}
        f.functions = {tuple(x) for x in data["functions"]}
        f.calls = {tuple(x) for x in data["calls"]}
        f.members = set(data["members"])
        f.macros = set(data["macros"])
        f.identifiers = set(data["identifiers"])
        f.directive = data["directive"]
        f.declared = {tuple(x) for x in data["declared"]}
        f.includes = data["includes"]
        return f


def skip_template(tokens, i):
    """Past a `template <...>` head starting at i."""
    if i < len(tokens) and tokens[i] == "template" and i + 1 < len(tokens) and tokens[i + 1] == "<":
        depth, j = 0, i + 1
        while j < len(tokens):
            if tokens[j] == "<":
                depth += 1
            elif tokens[j] == ">":
                depth -= 1
                if depth == 0:
                    return j + 1
            elif tokens[j] == ">>":
                depth -= 2
            j += 1
    return i


def declared_names(statement):
    """The names a namespace-scope declaration introduces, with what kind each is."""
    s = list(statement)
    i = 0
    while True:
        j = skip_template(s, i)
        if j == i:
            break
        i = j
    while i < len(s) and s[i] == "[" and i + 1 < len(s) and s[i + 1] == "[":
        while i < len(s) and not (s[i] == "]" and i + 1 < len(s) and s[i + 1] == "]"):
            i += 1
        i += 2
    s = s[i:]
    if not s:
        return []
    if s[0] == "using":
        if len(s) > 1 and s[1] == "namespace":
            return [("directive", "".join(s[2:]))]
        if "=" in s:
            return [("alias", s[1])]
        names, part = [], []
        for t in s[1:] + [","]:
            if t == ",":
                ids = [x for x in part if re.match(r"[A-Za-z_]", x)]
                if ids:
                    names.append(("using", ids[-1]))
                part = []
            else:
                part.append(t)
        return names
    if s[0] == "namespace" and "=" in s:
        return [("alias", s[1])]
    if s[0] in ("static_assert", "extern", "friend"):
        return []
    if s[0] == "typedef":
        ids = [x for x in s if re.match(r"[A-Za-z_]\w*$", x) and x not in KEYWORDS]
        return [("alias", ids[-1])] if ids else []
    for k, t in enumerate(s[:4]):
        if t in ("class", "struct", "union", "enum"):
            rest = s[k + 1:]
            if rest and rest[0] in ("class", "struct"):
                rest = rest[1:]
            ids = [x for x in rest if re.match(r"[A-Za-z_]\w*$", x)]
            if not ids:
                return []
            # `struct Point origin = ...;` declares a variable of the type too.
            return [("type", ids[0])]
    if "operator" in s:
        return []
    # A program's entry, written out or made by its macro, is one per batch.
    if s[:2] == ["BENCHMARK_MAIN", "("] or "main" in s[:4] and s[s.index("main") + 1:][:1] == ["("]:
        return [("entry", "main")]
    # A macro's use at namespace scope (`TEST(Suite, Name) {`) declares nothing of the file.
    if re.match(r"[A-Z][A-Z0-9_]*$", s[0]) and len(s) > 1 and s[1] == "(":
        return []
    names, depth, angle = [], 0, 0
    previous = None
    k = 0
    while k < len(s):
        t = s[k]
        if t in "([{":
            if depth == 0 and angle == 0 and previous and previous not in KEYWORDS and k > 0 and s[k - 1] == previous:
                qualified = k > 1 and s[k - 2] == "::"
                if not qualified:
                    names.append(("function" if t == "(" else "variable", previous))
                return names
            depth += 1
        elif t in ")]}":
            depth -= 1
        elif t == "<" and depth == 0:
            angle += 1
        elif t == ">" and depth == 0 and angle > 0:
            angle -= 1
        elif t == ">>" and depth == 0 and angle > 0:
            angle = max(0, angle - 2)
        elif t in ("=", ";", ",") and depth == 0 and angle == 0:
            if previous and k > 0 and s[k - 1] == previous and not (k > 1 and s[k - 2] == "::"):
                names.append(("variable", previous))
            if t == "=":
                # Skip the initializer to the next declarator, if any.
                d = 0
                while k < len(s) and not (s[k] == "," and d == 0):
                    if s[k] in "([{":
                        d += 1
                    elif s[k] in ")]}":
                        d -= 1
                    k += 1
                previous = None
                k += 1
                continue
        if re.match(r"[A-Za-z_]\w*$", t):
            previous = t
        k += 1
    if previous and s[-1] == previous and not (len(s) > 1 and s[-2] == "::"):
        names.append(("variable", previous))
    return names


def read_facts(text):
    body, directives = strip(text)
    facts = Facts()
    for line in directives:
        m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
        if m:
            facts.includes.append(m.group(1))
        m = re.match(r"\s*#\s*define\s+([A-Za-z_]\w*)", line)
        if m:
            facts.macros.add(m.group(1))
        m = re.match(r"\s*#\s*undef\s+([A-Za-z_]\w*)", line)
        if m:
            facts.macros.discard(m.group(1))
    tokens = TOKEN.findall(body)
    facts.identifiers = {t for t in tokens if re.match(r"[A-Za-z_]", t)}
    # The scope stack: ("ns", path, anonymous) for namespaces, ("class", name), ("block",).
    stack = [("ns", "", False)]
    statement = []
    i = 0

    def path():
        for s in reversed(stack):
            if s[0] == "ns":
                return s[1]
        return ""

    def anonymous():
        return any(s[0] == "ns" and s[2] for s in stack)

    def record(names, text):
        p = path()
        local_here = anonymous()
        for kind, name in names:
            if kind == "directive":
                if name not in HARMLESS_DIRECTIVES:
                    facts.directive = facts.directive or name
                continue
            if not local_here:
                facts.declared.add((p, name))
            is_static = "static" in statement or "constexpr" in statement or (
                "const" in statement and "extern" not in statement and "inline" not in statement
                and kind == "variable")
            if local_here or kind in ("alias", "using", "type", "entry") or is_static:
                facts.local.setdefault((p, name), text if kind in ("alias", "using") else "")
                if kind == "function":
                    facts.functions.add((p, name))

    while i < len(tokens):
        t = tokens[i]
        top = stack[-1]
        if top[0] in ("block", "class"):
            named = i > 0 and re.match(r"[A-Za-z_]\w*$", tokens[i - 1]) and tokens[i - 1] not in KEYWORDS
            if t == "{":
                stack.append(("block",))
            elif t == "}":
                stack.pop()
            elif top[0] == "class" and t in ("(", ";", "=") and named:
                # A member's name, so that a call to it from the class is not taken for a free call.
                facts.members.add(tokens[i - 1])
            elif t == "(" and named and tokens[i - 2] not in ("::", ".", "->") \
                    and not any(s[0] == "class" for s in stack):
                facts.calls.add((path(), tokens[i - 1]))
            i += 1
            continue
        # At namespace scope.
        if t == ";":
            if statement and statement[0] not in MARKERS:
                record(declared_names(statement), " ".join(statement))
            statement = []
        elif t == "{":
            if statement == ["namespace"] or statement == ["inline", "namespace"]:
                stack.append(("ns", path(), True))
                statement = []
            elif statement and statement[0] in ("namespace", "inline") and "=" not in statement:
                name = "".join(x for x in statement if x not in ("namespace", "inline"))
                stack.append(("ns", (path() + "::" + name) if path() else name, False))
                statement = []
            elif statement[:1] == ["extern"] and len(statement) <= 2:
                stack.append(("ns", path(), anonymous()))
                statement = []
            else:
                names = declared_names(statement + ["{"])
                kinds = {k for k, _ in names}
                head = statement[:4]
                is_class = any(x in ("class", "struct", "union") for x in head) and "(" not in statement
                is_enum = "enum" in head
                record(names, " ".join(statement))
                if is_enum and not any(x in ("class", "struct") for x in statement[statement.index("enum") + 1:][:1]):
                    # An unscoped enum's enumerators are names of the namespace.
                    depth, j = 1, i + 1
                    expect = True
                    while j < len(tokens) and depth > 0:
                        u = tokens[j]
                        if u in "({[":
                            depth += 1
                        elif u in ")}]":
                            depth -= 1
                        elif depth == 1 and u == ",":
                            expect = True
                        elif depth == 1 and expect and re.match(r"[A-Za-z_]\w*$", u):
                            facts.local.setdefault((path(), u), "")
                            expect = False
                        j += 1
                    i = j
                    statement = ["enum-body"]
                    continue
                if is_class:
                    stack.append(("class", names[0][1] if names else ""))
                    statement = ["class-body"]
                elif "function" in kinds or "(" in statement and "=" not in statement:
                    stack.append(("block",))
                    statement = []
                else:
                    stack.append(("block",))
                    statement = ["initializer"]
                i += 1
                continue
        elif t == "}":
            if len(stack) > 1:
                stack.pop()
            statement = []
        else:
            if statement[:1] and statement[0] in MARKERS:
                statement = []
            statement.append(t)
        i += 1
    return facts


# --- Clashes ----------------------------------------------------------------------------------

def encloses(outer, inner):
    return outer == "" or inner == outer or inner.startswith(outer + "::")


def clash(a, b):
    """A name that keeps files a and b (Facts) out of one batch, or None."""
    for (p, name), text in a.local.items():
        other = b.local.get((p, name))
        if other is not None and not (text and text == other):
            return name
        # A header of b declares the name in the same namespace: one of the two is ambiguous.
        if (p, name) in b.visible and not text:
            return name
    for p, name in a.functions:
        for q, called in b.calls:
            if called == name and encloses(p, q) and (q, name) not in b.local and name not in b.members:
                return name
    for name in a.macros:
        if name in b.identifiers:
            return name
    return None


def any_clash(a, b):
    return clash(a, b) or clash(b, a)


# --- Batches ----------------------------------------------------------------------------------

def c_identifier(text):
    return re.sub(r"[^A-Za-z0-9_]", "_", text)


def fits(member, batch, facts):
    if any(any_clash(facts[member], facts[m]) for m in batch):
        return False
    return not (facts[member].directive and any(facts[m].directive for m in batch))


def place(positions, alone, facts, size):
    """The batches of one folder: each file goes to the batch of its position unless a member
    there clashes with it, else to another batch of the folder that has room. A file in `alone`
    keeps its position but joins no batch, so taking one out leaves the others where they were.
    Returns the member lists (index = batch number) and the files that fit no batch."""
    batches = [[] for _ in range((len(positions) + size - 1) // size)]
    homeless = []
    for index, member in enumerate(positions):
        if member in alone:
            continue
        home = index // size
        for k in [home] + [k for k in range(len(batches)) if k != home]:
            if len(batches[k]) < (size if k == home else size + size // 2) and fits(member, batches[k], facts):
                batches[k].append(member)
                break
        else:
            homeless.append(member)
    return [ordered(b, positions, facts) for b in batches], homeless


def pool(members, facts, size):
    """Batches of the files of small folders and of the files that fit no batch of their own
    folder, across folders (where file-local names rarely meet), in their order."""
    batches = []
    for member in members:
        for batch in batches:
            if len(batch) < size and fits(member, batch, facts):
                batch.append(member)
                break
        else:
            batches.append([member])
    return [ordered(b, members, facts) for b in batches]


def ordered(batch, positions, facts):
    """A member with a using-directive comes last."""
    return sorted(batch, key=lambda m: (facts[m].directive is not None, positions.index(m)))


USAGE = "usage: unity_batches.py MANIFEST OUTPUT_CMAKE\n       unity_batches.py --help"


class Misuse(Exception):
    """A wrong argument or path: said with the usage, not as a traceback."""


def read_manifest(manifest_path):
    target, size, root, batch_dir = None, 8, None, None
    entries = []
    try:
        with open(manifest_path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise Misuse(f"{manifest_path}: {e.strerror}")
    for number, line in enumerate(lines, 1):
        if not line:
            continue
        key, _, value = line.partition(" ")
        if key == "target":
            target = value
        elif key == "size":
            if not value.isdigit() or int(value) < 1:
                raise Misuse(f"{manifest_path}:{number}: the size is not a positive whole number: {value!r}")
            size = int(value)
        elif key == "root":
            root = value
        elif key == "batches":
            batch_dir = value
        elif key in ("source", "alone") and value:
            entries.append((key, value))
        else:
            raise Misuse(f"{manifest_path}:{number}: not a manifest line: {line!r}")
    for key, value in (("target", target), ("root", root), ("batches", batch_dir)):
        if not value:
            raise Misuse(f"{manifest_path}: no \"{key}\" line")
    if not os.path.isdir(root):
        raise Misuse(f"{manifest_path}: root {root}: no such folder")
    for _, rel in entries:
        if not os.path.isfile(os.path.join(root, rel)):
            raise Misuse(f"{manifest_path}: {rel}: no such file under {root}")
    return target, size, root, batch_dir, entries


def main(manifest_path, output_path):
    target, size, root, batch_dir, entries = read_manifest(manifest_path)
    cache_path = os.path.join(batch_dir, "facts.json")
    try:
        with open(cache_path, encoding="utf-8") as f:
            cache = json.load(f)
    except (OSError, ValueError):
        cache = {}
    facts, fresh = {}, {}
    for key, rel in entries:
        if key != "source":
            continue
        path = os.path.join(root, rel)
        st = os.stat(path)
        stamp = f"{SCRIPT_STAMP}:{st.st_mtime_ns}:{st.st_size}"
        kept = cache.get(rel)
        if kept and kept["stamp"] == stamp:
            facts[rel] = Facts.from_json(kept["facts"])
            fresh[rel] = kept
        else:
            with open(path, encoding="utf-8", errors="replace") as src:
                facts[rel] = read_facts(src.read())
            fresh[rel] = {"stamp": stamp, "facts": facts[rel].to_json()}
    headers = HeaderReader(root, cache, fresh)
    for rel, f in facts.items():
        f.visible = headers.visible(rel, f)
    os.makedirs(batch_dir, exist_ok=True)
    # Folders in the target's order; a file that compiles alone still counts for the positions.
    folders = {}
    for key, rel in entries:
        folders.setdefault(os.path.dirname(rel), []).append((key, rel))
    small, named = [], []
    for folder, items in folders.items():
        sources = [rel for key, rel in items if key == "source"]
        if len(items) * 2 < size:
            small.extend(sources)
            continue
        alone = {rel for key, rel in items if key == "alone"}
        batches, homeless = place([rel for _, rel in items], alone, facts, size)
        small.extend(homeless)
        base = c_identifier(f"{target}_{folder}" if folder else target)
        for k, members in enumerate(batches):
            if len(members) > 1:
                named.append((f"{base}_{k}", members))
            else:
                small.extend(members)
    # Named by their first member, which stays while members come and go after it.
    for members in pool(small, facts, size):
        if len(members) > 1:
            named.append((c_identifier(f"{target}_apart_{os.path.splitext(members[0])[0]}"), members))
    check(named, facts)
    written, batched = [], []
    for name, members in named:
        text = "// One batch of neighbouring sources, compiled as one unit.\n" + "".join(
            f'#include "{m}"\n' for m in members)
        batch_file = os.path.join(batch_dir, name + ".cpp")
        try:
            with open(batch_file, encoding="utf-8") as f:
                old = f.read()
        except OSError:
            old = None
        if old != text:
            with open(batch_file, "w", encoding="utf-8") as f:
                f.write(text)
        written.append(batch_file)
        batched.extend(os.path.join(root, m) for m in members)
    # Batches of an earlier arrangement would only mislead whoever looks in the folder.
    for name in os.listdir(batch_dir):
        if name.endswith(".cpp") and os.path.join(batch_dir, name) not in written:
            os.remove(os.path.join(batch_dir, name))
    if fresh != cache:
        with open(cache_path + ".new", "w", encoding="utf-8") as f:
            json.dump(fresh, f)
        os.replace(cache_path + ".new", cache_path)
    with open(output_path + ".new", "w", encoding="utf-8") as f:
        f.write(f"set(ORVI_UNITY_BATCHES_{c_identifier(target)}\n" + "".join(f"  [==[{p}]==]\n" for p in written) + ")\n")
        f.write(f"set(ORVI_UNITY_BATCHED_{c_identifier(target)}\n" + "".join(f"  [==[{p}]==]\n" for p in batched) + ")\n")
    os.replace(output_path + ".new", output_path)
    return 0


class HeaderReader:
    """The namespace-scope names of the project headers a source includes, directly or not."""

    def __init__(self, root, cache, fresh):
        self.root, self.cache, self.fresh = root, cache, fresh
        self.facts, self.closures = {}, {}
        self.index, self.indexed = None, 0
        self.search = [os.path.join(root, d) for d in ("src", "tests", "")]

    def resolve(self, including, name):
        for d in [os.path.dirname(os.path.join(self.root, including))] + self.search:
            path = os.path.normpath(os.path.join(d, name))
            if os.path.isfile(path):
                return os.path.relpath(path, self.root)
        return None  # a generated or system file

    def read(self, rel):
        if rel not in self.facts:
            st = os.stat(os.path.join(self.root, rel))
            stamp = f"{SCRIPT_STAMP}:{st.st_mtime_ns}:{st.st_size}"
            kept = self.cache.get(rel)
            if kept and kept["stamp"] == stamp:
                f = Facts.from_json(kept["facts"])
                self.fresh[rel] = kept
            else:
                with open(os.path.join(self.root, rel), encoding="utf-8", errors="replace") as src:
                    f = read_facts(src.read())
                self.fresh[rel] = {"stamp": stamp, "facts": f.to_json()}
            self.facts[rel] = f
        return self.facts[rel]

    def declaring(self, key):
        """The headers read so far that declare (namespace, name)."""
        if self.index is None or self.indexed != len(self.facts):
            self.index = {}
            for header, f in self.facts.items():
                for k in f.declared:
                    self.index.setdefault(k, set()).add(header)
            self.indexed = len(self.facts)
        return self.index.get(key, ())

    def closure(self, header):
        """The project headers that `header` brings in, itself included."""
        if header not in self.closures:
            self.closures[header] = frozenset()  # an include cycle ends here
            found = {header}
            for name in self.read(header).includes:
                included = self.resolve(header, name)
                if included:
                    found |= self.closure(included)
            self.closures[header] = frozenset(found)
        return self.closures[header]

    def visible(self, rel, facts):
        found = set()
        for name in facts.includes:
            header = self.resolve(rel, name)
            if header:
                found |= self.closure(header)
        return Visible(self, found)


class Visible:
    """The names a source sees declared by its project headers, asked one at a time."""

    def __init__(self, reader, headers):
        self.reader, self.headers = reader, headers

    def __contains__(self, key):
        return not self.headers.isdisjoint(self.reader.declaring(key))


def check(named, facts):
    for name, members in named:
        for x, a in enumerate(members):
            for b in members[x + 1:]:
                found = any_clash(facts[a], facts[b])
                if found:
                    sys.exit(f"unity batch {name}: {a} and {b} both use the file-local name {found}")


def run(args):
    if args[:1] in (["--help"], ["-h"]):
        print(__doc__.strip())
        print()
        print(USAGE)
        return 0
    if len(args) != 2 or any(a.startswith("-") for a in args):
        print(USAGE, file=sys.stderr)
        return 2
    try:
        return main(*args)
    except Misuse as e:
        print(f"unity_batches.py: {e}", file=sys.stderr)
        print(USAGE, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(run(sys.argv[1:]))
