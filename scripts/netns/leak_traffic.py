# Traffic a leak test sends from the client namespace until it is stopped:
# every 20 ms UDP to an outside address (IPv4 and IPv6), DNS queries to the
# LAN's resolver and to the tunnel's, and TCP connection attempts. Errors
# (a blocked or unreachable destination) are the expected outcome and ignored.
import socket, sys, time

v4, v6 = sys.argv[1], sys.argv[2]
dns = sys.argv[3:]
query = bytes.fromhex("abcd01000001000000000000076578616d706c6503636f6d0000010001")


def send(family, addr, port, data):
    try:
        s = socket.socket(family, socket.SOCK_DGRAM)
        s.sendto(data, (addr, port))
        s.close()
    except OSError:
        pass


def knock(family, addr, port):
    try:
        s = socket.socket(family, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex((addr, port))
        s.close()
    except OSError:
        pass


n = 0
while True:
    send(socket.AF_INET, v4, 9, b"leak?")
    send(socket.AF_INET6, v6, 9, b"leak?")
    for d in dns:
        send(socket.AF_INET6 if ":" in d else socket.AF_INET, d, 53, query)
    if n % 5 == 0:
        knock(socket.AF_INET, v4, 80)
        knock(socket.AF_INET6, v6, 80)
    n += 1
    time.sleep(0.02)
