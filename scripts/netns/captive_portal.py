# A hotel's sign-in page for the test topology (scripts/netns/topology.sh),
# run as root in PREFIX-inet. Until somebody signs in, the client's LAN
# (interface i-c) gets nothing but this page: every TCP connection it opens,
# to any address and port, is redirected here and answered with a redirect
# to /login; everything else it sends (WireGuard included) is dropped. The
# open internet's connectivity check answers 204 at 192.0.2.204:80 (as
# generate_204 does), but a client behind the portal never reaches it.
#
# GET /signin (or a form POSTed to /login) signs in: the interception ends.
# GET /status tells "portal" or "signed in". GET /reset puts the portal back.
#
# usage (inside PREFIX-inet): captive_portal.py PORTAL_ADDR PORT
#   e.g. ip netns exec P-inet python3 captive_portal.py 198.51.100.1 8081
import http.server, os, signal, socketserver, subprocess, sys, threading

portal_addr, port = sys.argv[1], int(sys.argv[2])
state = {"signed_in": False}

RULES = f"""
table inet qportal {{
  chain intercept {{
    type nat hook prerouting priority dstnat; policy accept;
    iifname "i-c" meta nfproto ipv4 tcp dport != {port} dnat ip to {portal_addr}:{port}
  }}
  chain hold {{
    type filter hook forward priority filter; policy accept;
    iifname "i-c" drop
  }}
}}
"""


def nft(script):
    subprocess.run(["nft", "-f", "-"], input=script.encode(), check=False, capture_output=True)


def close_portal():
    nft("delete table inet qportal\n")


def open_portal():
    close_portal()
    nft(RULES)


class Portal(http.server.BaseHTTPRequestHandler):
    def reply(self, status, body, headers=()):
        data = body.encode()
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/signin":
            state["signed_in"] = True
            close_portal()
            return self.reply(200, "signed in: enjoy your stay\n")
        if path == "/reset":
            state["signed_in"] = False
            open_portal()
            return self.reply(200, "portal back\n")
        if path == "/status":
            return self.reply(200, "signed in\n" if state["signed_in"] else "portal\n")
        if path == "/login":
            return self.reply(200, "<html><body><h1>Hotel Wi-Fi</h1><form method=post action=/login>"
                                   "<button>Accept and sign in</button></form></body></html>\n",
                              [("Content-Type", "text/html")])
        self.reply(302, "sign in first\n", [("Location", f"http://{portal_addr}:{port}/login")])

    def do_POST(self):
        if self.path.split("?")[0] == "/login":
            self.path = "/signin"
            return self.do_GET()
        self.do_GET()

    def log_message(self, *args):
        pass


class Check(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(204)
        self.send_header("Connection", "close")
        self.end_headers()

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def stop(*_):
    close_portal()
    os._exit(0)


# Stopped (SIGTERM, Ctrl-C): the interception goes with the portal.
signal.signal(signal.SIGTERM, stop)
signal.signal(signal.SIGINT, stop)
subprocess.run(["ip", "addr", "add", "192.0.2.204/32", "dev", "lo"], check=False, capture_output=True)
open_portal()
check = Server(("192.0.2.204", 80), Check)
threading.Thread(target=check.serve_forever, daemon=True).start()
try:
    Server((portal_addr, port), Portal).serve_forever()
finally:
    close_portal()
