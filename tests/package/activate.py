#!/usr/bin/env python3
"""Starts a program the way systemd starts a socket-activated service.

    activate.py SOCKET_PATH MODE GROUP -- PROGRAM ARGS...

Creates the listening Unix socket (owned root:GROUP with MODE, as the .socket
unit says), passes it as descriptor 3 with LISTEN_PID/LISTEN_FDS set, and
replaces itself with PROGRAM (same PID, as the variables demand)."""
import grp
import os
import socket
import sys

path, mode, group = sys.argv[1], int(sys.argv[2], 8), sys.argv[3]
if sys.argv[4] != "--":
    sys.exit("usage: activate.py SOCKET_PATH MODE GROUP -- PROGRAM ARGS...")
argv = sys.argv[5:]
if os.path.exists(path):
    os.unlink(path)
old = os.umask(0o177)
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(path)
os.umask(old)
os.chown(path, 0, grp.getgrnam(group).gr_gid)
os.chmod(path, mode)
s.listen(16)
if s.fileno() != 3:
    os.dup2(s.fileno(), 3)
    s.close()
os.set_inheritable(3, True)
os.environ["LISTEN_PID"] = str(os.getpid())
os.environ["LISTEN_FDS"] = "1"
os.environ["LISTEN_FDNAMES"] = "quelta-tunneld.socket"
os.execvp(argv[0], argv)
