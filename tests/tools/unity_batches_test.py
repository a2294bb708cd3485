#!/usr/bin/env python3
"""The unity batch writer run on small made-up folders: files whose file-local names would meet
never share a batch, batches stay put when another folder changes, and every batch compiles."""
import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

WRITER = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "unity_batches.py")


class Site:
    def __init__(self, size=4):
        self.root = tempfile.mkdtemp(prefix="unity_")
        atexit.register(shutil.rmtree, self.root, True)
        self.size = size
        self.sources = []

    def add(self, path, text, alone=False, at=None):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
        self.sources.insert(len(self.sources) if at is None else at, ("alone" if alone else "source", path))

    def batches(self):
        """{batch file name: [members]} after a run of the writer."""
        out = os.path.join(self.root, "build")
        os.makedirs(out, exist_ok=True)
        manifest = os.path.join(out, "batches.manifest")
        with open(manifest, "w", encoding="utf-8") as f:
            f.write(f"target t\nsize {self.size}\nroot {self.root}\nbatches {out}/unity\n")
            f.writelines(f"{key} {path}\n" for key, path in self.sources)
        done = subprocess.run([sys.executable, WRITER, manifest, os.path.join(out, "batches.cmake")],
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(done.stderr)
        found = {}
        for name in sorted(os.listdir(os.path.join(out, "unity"))):
            if name.endswith(".cpp"):
                with open(os.path.join(out, "unity", name), encoding="utf-8") as f:
                    found[name] = re.findall(r'#include "([^"]+)"', f.read())
        return found

    def compile(self, batch):
        path = os.path.join(self.root, "build", "unity", batch)
        done = subprocess.run(["g++", "-std=c++23", "-fsyntax-only", "-I", self.root, path],
                              capture_output=True, text=True)
        return done.returncode, done.stderr


def helper(name, body="return 1;"):
    return f"namespace {{ int {name}() {{ {body} }} }}\n"


class Batches(unittest.TestCase):
    def test_files_with_the_same_file_local_name_never_share_a_batch(self):
        site = Site()
        clashing = {
            "a/one.cpp": helper("shared"),
            "a/two.cpp": helper("shared", "return 2;"),
            "a/three.cpp": "static const int kLimit = 3;\n",
            "a/four.cpp": "static const int kLimit = 4;\n",
            "a/five.cpp": "#define ROWS 5\n",
            "a/six.cpp": "int rows_of(int ROWS);\n",
            "a/seven.cpp": "namespace q { int own(); int use() { return own(); } }\n",
            "a/eight.cpp": "namespace q { namespace { int own() { return 8; } } }\n",
        }
        for path, text in clashing.items():
            site.add(path, text)
        batches = site.batches()
        pairs = [("a/one.cpp", "a/two.cpp"), ("a/three.cpp", "a/four.cpp"), ("a/five.cpp", "a/six.cpp"),
                 ("a/seven.cpp", "a/eight.cpp")]
        for members in batches.values():
            for x, y in pairs:
                self.assertFalse(x in members and y in members, (x, y, members))
        placed = sorted(m for members in batches.values() for m in members)
        self.assertTrue(set(placed) <= set(clashing))
        for name in batches:
            rc, why = site.compile(name)
            self.assertEqual(rc, 0, why)

    def test_a_change_in_one_folder_leaves_the_batches_of_another(self):
        site = Site()
        for folder in ("a", "b"):
            for k in range(8):
                site.add(f"{folder}/f{k}.cpp", f"int {folder}_{k}();\n")
        before = site.batches()
        site.add("a/new.cpp", "int a_new();\n", at=0)
        after = site.batches()
        self.assertEqual({n: m for n, m in before.items() if "_b_" in n},
                         {n: m for n, m in after.items() if "_b_" in n})
        self.assertNotEqual({n: m for n, m in before.items() if "_a_" in n},
                            {n: m for n, m in after.items() if "_a_" in n})
        self.assertIn("a/new.cpp", after["t_a_0.cpp"])

    def test_batches_name_their_members_from_the_source_folder(self):
        site = Site()
        for k in range(4):
            site.add(f"a/f{k}.cpp", f"int f{k}();\n")
        site.add("a/own.cpp", "int own();\n", alone=True)
        batches = site.batches()
        members = [m for ms in batches.values() for m in ms]
        self.assertTrue(members and all(not os.path.isabs(m) for m in members), members)
        self.assertNotIn("a/own.cpp", members)
        with open(os.path.join(site.root, "build", "batches.cmake"), encoding="utf-8") as f:
            text = f.read()
        self.assertNotIn("own.cpp", text)

    def test_a_using_directive_comes_last_in_its_batch(self):
        site = Site()
        site.add("a/first.cpp", "namespace n { int x(); }\nusing namespace n;\n")
        for k in range(3):
            site.add(f"a/f{k}.cpp", f"int f{k}();\n")
        for members in site.batches().values():
            if "a/first.cpp" in members:
                self.assertEqual(members[-1], "a/first.cpp")


class Use(unittest.TestCase):
    def run_writer(self, *args):
        done = subprocess.run([sys.executable, WRITER, *args], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr

    def test_help_says_how_to_call_it(self):
        rc, out = self.run_writer("--help")
        self.assertEqual(rc, 0)
        self.assertIn("usage: unity_batches.py MANIFEST OUTPUT_CMAKE", out)

    def test_wrong_arguments_and_paths_are_said_with_the_usage(self):
        site = Site()
        site.add("a/one.cpp", "int one() { return 1; }\n")
        out_dir = os.path.join(site.root, "build")
        os.makedirs(out_dir)
        head = f"target t\nsize 4\nroot {site.root}\nbatches {out_dir}/unity\n"

        def manifest(text):
            path = os.path.join(out_dir, f"{len(os.listdir(out_dir))}.manifest")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            return path

        cases = [
            ([], ""),
            (["only-one"], ""),
            (["-x", "y"], ""),
            (["/no/such/manifest", "out.cmake"], "/no/such/manifest"),
            ([manifest(head + "source a/gone.cpp\n"), "out.cmake"], "a/gone.cpp: no such file"),
            ([manifest(head.replace(site.root, "/no/such/root") + "source a/one.cpp\n"), "out.cmake"],
             "root /no/such/root: no such folder"),
            ([manifest("size 4\n"), "out.cmake"], 'no "target" line'),
            ([manifest(head + "size many\n"), "out.cmake"], "the size is not a positive whole number"),
            ([manifest(head + "sauce a/one.cpp\n"), "out.cmake"], "not a manifest line"),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                rc, out = self.run_writer(*args)
                self.assertEqual(rc, 2, out)
                self.assertIn("usage: unity_batches.py", out)
                self.assertIn(said, out)
                self.assertNotIn("Traceback", out)


if __name__ == "__main__":
    unittest.main()
