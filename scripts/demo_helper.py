#!/usr/bin/python3
"""Helpers of scripts/demo.

  demo_helper.py settings PLAIN OUT SMTP_PORT FTP_PORT FTP_USER FTP_PASSWORD
      Writes the plain settings file PLAIN (as qz800sim --write-settings --plain makes it) to
      OUT with the demo's settings: monitoring every 10 s with warning and current-value
      monitoring on, the current-readings file mailed every minute with the file attached,
      warnings mailed; ROOM1's recorded data downloaded automatically every day at the first
      whole minute at least 20 s from now, the data file kept and uploaded by FTP into the
      folder "upload"; SMTP and FTP on 127.0.0.1.

  demo_helper.py watch EVENTS FTP_ROOT
      Prints a line for every mail the local SMTP server received (its events file) and every
      file uploaded under the FTP root, until it is stopped.
"""

import base64
import json
import os
import re
import sys
import time
import xml.etree.ElementTree as ET

WARNING_TEXT = "倉庫の温度を確認してください"


def download_unit(data, name):
    """Switches the automatic download on in the registration record of the unit `name`."""
    # A remote unit's record holds its switches at 0x05 and its name at 0x10.
    name_at = data.find(name.encode("ascii") + b"\0")
    if name_at < 0x10:
        sys.exit("demo_helper: no unit %s in the registration data" % name)
    changed = bytearray(data)
    changed[name_at - 0x10 + 0x05] |= 0x04
    return bytes(changed)


def settings(plain, out, smtp_port, ftp_port, ftp_user, ftp_password):
    data = open(plain, "rb").read()
    head = data[:200].decode("ascii", "replace")
    encoding = "cp932" if re.search(r'encoding="(Shift_JIS|shift_jis)"', head) else "utf-8"
    text = data.decode(encoding)
    text = re.sub(r"^\s*<\?xml[^>]*\?>", "", text)
    download_at = (int(time.time()) + 20 + 59) // 60 * 60
    root = ET.fromstring(text)
    items = {
        "QZ800Prm": {"MonitorInterval": "10", "SendMonitoringFile": "1",
                     "SaveMonitoringFile": "1", "SendDownloadFile": "1",
                     "SaveDownloadFile": "1"},
        "NSRV": {"SMTPSV": "127.0.0.1", "SMTPPT": smtp_port, "FROM": "logger@example.jp",
                 "FTPSV": "127.0.0.1", "FTPPT": ftp_port, "FTPID": ftp_user,
                 "FTPPW": ftp_password, "PASV": "1"},
        "WARP": {"ENABLE": "1", "ROUTE": "0", "TO1": "warn@example.jp", "SBJ": "警報メール",
                 "BODY": WARNING_TEXT},
        "CURP": {"ENABLE": "1", "INT": "1", "ROUTE": "0", "TO1": "cur@example.jp",
                 "SBJ": "現在値", "BIND": "1", "ATTACH": "cur_*H*i*s.xml",
                 "FNAME": "cur_*H*i*s.xml", "DIR": "upload"},
        "SUCP": {"ENABLE": "1", "ROUTE": "1", "DIR": "upload",
                 "EVT1": "10" + time.strftime("%H%M", time.localtime(download_at))},
    }
    registration = root.find("SETF/DATA")
    registration.text = base64.b64encode(
        download_unit(base64.b64decode(registration.text), "ROOM1")).decode("ascii")
    for name, values in items.items():
        element = root.find(name)
        if element is None:
            element = ET.SubElement(root, name)
        for key, value in values.items():
            child = element.find(key)
            if child is None:
                child = ET.SubElement(element, key)
            child.text = value
    body = '<?xml version="1.0" encoding="UTF-8"?>\n' + ET.tostring(root, encoding="unicode")
    fd = os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(body.encode("utf-8"))


def watch(events, ftp_root):
    start = time.monotonic()

    def say(text):
        print("demo: [%3d s] %s" % (time.monotonic() - start, text), flush=True)

    seen_lines = 0
    seen_files = set()
    while True:
        lines = []
        if os.path.exists(events):
            with open(events, encoding="utf-8") as f:
                lines = f.read().split("\n")
        for line in lines[seen_lines:]:
            if not line.strip():
                continue
            seen_lines += 1
            event = json.loads(line)
            if event.get("event") != "mail":
                continue
            to = ", ".join(event.get("rcpt_tos", []))
            names = [a.get("filename") for a in event.get("attachments", [])]
            attached = " with the attachment " + ", ".join(names) if names else ""
            say('mail arrived for %s: "%s"%s' % (to, event.get("subject"), attached))
        for folder, _, files in os.walk(ftp_root):
            for name in files:
                path = os.path.join(folder, name)
                if path in seen_files:
                    continue
                size = os.path.getsize(path)
                time.sleep(0.3)
                if os.path.getsize(path) != size:
                    continue
                seen_files.add(path)
                say("FTP upload arrived: %s (%d bytes)" % (os.path.relpath(path, ftp_root), size))
        time.sleep(1)


def main():
    if len(sys.argv) == 8 and sys.argv[1] == "settings":
        settings(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "watch":
        watch(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
