# The benchmarks' local site: serves one page at every address, except the page's reports
# ("<report>?<text>"), whose text it notes in the log with the time in ms.  Prints its port.
#   python3 site.py <log> <page file> <report path>
import http.server, sys, time

log = open(sys.argv[1], "a", buffering=1)
PAGE = open(sys.argv[2], "rb").read()
REPORT = sys.argv[3]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith(REPORT):
            log.write("%s %d\n" % (self.path[len(REPORT) + 1:], int(time.time() * 1000)))
            body, kind = b"", "text/plain"
        else:
            body, kind = PAGE, "text/html; charset=utf-8"
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
