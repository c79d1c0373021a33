#!/usr/bin/env python3
"""A stand-in for an OpenAI-style speech-to-text service on 127.0.0.1.

Every POST is parsed with Python's own multipart parser (the email package), independent of the program's
writer, and logged as one JSON line: method, path, headers in the order sent, the form fields in order,
the file part (name, filename, content type, size, sha256) and, with --bodies, the raw body saved to
<bodies>/<n>.bin. What it answers comes from the script file, read anew for every request:
{"status": 200, "body": "...", "contentType": "application/json", "repeat": 0, "delayMs": 0}; "repeat"
sends the body that many times over (large answers). --discard only reads and answers, for benchmarks.
"listening <port>" goes to stdout once it listens.

    python3 fake_transcriber.py --script script.json --log requests.jsonl [--bodies dir] [--discard]
"""

import argparse
import email.parser
import email.policy
import hashlib
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--script")
parser.add_argument("--log")
parser.add_argument("--bodies")
parser.add_argument("--discard", action="store_true")
options = parser.parse_args()
counter_lock = threading.Lock()
counter = [0]

DEFAULT = {"status": 200, "body": '{"text":"hola"}', "contentType": "application/json"}


def script():
    if not options.script:
        return DEFAULT
    try:
        with open(options.script, encoding="utf-8") as file:
            return json.load(file)
    except (OSError, ValueError):
        return DEFAULT


def parse_form(content_type, body):
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    fields, files = [], []
    if not message.is_multipart():
        return fields, files, ["not multipart"]
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        payload = part.get_payload(decode=True) or b""
        filename = part.get_filename()
        if filename is None:
            fields.append([name, payload.decode("utf-8")])
        else:
            files.append({"name": name, "filename": filename, "contentType": str(part.get("Content-Type")),
                          "size": len(payload), "sha256": hashlib.sha256(payload).hexdigest()})
    return fields, files, [str(d) for d in message.defects]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        if not options.discard:
            with counter_lock:
                counter[0] += 1
                number = counter[0]
            entry = {"method": "POST", "path": self.path, "headers": [[k, v] for k, v in self.headers.raw_items()]}
            entry["fields"], entry["files"], entry["defects"] = parse_form(self.headers.get("Content-Type", ""), body)
            if options.bodies:
                os.makedirs(options.bodies, exist_ok=True)
                with open(os.path.join(options.bodies, f"{number}.bin"), "wb") as file:
                    file.write(body)
                entry["body"] = f"{number}.bin"
            with open(options.log, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")
        reply = script()
        time.sleep(reply.get("delayMs", 0) / 1000)
        data = reply.get("body", "").encode("utf-8") * max(1, reply.get("repeat", 1))
        try:
            self.send_response(reply.get("status", 200))
            self.send_header("Content-Type", reply.get("contentType", "application/json"))
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(f"listening {server.server_address[1]}", flush=True)
server.serve_forever()
