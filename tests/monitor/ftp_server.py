"""A local FTP server for the upload tests: 127.0.0.1 (or the address --host gives, such as a
link-local address with its zone in a network namespace of the test's), one account, one folder.

Prints "PORT <n>" once it listens and writes one line per session event to the log file. With
--tls-cert and --tls-key it offers AUTH TLS (without requiring it), and notes "SECURE-LOGIN" when
the password came over TLS and "STOR-PROTECTED" when a file came over a protected data
connection; with --refuse-auth as well it answers AUTH with 431 (it has TLS, but not now) and
takes a plain login. With --mode-file as well, each connection reads its TLS from that file:
"tls" (or no file) as above; "refused" as with --refuse-auth; "none" answers AUTH with 502 ("not
implemented": no TLS at all, "AUTH-UNKNOWN") and takes a plain login; "none-once" is "none" for
one connection, then "tls"; "none-then-refused" is "none" for one connection, then "refused".
"""
import argparse
import logging
import socket
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import ActiveDTP, FTPHandler, PassiveDTP, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def free_ports(count):
    sockets = []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", 0))
            sockets.append(s)
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def scoped(channel, address):
    """`address` (host, port) with the zone of the control connection's own address: this
    pyftpdlib binds and connects a link-local data connection without it."""
    own = channel.socket.getsockname()
    if len(own) == 4 and len(address) == 2 and ":" in address[0]:
        return (address[0], address[1], 0, own[3])
    return address


class ZonedPassiveDTP(PassiveDTP):
    def bind_af_unspecified(self, address):
        self.create_socket(socket.AF_INET6, socket.SOCK_STREAM)
        return socket.AF_INET6

    def bind(self, address):
        return PassiveDTP.bind(self, scoped(self.cmd_channel, address))


class ZonedActiveDTP(ActiveDTP):
    def bind(self, address):
        return ActiveDTP.bind(self, scoped(self.cmd_channel, address))

    def connect(self, address):
        return ActiveDTP.connect(self, scoped(self.cmd_channel, address))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--refuse-first-stor", action="store_true")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--refuse-auth", action="store_true")
    parser.add_argument("--mode-file")
    args = parser.parse_args()

    next_modes = {"none-once": "tls", "none-then-refused": "refused"}

    def connection_mode():
        if not args.mode_file:
            return "tls"
        try:
            with open(args.mode_file, encoding="utf-8") as f:
                mode = f.read().strip() or "tls"
        except OSError:
            return "tls"
        if mode in next_modes:
            with open(args.mode_file, "w", encoding="utf-8") as f:
                f.write(next_modes[mode])
            mode = "none"
        return mode

    logging.basicConfig(level=logging.WARNING)
    log = open(args.log, "a", encoding="utf-8")

    def note(text):
        log.write(text + "\n")
        log.flush()

    state = {"stor_refused": False}

    base = TLS_FTPHandler if args.tls_cert else FTPHandler

    class Handler(base):
        auth_failed_timeout = 0

        def on_connect(self):
            self.tls_mode = connection_mode()
            note("CONNECT")

        def on_login(self, username):
            note("LOGIN " + username)

        def ftp_USER(self, line):
            note("USER")
            return super().ftp_USER(line)

        def ftp_AUTH(self, line):
            if self.tls_mode == "none":
                note("AUTH-UNKNOWN")
                self.respond("502 Command not implemented.")
                return None
            if args.refuse_auth or self.tls_mode == "refused":
                note("AUTH-REFUSED")
                self.respond("431 TLS is not available now.")
                return None
            return super().ftp_AUTH(line)

        def ftp_PASS(self, line):
            # Noted before the reply, so a client that has its answer finds the line.
            note("PASS")
            if getattr(self, "_ssl_established", False):
                note("SECURE-LOGIN")
            return super().ftp_PASS(line)

        def ftp_PASV(self, line):
            note("PASSIVE")
            return super().ftp_PASV(line)

        def ftp_EPSV(self, line):
            note("PASSIVE")
            return super().ftp_EPSV(line)

        def ftp_PORT(self, line):
            note("ACTIVE")
            return super().ftp_PORT(line)

        def ftp_EPRT(self, line):
            note("ACTIVE")
            return super().ftp_EPRT(line)

        def ftp_MKD(self, path):
            note("MKD " + self.fs.fs2ftp(path))
            return super().ftp_MKD(path)

        def ftp_STOR(self, file, mode="w"):
            if args.refuse_first_stor and not state["stor_refused"]:
                state["stor_refused"] = True
                note("STOR-REFUSED " + self.fs.fs2ftp(file))
                self.respond("421 Service not available, try again later.")
                self.close_when_done()
                return None
            note("STOR " + self.fs.fs2ftp(file))
            if getattr(self, "_prot", False):
                note("STOR-PROTECTED")
            return super().ftp_STOR(file, mode)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.passive_ports = free_ports(8)
    Handler.permit_foreign_addresses = False
    if args.tls_cert:
        Handler.certfile = args.tls_cert
        Handler.keyfile = args.tls_key

        class DataHandler(TLS_DTPHandler):
            def readable(self):
                # A client may begin the data connection's handshake before it sends STOR;
                # the base class would take the waiting bytes for a closed connection.
                if getattr(self, "_ssl_accepting", False):
                    return True
                return super().readable()

        Handler.dtp_handler = DataHandler

    if "%" in args.host:
        Handler.passive_dtp = ZonedPassiveDTP
        Handler.active_dtp = ZonedActiveDTP
    server = FTPServer((args.host, 0), Handler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
