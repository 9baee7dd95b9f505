#!/usr/bin/env python3
"""The limit of a connect: wireguard-go alone, from its start to its first
handshake, configured through its control socket by this one process (no
routes, no firewall, no DNS, no other program).

    wg_alone.py CONFIG RUNS [IFNAME]

Runs inside the client namespace of scripts/netns/topology.sh, under
`topology.sh exec` (a private /run/wireguard). Prints one line per run,
"run N: first handshake M ms", from the start of wireguard-go.
"""
import base64
import fcntl
import os
import socket
import struct
import subprocess
import sys
import time

SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1


def read_config(path):
    key, peers, section = None, [], None
    for line in open(path):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        if line.startswith("["):
            section = line.strip("[]").lower()
            if section == "peer":
                peers.append({"allowed": []})
            continue
        k, v = (s.strip() for s in line.split("=", 1))
        k = k.lower()
        if section == "interface" and k == "privatekey":
            key = v
        elif section == "peer":
            if k == "allowedips":
                peers[-1]["allowed"] += [a.strip() for a in v.split(",")]
            else:
                peers[-1][k] = v
    return key, peers


def hexkey(b64):
    return base64.b64decode(b64).hex()


def uapi(sock_path, request):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(2)
    s.connect(sock_path)
    s.sendall(request.encode())
    buf = b""
    while not buf.endswith(b"\n\n"):
        chunk = s.recv(65536)
        if not chunk:
            break
        buf += chunk
    s.close()
    return buf.decode()


def set_text(key, peers):
    lines = ["set=1", "private_key=" + hexkey(key), "replace_peers=true"]
    for p in peers:
        lines.append("public_key=" + hexkey(p["publickey"]))
        if "presharedkey" in p:
            lines.append("preshared_key=" + hexkey(p["presharedkey"]))
        if "endpoint" in p:
            lines.append("endpoint=" + p["endpoint"])
        if "persistentkeepalive" in p:
            lines.append("persistent_keepalive_interval=" + p["persistentkeepalive"])
        lines.append("replace_allowed_ips=true")
        lines += ["allowed_ip=" + a for a in p["allowed"]]
    return "\n".join(lines) + "\n\n"


def link_up(ifname):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    req = struct.pack("16sH14x", ifname.encode(), 0)
    flags = struct.unpack("16sH14x", fcntl.ioctl(s, SIOCGIFFLAGS, req))[1]
    fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14x", ifname.encode(), flags | IFF_UP))
    s.close()


def main():
    config, runs = sys.argv[1], int(sys.argv[2])
    ifname = sys.argv[3] if len(sys.argv) > 3 else "veldra"
    key, peers = read_config(config)
    request = set_text(key, peers)
    sock_path = "/run/wireguard/%s.sock" % ifname
    for run in range(1, runs + 1):
        t0 = time.monotonic()
        child = subprocess.Popen(["wireguard-go", "-f", ifname], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            while True:
                try:
                    if uapi(sock_path, request).startswith("errno=0"):
                        break
                except OSError:
                    pass
                time.sleep(0.001)
            link_up(ifname)
            while "last_handshake_time_sec=0\n" in uapi(sock_path, "get=1\n\n"):
                time.sleep(0.001)
            print("run %d: first handshake %.1f ms" % (run, (time.monotonic() - t0) * 1000), flush=True)
        finally:
            child.terminate()
            child.wait()
            while os.path.exists("/sys/class/net/" + ifname):
                time.sleep(0.005)
        time.sleep(0.2)


if __name__ == "__main__":
    main()
