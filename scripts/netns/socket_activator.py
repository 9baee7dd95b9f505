#!/usr/bin/env python3
"""Holds a listening Unix socket the way systemd holds quelta-tunneld.socket,
and starts the helper on it whenever a client connects while none runs:
the first time, and again after the helper crashed or stopped.

    socket_activator.py SOCKET_PATH -- PROGRAM ARGS...

The program gets the socket as descriptor 3 with LISTEN_PID/LISTEN_FDS set
(and dies with the activator). SIGTERM is passed on to a running program,
then the activator removes the socket and exits."""
import ctypes
import os
import select
import signal
import socket
import sys

path = sys.argv[1]
if sys.argv[2] != "--":
    sys.exit("usage: socket_activator.py SOCKET_PATH -- PROGRAM ARGS...")
argv = sys.argv[3:]
if os.path.exists(path):
    os.unlink(path)
old = os.umask(0o177)
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(path)
os.umask(old)
listener.listen(64)
libc = ctypes.CDLL(None)
child = 0


def stop(*_):
    if child:
        try:
            os.kill(child, signal.SIGTERM)
            os.waitpid(child, 0)
        except OSError:
            pass
    try:
        os.unlink(path)
    except OSError:
        pass
    os._exit(0)


signal.signal(signal.SIGTERM, stop)
signal.signal(signal.SIGINT, stop)

while True:
    # Nobody runs: wait for a client, as systemd waits on the socket.
    select.select([listener], [], [])
    child = os.fork()
    if child == 0:
        libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
        if listener.fileno() != 3:
            os.dup2(listener.fileno(), 3)
        os.set_inheritable(3, True)
        os.environ["LISTEN_PID"] = str(os.getpid())
        os.environ["LISTEN_FDS"] = "1"
        os.environ["LISTEN_FDNAMES"] = "quelta-tunneld.socket"
        os.execvp(argv[0], argv)
    print("socket_activator: started pid %d" % child, file=sys.stderr, flush=True)
    _, status = os.waitpid(child, 0)
    print("socket_activator: pid %d ended (status %d)" % (child, status), file=sys.stderr, flush=True)
    child = 0
