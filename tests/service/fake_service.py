#!/usr/bin/python3
"""A fake personalisation service for the service client's tests: HTTPS on 127.0.0.1 only.

Usage: fake_service.py <work-folder>

At start it makes a throw-away certificate authority and a server certificate for 127.0.0.1 with the
openssl command (ca.pem in the work folder is what the client must trust), listens on a free port of
127.0.0.1 and writes that port to <work-folder>/port.

Each request is answered from <work-folder>/script.json, read anew for every request:
    {"generation": n, "client_key": "...", "routes": {"/api/status-check/v1.0": [reply, ...] or reply}}
Routes are keyed by path without query. A list is answered in turn, its last reply repeating. A reply:
    status (200), body (text) | json (value) | body_b64 | body_file, headers {..},
    gzip (compress the body; only when the request accepts gzip), chunked (no length, chunked coding),
    no_length (no length, body ended by closing), truncate (announce the whole length, send this many
    bytes and close), stall (seconds before answering, at most 30), drop (close without an answer),
    redirects (answer with this many redirects before the reply; redirect_status, 307 by default),
    location (answer a redirect to this address).
Every request is appended to <work-folder>/log.jsonl before it is answered: method, path, headers,
body, and the problems found in it (the path, headers and body are checked against the protocol).
The service stops when <work-folder>/stop appears, when the process that started it ends, or after
ten minutes.
"""

import base64
import gzip
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CLIENT_NAME = "vormel_orvante_library"
ENDPOINTS = {
    "credential-generator/v1.0": ["client_key", "product_info", "user_info", "device_info", "cred_info"],
    "user-login/v1.0": ["client_key", "product_info", "user_info"],
    "status-check/v1.0": ["client_key", "product_info", "user_info", "device_info", "user_hrtf_info_fetch",
                          "software_update_check", "orvante_update_check"],
    "qr-code-generator/v1.0": ["client_key", "product_info", "user_info"],
    "pull-client/v1.1": ["client_key", "product_info", "user_info", "device_info", "update_info"],
    "v1.0/studios/videos": ["client_key", "product_info"],
    "v1.0/resources": None,  # its own body
}
CANONICAL_ORDER = ["client_key", "product_info", "user_info", "device_info", "cred_info", "user_hrtf_info_fetch",
                   "software_update_check", "update_info", "orvante_update_check"]
MAX_LIFETIME = 600.0

work = sys.argv[1]
parent = os.getppid()
stopping = threading.Event()
log_lock = threading.Lock()
state_lock = threading.Lock()
counters = {}
generation_seen = [None]
hop_chains = {}


def make_certificates():
    def run(*args):
        subprocess.run(["openssl", *args], cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Tavrel throw-away test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(work, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


def load_script():
    try:
        with open(os.path.join(work, "script.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {"routes": {}}


def next_reply(script, route):
    with state_lock:
        generation = script.get("generation")
        if generation != generation_seen[0]:
            generation_seen[0] = generation
            counters.clear()
        replies = script.get("routes", {}).get(route)
        if replies is None:
            return None
        if isinstance(replies, dict):
            return replies
        if not replies:
            return None
        index = counters.get(route, 0)
        counters[route] = index + 1
        return replies[min(index, len(replies) - 1)]


def check_object_keys(problems, name, value, keys):
    if not isinstance(value, dict):
        problems.append(f"{name} is not an object")
        return False
    if list(value.keys()) != keys:
        problems.append(f"{name} keys {list(value.keys())} != {keys}")
        return False
    return True


def check_int_one(problems, name, value):
    if type(value) is not int or value != 1:
        problems.append(f"{name} is not the integer 1")


def check_service_body(problems, endpoint, text, client_key):
    try:
        body = json.loads(text, object_pairs_hook=lambda pairs: dict(pairs))
    except ValueError:
        problems.append("body is not JSON")
        return
    if not isinstance(body, dict):
        problems.append("body is not an object")
        return
    keys = list(body.keys())
    if body.get("client_key") != client_key:
        problems.append("client_key differs from the configured key")
    product = body.get("product_info")
    if check_object_keys(problems, "product_info", product, ["product_name", "product_version"]):
        if product != {"product_name": "OrvanteLibrary", "product_version": "2.3.0"}:
            problems.append("product_info values")

    if endpoint == "v1.0/resources":
        if keys != ["client_key", "product_info", "device_info", "user_info", "resource_info"]:
            problems.append(f"resources keys {keys}")
        if re.search(r'[ \t\r\n](?=(?:[^"]*"[^"]*")*[^"]*$)', text):
            problems.append("resources body has blanks outside strings")
        check_object_keys(problems, "user_info", body.get("user_info"), ["user_id", "user_language"])
        info = body.get("resource_info", {})
        if check_object_keys(problems, "resource_info", info, ["static_file_info"]):
            if check_object_keys(problems, "static_file_info", info["static_file_info"], ["current_version"]):
                check_object_keys(problems, "current_version", info["static_file_info"]["current_version"], ["headphones"])

        def strings_only(v, where):
            if isinstance(v, dict):
                for k, x in v.items():
                    strings_only(x, where + "." + k)
            elif not isinstance(v, str):
                problems.append(f"{where} is not a string")
        strings_only(body, "body")
    else:
        allowed = ENDPOINTS[endpoint]
        if [k for k in keys if k not in allowed]:
            problems.append(f"keys {keys} not allowed for {endpoint}")
        order = [CANONICAL_ORDER.index(k) for k in keys if k in CANONICAL_ORDER]
        if order != sorted(order):
            problems.append(f"keys {keys} out of order")
        if keys[:2] != ["client_key", "product_info"]:
            problems.append("body does not begin with client_key, product_info")
        if "user_info" in body:
            u = body["user_info"]
            if not isinstance(u, dict) or list(u.keys()) not in (["user_id"], ["user_id", "otp"]):
                problems.append(f"user_info {u}")
            elif not u["user_id"]:
                problems.append("empty user_id sent")
        if "otp" in body.get("user_info", {}) and endpoint != "user-login/v1.0":
            problems.append("otp sent outside the log-in")
        if "device_info" in body:
            d = body["device_info"]
            if check_object_keys(problems, "device_info", d, ["device_id"]) and (not isinstance(d["device_id"], str)
                                                                                or len(d["device_id"]) != 10):
                problems.append("device_id is not a 10-character text")
        if "cred_info" in body and body["cred_info"] != {"type": "otp"}:
            problems.append("cred_info")
        if "user_hrtf_info_fetch" in body:
            if check_object_keys(problems, "user_hrtf_info_fetch", body["user_hrtf_info_fetch"], ["enable"]):
                check_int_one(problems, "user_hrtf_info_fetch.enable", body["user_hrtf_info_fetch"]["enable"])
        if "software_update_check" in body:
            s = body["software_update_check"]
            if check_object_keys(problems, "software_update_check", s, ["enable", "product_name", "product_version"]):
                check_int_one(problems, "software_update_check.enable", s["enable"])
                if s["product_name"] != "OrvanteLibrary" or s["product_version"] != "2.3.0":
                    problems.append("software_update_check values")
        if "update_info" in body:
            u = body["update_info"]
            if check_object_keys(problems, "update_info", u, ["update", "params"]):
                check_int_one(problems, "update_info.update", u["update"])
                if check_object_keys(problems, "update_info.params", u["params"], ["resolution", "netcdf4_version"]):
                    if u["params"] != {"resolution": "default", "netcdf4_version": "4.3.3.1"}:
                        problems.append("update_info.params values")
        if "orvante_update_check" in body:
            o = body["orvante_update_check"]
            if check_object_keys(problems, "orvante_update_check", o, ["enable", "params"]):
                check_int_one(problems, "orvante_update_check.enable", o["enable"])
                check_object_keys(problems, "orvante_update_check.params", o["params"],
                                  ["current_orvante_id", "current_hrtf_id", "current_img_id"])


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeService"
    sys_version = ""

    def log_message(self, *args):
        pass

    def record(self, body_text, problems):
        entry = {"method": self.command, "path": self.path, "headers": dict(self.headers.items()),
                 "body": body_text, "problems": problems}
        with log_lock:
            with open(os.path.join(work, "log.jsonl"), "a") as f:
                f.write(json.dumps(entry) + "\n")
                f.flush()

    def do_GET(self):
        self.handle_request()

    def do_POST(self):
        self.handle_request()

    def handle_request(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        raw = self.rfile.read(min(length, 16 * 1024 * 1024)) if length > 0 else b""
        body_text = raw.decode("utf-8", "replace")
        script = load_script()
        problems = []
        parsed = urllib.parse.urlsplit(self.path)
        path = parsed.path

        hop = re.fullmatch(r"/__hop/([0-9a-f]+)/(\d+)", path)
        if hop:
            with state_lock:
                chain = hop_chains.get(hop.group(1))
            if chain is None:
                problems.append("unknown redirect chain")
                self.record(body_text, problems)
                return self.send_simple(404, b"{}")
            reply, count, route = chain
            step = int(hop.group(2))
            self.record(body_text, problems)
            if step < count:
                return self.send_redirect(reply, f"/__hop/{hop.group(1)}/{step + 1}")
            return self.send_reply(reply)

        if self.command == "POST":
            prefix = script.get("path_prefix", "/api/")
            endpoint = path[len(prefix):] if path.startswith(prefix) else None
            if endpoint not in ENDPOINTS:
                problems.append(f"unknown endpoint {path}")
            else:
                if parsed.query != "client_name=" + CLIENT_NAME:
                    problems.append(f"query {parsed.query!r}")
                if self.headers.get("User-Agent") != "sollax_orvante":
                    problems.append(f"User-Agent {self.headers.get('User-Agent')!r}")
                if self.headers.get("Content-Type") != "application/json":
                    problems.append(f"Content-Type {self.headers.get('Content-Type')!r}")
                if self.headers.get("Accept-Encoding") != "gzip, deflate":
                    problems.append(f"Accept-Encoding {self.headers.get('Accept-Encoding')!r}")
                check_service_body(problems, endpoint, body_text, script.get("client_key", ""))
        elif raw:
            problems.append("GET with a body")

        reply = next_reply(script, path)
        if reply is None:
            problems.append(f"unscripted {self.command} {path}")
        if reply is not None and reply.get("gzip") and "gzip" not in self.headers.get("Accept-Encoding", ""):
            problems.append("gzip reply to a request that does not accept it")
        self.record(body_text, problems)

        if reply is None:
            return self.send_simple(404, b'{"message": "no route"}')
        if reply.get("redirects", 0) > 0:
            token = os.urandom(8).hex()
            with state_lock:
                hop_chains[token] = (reply, reply["redirects"], path)
            return self.send_redirect(reply, f"/__hop/{token}/1")
        if "location" in reply:
            return self.send_redirect(reply, reply["location"])
        self.send_reply(reply)

    def send_simple(self, status, data):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def send_redirect(self, reply, location):
        self.send_response(reply.get("redirect_status", 307))
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()

    def reply_bytes(self, reply):
        if "json" in reply:
            return json.dumps(reply["json"]).encode()
        if "body_b64" in reply:
            return base64.b64decode(reply["body_b64"])
        if "body_file" in reply:
            with open(reply["body_file"], "rb") as f:
                return f.read()
        return reply.get("body", "").encode()

    def pause(self, seconds):
        end = time.monotonic() + min(float(seconds), 30.0)
        while time.monotonic() < end and not stopping.is_set():
            time.sleep(0.02)

    def send_reply(self, reply):
        if reply.get("stall"):
            self.pause(reply["stall"])
        if reply.get("drop"):
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        data = self.reply_bytes(reply)
        self.send_response(reply.get("status", 200))
        headers = {"Content-Type": "application/json"}
        headers.update(reply.get("headers", {}))
        if reply.get("gzip"):
            data = gzip.compress(data)
            headers["Content-Encoding"] = "gzip"
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Connection", "close")
        self.close_connection = True
        if reply.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(data), 1000):
                piece = data[i:i + 1000]
                self.wfile.write(f"{len(piece):x}\r\n".encode() + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
            return
        if reply.get("no_length"):
            self.end_headers()
            self.wfile.write(data)
            return
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if "truncate" in reply:
            self.wfile.write(data[:int(reply["truncate"])])
            self.wfile.flush()
            if reply.get("stall_after_truncate"):
                self.pause(reply["stall_after_truncate"])
            return
        self.wfile.write(data)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, context):
        self.context = context
        super().__init__(("127.0.0.1", 0), Handler)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client that stalls in it (or speaks
        # plain HTTP) cannot hold up the others.
        try:
            request.settimeout(35)
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            with log_lock:
                with open(os.path.join(work, "log.jsonl"), "a") as f:
                    f.write(json.dumps({"method": "", "path": "", "headers": {}, "body": "",
                                        "problems": [], "tls_failure": str(error)}) + "\n")
            return
        try:
            super().finish_request(tls, client_address)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass


def watchdog(server):
    started = time.monotonic()
    while True:
        time.sleep(0.2)
        if (os.path.exists(os.path.join(work, "stop")) or os.getppid() != parent
                or time.monotonic() - started > MAX_LIFETIME):
            stopping.set()
            server.shutdown()
            return


def main():
    make_certificates()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(work, "server.pem"), os.path.join(work, "server.key"))
    server = Server(context)
    port_file = os.path.join(work, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    threading.Thread(target=watchdog, args=(server,), daemon=True).start()
    server.serve_forever(poll_interval=0.1)


if __name__ == "__main__":
    main()
