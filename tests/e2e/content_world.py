"""The plain content server of the whole-program tests: a real nginx on a
free loopback port, its configuration and files under the build folder.

  content_world.py --start --root <dir> --tool <make_agent_archive.exe>
      --signed <Agent.exe> --unsigned <Agent.exe> --build <a.b.c.d> --port-file <file>
  content_world.py --stop --root <dir>
  content_world.py --publish <archive> --root <dir> --port-file <file>
      --patch <patch service URL> --client <client id> --build <a.b.c.d>

--start builds the agent archives under <root>/archives with the tool
(under Wine): "good" (the signed agent as Agent.exe and Agent.<build>\Agent.exe),
"unsigned" (the same of the unsigned agent) and "padded" (good, plus a
member of 8 MB that does not compress). Then it writes, for every archive, the remote layout the
streaming transport reads (each 16,384-byte block followed by the 32 hex
digits of its MD5) as <root>/www/agent/<name>/SetupWin.tvk, writes
<root>/nginx.conf, starts nginx and writes its port to --port-file once it
answers. Tests add their manifests under <root>/www themselves.

--publish (alone or after --start) writes the manifest of one archive on
this nginx under <root>/www/m/<client id> and makes the patch service double
name it, with the build number of --build, in the agent record it answers
to that client ("stored").
"""

import argparse
import hashlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.request

BLOCK = 16384

CONF = """worker_processes 2;
daemon on;
pid {root}/nginx.pid;
error_log {root}/error.log warn;
events {{ worker_connections 256; }}
http {{
  log_format hits '$request_uri $http_range $status $body_bytes_sent';
  access_log {root}/access.log hits;
  client_body_temp_path {root}/tmp/body;
  proxy_temp_path {root}/tmp/proxy;
  fastcgi_temp_path {root}/tmp/fastcgi;
  uwsgi_temp_path {root}/tmp/uwsgi;
  scgi_temp_path {root}/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 100000;
  server {{
    listen 127.0.0.1:{port};
    root {root}/www;
  }}
}}
"""


def remote_layout(data):
    out = bytearray()
    for at in range(0, len(data), BLOCK):
        block = data[at:at + BLOCK]
        out += block + hashlib.md5(block).hexdigest().upper().encode()
    return bytes(out)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http(method, url, body=None):
    request = urllib.request.Request(url, data=body, method=method)
    with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(request, timeout=30) as r:
        return r.read()


def publish(root, nginx, patch, client, variant, servers, build):
    """Writes the manifest of archive `variant` on `servers` under the nginx
    at `nginx` and makes the patch service at `patch` name it with `build`
    for `client`; returns the manifest's URL."""
    size = os.path.getsize(os.path.join(root, "archives", variant + ".tvk"))
    lines = ["version=2"]
    for i, location in enumerate(servers):
        lines += ["server=s%d" % i, "\tlocation=" + location, "\tmaxretry=2", "\tcandeactivate=1"]
    lines += ["serverpath=agentdir", "\tpath=agent/%s/" % variant,
              "transport=blk16k", "\tmd5size=16384", "\tsplitsize=0",
              "file=SetupWin.tvk", "\tname=SetupWin.tvk", "\tsize=%d" % size,
              "\tfileversion=1", "\tpath=agentdir", "\ttransportitem=blk16k"]
    text = ("\r\n".join(lines) + "\r\n").encode()
    name = "agent-%s.mfil" % hashlib.md5(text).hexdigest().upper()
    folder = os.path.join(root, "www", "m", client)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(text)
    url = "%s/m/%s/%s" % (nginx, client, name)
    http("POST", patch + "/_set/" + client, ("f0;f1;f2;f3;%d;%s" % (build, url)).encode())
    return url


def stop(root):
    pid_file = os.path.join(root, "nginx.pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        return 0
    try:
        os.kill(pid, signal.SIGQUIT)
    except ProcessLookupError:
        return 0
    for _ in range(100):
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return 0
        time.sleep(0.1)
    os.kill(pid, signal.SIGKILL)
    return 0


def wine_path(path):
    return "Z:" + os.path.abspath(path)


def build_archives(root, tool, signed, unsigned, build, big=False):
    archives = os.path.join(root, "archives")
    os.makedirs(archives, exist_ok=True)
    number = build.split(".")[-1]
    variants = {
        "good": [("Agent.exe", signed), ("Agent.%s\\Agent.exe" % number, signed)],
        "unsigned": [("Agent.exe", unsigned), ("Agent.%s\\Agent.exe" % number, unsigned)],
    }
    variants["padded"] = variants["good"] + [("--noise", "Data\\pad.bin:%d" % (8 << 20))]
    if big:
        # An archive of about 64 MB: the agent (as the good archive holds it)
        # and a payload that does not compress.
        variants = {"good": variants["good"], "big": variants["good"] + [("--payload", None)]}
    for name, members in variants.items():
        out = os.path.join(archives, name + ".tvk")
        args = ["wine", tool, wine_path(out)]
        for member, source in members:
            if member == "--payload":
                payload = (64 << 20) - os.path.getsize(os.path.join(archives, "good.tvk"))
                member, source = "--noise", "Data\\payload.bin:%d" % payload
            args.append("--noise=" + source if member == "--noise" else member + "=" + wine_path(source))
        result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            sys.stderr.write("make_agent_archive %s failed (%d): %s\n"
                             % (name, result.returncode, result.stdout.decode(errors="replace")))
            return None
    return archives


def start(root, archives, port_file):
    stop(root)
    www = os.path.join(root, "www")
    shutil.rmtree(www, ignore_errors=True)
    os.makedirs(os.path.join(root, "tmp"), exist_ok=True)
    for name in sorted(os.listdir(archives)):
        if not name.endswith(".tvk"):
            continue
        with open(os.path.join(archives, name), "rb") as f:
            data = f.read()
        folder = os.path.join(www, "agent", name[:-4])
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "SetupWin.tvk"), "wb") as f:
            f.write(remote_layout(data))
        with open(os.path.join(folder, "plain.tvk"), "wb") as f:
            f.write(data)
    # The port is free when asked; another program may take it before nginx
    # does, so a failed start tries another.
    for _ in range(10):
        port = free_port()
        conf = os.path.join(root, "nginx.conf")
        with open(conf, "w") as f:
            f.write(CONF.format(root=root, port=port))
        result = subprocess.run(["nginx", "-c", conf, "-p", root, "-e", os.path.join(root, "error.log")],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if result.returncode != 0:
            sys.stderr.write(result.stderr.decode(errors="replace"))
            continue
        for _ in range(100):
            try:
                urllib.request.urlopen("http://127.0.0.1:%d/" % port, timeout=1).close()
            except urllib.error.HTTPError:
                pass  # an answer, if not a page
            except OSError:
                time.sleep(0.05)
                continue
            with open(port_file, "w") as f:
                f.write(str(port))
            return 0
        stop(root)
    return 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--start", action="store_true")
    parser.add_argument("--stop", action="store_true")
    parser.add_argument("--root", required=True)
    parser.add_argument("--tool")
    parser.add_argument("--signed")
    parser.add_argument("--unsigned")
    parser.add_argument("--build")
    parser.add_argument("--port-file")
    parser.add_argument("--big", action="store_true", help="build the 64 MB archive \"big\" only")
    parser.add_argument("--publish", metavar="ARCHIVE")
    parser.add_argument("--patch", help="the patch service double's URL")
    parser.add_argument("--client")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    os.makedirs(root, exist_ok=True)
    if args.stop:
        return stop(root)
    if args.start:
        archives = build_archives(root, args.tool, args.signed, args.unsigned, args.build, args.big)
        if not archives or start(root, archives, args.port_file) != 0:
            return 1
    if args.publish:
        with open(args.port_file) as f:
            nginx = "http://127.0.0.1:%d" % int(f.read().strip())
        url = publish(root, nginx, args.patch, args.client, args.publish, [nginx + "/"],
                      int(args.build.split(".")[-1]))
        print(url)
    return 0


if __name__ == "__main__":
    sys.exit(main())
