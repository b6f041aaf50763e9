#!/usr/bin/python3
"""A loopback FTP server for the deployment tests and benchmark (pyftpdlib).

    ftp_peer.py --root DIR --port-file FILE --user U --password P
                [--tls CERT KEY] [--trace FILE]
                [--refuse CMD[=ARG]]... [--refuse-once CMD[=ARG]]...
                [--stall CMD[=ARG]]...
                [--delay CMD=SECONDS]... [--silent] [--no-replace]
                [--read-limit BYTES_PER_SECOND]

--trace writes one line per command received, as sent (PASS written as
"PASS ******"), flushed at once, so a test can read the exchange afterwards.
--refuse answers "550 Refused by test peer." to that command (to every
argument, or only to ARG as sent), without carrying it out; QUIT is refused
with "500" and the connection stays open. --refuse-once refuses only the first such command, as --refuse does, and
carries out the ones after it. --stall never answers that command.
--delay carries that command out SECONDS late (the other connections go on
meanwhile), so a client's progress can be watched.
--no-replace answers "550 File exists." to an RNTO onto an existing name,
as servers do whose rename will not replace a file.
--read-limit takes uploads at no more than that many bytes a second (the
whole server waits meanwhile), so a client's progress within a file shows.
--silent accepts connections but never sends the greeting. --quiet keeps
pyftpdlib's log to warnings.
The server ends on SIGTERM; it listens on 127.0.0.1 (or ::1 with --ipv6).
"""

import argparse
import os
import signal
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def rule_list(values):
    rules = []
    for v in values or []:
        cmd, _, arg = v.partition("=")
        rules.append((cmd.upper(), arg if arg else None))
    return rules


def matches(rules, cmd, arg):
    return any(c == cmd and (a is None or a == arg) for c, a in rules)


class EagerTlsDtp(TLS_DTPHandler):
    """pyftpdlib closes a data connection that turns readable before the
    transfer command; libcurl starts the data channel's TLS handshake right
    after connecting, before STOR, so let the handshake run first."""

    def readable(self):
        if self._ssl_accepting:
            return True
        return super().readable()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    p.add_argument("--trace")
    p.add_argument("--refuse", action="append")
    p.add_argument("--refuse-once", action="append")
    p.add_argument("--stall", action="append")
    p.add_argument("--delay", action="append", metavar="CMD=SECONDS")
    p.add_argument("--silent", action="store_true")
    p.add_argument("--no-replace", action="store_true")
    p.add_argument("--read-limit", type=int, default=0)
    p.add_argument("--ipv6", action="store_true")
    p.add_argument("--quiet", action="store_true", help="log warnings only (benchmarks)")
    a = p.parse_args()

    refused = rule_list(a.refuse)
    refused_once = rule_list(a.refuse_once)
    stalled = rule_list(a.stall)
    delays = {c: float(s) for c, s in rule_list(a.delay)}
    trace = open(a.trace, "a", buffering=1) if a.trace else None

    base = TLS_FTPHandler if a.tls else FTPHandler

    class Peer(base):
        def handle(self):
            if a.silent:
                return
            super().handle()

        def pre_process_command(self, line, cmd, arg):
            if trace:
                trace.write(("PASS ******" if cmd == "PASS" else line) + "\n")
            if matches(stalled, cmd, arg):
                return
            once = [r for r in refused_once if r[0] == cmd and (r[1] is None or r[1] == arg)]
            if once:
                refused_once.remove(once[0])
            if once or matches(refused, cmd, arg):
                self.respond("500 Refused by test peer." if cmd == "QUIT" else "550 Refused by test peer.")
                return
            if a.no_replace and cmd == "RNTO" and self._rnfr is not None:
                if os.path.lexists(self.fs.ftp2fs(self.fs.ftpnorm(arg))):
                    self._rnfr = None
                    self.respond("550 File exists.")
                    return
            if cmd in delays:
                run = super().pre_process_command
                self.ioloop.call_later(delays[cmd], run, line, cmd, arg)
                return
            super().pre_process_command(line, cmd, arg)

    auth = DummyAuthorizer()
    auth.add_user(a.user, a.password, a.root, perm="elradfmwMT")
    Peer.authorizer = auth
    Peer.banner = "test peer ready"
    if a.tls:
        Peer.certfile, Peer.keyfile = a.tls
        Peer.tls_control_required = False
        Peer.tls_data_required = False
        Peer.dtp_handler = EagerTlsDtp

    if a.read_limit:
        class SlowDtp(Peer.dtp_handler if a.tls else DTPHandler):
            def recv(self, buffer_size):
                chunk = super().recv(buffer_size)
                if chunk:
                    time.sleep(len(chunk) / a.read_limit)
                return chunk

        Peer.dtp_handler = SlowDtp

    server = FTPServer(("::1" if a.ipv6 else "127.0.0.1", 0), Peer)
    server.max_cons = 64
    port = server.socket.getsockname()[1]
    tmp = a.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, a.port_file)

    if a.quiet:
        import logging
        from pyftpdlib.log import config_logging
        config_logging(level=logging.WARNING)

    signal.signal(signal.SIGTERM, lambda *_: server.close_all() or sys.exit(0))
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
