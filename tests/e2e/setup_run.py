"""Whole-program runs of Voidmarch-Setup.exe under Wine, each in a fresh
prefix with no agent, against the patch service and content server doubles
and the nginx of content_world.py.

  setup_run.py --case <name> --setup <Voidmarch-Setup.exe> --root <build>/e2e
               --doubles <build>/doubles --agent <signed Agent.exe>

A run ends when its log says how it ended (the error handed to the
controller, or the launch request); the prefix's wine server is then ended.
Exit code 0 when the case holds; what did not hold is printed.
"""

import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import time

import content_world

BLOCK = content_world.BLOCK
RUN_BOUND_S = 240

ARGS = None
FAILURES = []
# The prefixes a case made; a case that holds removes them (each is a whole
# Wine prefix of some 600 MB), one that fails keeps them to be looked at.
PREFIXES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED: " + what)
    return condition


def read_port(name):
    with open(os.path.join(ARGS.doubles, name + ".port")) as f:
        return int(f.read().strip())


http = content_world.http


def closed_port():
    # Free when asked, and nobody listens on it.
    return content_world.free_port()


class World:
    """The servers of one case: its manifests, the patch service's answer
    and files it puts on the content server double."""

    def __init__(self, case):
        self.client = "%s-%d-%d" % (case, os.getpid(), int(time.time() * 1000) % 100000)
        self.nginx = "http://127.0.0.1:%d" % read_port("nginx")
        self.content = "http://127.0.0.1:%d" % read_port("content_server")
        self.patch = "http://127.0.0.1:%d" % read_port("patch_service")
        self.www = os.path.join(ARGS.root, "content", "www")
        self.archives = os.path.join(ARGS.root, "content", "archives")

    def archive(self, variant):
        with open(os.path.join(self.archives, variant + ".tvk"), "rb") as f:
            return f.read()

    def nginx_server(self):
        return self.nginx + "/"

    def double_server(self, *switches):
        # A manifest value cannot hold a '=': it goes escaped, and the
        # double unescapes path segments.
        return self.content + "/c/" + self.client + "/" + "".join(
            "~%s/" % s.replace("=", "%3D") for s in switches)

    def dead_server(self):
        return "http://127.0.0.1:%d/" % closed_port()

    def put(self, variant, remote):
        """Puts `remote` on the double as the remote file of `variant`."""
        http("POST", self.content + "/_put/%s/agent/%s/SetupWin.tvk" % (self.client, variant), remote)

    def publish(self, variant, servers, build):
        """Writes the manifest of `variant` on `servers` under nginx and
        makes the patch service name it with `build`."""
        return content_world.publish(os.path.join(ARGS.root, "content"), self.nginx, self.patch,
                                     self.client, variant, servers, build)

    def double_hits(self):
        text = http("GET", self.content + "/_hits_text/" + self.client).decode(errors="replace")
        return [line for line in text.splitlines() if line.startswith("path ")]


class Prefix:
    """A Wine prefix of its own, created empty."""

    def __init__(self, name):
        self.path = os.path.join(ARGS.root, "prefixes", name)
        self.seen = {}
        PREFIXES.append(self)
        shutil.rmtree(self.path, ignore_errors=True)
        os.makedirs(self.path)
        self.env = dict(os.environ)
        for key in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
            self.env.pop(key, None)
        self.env.update(WINEPREFIX=self.path, WINEARCH="win32", WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", no_proxy="127.0.0.1,localhost",
                        NO_PROXY="127.0.0.1,localhost")
        subprocess.run(["wine", "wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env)

    def drive(self, *parts):
        return os.path.join(self.path, "drive_c", *parts)

    def agent_folder(self):
        return self.drive("ProgramData", "Gamvora", "Agent")

    def log_files(self):
        return sorted(glob.glob(self.drive("ProgramData", "Gamvora", "Setup", "*", "Logs", "*.log")))

    def logs(self):
        """What the runs since the last run() began wrote to their logs."""
        text = ""
        for path in self.log_files():
            with open(path, "rb") as f:
                f.seek(self.seen.get(path, 0))
                text += f.read().decode("utf-8", errors="replace")
        return text

    def run_driven(self, world, extra, steps, timeout=RUN_BOUND_S):
        """Runs the setup through e2e_driver.exe, which works `steps` against
        its window; returns the driver's exit code (the program's, or its own)."""
        patch_url = "%s/p/%s/stored" % (world.patch, world.client)
        logs = r"C:\ProgramData\Gamvora\Setup\u4\Logs"
        self.seen = {path: os.path.getsize(path) for path in self.log_files()}
        args = ["wine", ARGS.driver, logs, "Z:" + os.path.abspath(ARGS.setup), "--locale=enUS",
                "--patchurl=" + patch_url] + list(extra) + ["--"] + list(steps)
        out = os.path.join(self.path, "driver.out")
        try:
            with open(out, "wb") as f:
                code = subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, stdout=f,
                                      stderr=subprocess.STDOUT, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            code = None
            check(False, "the driven run ended within %d s" % timeout)
        self.end()
        return code

    def end(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, stderr=subprocess.DEVNULL)

    def run(self, world, until=None, extra=()):
        """Runs the setup in setup mode until its log shows how it ended, or
        until `until(log)` is true; returns the log."""
        patch_url = "%s/p/%s/stored" % (world.patch, world.client)
        args = ["wine", ARGS.setup, "--mode=setup", "--locale=enUS", "--patchurl=" + patch_url]
        args += list(extra)
        self.seen = {path: os.path.getsize(path) for path in self.log_files()}
        started = time.monotonic()
        process = subprocess.Popen(args, env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        log = ""
        while time.monotonic() - started < RUN_BOUND_S:
            time.sleep(0.2)
            log = self.logs()
            if until and until(log):
                break
            if ENDED.search(log):
                # Let the error screen come up before the prefix goes.
                time.sleep(1)
                log = self.logs()
                break
        else:
            check(False, "the run ended within %d s" % RUN_BOUND_S)
        self.end()
        process.wait()
        return log


# How a run ends here: an error handed to the controller, or the agent
# started and answering (the agent's own road goes on from there).
ENDED = re.compile(r"Posting exception to controller|Bootstrapper State: STATE_CHECK_AGENT")


def posted_error(log):
    m = re.search(r"Posting exception to controller: ([^\r\n]*)", log)
    return m.group(1) if m else ""


def error_code(log):
    """The setup error handed to the controller; its code text ends in the
    code as 8 hexadecimal digits."""
    m = re.search(r"Posting exception to controller: [^\r\n]*?BTS([0-9A-Fa-f]{8})", log)
    return int(m.group(1), 16) if m else None


def file_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def agent_build():
    return int(ARGS.build.split(".")[-1]) if ARGS.build else 42


def expect_installed(prefix, log, what):
    agent = file_bytes(ARGS.agent)
    folder = prefix.agent_folder()
    check(file_bytes(os.path.join(folder, "Agent.exe")) == agent,
          what + ": the installed Agent.exe is byte for byte the built one")
    check(file_bytes(os.path.join(folder, "Agent.%d" % agent_build(), "Agent.exe")) == agent,
          what + ": the versioned Agent.exe is installed too")
    check(not os.path.exists(os.path.join(folder, "SetupWin.tvk")),
          what + ": no downloaded archive is left behind")
    check("Extracting from archive:" in log, what + ": the archive was extracted")
    check(re.search(r"Progress zone changed to: +ZONE_INSTALLAGENT", log),
          what + ": the install's progress was on screen")
    check("Agent verification failed" not in log and "signature refused" not in log,
          what + ": the agent passed its checks")
    # Past the install: the installed, checked Agent.exe is the one started,
    # and it answered the handshake.
    check(re.search(r"Starting agent: C:\\ProgramData[\\/]Gamvora[\\/]Agent[\\/]Agent\.exe", log),
          what + ": the installed Agent.exe was started (" + posted_error(log) + ")")
    record = file_bytes(os.path.join(folder, "Agent.record.jsonl")) or b""
    check(b'"event":"listening"' in record and b'"method":"GET","path":"/agent"' in record,
          what + ": the started agent answered the setup's handshake")
    check("Bootstrapper State: STATE_CHECK_AGENT" in log and not posted_error(log),
          what + ": the run went on past the agent's start (" + posted_error(log) + ")")


def expect_error(log, code, what):
    check(error_code(log) == code, "%s: error %d on the error screen (got: %s)"
          % (what, code, posted_error(log) or "no error"))


# --- the cases ----------------------------------------------------------------


def case_first_install():
    world = World("first")
    world.publish("good", [world.nginx_server()], agent_build())
    prefix = Prefix("first_install")
    log = prefix.run(world)
    expect_installed(prefix, log, "first install")
    check("Downloading and extracting archive." in log, "the archive was streamed")


def agent_requests(prefix, method, path_prefix):
    path = os.path.join(prefix.agent_folder(), "Agent.record.jsonl")
    found = []
    for line in (file_bytes(path) or b"").decode(errors="replace").splitlines():
        try:
            record = json.loads(line)
        except ValueError:
            continue
        if (record.get("event") == "request" and record.get("method") == method
                and record.get("path", "").startswith(path_prefix)):
            found.append(record)
    return found


def case_first_launch():
    """A first run on an empty machine through to the game's launch: the
    agent streamed, installed and started, the game checked, and the launch
    asked of the agent when the user presses the launch button."""
    world = World("firstlaunch")
    world.publish("good", [world.nginx_server()], agent_build())
    prefix = Prefix("first_launch")
    code = prefix.run_driven(world, ["--mode=launcher"],
                             ["wait-log:Bootstrapper State: STATE_LAUNCH_CLIENT",
                              "wait-log:Active screen changed: install",
                              "click-until:610,424:Launching Halvane"])
    log = prefix.logs()
    expect_installed(prefix, log, "first run to the launch")
    check(agent_requests(prefix, "GET", "/game/u4"), "the installed game was checked")
    sessions = agent_requests(prefix, "POST", "/gamesession")
    check(len(sessions) == 1 and "--game=u4" in sessions[0].get("body", ""),
          "one launch request for the game reached the agent")
    check("Gamvora launched successfully." in log, "the launch succeeded")
    check(code == 0, "the program ended with 0 (%s)" % code)


def case_failover():
    world = World("failover")
    world.put("good", content_world.remote_layout(world.archive("good")))
    for first in ([world.dead_server()], [world.double_server("status=404")]):
        world.publish("good", first + [world.nginx_server()], agent_build())
        prefix = Prefix("failover")
        log = prefix.run(world)
        expect_installed(prefix, log, "fail-over from " + first[0])


def case_all_servers_fail():
    world = World("allfail")
    world.publish("good", [world.dead_server(), world.double_server("status=404")], agent_build())
    prefix = Prefix("all_servers_fail")
    log = prefix.run(world)
    expect_error(log, 79, "every server failing")
    check(not os.path.exists(os.path.join(prefix.agent_folder(), "Agent.exe")),
          "no agent is installed")


def case_bad_bodies():
    world = World("badbody")
    remote = bytearray(content_world.remote_layout(world.archive("good")))
    # One hex digit of the second block's MD5 text changed.
    at = 2 * BLOCK + 32 + 5
    remote[at] = ord("0") if remote[at] != ord("0") else ord("1")
    world.put("good", bytes(remote))
    bad = [("a wrong digest", world.double_server()),
           ("a server that ignores Range", world.double_server("ignore_range=1")),
           ("a truncated body", world.double_server("truncate=1000")),
           ("a stalled body", world.double_server("stall_after=100"))]
    # None of them is ever accepted: with only them, error 79.
    world.publish("good", [server for _, server in bad], agent_build())
    log = Prefix("bad_bodies").run(world)
    expect_error(log, 79, "bad bodies only")
    # Before a sound server, each is passed over, or the range fails with
    # error 79 when its retries went to the bad server: never is a
    # bad body taken for the agent.
    for label, server in bad:
        world.publish("good", [server, world.nginx_server()], agent_build())
        prefix = Prefix("bad_bodies")
        log = prefix.run(world)
        if error_code(log) == 79:
            print("%s before nginx: error 79" % label)
            check(not os.path.exists(os.path.join(prefix.agent_folder(), "Agent.exe")),
                  label + " before nginx: nothing is installed")
        else:
            expect_installed(prefix, log, label + " before nginx")


def nginx_ranges(path_part, since):
    ranges = []
    with open(os.path.join(ARGS.root, "content", "access.log")) as f:
        f.seek(since)
        for line in f:
            fields = line.split()
            if len(fields) >= 3 and path_part in fields[0]:
                m = re.match(r"bytes=(\d+)-(\d+)", fields[1])
                if m and fields[2] in ("206", "200"):
                    ranges.append((int(m.group(1)), int(m.group(2))))
    return ranges


def case_resume():
    world = World("resume")
    data = world.archive("padded")
    remote = content_world.remote_layout(data)
    world.put("padded", remote)
    # A slow server, so that the run can be killed half way.
    world.publish("padded", [world.double_server("delay_ms=400")], agent_build())
    prefix = Prefix("resume")
    partial = os.path.join(prefix.agent_folder(), "SetupWin.tvk")

    def half_way(log):
        return len([h for h in world.double_hits() if "SetupWin.tvk" in h]) >= 2

    prefix.run(world, until=half_way)
    first = [h for h in world.double_hits() if "SetupWin.tvk" in h]
    check(len(first) >= 2, "the first run fetched some ranges before it was killed")
    check(os.path.exists(partial), "the killed run left its partial file")

    access = os.path.join(ARGS.root, "content", "access.log")
    since = os.path.getsize(access) if os.path.exists(access) else 0
    world.publish("padded", [world.nginx_server()], agent_build())
    log = prefix.run(world)
    second = nginx_ranges("/agent/padded/SetupWin.tvk", since)
    expect_installed(prefix, log, "the resumed run")
    fetched = sum(last - first_byte + 1 for first_byte, last in second)
    print("first run: %d range requests before the kill; second run: %d requests, %d of %d bytes"
          % (len(first), len(second), fetched, len(remote)))
    check(second and fetched < len(remote),
          "the second run fetched only part of the file (%d of %d bytes)" % (fetched, len(remote)))
    check(second and min(r[0] for r in second) > 0,
          "the second run did not fetch the start of the file again")


def install_old_agent(prefix, old):
    folder = prefix.agent_folder()
    os.makedirs(os.path.join(folder, "Agent.10"), exist_ok=True)
    for path in (os.path.join(folder, "Agent.exe"), os.path.join(folder, "Agent.10", "Agent.exe")):
        with open(path, "wb") as f:
            f.write(old)


def case_agent_update():
    world = World("update")
    old = file_bytes(ARGS.agent) + b"old build"
    prefix = Prefix("agent_update")
    install_old_agent(prefix, old)
    # A download that fails part way leaves the installed agent as it was.
    world.publish("good", [world.dead_server(), world.double_server("status=404")], agent_build())
    log = prefix.run(world)
    check("Installed Agent is version 10, remote Agent is version %d" % agent_build() in log,
          "the older installed agent is seen")
    expect_error(log, 79, "a failed update download")
    check(file_bytes(os.path.join(prefix.agent_folder(), "Agent.exe")) == old,
          "after a failed download the installed agent is unchanged")

    world.publish("good", [world.nginx_server()], agent_build())
    log = prefix.run(world)
    expect_installed(prefix, log, "the update")


def case_unsigned_agent():
    world = World("unsigned")
    world.publish("unsigned", [world.nginx_server()], agent_build())
    prefix = Prefix("unsigned_agent")
    log = prefix.run(world)
    expect_error(log, 81, "an unsigned agent")
    check("Agent signature refused" in log, "the signature check refused it")
    folder = prefix.agent_folder()
    check(not os.path.exists(os.path.join(folder, "Agent.exe")), "the unsigned Agent.exe is removed")
    check(not os.path.exists(os.path.join(folder, "Agent.dat")), "the unsigned agent never ran")
    # Three attempts in one process, each turning streaming on and off.
    check(not glob.glob(os.path.join(folder, "SetupWin.tvk*")),
          "the attempts left no partial or lock file behind")


def log_time(log, marker):
    """The time of day in seconds of the first log line holding `marker`."""
    for line in log.splitlines():
        if marker in line:
            m = re.match(r"\w \d{4}-\d\d-\d\d (\d\d):(\d\d):(\d\d\.\d+)", line)
            if m:
                return int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
    return None


def case_bench():
    """Not a test: the agent install of the 64 MB archive "big" from nginx,
    timed from the start of the download to the end of the extraction, and
    the requests it took."""
    world = World("bench")
    remote_size = os.path.getsize(os.path.join(world.www, "agent", "big", "SetupWin.tvk"))
    access = os.path.join(ARGS.root, "content", "access.log")
    since = os.path.getsize(access) if os.path.exists(access) else 0
    world.publish("big", [world.nginx_server()], agent_build())
    prefix = Prefix("bench")
    log = prefix.run(world)
    start = log_time(log, "Downloading and extracting archive.")
    extracting = log_time(log, "Extracting from archive:")
    done = log_time(log, "Bootstrapper State: STATE_START_AGENT")
    requests = nginx_ranges("/agent/big/SetupWin.tvk", since)
    if not check(start is not None and extracting is not None and done is not None,
                 "the install ran to its end (" + posted_error(log) + ")"):
        return
    mb = len(world.archive("big")) / float(1 << 20)
    print("archive %.1f MB (remote file %d bytes)" % (mb, remote_size))
    print("download %.2f s, extraction %.2f s, install %.2f s" % (extracting - start, done - extracting, done - start))
    print("requests %d (%.2f per MB)" % (len(requests), len(requests) / mb))


CASES = {
    "bench": case_bench,
    "first_install": case_first_install,
    "first_launch": case_first_launch,
    "failover": case_failover,
    "all_servers_fail": case_all_servers_fail,
    "bad_bodies": case_bad_bodies,
    "resume": case_resume,
    "agent_update": case_agent_update,
    "unsigned_agent": case_unsigned_agent,
}


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--setup", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--doubles", required=True)
    parser.add_argument("--agent", required=True)
    parser.add_argument("--build", default="1.0.0.42")
    parser.add_argument("--driver", help="e2e_driver.exe, for the runs driven through the window")
    ARGS = parser.parse_args()
    CASES[ARGS.case]()
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        return 1
    for prefix in PREFIXES:
        prefix.end()
        shutil.rmtree(prefix.path, ignore_errors=True)
    print("case %s holds" % ARGS.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
