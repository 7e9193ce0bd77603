#!/usr/bin/python3
"""Local mail servers for the mail tests, all on 127.0.0.1 and free ports: an SMTP server, an
SMTP server that requires AUTH, and a small POP3 server; where the system has the IPv6 loopback,
a second plain SMTP server on ::1 ("smtp6"), and where it takes 127.0.0.2, one more there
("smtp_lo2": a connection to it comes from 127.0.0.1, another address than the server's).
Prints one JSON line with the ports, then serves until its standard input is closed. Every
received mail, SMTP login and POP login is appended to the events file (JSON lines). The test
account comes from the environment (QZ_TEST_USER, QZ_TEST_PASSWORD). A recipient listed in the
optional refuse file (whitespace-separated addresses, read at each RCPT) is refused with 550.

With a certificate (QZ_TEST_TLS_CERT, the server's certificate, and QZ_TEST_TLS_KEY, its key)
two more servers run, whose TLS is read from the mode file at each connection:
- "smtp_tls", an SMTP server that requires AUTH: "starttls" (or no file) offers STARTTLS and
  takes nothing but EHLO, NOOP, STARTTLS and QUIT before it; "refused" offers STARTTLS but
  answers it with 454 and takes a plain login; "none" offers no STARTTLS and takes a plain login;
  "none-once" is "none" for one connection, then "starttls"; "none-then-refused" is "none" for
  one connection, then "refused"; "open" offers STARTTLS and takes mail without a login, with or
  without TLS; "helo" answers EHLO with 502 (it knows HELO alone, hence no extension: no
  STARTTLS, no AUTH) and takes mail without a login.
- "pop3_tls", a POP3 server: "starttls" offers STLS and refuses a login before it; "refused"
  lists STLS in its CAPA reply, answers it with -ERR and takes a plain login; "none" lists no
  STLS and takes a plain login; "none-once" and "none-then-refused" as for SMTP.
Each command they receive is an event ("command", with the server, the verb and whether TLS
protected it), and every byte a client sends them before TLS is appended to the wire file
(EVENTS + ".wire").

The plain servers ("smtp", "smtp6") record the name each client greets them with: a "greeting"
event, in the greetings file (EVENTS + ".greetings"), with the server, the verb (EHLO or HELO),
the name as the bytes it came in (each byte one character) and the client's address as the
server saw it.

Two more plain SMTP servers take a mail and then answer its final dot late: "smtp_late" after
QZ_TEST_LATE_DOT_S seconds (15 when not set), as a server that scans the mail's content does,
and "smtp_no_dot" never (it holds the connection until the client closes it). Both store the
mail (a "mail" event of server "late" or "no_dot") as soon as its final dot has come. One more,
"smtp_no_bye", takes a mail at once and never answers the QUIT that ends the session, and
"smtp_slow" gives every reply (its greeting too) QZ_TEST_SLOW_REPLY_S seconds (1 when not set)
after the command, each within a reply wait of the client's, all of them together beyond it.

Usage: mail_servers.py EVENTS [REFUSE [TLSMODE]]"""

import asyncio
import base64
import email
import json
import logging
import os
import ssl
import sys
import warnings
from email import policy

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

# The AUTH server runs without TLS on purpose (loopback only); its warnings are noise here.
warnings.simplefilter("ignore")
logging.getLogger("mail.log").setLevel(logging.ERROR)

EVENTS = sys.argv[1]
REFUSE = sys.argv[2] if len(sys.argv) > 2 else None
TLSMODE = sys.argv[3] if len(sys.argv) > 3 else None
WIRE = EVENTS + ".wire"
GREETINGS = EVENTS + ".greetings"
USER = os.environ.get("QZ_TEST_USER", "mailer")
PASSWORD = os.environ.get("QZ_TEST_PASSWORD", "not-used-here")


def log(event, path=EVENTS):
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(event, ensure_ascii=False) + "\n")


def refused():
    if REFUSE is None:
        return []
    try:
        with open(REFUSE, encoding="utf-8") as f:
            return f.read().split()
    except OSError:
        return []


class Handler:
    def __init__(self, name):
        self.name = name

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in refused():
            return "550 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        msg = email.message_from_bytes(raw, policy=policy.default)
        part = msg.get_body(preferencelist=("plain",))
        body = part.get_content() if part is not None else ""
        attachments = [
            {"filename": p.get_filename(),
             "data": base64.b64encode(p.get_payload(decode=True)).decode("ascii")}
            for p in msg.iter_attachments()
        ]
        log({"event": "mail", "server": self.name, "mail_from": envelope.mail_from,
             "rcpt_tos": envelope.rcpt_tos, "from": str(msg["From"]), "to": str(msg["To"]),
             "subject": str(msg["Subject"]), "body": body, "attachments": attachments,
             "tls": session.ssl is not None,
             "raw": base64.b64encode(raw).decode("ascii")})
        return "250 OK"


class LateDotHandler(Handler):
    """Stores the mail, then answers its final dot after `delay` seconds (None: never)."""

    def __init__(self, name, delay):
        super().__init__(name)
        self.delay = delay

    async def handle_DATA(self, server, session, envelope):
        reply = await super().handle_DATA(server, session, envelope)
        if self.delay is None:
            await asyncio.Event().wait()
        await asyncio.sleep(self.delay)
        return reply


class NoByeHandler(Handler):
    """Takes the mail and never answers QUIT (it holds the connection until the client goes)."""

    async def handle_QUIT(self, server, session, envelope):
        await asyncio.Event().wait()


class GreetedSMTP(SMTP):
    """Records the name it is greeted with."""

    def __init__(self, handler, **kwargs):
        super().__init__(handler, **kwargs)
        self.server_name = handler.name

    def _greeted(self, verb, hostname):
        raw = hostname.encode("utf-8", "surrogateescape")
        log({"event": "greeting", "server": self.server_name, "verb": verb,
             "name": raw.decode("latin-1"), "peer": self.session.peer[0]}, GREETINGS)

    async def smtp_EHLO(self, hostname):
        self._greeted("EHLO", hostname)
        await super().smtp_EHLO(hostname)

    async def smtp_HELO(self, hostname):
        self._greeted("HELO", hostname)
        await super().smtp_HELO(hostname)


class SlowSMTP(SMTP):
    """Gives every reply `delay` seconds late."""

    def __init__(self, handler, delay, **kwargs):
        super().__init__(handler, **kwargs)
        self.delay = delay

    async def push(self, status):
        await asyncio.sleep(self.delay)
        await super().push(status)


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login == USER.encode()
          and auth_data.password == PASSWORD.encode())
    log({"event": "smtp-login", "ok": ok})
    return AuthResult(success=ok, handled=False)


def tls_authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login == USER.encode()
          and auth_data.password == PASSWORD.encode())
    log({"event": "smtp-login", "ok": ok, "server": "tls", "tls": session.ssl is not None})
    return AuthResult(success=ok, handled=False)


def tls_mode():
    if TLSMODE is None:
        return "starttls"
    try:
        with open(TLSMODE, encoding="utf-8") as f:
            return f.read().strip() or "starttls"
    except OSError:
        return "starttls"


# The mode a connection gets that is "none" once: the one that follows it.
NEXT_MODES = {"none-once": "starttls", "none-then-refused": "refused"}


def connection_mode():
    """The TLS mode of a new connection; a mode that holds for one connection moves on."""
    mode = tls_mode()
    if mode in NEXT_MODES:
        with open(TLSMODE, "w", encoding="utf-8") as f:
            f.write(NEXT_MODES[mode])
        mode = "none"
    return mode


class RecordingSMTP(SMTP):
    """Records each command with whether TLS protected it, and the bytes sent before TLS."""

    def __init__(self, handler, refuse_starttls=False, helo_only=False, **kwargs):
        super().__init__(handler, **kwargs)
        self.refuse_starttls = refuse_starttls
        self.helo_only = helo_only
        for verb, method in list(self._smtp_methods.items()):
            self._smtp_methods[verb] = self._recorded(verb, method)

    def _recorded(self, verb, method):
        async def run(arg):
            log({"event": "command", "server": "tls", "verb": verb,
                 "tls": self._tls_protocol is not None})
            return await method(arg)
        return run

    def data_received(self, data):
        if self._tls_protocol is None:
            with open(WIRE, "ab") as f:
                f.write(data)
        super().data_received(data)

    async def smtp_EHLO(self, hostname):
        if self.helo_only:
            await self.push("502 5.5.1 EHLO not implemented")
            return
        await super().smtp_EHLO(hostname)

    async def smtp_STARTTLS(self, arg):
        if self.refuse_starttls:
            await self.push("454 4.7.0 TLS not available due to temporary reason")
            return
        await super().smtp_STARTTLS(arg)


def tls_smtp(context):
    mode = connection_mode()
    if mode == "helo":
        return RecordingSMTP(Handler("tls"), helo_only=True, hostname="localhost")
    if mode == "open":
        return RecordingSMTP(Handler("tls"), hostname="localhost", tls_context=context)
    if mode == "starttls":
        return RecordingSMTP(Handler("tls"), hostname="localhost", tls_context=context,
                             require_starttls=True, authenticator=tls_authenticator,
                             auth_required=True, auth_require_tls=True)
    return RecordingSMTP(Handler("tls"), refuse_starttls=True, hostname="localhost",
                         tls_context=context if mode == "refused" else None,
                         authenticator=tls_authenticator, auth_required=True,
                         auth_require_tls=False)


async def pop3(reader, writer, context=None):
    def send(line):
        writer.write((line + "\r\n").encode())

    # The TLS server follows the mode file; the plain one offers no TLS.
    mode = connection_mode() if context is not None else "none"
    send("+OK test POP3 server ready")
    given_user = None
    logged_in = False
    secured = False
    while True:
        line = await reader.readline()
        if not line:
            break
        if context is not None and not secured:
            with open(WIRE, "ab") as f:
                f.write(line)
        verb, _, arg = line.decode("utf-8", "replace").strip().partition(" ")
        verb = verb.upper()
        if context is not None:
            log({"event": "command", "server": "pop3_tls", "verb": verb, "tls": secured})
        if verb == "CAPA":
            send("+OK")
            if mode != "none" and not secured:
                send("STLS")
            send("USER")
            send(".")
        elif verb == "STLS" and mode == "refused":
            send("-ERR TLS not available now")
        elif verb == "STLS" and mode == "starttls" and not secured:
            send("+OK begin TLS")
            await writer.drain()
            await writer.start_tls(context)
            secured = True
            continue
        elif verb in ("USER", "PASS") and mode == "starttls" and not secured:
            send("-ERR STLS first")
        elif verb == "USER":
            given_user = arg
            send("+OK")
        elif verb == "PASS":
            logged_in = given_user == USER and arg == PASSWORD
            event = {"event": "pop-login", "ok": logged_in}
            if context is not None:
                event.update({"server": "tls", "tls": secured})
            log(event)
            send("+OK logged in" if logged_in else "-ERR login refused")
        elif verb == "LIST" and logged_in:
            send("+OK 0 messages")
            send(".")
        elif verb == "STAT" and logged_in:
            send("+OK 0 0")
        elif verb == "QUIT":
            send("+OK bye")
            await writer.drain()
            break
        else:
            send("-ERR")
        await writer.drain()
    writer.close()


async def main():
    loop = asyncio.get_running_loop()
    plain = await loop.create_server(
        lambda: GreetedSMTP(Handler("plain"), hostname="localhost"), "127.0.0.1", 0)
    auth = await loop.create_server(
        lambda: SMTP(Handler("auth"), hostname="localhost", authenticator=authenticator,
                     auth_required=True, auth_require_tls=False),
        "127.0.0.1", 0)
    pop = await asyncio.start_server(pop3, "127.0.0.1", 0)
    late_delay = float(os.environ.get("QZ_TEST_LATE_DOT_S", "15"))
    late = await loop.create_server(
        lambda: SMTP(LateDotHandler("late", late_delay), hostname="localhost"), "127.0.0.1", 0)
    no_dot = await loop.create_server(
        lambda: SMTP(LateDotHandler("no_dot", None), hostname="localhost"), "127.0.0.1", 0)
    no_bye = await loop.create_server(
        lambda: SMTP(NoByeHandler("no_bye"), hostname="localhost"), "127.0.0.1", 0)
    slow_delay = float(os.environ.get("QZ_TEST_SLOW_REPLY_S", "1"))
    slow = await loop.create_server(
        lambda: SlowSMTP(Handler("slow"), slow_delay, hostname="localhost"), "127.0.0.1", 0)
    ports = {"smtp": plain.sockets[0].getsockname()[1],
             "smtp_auth": auth.sockets[0].getsockname()[1],
             "pop3": pop.sockets[0].getsockname()[1],
             "smtp_late": late.sockets[0].getsockname()[1],
             "smtp_no_dot": no_dot.sockets[0].getsockname()[1],
             "smtp_no_bye": no_bye.sockets[0].getsockname()[1],
             "smtp_slow": slow.sockets[0].getsockname()[1]}
    try:
        plain6 = await loop.create_server(
            lambda: GreetedSMTP(Handler("plain6"), hostname="localhost"), "::1", 0)
        ports["smtp6"] = plain6.sockets[0].getsockname()[1]
    except OSError:
        pass
    try:
        plain_lo2 = await loop.create_server(
            lambda: GreetedSMTP(Handler("plain_lo2"), hostname="localhost"), "127.0.0.2", 0)
        ports["smtp_lo2"] = plain_lo2.sockets[0].getsockname()[1]
    except OSError:
        pass
    cert = os.environ.get("QZ_TEST_TLS_CERT")
    if cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, os.environ["QZ_TEST_TLS_KEY"])
        tls = await loop.create_server(lambda: tls_smtp(context), "127.0.0.1", 0)
        pop_tls = await asyncio.start_server(lambda r, w: pop3(r, w, context), "127.0.0.1", 0)
        ports["smtp_tls"] = tls.sockets[0].getsockname()[1]
        ports["pop3_tls"] = pop_tls.sockets[0].getsockname()[1]
    print(json.dumps(ports), flush=True)
    await loop.run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    asyncio.run(main())
