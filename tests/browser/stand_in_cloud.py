"""A stand-in for the central cloud service on a loopback port, and the registration that points
the program at it: the flows that talk to the cloud start one before the server starts."""
import json
import os
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class CloudHandler(BaseHTTPRequestHandler):
    """A request handler whose answers are JSON documents; flows add the methods they need."""

    def answer(self, doc):
        body = json.dumps(doc).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def read_body(self):
        return self.rfile.read(int(self.headers.get("Content-Length") or 0))

    def log_message(self, *args):
        pass


def start_stand_in_cloud(work, handler, registration):
    """Serves `handler` until the flow ends, points the program's cloud address at it and writes
    `registration` as the site's cloud.json in the work folder."""
    cloud = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=cloud.serve_forever, daemon=True).start()
    os.environ["ORVI_ACCESS_CLOUD_URL"] = f"http://127.0.0.1:{cloud.server_address[1]}"
    with open(os.path.join(work, "cloud.json"), "w", encoding="utf-8") as f:
        json.dump(registration, f)
    return cloud
