# A release feed for tests: serves a folder on loopback and, from a table
# of paths re-read on every request, answers with a status, a redirect, a
# stall or a body of a chosen size.
import http.server
import json
import os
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

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        try:
            with open(routes_path) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(path)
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
        with open(full, "rb") as f:
            self.send_body(200, f.read())


http.server.ThreadingHTTPServer.daemon_threads = True
http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
