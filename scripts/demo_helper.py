#!/usr/bin/python3
"""Helpers of scripts/demo.

  demo_helper.py settings PLAIN OUT ROUTE SMTP_PORT FTP_PORT FTP_USER FTP_PASSWORD
      Writes the plain settings file PLAIN (as qz800sim --write-settings --plain makes it) to
      OUT with the demo's settings: monitoring every 10 s with warning and current-value
      monitoring on, the current-readings file every minute by ROUTE (0 mail with the file
      attached, 1 FTP into the folder "upload"), warnings mailed; SMTP and FTP on 127.0.0.1.

  demo_helper.py watch EVENTS FTP_ROOT SWITCH_COMMAND...
      Prints a line for every mail the local SMTP server received (its events file) and every
      file uploaded under the FTP root, until it is stopped. After the first
      current-readings mail it runs SWITCH_COMMAND once (the demo's switch to FTP).
"""

import json
import os
import re
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

WARNING_TEXT = "倉庫の温度を確認してください"


def settings(plain, out, route, smtp_port, ftp_port, ftp_user, ftp_password):
    data = open(plain, "rb").read()
    head = data[:200].decode("ascii", "replace")
    encoding = "cp932" if re.search(r'encoding="(Shift_JIS|shift_jis)"', head) else "utf-8"
    text = data.decode(encoding)
    text = re.sub(r"^\s*<\?xml[^>]*\?>", "", text)
    root = ET.fromstring(text)
    items = {
        "QZ800Prm": {"MonitorInterval": "10", "SendMonitoringFile": "1",
                     "SaveMonitoringFile": "1"},
        "NSRV": {"SMTPSV": "127.0.0.1", "SMTPPT": smtp_port, "FROM": "logger@example.jp",
                 "FTPSV": "127.0.0.1", "FTPPT": ftp_port, "FTPID": ftp_user,
                 "FTPPW": ftp_password, "PASV": "1"},
        "WARP": {"ENABLE": "1", "ROUTE": "0", "TO1": "warn@example.jp", "SBJ": "警報メール",
                 "BODY": WARNING_TEXT},
        "CURP": {"ENABLE": "1", "INT": "1", "ROUTE": route, "TO1": "cur@example.jp",
                 "SBJ": "現在値", "BIND": "1", "ATTACH": "cur_*H*i*s.xml",
                 "FNAME": "cur_*H*i*s.xml", "DIR": "upload"},
        "SUCP": {"ENABLE": "0"},
    }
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


def watch(events, ftp_root, switch_command):
    seen_lines = 0
    seen_files = set()
    switched = False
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
            print('demo: mail arrived for %s: "%s"%s' % (to, event.get("subject"), attached),
                  flush=True)
            if to == "cur@example.jp" and not switched:
                switched = True
                subprocess.run(switch_command, check=False)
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
                print("demo: FTP upload arrived: %s (%d bytes)"
                      % (os.path.relpath(path, ftp_root), size), flush=True)
        time.sleep(1)


def main():
    if len(sys.argv) == 9 and sys.argv[1] == "settings":
        settings(*sys.argv[2:])
    elif len(sys.argv) >= 5 and sys.argv[1] == "watch":
        watch(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
