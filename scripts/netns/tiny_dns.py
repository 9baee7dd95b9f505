# A DNS server for the test topology that answers every question (an empty
# NOERROR answer): enough for a test that looks at which way the answers
# travel, not at what they say. It listens on every IPv4 address of its
# namespace (also one added later) and answers from the address it was
# asked at. Usage: tiny_dns.py
import socket, struct

IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
s.bind(("0.0.0.0", 53))
while True:
    q, anc, _, peer = s.recvmsg(512, 256)
    if len(q) < 12:
        continue
    asked = b"\0\0\0\0"
    for level, kind, data in anc:
        if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
            asked = data[8:12]  # struct in_pktinfo: ifindex, spec_dst, addr
    # the question back with QR (answer) and RA set, no records
    answer = q[:2] + bytes([q[2] | 0x80, 0x80]) + q[4:6] + b"\0\0\0\0\0\0" + q[12:]
    s.sendmsg([answer], [(socket.IPPROTO_IP, IP_PKTINFO, struct.pack("I4s4s", 0, asked, b"\0\0\0\0"))], 0, peer)
