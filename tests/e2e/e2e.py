#!/usr/bin/env python3
"""Whole-program runs of Voidmarch-Setup.exe under Wine against the fake agent.

Each case gets a fresh Wine prefix with its own wine server, the fake agent
installed where the Locator finds it (C:\\ProgramData\\Gamvora\\Agent, with
its build folder Agent.<build>) and a scenario beside it. e2e_driver.exe
starts the program and works through the case's steps against its window;
afterwards the case checks the fake agent's request record, the program's
log and its exit codes.

  e2e.py --build <build folder> --case <name> [--screens <folder>]
"""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import threading
import time

SOURCE = os.path.dirname(os.path.abspath(__file__))
LOGS = r"C:\ProgramData\Gamvora\Setup\u4\Logs"

# Client coordinates of the widgets the cases use (resources/screens).
LAUNCH = "click-until:610,424:Launching Halvane"
ACCEPT_UPDATE = "click-until:620,424:Performing client update"
REPAIR = "click-until:444,424:Performing client update"
CONFIRM_INSTALL = "click-until:620,424:Active screen changed: install"
CHANGE_FOLDER = "click:655,239"
SHORTCUT_BOX = "click:50,322"
EULA_BOX = "click:50,350"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Run:
    def __init__(self, build, case, screens):
        self.build = build
        self.case = case
        self.screens = screens
        self.prefix = os.path.join(build, "e2e", case)
        self.env = dict(os.environ)
        for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
            self.env.pop(name, None)
        self.env.update(WINEPREFIX=self.prefix, WINEARCH="win32", WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", no_proxy="127.0.0.1,localhost",
                        NO_PROXY="127.0.0.1,localhost")
        self.drive = os.path.join(self.prefix, "drive_c")
        self.agent_folder = os.path.join(self.drive, "ProgramData", "Gamvora", "Agent")
        self.setup_folder = os.path.join(self.drive, "ProgramData", "Gamvora", "Setup", "u4")
        self.output = ""

    def wine(self, *args, timeout=120):
        """Runs a program; its output goes through a file, since the programs it
        starts (the agent) may hold a pipe open long after it ended."""
        path = os.path.join(self.prefix, "driver.out")
        with open(path, "wb") as out:
            result = subprocess.run(["wine"] + list(args), env=self.env, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.STDOUT, timeout=timeout)
        with open(path, "rb") as f:
            self.output = f.read().decode(errors="replace")
        return result.returncode

    def scenario_file(self, *names):
        """The rules of the fake agent's scenario files, joined in order."""
        folder = os.path.join(self.build, "tests", "doubles", "fake_agent", "scenarios")
        joined = {"rules": []}
        for name in names:
            with open(os.path.join(folder, name)) as f:
                document = json.load(f)
            joined["rules"] += document.pop("rules", [])
            joined.update(document)
        return joined

    def prepare(self, agent_build="Agent.exe", scenario=None):
        shutil.rmtree(self.prefix, ignore_errors=True)
        os.makedirs(self.prefix)
        subprocess.run(["wine", "wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=180)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=180)
        subprocess.run(["wineserver", "-p"], env=self.env, timeout=30)
        # The prefix's own services start now, away from any output pipe.
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        fake = os.path.join(self.build, "tests", "doubles", "fake_agent")
        os.makedirs(os.path.join(self.agent_folder, "Agent.42"))
        shutil.copy(os.path.join(fake, agent_build), os.path.join(self.agent_folder, "Agent.exe"))
        shutil.copy(os.path.join(fake, "Agent.exe"),
                    os.path.join(self.agent_folder, "Agent.42", "Agent.exe"))
        if scenario is not None:
            with open(os.path.join(self.agent_folder, "Agent.scenario.json"), "w") as out:
                json.dump(scenario, out)
        shutil.copy(os.path.join(self.build, "program", "Voidmarch-Setup.exe"),
                    os.path.join(self.drive, "Voidmarch-Setup.exe"))
        shutil.copy(os.path.join(self.build, "tests", "e2e", "e2e_driver.exe"),
                    os.path.join(self.drive, "e2e_driver.exe"))

    def screenshots(self, stop):
        """Answers the driver's marks with a screenshot of the display."""
        while not stop.is_set():
            for mark in glob.glob(os.path.join(self.setup_folder, "*.mark")):
                name = os.path.splitext(os.path.basename(mark))[0]
                if self.screens:
                    with open(mark) as f:
                        x, y, width, height = (int(v) for v in f.read().split())
                    os.makedirs(self.screens, exist_ok=True)
                    target = os.path.join(self.screens, name + ".png")
                    xwd = subprocess.run(["xwd", "-root", "-silent"], stdout=subprocess.PIPE,
                                         env=self.env, timeout=30)
                    subprocess.run(["convert", "xwd:-", "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                                    "+repage", target], input=xwd.stdout, timeout=60)
                os.rename(mark, mark[:-5] + ".done")
            time.sleep(0.1)

    def start(self, arguments, steps, timeout=300):
        stop = threading.Event()
        shooter = threading.Thread(target=self.screenshots, args=(stop,), daemon=True)
        shooter.start()
        try:
            return self.wine(r"C:\e2e_driver.exe", LOGS, r"C:\Voidmarch-Setup.exe", *arguments,
                             "--", *steps, timeout=timeout)
        finally:
            stop.set()
            shooter.join()

    def finish(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)

    def record(self):
        path = os.path.join(self.agent_folder, "Agent.record.jsonl")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8", errors="replace") as f:
            return [json.loads(line) for line in f if line.strip()]

    def requests(self, method=None, prefix=""):
        return [r for r in self.record() if r.get("event") == "request"
                and (method is None or r["method"] == method) and r["path"].startswith(prefix)]

    def log(self):
        text = ""
        for path in sorted(glob.glob(os.path.join(self.setup_folder, "Logs", "*.log"))):
            with open(path, encoding="utf-8", errors="replace") as f:
                text += f.read()
        return text

    def starts(self):
        return [r for r in self.record() if r.get("event") == "start"]


def expect_launch(run, code):
    check(code == 0, "the program did not end with 0 (%d)" % code)
    sessions = run.requests("POST", "/gamesession")
    check(len(sessions) == 1, "one POST /gamesession expected, got %d" % len(sessions))
    body = json.loads(sessions[0]["body"])
    arguments = json.dumps(body)
    check("--game=u4" in arguments, "no --game=u4 in the launch request: " + arguments)
    check("Gamvora launched successfully." in run.log(), "no launch success in the log")
    # The agent's token is a secret: it never reaches the program's log.
    tokens = {value for r in run.requests() for name, value in r["headers"] if name == "Authorization"}
    for token in tokens:
        check(token not in run.log(), "the agent's token appears in the log")
    return body


def case_launch(run):
    run.prepare()
    code = run.start(["--mode=launcher", "--locale=enUS"],
                     ["wait-log:Bootstrapper State: STATE_LAUNCH_CLIENT",
                      "wait-log:Active screen changed: install", LAUNCH])
    body = expect_launch(run, code)
    check("--gamepath=" in json.dumps(body), "no --gamepath in the launch request")
    check(len(run.starts()) == 1, "the agent was not started once")
    check(run.requests("GET", "/agent"), "no handshake")
    check(run.requests("GET", "/game/u4"), "the game was not checked")


INSTALL_SCREEN = "wait-log:Active screen changed: install"
LAUNCH_STATE = "wait-log:Bootstrapper State: STATE_LAUNCH_CLIENT"
ERROR_SCREEN = "wait-log:UI State changed to: UISTATE_RUNNING_ERROR"


def case_install(run):
    """Setup mode, game not installed: the form is filled and confirmed
    through the window, the install runs with its progress, the game launches."""
    run.prepare(scenario=run.scenario_file("register.json", "install.json"))
    folder = r"C:\Games\Chosen"
    os.makedirs(os.path.join(run.drive, "Games", "Chosen"), exist_ok=True)
    # In setup mode an installed agent is compared with the patch service's
    # build; there is no patch service here, so the override names the
    # installed build as the latest.
    code = run.start(["--mode=setup", "--locale=enUS", "--latestversion=42"],
                     ["wait-log:Active screen changed: splash",
                      SHORTCUT_BOX, EULA_BOX, "pause:500", "mark:run-install-form",
                      CHANGE_FOLDER, "folder:" + folder, CONFIRM_INSTALL,
                      "wait-log:Progress zone changed to: ZONE_INSTALLCLIENT_WEB", "pause:1200",
                      "mark:run-install-progress", LAUNCH_STATE, LAUNCH])
    body = expect_launch(run, code)
    check("--install" in json.dumps(body), "the launch is not an install launch")
    answers = [json.loads(r["body"]) for r in run.requests("POST", "/install/")]
    check(answers and answers[-1].get("finalized") is True, "no final answers were sent")
    final = answers[-1]
    check(final.get("shortcut") == "none", "the shortcut choice did not reach the agent: %r" % final)
    check("Chosen" in json.dumps(final), "the chosen folder did not reach the agent: %r" % final)
    check(run.requests("GET", "/install/"), "the install was not followed")


def case_update(run):
    """The game is out of date: the update runs with progress, then the launch."""
    run.prepare(scenario=run.scenario_file("update.json"))
    code = run.start(["--mode=launcher", "--locale=enUS"],
                     ["wait-log:Active screen changed: splash", EULA_BOX, ACCEPT_UPDATE,
                      LAUNCH_STATE, LAUNCH])
    expect_launch(run, code)
    check(run.requests("POST", "/update"), "no update was asked for")
    check(len(run.requests("GET", "/update/")) >= 4, "the update's progress was not followed")
    check("Tracking agent progress for zone: 5" in run.log(), "no progress tracking in the log")


def case_repair(run):
    """A repair asked for on the install screen, then the launch."""
    run.prepare(scenario=run.scenario_file("repair.json"))
    code = run.start(["--mode=launcher", "--locale=enUS"],
                     [LAUNCH_STATE, INSTALL_SCREEN, REPAIR,
                      "wait-log:Bootstrapper State: STATE_UPDATE_CLIENT", LAUNCH_STATE, LAUNCH])
    expect_launch(run, code)
    check(run.requests("POST", "/repair"), "no repair was asked for")
    check(run.requests("GET", "/repair/"), "the repair was not followed")


def case_unauthorized(run):
    """The agent answers 401 once: the setup hands over again and goes on."""
    run.prepare(scenario=run.scenario_file("unauthorized-once.json"))
    code = run.start(["--mode=launcher", "--locale=enUS"],
                     [LAUNCH_STATE, INSTALL_SCREEN, LAUNCH])
    expect_launch(run, code)
    check(len(run.requests("GET", "/agent")) >= 2, "no second handshake after the 401")
    check([r for r in run.requests("GET", "/game/u4") if r["status"] == 401], "no 401 was answered")


def case_agent_dies(run):
    """The agent dies during an update and cannot be started again: the
    error screen with the agent's code, never a success."""
    run.prepare(scenario=run.scenario_file("dies-mid-update.json"))
    code = run.start(["--mode=launcher", "--locale=enUS"],
                     ["wait-log:Active screen changed: splash", EULA_BOX, ACCEPT_UPDATE,
                      ERROR_SCREEN, "close"])
    log = run.log()
    check(not run.requests("POST", "/gamesession"), "the game was launched after the agent died")
    check("Gamvora launched successfully." not in log, "a success was logged")
    check("BTS0000005C" in log, "the error screen does not carry error 92")
    check(code == 0, "the program did not end after the error screen (%d)" % code)


def case_unsigned(run):
    """An unsigned Agent.exe is never started: the error screen."""
    run.prepare(agent_build=os.path.join("unsigned", "Agent.exe"))
    code = run.start(["--mode=launcher", "--locale=enUS"], [ERROR_SCREEN, "close"])
    log = run.log()
    check(not run.starts(), "the unsigned agent was started")
    check("is refused because it carries no Authenticode signature" in log,
          "no log line says why the agent was refused")
    check("BTS0000005C" in log, "the error screen does not carry error 92")
    check(code == 0, "the program did not end after the error screen (%d)" % code)


def case_close(run):
    """The user closes the window during an update: the update is cancelled
    at the agent and the program ends within its bounded waits."""
    run.prepare(scenario=run.scenario_file("endless-update.json"))
    started = time.monotonic()
    code = run.start(["--mode=launcher", "--locale=enUS"],
                     ["wait-log:Active screen changed: splash", EULA_BOX, ACCEPT_UPDATE,
                      "wait-log:Progress zone changed to: ZONE_UPDATECLIENT", "close"])
    check(code == 0, "the program did not end with 0 after the close (%d)" % code)
    check(run.requests("DELETE", "/update/"), "the update was not cancelled at the agent")
    check(not run.requests("POST", "/gamesession"), "the game was launched after the close")
    check(time.monotonic() - started < 120, "the program took too long to end")


def log_time(line):
    """The UTC time in seconds of a log line "L yyyy-mm-dd hh:mm:ss.ffffff ..."."""
    import datetime
    stamp = datetime.datetime.strptime(line[2:28], "%Y-%m-%d %H:%M:%S.%f")
    return stamp.replace(tzinfo=datetime.timezone.utc).timestamp()


def record_time(entry):
    import datetime
    return datetime.datetime.strptime(entry["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()


def case_bench(run, repeat=5):
    """Launcher mode against the fake agent answering at once: the time from
    process start to the launch request, the program's own part of it (less
    Wine's start-up of the first process and of the copy it restarts), and
    the CPU time of the setup processes."""
    figures = []
    for _ in range(repeat):
        run.prepare()
        code = run.start(["--mode=launcher", "--locale=enUS"],
                         ["wait-log:Active screen changed: install", LAUNCH])
        expect_launch(run, code)
        started = next(int(l.split()[1]) for l in run.output.splitlines() if l.startswith("started "))
        cpu = sum(int(l.split()[3]) for l in run.output.splitlines() if l.startswith("exit "))
        launch = record_time(run.requests("POST", "/gamesession")[0])
        texts = [open(p, encoding="utf-8", errors="replace").read().splitlines()
                 for p in glob.glob(os.path.join(run.setup_folder, "Logs", "*.log"))]
        # The first process restarts the copy; the copy launches.
        first = next(t for t in texts if any("Respawning bootstrapper" in l for l in t))
        second = next(t for t in texts if t is not first)
        respawn = next(log_time(l) for l in first if "Respawning bootstrapper" in l)
        wine_start = (log_time(first[0]) - started / 1000.0) + (log_time(second[0]) - respawn)
        total = launch - started / 1000.0
        figures.append((total, total - wine_start, cpu))
        run.finish()
    for total, own, cpu in figures:
        print("launch request after %4.0f ms; the program's own part %4.0f ms; cpu %4d ms"
              % (total * 1000, own * 1000, cpu))
    median = sorted(figures)[len(figures) // 2]
    print("median: %.0f ms to the launch request, %.0f ms of it the program's own; cpu %d ms"
          % (median[0] * 1000, median[1] * 1000, median[2]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--case", required=True)
    parser.add_argument("--screens")
    parser.add_argument("--repeat", type=int, default=5)
    options = parser.parse_args()
    run = Run(os.path.abspath(options.build), options.case, options.screens)
    case = globals().get("case_" + options.case)
    if not case:
        print("unknown case " + options.case)
        return 2
    try:
        if options.case == "bench":
            case(run, options.repeat)
        else:
            case(run)
    except Failure as failure:
        print("FAILED: %s" % failure)
        print("--- driver\n" + run.output)
        print("--- record")
        for entry in run.record():
            print(json.dumps(entry))
        print("--- log\n" + run.log()[-6000:])
        return 1
    finally:
        run.finish()
    # A case that holds leaves no prefix (each is a whole Wine prefix of some
    # 600 MB); one that fails keeps it to be looked at.
    subprocess.run(["wineserver", "-w"], env=run.env, timeout=60)
    shutil.rmtree(run.prefix, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
