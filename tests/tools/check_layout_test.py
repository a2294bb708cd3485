#!/usr/bin/env python3
"""The layout check run on small made-up trees: what it must refuse, and what it must let pass."""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "check_layout.py")


def tree(files):
    root = tempfile.mkdtemp(prefix="layout_")
    atexit.register(shutil.rmtree, root, True)
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
    return root


def run(*args):
    done = subprocess.run([sys.executable, CHECK, *args], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


class Floors(unittest.TestCase):
    def test_a_lower_floor_including_a_higher_one_is_refused(self):
        cases = [
            ({"base/a.h": '#include "db/b.h"\n', "db/b.h": ""}, 1, "base/a.h:1"),
            # The form reader is the edge's: a domain file never takes the form.
            ({"people/a.cpp": '#include "http/params.h"\n', "http/params.h": ""}, 1,
             "people/a.cpp:1: people (a domain folder) includes http/params.h"),
            ({"api/a.cpp": '#include "http/params.h"\n', "http/params.h": ""}, 0, ""),
            ({"people/a.cpp": '#include "net/url_get.h"\n', "net/url_get.h": ""}, 0, ""),
            ({"people/a.cpp": '#include "api/x_routes.h"\n', "api/x_routes.h": ""}, 1, "people/a.cpp:1"),
            ({"db/stmt.h": "", "people/stmt.cpp": ""}, 1, "stmt: the same file name in db, people"),
            ({"db/db.cpp": "#include <sqlite3.h>\n"}, 0, ""),
            ({"people/a.cpp": "#include <sqlite3.h>\n"}, 1, "people/a.cpp:1: includes <sqlite3.h>"),
            # A platform interface and its POSIX body are one name.
            ({"platform/clock.h": "", "platform/clock_posix.cpp": ""}, 0, ""),
            # Every form of include is read: angle brackets naming a file of the tree, relative paths.
            ({"people/a.cpp": "#include <http/params.h>\n", "http/params.h": ""}, 1,
             "people/a.cpp:1: people (a domain folder) includes http/params.h"),
            ({"people/a.cpp": '#include "../http/params.h"\n', "http/params.h": ""}, 1,
             "people/a.cpp:1: people (a domain folder) includes ../http/params.h"),
            ({"base/a.cpp": '#include "../api/x.h"\n', "api/x.h": ""}, 1, "base/a.cpp:1: base (floor 1) includes ../api/x.h"),
            ({"base/a.cpp": "#include <api/x.h>\n", "api/x.h": ""}, 1, "base/a.cpp:1: base (floor 1) includes api/x.h"),
            # A header beside the including file is its own folder's; a system header that shares a
            # folder name with the tree is no file of it.
            ({"base/a.cpp": '#include "detail/b.h"\n', "base/detail/b.h": ""}, 0, ""),
            ({"base/a.cpp": "#include <net/if.h>\n", "net/streams.h": ""}, 0, ""),
        ]
        for files, code, shown in cases:
            with self.subTest(files=files):
                rc, out = run(tree(files))
                self.assertEqual(rc, code, out)
                self.assertIn(shown, out)


class OuterCircles(unittest.TestCase):
    def test_folders_outside_the_domain_never_include_each_other(self):
        cases = [
            # Two folders of one floor.
            ({"router/table.cpp": '#include "server/port.h"\n', "server/port.h": "",
              "server/loop.cpp": '#include "router/router.h"\n', "router/router.h": ""},
             1, ["router, server include each other:", "  router/table.cpp:1: includes server/port.h",
                 "  server/loop.cpp:1: includes router/router.h"]),
            # A file directly in the tree stands alone by its name: host and cli meet, main does not.
            ({"host.cpp": '#include "host.h"\n#include "cli/args.h"\n', "host.h": "", "cli/args.h": "",
              "cli/verbs.cpp": '#include "host.h"\n', "main.cpp": '#include "cli/args.h"\n'},
             1, ["cli, host include each other:"]),
            ({"host.cpp": '#include "host.h"\n', "host.h": "", "cli/args.h": "",
              "cli/verbs.cpp": '#include "host.h"\n', "main.cpp": '#include "cli/args.h"\n'}, 0, []),
            # A relative include counts for the circle too.
            ({"base/a.cpp": '#include "../text/t.h"\n', "text/t.h": "",
              "text/b.cpp": "#include <base/s.h>\n", "base/s.h": ""},
             1, ["base, text include each other:"]),
        ]
        for files, code, shown in cases:
            with self.subTest(files=sorted(files)):
                rc, out = run(tree(files))
                self.assertEqual(rc, code, out)
                for line in shown:
                    self.assertIn(line, out.splitlines())


class DomainOrder(unittest.TestCase):
    def check(self, files, exceptions=""):
        root = tree(files)
        listed = os.path.join(root, "exceptions.txt")
        with open(listed, "w", encoding="utf-8") as f:
            f.write(exceptions)
        return run("--domain", root, listed)

    def test_records_never_reach_a_process_or_a_view(self):
        rc, out = self.check({"people/a.cpp": '#include "jobs/q.h"\n', "jobs/q.h": ""})
        self.assertEqual(rc, 1)
        self.assertIn("people/a.cpp:1: people (records) includes jobs/q.h (processes)", out)

    def test_a_view_may_call_down(self):
        rc, out = self.check({"home/a.cpp": '#include "people/p.h"\n#include "jobs/q.h"\n',
                              "people/p.h": "", "jobs/q.h": '#include "people/p.h"\n'})
        self.assertEqual((rc, out), (0, ""))

    def test_relative_and_angled_includes_count_for_the_order(self):
        rc, out = self.check({"people/a.cpp": '#include "../jobs/q.h"\n', "jobs/q.h": "",
                              "home/b.cpp": "#include <todos/t.h>\n", "todos/t.h": "",
                              "todos/c.cpp": '#include "../home/h.h"\n', "home/h.h": ""})
        self.assertEqual(rc, 1)
        self.assertIn("people/a.cpp:1: people (records) includes ../jobs/q.h (processes)", out)
        self.assertIn("home, todos include each other", out)

    def test_two_views_including_each_other_are_a_circle(self):
        rc, out = self.check({"home/a.cpp": '#include "todos/t.h"\n', "todos/t.h": "",
                              "todos/b.cpp": '#include "home/h.h"\n', "home/h.h": ""})
        self.assertEqual(rc, 1)
        self.assertIn("home, todos include each other", out)

    def test_attendance_sub_folders_are_ordered_as_folders_of_their_own(self):
        rc, out = self.check({"attendance/day/a.cpp": '#include "attendance/close/c.h"\n',
                              "attendance/close/c.h": "",
                              "attendance/close/b.cpp": '#include "attendance/day/d.h"\n',
                              "attendance/day/d.h": ""})
        self.assertEqual(rc, 1)
        self.assertIn("attendance/close, attendance/day include each other", out)

    def test_a_listed_line_never_hides_a_circle(self):
        files = {"people/a.cpp": '#include "jobs/q.h"\n', "jobs/q.h": "",
                 "jobs/b.cpp": '#include "people/p.h"\n', "people/p.h": ""}
        rc, out = self.check(files, "people/a.cpp jobs/q.h\n")
        self.assertEqual(rc, 1)
        self.assertIn("jobs, people include each other:", out)
        self.assertIn("people/a.cpp:1: includes jobs/q.h", out)
        self.assertIn("jobs/b.cpp:1: includes people/p.h", out)

    def test_each_pair_of_attendance_folders_keeps_one_direction(self):
        cases = [
            # The files directly in attendance/ are a folder of their own too.
            ({"attendance/day/a.cpp": '#include "attendance/shifts.h"\n', "attendance/shifts.h": "",
              "attendance/b.cpp": '#include "attendance/day/d.h"\n', "attendance/day/d.h": ""},
             1, "attendance, attendance/day include each other"),
            # Round a circle of three.
            ({"attendance/day/a.cpp": '#include "attendance/roster/r.h"\n', "attendance/roster/r.h": "",
              "attendance/roster/b.cpp": '#include "attendance/leave/l.h"\n', "attendance/leave/l.h": "",
              "attendance/leave/c.cpp": '#include "attendance/day/d.h"\n', "attendance/day/d.h": ""},
             1, "attendance/day, attendance/leave, attendance/roster include each other"),
            ({"attendance/day/a.cpp": '#include "attendance/roster/r.h"\n#include "attendance/shifts.h"\n',
              "attendance/roster/r.h": '#include "attendance/shifts.h"\n', "attendance/shifts.h": ""},
             0, ""),
        ]
        for files, code, shown in cases:
            with self.subTest(files=files):
                rc, out = self.check(files)
                self.assertEqual(rc, code, out)
                self.assertIn(shown, out)

    def test_the_list_of_exceptions_only_shrinks(self):
        files = {"people/a.cpp": '#include "jobs/q.h"\n', "jobs/q.h": ""}
        self.assertEqual(self.check(files, "people/a.cpp jobs/q.h\n"), (0, ""))
        files["people/a.cpp"] = ""
        rc, out = self.check(files, "people/a.cpp jobs/q.h\n")
        self.assertEqual(rc, 1)
        self.assertIn("people/a.cpp jobs/q.h no longer breaks the order", out)


class Use(unittest.TestCase):
    def test_help_and_wrong_arguments_say_so(self):
        rc, out = run("--help")
        self.assertEqual(rc, 0)
        self.assertIn("usage:", out)
        for args in ([], ["/no/such/folder"], ["--domain", "/no/such/folder", "x"], ["--domain"], ["--floors"]):
            with self.subTest(args=args):
                rc, out = run(*args)
                self.assertEqual(rc, 2, out)
                self.assertTrue(out.strip())


if __name__ == "__main__":
    unittest.main()
