#!/usr/bin/env python3
"""What JSON documents cost the console server in memory: a real `orvi-access serve` on a new
database, an account with the attendance permission only, and its resident memory as the kernel
counts it (VmRSS, and VmHWM from a reset peak) while it is sent

  1. sixteen dense documents of 16 MiB, one after another: data=[0,0,...] to
     POST /api/attendance/workbench/compliance (and, to compare, the costliest batch of day edits
     the console can send in 16 MiB);
  2. sixty dense documents of 64 KiB at once to POST /api/punch-export/preview, and what stays
     resident after them.

Usage: document_memory.py ORVI_ACCESS (a release build: build/release/orvi-access)"""
import json
import os
import shutil
import socket
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "browser"))
import flow  # noqa: E402  the browser flows' start of a server

MIB = 1 << 20
PASSWORD = "correct-horse-battery"


def start_server(program, db_path):
    """The server, its host and its port."""
    proc, base = flow.start_server(program, db_path)
    host, port = base[len("http://"):].rstrip("/").rsplit(":", 1)
    return proc, host, int(port)


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024
    return 0


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


class Client:
    def __init__(self, host, port):
        self.host, self.port = host, port
        self.cookie, self.csrf = "", ""

    def request(self, method, target, body=b"", content_type="application/x-www-form-urlencoded"):
        if isinstance(body, str):
            body = body.encode()
        authority = f"{self.host}:{self.port}"
        head = f"{method} {target} HTTP/1.1\r\nHost: {authority}\r\nOrigin: http://{authority}\r\n"
        if self.cookie:
            head += f"Cookie: {self.cookie}\r\nX-CSRF-Token: {self.csrf}\r\n"
        head += f"Content-Type: {content_type}\r\nContent-Length: {len(body)}\r\n\r\n"
        with socket.create_connection((self.host, self.port), timeout=300) as s:
            try:
                s.sendall(head.encode() + body)
            except (BrokenPipeError, ConnectionResetError):
                pass  # refused before the body was read: the answer is still there to read
            reply = b""
            while True:
                try:
                    chunk = s.recv(65536)
                except ConnectionResetError:
                    break
                if not chunk:
                    break
                reply += chunk
        head_end = reply.find(b"\r\n\r\n")
        status = reply[:reply.find(b"\r\n")].decode(errors="replace")
        headers = reply[:head_end].decode(errors="replace").split("\r\n")[1:]
        return status, headers, reply[head_end + 4:].decode(errors="replace")

    def sign_in(self, setup=False, username="admin", password=PASSWORD):
        if setup:
            _, headers, _ = self.request("POST", "/api/auth/setup",
                                         f"purpose=standalone&terms=2026-11-13&username={username}&password={PASSWORD}"
                                         "&email=admin%40example.com")
        else:
            _, headers, _ = self.request("POST", "/api/auth/login", f"username={username}&password={password}")
        cookie = [h.split(":", 1)[1].strip() for h in headers if h.lower().startswith("set-cookie:")]
        self.cookie = cookie[0].split(";")[0]
        _, _, me = self.request("GET", "/api/auth/me")
        self.csrf = json.loads(me)["csrf"]


def attendance_clerk(host, port):
    admin = Client(host, port)
    admin.sign_in(setup=True)
    admin.request("POST", "/api/auth/group/save", "name=%E8%80%83%E5%8B%A4&permissions=attendance")
    _, _, groups = admin.request("GET", "/api/auth/groups")
    group = [g["id"] for g in json.loads(groups)["groups"] if g["name"] == "考勤"][0]
    status, _, body = admin.request("POST", "/api/auth/account/save",
                                    f"username=clerk&password={PASSWORD}&role=viewer&enabled=1&groups={group}")
    if '"ok":true' not in body:
        raise RuntimeError("the attendance account was not made: " + body)
    clerk = Client(host, port)
    clerk.sign_in(username="clerk")
    # A new account changes its first password before anything else.
    clerk.request("POST", "/api/auth/password/change",
                  f"current_password={PASSWORD}&new_password={PASSWORD}-2")
    clerk.sign_in(username="clerk", password=f"{PASSWORD}-2")
    return clerk


def dense(size):
    return "[" + "0," * ((size - 2) // 2) + "0]"


def costliest_batch():
    """Day edits of four shifts of four segments and eight breaks, as many as 16 MiB holds."""
    segments = [{"start": 60 + 300 * i, "end": 300 + 300 * i} for i in range(4)]
    breaks = [{"start": 120 + 300 * (i // 2) + 60 * (i % 2), "end": 130 + 300 * (i // 2) + 60 * (i % 2)} for i in range(8)]
    shift = {"name": "輪值", "segments": segments, "breaks": breaks, "flex": 0, "late_grace": 0,
             "early_grace": 0, "window": 120, "duplicate": 2, "devices": [], "color": ""}
    day = {"day_type": "auto", "shifts": [shift] * 4, "note": ""}
    one = urllib.parse.quote(json.dumps({"user_no": 10000, "date": "2024-04-01", "arrangement": day},
                                        ensure_ascii=False, separators=(",", ":")))
    count = min(15500, 16 * MIB // len(one))
    while True:
        edits = [{"user_no": 10000 + i // 31, "date": f"2024-04-{1 + i % 28:02}", "arrangement": day}
                 for i in range(count)]
        doc = json.dumps({"revision": 0, "edits": edits, "reason": "整月排班"}, ensure_ascii=False,
                         separators=(",", ":"))
        body = "data=" + urllib.parse.quote(doc)
        if len(body) <= 16 * MIB:
            return body, count
        count -= 1 + (len(body) - 16 * MIB) // len(one)


def documents_in_a_row(program, root):
    server, host, port = start_server(program, os.path.join(root, "a", "agent.sqlite"))
    try:
        clerk = attendance_clerk(host, port)
        idle = status_kib(server.pid, "VmRSS:")
        reset_peak(server.pid)
        body = "data=" + dense(16 * MIB - 5)
        statuses = []
        started = time.monotonic()
        for _ in range(16):
            status, _, answer = clerk.request("POST", "/api/attendance/workbench/compliance", body)
            statuses.append(status.split(" ", 1)[1])
        took = time.monotonic() - started
        peak = status_kib(server.pid, "VmHWM:")
        print(f"16 dense 16 MiB documents in a row: idle {idle / MIB:.0f} MiB, peak {peak / MIB:.0f} MiB, "
              f"{took:.1f} s; answers {sorted(set(statuses))}: {answer}")
        batch, count = costliest_batch()
        reset_peak(server.pid)
        before = status_kib(server.pid, "VmRSS:")
        status, _, answer = clerk.request("POST", "/api/attendance/workbench/compliance", batch)
        peak = status_kib(server.pid, "VmHWM:")
        print(f"the costliest console batch ({count} day edits, {len(batch) / MIB:.1f} MiB sent): before "
              f"{before / MIB:.0f} MiB, peak {peak / MIB:.0f} MiB; answer {status.split(' ', 1)[1]}: {answer[:120]}")
    finally:
        server.terminate()
        server.wait(timeout=30)


def sixty_at_once(program, root):
    server, host, port = start_server(program, os.path.join(root, "b", "agent.sqlite"))
    try:
        clerk = attendance_clerk(host, port)
        head = '{"from":"2024-01-01","to":"2024-01-31","settings":'
        doc = head + dense(65536 - len(head) - 1) + "}"
        assert len(doc) <= 65536
        status, _, alone = clerk.request("POST", "/api/punch-export/preview", doc, "application/json")

        def burst(body):
            answers = [None] * 60
            go = threading.Barrier(60)

            def post(i):
                go.wait()
                answers[i] = clerk.request("POST", "/api/punch-export/preview", body, "application/json")

            threads = [threading.Thread(target=post, args=(i,)) for i in range(60)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            return answers

        # Idle is a server that has served sixty light previews at once, twice: the connection
        # threads, their stacks, their pools of the allocator and the database connections they keep
        # are counted already (a first such burst leaves the pools still growing).
        fresh = status_kib(server.pid, "VmRSS:")
        for _ in range(2):
            burst('{"from":"2024-01-01","to":"2024-01-31"}')
        time.sleep(1)
        idle = status_kib(server.pid, "VmRSS:")
        reset_peak(server.pid)
        started = time.monotonic()
        answers = burst(doc)
        took = time.monotonic() - started
        peak = status_kib(server.pid, "VmHWM:")
        time.sleep(2)
        after = status_kib(server.pid, "VmRSS:")
        same = sum(1 for a in answers if a[2] == alone)
        print(f"60 dense 64 KiB documents at once: idle {idle / MIB:.0f} MiB (fresh {fresh / MIB:.0f} MiB), "
              f"peak {peak / MIB:.0f} MiB, after {after / MIB:.0f} MiB ({(after - idle) / MIB:+.0f} MiB), "
              f"{took:.1f} s; {same} of 60 answered as one alone ({status.split(' ', 1)[1]}: {alone[:100]})")
    finally:
        server.terminate()
        server.wait(timeout=30)


def main(program):
    root = tempfile.mkdtemp(prefix="orvi-document-memory-")
    try:
        os.makedirs(os.path.join(root, "a"))
        os.makedirs(os.path.join(root, "b"))
        documents_in_a_row(program, root)
        sixty_at_once(program, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1])
