# Tiny HTTP service for the tunnel test topology: answers "NAME sees CLIENT-IP",
# so a test can tell tunnelled from direct traffic.
import socket, socketserver, sys, http.server

name, addr, port = sys.argv[1], sys.argv[2], int(sys.argv[3])


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = f"{name} sees {self.client_address[0]}\n".encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True
    address_family = socket.AF_INET6 if ":" in addr else socket.AF_INET


Server((addr, port), Handler).serve_forever()
