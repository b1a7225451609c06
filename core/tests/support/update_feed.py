# A release feed for tests: serves a folder on loopback and, from a table
# of paths re-read on every request, answers with a status, a redirect, a
# stall, a body of a chosen size, or a served file with faults.
import http.server
import json
import os
import shutil
import sys
import time

port, root, routes_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.command, self.path))

    def send_body(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_file(self, route):
        # A served file, changed as a download's faults need: its length
        # header, a byte more or less, a stall or a slow pace in the body.
        with open(os.path.join(root, route["file"]), "rb") as f:
            data = f.read()
        data = data[:len(data) - route.get("cut", 0)] + b"x" * route.get("extra", 0)
        self.send_response(route.get("status", 200))
        length = route.get("length", "auto")
        if length == "auto":
            self.send_header("Content-Length", str(len(data)))
        elif length == "none":
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", length)
        self.end_headers()
        if "stall_after" in route:
            self.wfile.write(data[:route["stall_after"]])
            self.wfile.flush()
            time.sleep(route["stall"])
            self.close_connection = True
            return
        pace = route.get("pace")
        step = 4096 if pace else len(data) or 1
        for at in range(0, len(data), step):
            self.wfile.write(data[at:at + step])
            if pace:
                self.wfile.flush()
                time.sleep(pace)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        try:
            with open(routes_path) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(path)
        if route is not None and "file" in route:
            self.send_file(route)
            return
        if route is not None:
            if "redirect" in route:
                self.send_response(route.get("status", 302))
                self.send_header("Location", route["redirect"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if route.get("stall"):
                time.sleep(route["stall"])
                return
            if "size" in route:
                self.send_body(200, b" " * route["size"])
                return
            self.send_body(route.get("status", 200), route.get("body", "").encode())
            return
        full = os.path.join(root, path.lstrip("/"))
        if not os.path.realpath(full).startswith(os.path.realpath(root)) or not os.path.isfile(full):
            self.send_body(404, b"not found")
            return
        # Streamed: the benchmarks serve packages of hundreds of MiB.
        self.send_response(200)
        self.send_header("Content-Length", str(os.path.getsize(full)))
        self.end_headers()
        with open(full, "rb") as f:
            shutil.copyfileobj(f, self.wfile, 1 << 20)


http.server.ThreadingHTTPServer.daemon_threads = True
http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
