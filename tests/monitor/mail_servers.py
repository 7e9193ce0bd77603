#!/usr/bin/python3
"""Local mail servers for the mail tests, all on 127.0.0.1 and free ports: an SMTP server, an
SMTP server that requires AUTH, and a small POP3 server. Prints one JSON line with the three
ports, then serves until its standard input is closed. Every received mail, SMTP login and POP
login is appended to the events file (JSON lines). The test account comes from the environment
(QZ_TEST_USER, QZ_TEST_PASSWORD). A recipient listed in the optional refuse file (whitespace-
separated addresses, read at each RCPT) is refused with 550.

Usage: mail_servers.py EVENTS [REFUSE]"""

import asyncio
import base64
import email
import json
import logging
import os
import sys
import warnings
from email import policy

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

# The AUTH server runs without TLS on purpose (loopback only); its warnings are noise here.
warnings.simplefilter("ignore")
logging.getLogger("mail.log").setLevel(logging.ERROR)

EVENTS = sys.argv[1]
REFUSE = sys.argv[2] if len(sys.argv) > 2 else None
USER = os.environ.get("QZ_TEST_USER", "mailer")
PASSWORD = os.environ.get("QZ_TEST_PASSWORD", "not-used-here")


def log(event):
    with open(EVENTS, "a", encoding="utf-8") as f:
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
             "raw": base64.b64encode(raw).decode("ascii")})
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login == USER.encode()
          and auth_data.password == PASSWORD.encode())
    log({"event": "smtp-login", "ok": ok})
    return AuthResult(success=ok, handled=False)


async def pop3(reader, writer):
    def send(line):
        writer.write((line + "\r\n").encode())

    send("+OK test POP3 server ready")
    given_user = None
    logged_in = False
    while True:
        line = await reader.readline()
        if not line:
            break
        verb, _, arg = line.decode("utf-8", "replace").strip().partition(" ")
        verb = verb.upper()
        if verb == "CAPA":
            send("+OK")
            send("USER")
            send(".")
        elif verb == "USER":
            given_user = arg
            send("+OK")
        elif verb == "PASS":
            logged_in = given_user == USER and arg == PASSWORD
            log({"event": "pop-login", "ok": logged_in})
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
    plain = await loop.create_server(lambda: SMTP(Handler("plain"), hostname="localhost"),
                                     "127.0.0.1", 0)
    auth = await loop.create_server(
        lambda: SMTP(Handler("auth"), hostname="localhost", authenticator=authenticator,
                     auth_required=True, auth_require_tls=False),
        "127.0.0.1", 0)
    pop = await asyncio.start_server(pop3, "127.0.0.1", 0)
    ports = {"smtp": plain.sockets[0].getsockname()[1],
             "smtp_auth": auth.sockets[0].getsockname()[1],
             "pop3": pop.sockets[0].getsockname()[1]}
    print(json.dumps(ports), flush=True)
    await loop.run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    asyncio.run(main())
