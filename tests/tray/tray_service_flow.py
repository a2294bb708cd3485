#!/usr/bin/env python3
"""End to end: the headless tray with the stand-in service manager starts a real
`orvi-access service`, sets its start type back to manual, finds its port in runtime.json beside
the database, shows it running with a simulated card machine online, restarts it on a scripted
Yes, and closes it on a scripted Yes after the service's safety backup.

Usage: tray_service_flow.py ORVI_ACCESS ORVI_ACCESS_TRAY ORVI_SIM"""
import json
import os
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

DEADLINE = 120  # seconds for anything that crosses processes


def wait_for(what, check, limit=DEADLINE):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        got = check()
        if got:
            return got
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def start_simulator(path):
    """The card-machine simulator with node 1; its process and TCP endpoint."""
    proc = subprocess.Popen([path, "--node", "1"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for _ in range(20):
        line = proc.stdout.readline()
        if line.startswith("tcp endpoint:"):
            return proc, line.split(":", 1)[1].strip()
    proc.kill()
    raise RuntimeError("the simulator did not start")


def add_machine(database, endpoint):
    with sqlite3.connect(database, timeout=60) as db:
        db.execute("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?,?,1,'大門')",
                   (endpoint + "@1", endpoint))


def main(program, tray_program, sim_program):
    with tempfile.TemporaryDirectory(prefix="orvi-tray-flow-") as root:
        data = os.path.join(root, "data")
        registry = os.path.join(root, "reg")
        os.makedirs(data)
        os.makedirs(registry)
        log, script, answers = (os.path.join(root, n) for n in ("log", "script", "answers"))
        for p in (script, answers):
            open(p, "w").close()
        service_file = os.path.join(registry, "service_OrviAccess.json")
        database = os.path.join(data, "agent.sqlite")
        with open(service_file, "w") as f:
            json.dump({"command_line": f'"{program}" service "{database}" 127.0.0.1:0', "start_type": "auto"}, f)
        env = dict(os.environ,
                   ORVI_ACCESS_REGISTRY_FILE=os.path.join(registry, "registry.json"),
                   XDG_RUNTIME_DIR=root, XDG_CONFIG_HOME=os.path.join(root, "cfg"), HOME=root,
                   ORVI_TRAY_LOG=log, ORVI_TRAY_SCRIPT=script, ORVI_TRAY_ANSWERS=answers)
        env.pop("ORVI_ACCESS_SERVICE", None)
        sim, endpoint = start_simulator(sim_program)
        tray = subprocess.Popen([tray_program], env=env, cwd=root)
        service_pid = None
        try:
            def service_state():
                try:
                    with open(service_file) as f:
                        return json.load(f)
                except (OSError, ValueError):
                    return None

            state = wait_for("the service start", lambda: (s := service_state()) and s.get("pid") and s)
            service_pid = state["pid"]
            assert state["start_type"] == "demand", state
            runtime = wait_for("runtime.json", lambda: read(os.path.join(data, "runtime.json")))
            assert json.loads(runtime)["port"] > 0
            add_machine(database, endpoint)
            wait_for("the machine online", lambda: "1 台在線" in read(log) and "tooltip Orvi Access · " in read(log))
            shown = read(log)
            assert "沒有回應" not in shown and "無法啟動" not in shown, shown
            assert alive(service_pid)
            assert os.path.exists(os.path.join(root, "cfg", "autostart", "Orvi-Access-Tray.desktop"))

            # A second copy hands over to the running one and ends.
            second = subprocess.run([tray_program], env=env, cwd=root, timeout=DEADLINE)
            assert second.returncode == 0
            wait_for("the hand-over", lambda: "icon hidden" in read(log) and "icon shown" in read(log))
            assert tray.poll() is None

            # Restart with a scripted Yes: stopped by its stop control and started anew. While the
            # machine's events are being removed the service asks to wait, and the restart is asked
            # for again (the Yes stays for the question that follows).
            refused = "message 暫時不能重新啟動"
            asked = [read(log).count(refused)]

            def restarted_or_asked_again():
                state = service_state()
                if state and state.get("pid") != service_pid:
                    return state
                if read(log).count(refused) > asked[0]:
                    asked[0] = read(log).count(refused)
                    with open(script, "a") as f:
                        f.write("menu restart\n")
                return None

            with open(answers, "a") as f:
                f.write("yes\n")
            with open(script, "a") as f:
                f.write("menu restart\n")
            restarted = wait_for("the restart", restarted_or_asked_again)
            assert not alive(service_pid) or wait_for("the old service to end", lambda: not alive(service_pid))
            service_pid = restarted["pid"]
            wait_for("the restarted service", lambda: alive(service_pid))
            assert "message 重新啟動 Orvi Access | 事件收取會暫停幾秒鐘。確定重新啟動？" in read(log)

            # Another local program, without the tray's token, cannot make the service write a copy;
            # the token is beside runtime.json, for the service's account alone.
            token = os.path.join(data, "tray.token")
            assert os.stat(token).st_mode & 0o777 == 0o600, oct(os.stat(token).st_mode)
            def runtime_of_service():
                try:
                    info = json.loads(read(os.path.join(data, "runtime.json")))
                except ValueError:
                    return None
                return info if info.get("pid") == service_pid else None

            port = wait_for("the restarted service's runtime.json", runtime_of_service)["port"]
            with socket.create_connection(("127.0.0.1", port), timeout=DEADLINE) as s:
                s.sendall(f"POST /api/tray/prepare-close HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                          f"Origin: http://127.0.0.1:{port}\r\nContent-Length: 0\r\n\r\n".encode())
                reply = b""
                while chunk := s.recv(65536):
                    reply += chunk
            assert reply.startswith(b"HTTP/1.1 403 "), reply
            assert not os.path.exists(os.path.join(data, "backups", "tray-close")), os.listdir(data)

            # Close with a scripted Yes: the service backs up, the tray stops it and says so.
            with open(answers, "a") as f:
                f.write("yes\n")
            with open(script, "a") as f:
                f.write("menu close\n")
            wait_for("the closing message", lambda: "message Orvi Access 已結束 | " in read(log))
            backups = os.path.join(data, "backups", "tray-close")
            copies = [n for n in os.listdir(backups) if n.startswith("close-") and n.endswith(".sqlite")]
            assert len(copies) == 1, copies
            assert os.path.join(backups, copies[0]) in read(log), read(log)
            wait_for("the service to stop", lambda: not alive(service_pid))
            with sqlite3.connect(os.path.join(backups, copies[0])) as copy:
                assert copy.execute("SELECT COUNT(*) FROM configured_devices").fetchone()[0] == 1
            with sqlite3.connect(database, timeout=60) as db:
                rows = db.execute("SELECT outcome FROM auth_audit WHERE action='tray_close'").fetchall()
            assert rows == [("backup_ok",)], rows
            assert tray.wait(timeout=DEADLINE) == 0
            assert "icon removed" in read(log)
        except BaseException:
            # A step that timed out says only what it waited for; what the tray showed and the
            # service wrote tell why.
            print("tray log:\n" + read(log), flush=True)
            print("service log, last lines:\n" + read(os.path.join(registry, "service_OrviAccess.log"))[-4000:],
                  flush=True)
            raise
        finally:
            sim.kill()
            sim.wait()
            if tray.poll() is None:
                tray.kill()
                tray.wait()
            state = service_state() or {}
            for pid in {service_pid, state.get("pid")} - {None}:
                if alive(pid):
                    os.kill(pid, signal.SIGTERM)
                    try:
                        wait_for("the service to stop", lambda: not alive(pid), 60)
                    except AssertionError:
                        os.kill(pid, signal.SIGKILL)
    print("tray service flow passed")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
