#!/usr/bin/python3
"""A local SMTP server on 127.0.0.1 for the warning-mail tests. Prints {"smtp": port} as one
JSON line, then serves until its standard input is closed. A recipient listed in the refuse file
(one address per line, read at each RCPT) is refused with 550; every accepted mail is appended
to the events file as one JSON line."""

import asyncio
import email
import json
import logging
import sys
from email import policy

from aiosmtpd.smtp import SMTP

logging.getLogger("mail.log").setLevel(logging.ERROR)
EVENTS = sys.argv[1]
REFUSE = sys.argv[2]


class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        try:
            with open(REFUSE, encoding="utf-8") as f:
                refused = f.read().split()
        except OSError:
            refused = []
        if address in refused:
            return "550 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        msg = email.message_from_bytes(envelope.original_content or envelope.content,
                                       policy=policy.default)
        part = msg.get_body(preferencelist=("plain",))
        with open(EVENTS, "a", encoding="utf-8") as f:
            f.write(json.dumps({"rcpt_tos": envelope.rcpt_tos, "subject": str(msg["Subject"]),
                                "body": part.get_content() if part is not None else ""},
                               ensure_ascii=False) + "\n")
        return "250 OK"


async def main():
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(Handler(), hostname="localhost"),
                                      "127.0.0.1", 0)
    print(json.dumps({"smtp": server.sockets[0].getsockname()[1]}), flush=True)
    await loop.run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    asyncio.run(main())
