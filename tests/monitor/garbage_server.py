#!/usr/bin/python3
"""A mail or FTP server on 127.0.0.1 that sends what is no reply, for the tests of how the mail
helper and the FTP upload name it. Prints its port on one line, then serves until its standard
input is closed. Every connection is a line "connection" of the log file. MODE is one of:

- greeting-no-code: greets with a line that has no reply code;
- reply-no-code: greets ("220"), then answers the first command with a line that has no code;
- long-line: greets with a line of 100 kB that has not ended;
- endless-line: greets with a line that never ends (10 MB without a line end);
- flood: greets with 200 kB of continuation lines ("220-...") that never come to their last,
  far more than any reply (and less than libcurl's own limit on replies);
- cut-line: greets with 1000 bytes without a line end, then closes the connection.

Except for cut-line, the server then holds the connection, reading and answering nothing, until
the client closes it: a client that waited for a reply would wait out its own limit.

Usage: garbage_server.py MODE LOG"""

import socket
import sys
import threading

MODE = sys.argv[1]
LOG = sys.argv[2]
KB = 1024
MB10 = 10 * 1024 * KB


def note(line):
    with open(LOG, "a", encoding="utf-8") as f:
        f.write(line + "\n")


def hold(conn):
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


def serve(conn):
    note("connection")
    try:
        if MODE == "greeting-no-code":
            conn.sendall(b"hello, this is no reply\r\n")
        elif MODE == "reply-no-code":
            conn.sendall(b"220 ready\r\n")
            conn.recv(1024)
            conn.sendall(b"hello, this is no reply\r\n")
        elif MODE == "long-line":
            conn.sendall(b"220 " + b"x" * (100 * KB))
        elif MODE == "endless-line":
            conn.sendall(b"220 " + b"x" * MB10)
        elif MODE == "flood":
            line = b"220-" + b"x" * 60 + b"\r\n"
            conn.sendall(line * (200 * KB // len(line)))
        elif MODE == "cut-line":
            conn.sendall(b"220 " + b"x" * 1000)
            conn.close()
            return
        hold(conn)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)

    def accept():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
