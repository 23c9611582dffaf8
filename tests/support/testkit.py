"""Shared pieces of the loopback test servers: temporary folders, free ports,
a throw-away certificate authority, and the life line that stops a server
when the process that started it goes away."""

import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading

# Servers listen on 127.0.0.2 while clients connect from 127.0.0.1. Dovecot
# treats a connection whose two ends share an address as secure and would
# then take passwords before STARTTLS; with distinct addresses it behaves as a
# remote server does.
HOST = "127.0.0.2"


def make_workdir(prefix):
    """A fresh folder that the unprivileged server users can traverse.

    Folders of earlier servers that were killed outright (a CTest time-out
    kills the whole process tree) are removed on the way."""
    remove_orphans(prefix)
    path = tempfile.mkdtemp(prefix=prefix)
    os.chmod(path, 0o755)
    with open(os.path.join(path, "owner.pid"), "w") as owner:
        owner.write(str(os.getpid()))
    return path


def remove_orphans(prefix):
    root = tempfile.gettempdir()
    for name in os.listdir(root):
        folder = os.path.join(root, name)
        try:
            if not name.startswith(prefix) or os.stat(folder).st_uid != os.geteuid():
                continue
            with open(os.path.join(folder, "owner.pid")) as owner:
                os.kill(int(owner.read()), 0)
        except ProcessLookupError:
            remove_tree(folder)
        except (OSError, ValueError):
            pass


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def free_ports(count):
    """Distinct ports that were free a moment ago; callers retry on a clash."""
    ports = set()
    while len(ports) < count:
        ports.add(free_port())
    return sorted(ports)


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(folder):
    """Creates ca.crt and server.crt/server.key for localhost, 127.0.0.1 and HOST.

    The CA key is deleted at once: nothing else is ever signed with it."""
    os.makedirs(folder, exist_ok=True)
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", "2",
             "-subj", "/CN=Varek Test CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-nodes", "-keyout", "server.key", "-out", "server.csr",
             "-subj", "/CN=localhost", cwd=folder)
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\n"
                  f"subjectAltName=DNS:localhost,IP:127.0.0.1,IP:{HOST}\n")
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "server.crt", "-days", "2",
             "-extfile", "server.ext", cwd=folder)
    for leftover in ("ca.key", "ca.srl", "server.csr", "server.ext"):
        os.remove(os.path.join(folder, leftover))
    os.chmod(os.path.join(folder, "server.key"), 0o600)
    return {"ca": os.path.join(folder, "ca.crt"),
            "cert": os.path.join(folder, "server.crt"),
            "key": os.path.join(folder, "server.key")}


def announce(items):
    """Writes `key value` lines and the closing `ready` line the fixtures read."""
    for key, value in items:
        print(f"{key} {value}")
    print("ready", flush=True)


def wait_for_stop(lifeline, actions=None):
    """Blocks until SIGTERM/SIGINT/SIGHUP or, with `lifeline`, until standard
    input reaches its end: the starting process holds the other end of that
    pipe, so its death, even by a crash, stops the server.

    `actions` maps further signals to functions run here, on the main loop,
    one at a time in arrival order (a server stopped and started on demand)."""
    stop = threading.Event()
    wake = threading.Event()
    requested = []

    def on_stop(*_):
        stop.set()
        wake.set()

    def on_action(sig, _frame):
        requested.append(sig)
        wake.set()

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, on_stop)
    for sig in (actions or {}):
        signal.signal(sig, on_action)
    if lifeline:
        def watch():
            try:
                while os.read(0, 4096):
                    pass
            except OSError:
                pass
            on_stop()
        threading.Thread(target=watch, daemon=True).start()
    while not stop.is_set():
        wake.wait(0.5)
        wake.clear()
        while requested and not stop.is_set():
            actions[requested.pop(0)]()


def trickle(conn, step):
    """Plays a scripted server's "TRICKLE:<ms>:<text>" step (given without
    "TRICKLE:"): the text one byte at a time, <ms> milliseconds apart, until
    the client hangs up."""
    pause, _, text = step.partition(":")
    # The pause is spent waiting for the client to give up, so a client that
    # hangs up (what the tests wait for) ends the step at once.
    hangup = select.poll()
    hangup.register(conn, select.POLLRDHUP)
    for byte in text.encode():
        conn.sendall(bytes([byte]))
        if hangup.poll(int(pause)):
            return


def remove_tree(path):
    shutil.rmtree(path, ignore_errors=True)


def fail(message):
    print(f"error {message}", flush=True)
    sys.exit(1)
