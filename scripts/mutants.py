#!/usr/bin/env python3
"""One-token mutation sampler: which small changes to the source do the tests notice?

Lists one-token mutants of the given C++ files (a numeric literal moved to a nearby value, a
comparison or logical operator changed, two neighbouring operands swapped), applies each alone in
a private work tree, rebuilds what changed, runs the tests and reports each mutant as killed,
survived or not compiling.

Every work tree is a `git worktree add --detach` of the repository's commit, kept under --workdir
with its own build folder, built once and reused: mutate -> ninja -> test -> restore. The caller's
checkout is only read. Not part of CI; python3 standard library only.

  scripts/mutants.py --workdir /tmp/qm-mut raf/Levels.cpp raf/Unpack.cpp:40-120
  scripts/mutants.py --workdir /tmp/qm-mut --sample 30 --seed 7 --tests raf_reader_tests raf/
  scripts/mutants.py --workdir /tmp/qm-mut --list raf/         # only list the mutants
  scripts/mutants.py --workdir /tmp/qm-mut --rerun old.json    # the same mutants again
"""

import argparse
import concurrent.futures
import fcntl
import json
import os
import random
import re
import shutil
import subprocess
import sys
import threading
import time
from dataclasses import asdict, dataclass, field
from pathlib import Path

SOURCE_SUFFIXES = (".cpp", ".cc", ".cxx", ".h", ".hpp")


# ---------------------------------------------------------------------------------------------
# Listing mutants


@dataclass
class Mutant:
    file: str          # path relative to the repository
    line: int          # 1-based
    col: int           # 1-based, of the first replaced character
    kind: str          # literal | compare | logical | swap
    start: int         # offset of the replaced text in the file
    old: str
    new: str
    context: str = ""  # the source line, trimmed

    @property
    def key(self):
        return f"{self.file}:{self.line}:{self.col}:{self.old}->{self.new}"


def code_mask(text):
    """Per character: True where it is code, False in comments, strings, character literals,
    #include/#pragma lines and the arguments of asserts."""
    n = len(text)
    mask = [True] * n
    i = 0
    line_start = True
    while i < n:
        c = text[i]
        if line_start:
            j = i
            while j < n and text[j] in " \t":
                j += 1
            if j < n and text[j] == "#" and not re.match(r"#\s*define\b", text[j:j + 20]):
                # A preprocessor line (with its continuations), except #define.
                k = j
                while k < n:
                    e = text.find("\n", k)
                    if e < 0:
                        e = n
                    if e > 0 and text[e - 1] == "\\":
                        k = e + 1
                        continue
                    break
                for m in range(i, e):
                    mask[m] = False
                i = e
                continue
            line_start = False
        if c == "\n":
            line_start = True
            i += 1
            continue
        if text.startswith("//", i):
            e = text.find("\n", i)
            e = n if e < 0 else e
            for m in range(i, e):
                mask[m] = False
            i = e
            continue
        if text.startswith("/*", i):
            e = text.find("*/", i + 2)
            e = n if e < 0 else e + 2
            for m in range(i, e):
                mask[m] = False
            i = e
            continue
        raw = re.match(r'(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(', text[i:i + 24])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            e = text.find(close, i + raw.end())
            e = n if e < 0 else e + len(close)
            for m in range(i, e):
                mask[m] = False
            i = e
            continue
        if c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            # A string or character literal (a ' between digits is a digit separator).
            j = i + 1
            while j < n and text[j] != c:
                if text[j] == "\\":
                    j += 1
                elif text[j] == "\n":
                    break
                j += 1
            e = min(j + 1, n)
            for m in range(i, e):
                mask[m] = False
            i = e
            continue
        i += 1
    # Asserts: the whole call, up to the matching parenthesis.
    for m in re.finditer(r"\b(?:static_assert|assert|QM_ASSERT\w*)\s*\(", text):
        if not mask[m.start()]:
            continue
        depth = 0
        j = m.end() - 1
        while j < n:
            if mask[j]:
                if text[j] == "(":
                    depth += 1
                elif text[j] == ")":
                    depth -= 1
                    if depth == 0:
                        break
            j += 1
        for k in range(m.start(), min(j + 1, n)):
            mask[k] = False
    return mask


NUMBER = re.compile(
    r"(?<![\w.])(0[xX][0-9a-fA-F']+|0[bB][01']+|(?:\d[\d']*\.?[\d']*|\.\d[\d']*)(?:[eE][+-]?\d+)?)"
    r"([uUlLfF]*)(?![\w.])")
SIMPLE = r"[A-Za-z_][\w]*(?:(?:\.|->|::)[A-Za-z_]\w*)*|\d[\w.']*"
SWAP_BINARY = re.compile(r"(?<![\w.>)\]])(" + SIMPLE + r") (-|/|%|<<|>>) (" + SIMPLE + r")(?![\w(\[.<])")
SWAP_ARGS = re.compile(r"(?<=[({])(" + SIMPLE + r"), (" + SIMPLE + r")(?=[)}])")


def literal_neighbours(body, suffix):
    """Nearby values of a numeric literal, written in the literal's own style."""
    plain = body.replace("'", "")
    out = []
    if re.fullmatch(r"0[xX][0-9a-fA-F]+", plain):
        v = int(plain, 16)
        width = len(plain) - 2
        upper = any(ch in "ABCDEF" for ch in plain[2:])
        for w in (v + 1, v - 1):
            if w >= 0:
                h = format(w, "X" if upper else "x").rjust(width, "0")
                out.append(plain[:2] + h + suffix)
        return out
    if re.fullmatch(r"0[bB][01]+", plain):
        v = int(plain, 2)
        return [plain[:2] + format(w, "b") + suffix for w in (v + 1, v - 1) if w >= 0]
    if re.fullmatch(r"\d+", plain) and "f" not in suffix.lower():
        if len(plain) > 1 and plain.startswith("0"):
            return []   # octal: rare, leave it
        v = int(plain)
        return [str(w) + suffix for w in (v + 1, v - 1) if w >= 0]
    # Floating point: one step of the last written digit.
    mant, _, exp = plain.lower().partition("e")
    exp = ("e" + exp) if exp else ""
    if "." in mant:
        whole, frac = mant.split(".", 1)
        digits = len(frac) if frac else 0
    else:
        whole, frac, digits = mant, "", 0
    if digits == 0:
        step = 1
    else:
        step = 10 ** -digits
    try:
        v = float(mant)
    except ValueError:
        return []
    for w in (v + step, v - step):
        if w < 0:
            continue
        s = f"{w:.{digits}f}" if digits else (f"{int(w)}." if "." in mant else str(int(w)))
        out.append(s + exp + suffix)
    return out


COMPARE = {"<": ["<="], "<=": ["<"], ">": [">="], ">=": [">"], "==": ["!="], "!=": ["=="]}
LOGICAL = {"&&": ["||"], "||": ["&&"]}


def list_mutants(rel, text, line_range=None, skip_line=None):
    mask = code_mask(text)
    line_starts = [0]
    for i, ch in enumerate(text):
        if ch == "\n":
            line_starts.append(i + 1)

    def where(pos):
        lo, hi = 0, len(line_starts) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if line_starts[mid] <= pos:
                lo = mid
            else:
                hi = mid - 1
        return lo + 1, pos - line_starts[lo] + 1

    def line_text(line):
        s = line_starts[line - 1]
        e = text.find("\n", s)
        return text[s:e if e >= 0 else len(text)]

    found = {}

    def add(kind, start, old, new):
        if not all(mask[start:start + len(old)]):
            return
        line, col = where(start)
        if line_range and not (line_range[0] <= line <= line_range[1]):
            return
        src = line_text(line)
        if skip_line and re.search(skip_line, src):
            return
        m = Mutant(rel, line, col, kind, start, old, new, src.strip())
        found.setdefault((start, old, new), m)

    for m in NUMBER.finditer(text):
        # Not inside an identifier like uint16_t or a template argument list of a type.
        body, suffix = m.group(1), m.group(2)
        for new in literal_neighbours(body, suffix):
            add("literal", m.start(), m.group(0), new)

    for m in re.finditer(r"(?<=[\w)\]]) (<=|>=|==|!=|<|>) (?=[\w(!\-.*&:])", text):
        op = m.group(1)
        before = text[max(0, m.start() - 8):m.start() + 1]
        if "operator" in before or before.endswith("template "):
            continue
        for new in COMPARE[op]:
            add("compare", m.start(1), op, new)

    for m in re.finditer(r"(?<=[\w)\]]) (&&|\|\|) (?=[\w(!*&.:])", text):
        for new in LOGICAL[m.group(1)]:
            add("logical", m.start(1), m.group(1), new)

    for rx in (SWAP_BINARY, SWAP_ARGS):
        for m in rx.finditer(text):
            if rx is SWAP_BINARY:
                a, op, b = m.group(1), m.group(2), m.group(3)
                if a == b:
                    continue
                old = m.group(0)
                new = f"{b} {op} {a}"
            else:
                a, b = m.group(1), m.group(2)
                if a == b:
                    continue
                old = m.group(0)
                new = f"{b}, {a}"
            if "\n" in old:
                continue
            add("swap", m.start(), old, new)

    return sorted(found.values(), key=lambda x: (x.start, x.old, x.new))


def parse_target(arg, repo):
    """'path', 'path:A-B' or a folder -> [(rel path, (A, B) or None)]."""
    rng = None
    m = re.fullmatch(r"(.+?):(\d+)-(\d+)", arg)
    if m:
        arg, rng = m.group(1), (int(m.group(2)), int(m.group(3)))
    p = (repo / arg) if not Path(arg).is_absolute() else Path(arg)
    if p.is_dir():
        files = sorted(x for x in p.iterdir() if x.suffix in SOURCE_SUFFIXES and x.is_file())
    elif p.is_file():
        files = [p]
    else:
        raise SystemExit(f"mutants: no such file or folder in {repo}: {arg}")
    return [(str(f.resolve().relative_to(repo.resolve())), rng) for f in files]


# ---------------------------------------------------------------------------------------------
# Running them


@dataclass
class Result:
    key: str
    file: str
    line: int
    kind: str
    old: str
    new: str
    context: str
    status: str = "not run"   # killed | survived | no-compile | timeout | not run
    detail: str = ""
    seconds: float = 0.0


def run(cmd, cwd=None, timeout=None, env=None):
    """Runs cmd; returns (exit status or None on timeout, combined output)."""
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, errors="replace", start_new_session=True)
    try:
        out, _ = p.communicate(timeout=timeout)
        return p.returncode, out
    except subprocess.TimeoutExpired:
        # The whole process group: ninja's compilers, ctest's test processes.
        try:
            os.killpg(p.pid, 9)
        except ProcessLookupError:
            pass
        out, _ = p.communicate()
        return None, out or ""
    except BaseException:
        try:
            os.killpg(p.pid, 9)
        except ProcessLookupError:
            pass
        raise


class Slot:
    def __init__(self, index, opts, repo, commit, log):
        self.index = index
        self.opts = opts
        self.repo = repo
        self.commit = commit
        self.log = log
        # slot-N/src and slot-N/build: the same relative paths in every slot, so that with the
        # base folder below ccache serves one slot's objects to the others.
        self.tree = opts.workdir / f"slot-{index}" / "src"
        self.build = opts.workdir / f"slot-{index}" / "build"
        self.env = dict(os.environ)
        self.env.setdefault("CMAKE_CXX_COMPILER_LAUNCHER", "ccache")
        self.env.setdefault("CMAKE_C_COMPILER_LAUNCHER", "ccache")
        self.env.setdefault("CCACHE_BASEDIR", str(opts.workdir))
        self.env.setdefault("CCACHE_NOHASHDIR", "1")

    def prepare(self):
        if (self.tree / ".git").exists():
            rc, out = run(["git", "-C", str(self.tree), "checkout", "--detach", "--force", self.commit])
            if rc != 0:
                raise RuntimeError(f"slot {self.index}: checkout failed:\n{out}")
            run(["git", "-C", str(self.tree), "reset", "--hard", "-q"])
        else:
            if self.tree.exists():
                shutil.rmtree(self.tree)
            run(["git", "-C", str(self.repo), "worktree", "prune"])
            rc, out = run(["git", "-C", str(self.repo), "worktree", "add", "--detach",
                           str(self.tree), self.commit])
            if rc != 0:
                raise RuntimeError(f"slot {self.index}: git worktree add failed:\n{out}")
        if not (self.build / "build.ninja").exists():
            # Release keeps the asserts (the project strips -DNDEBUG) and links faster without -g.
            cmd = ["cmake", "-S", str(self.tree), "-B", str(self.build), "-G", "Ninja",
                   "-DCMAKE_BUILD_TYPE=Release", "-DQM_BUILD_GUI=OFF", "-DQM_BUILD_BENCH=OFF",
                   "-DQM_FUZZ=OFF"] + self.opts.cmake_arg
            rc, out = run(cmd, env=self.env)
            if rc != 0:
                raise RuntimeError(f"slot {self.index}: cmake failed:\n{out[-3000:]}")
        self.log(f"slot {self.index}: building the unmutated tree")
        rc, out = self.ninja(timeout=None)
        if rc != 0:
            raise RuntimeError(f"slot {self.index}: the unmutated tree does not build:\n{out[-3000:]}")

    def ninja(self, timeout):
        cmd = ["ninja", "-C", str(self.build), f"-j{self.opts.jobs}"] + self.opts.build_targets
        return run(cmd, env=self.env, timeout=timeout)

    def test(self, timeout):
        """Runs the chosen tests; returns (passed, timed_out, detail)."""
        deadline = time.monotonic() + timeout
        if self.opts.tests:
            for name in self.opts.tests:
                exe = self.find_binary(name)
                if exe is None:
                    return False, False, f"no test binary {name}"
                cmd = [str(exe), "--gtest_brief=1", "--gtest_fail_fast"]
                if self.opts.gtest_filter:
                    cmd.append(f"--gtest_filter={self.opts.gtest_filter}")
                left = deadline - time.monotonic()
                if left <= 0:
                    return False, True, f"time limit in {name}"
                rc, out = run(cmd, cwd=str(exe.parent), timeout=left, env=self.env)
                if rc is None:
                    return False, True, f"time limit in {name}"
                if rc != 0:
                    failed = re.findall(r"^\[  FAILED  \] (\S+)", out, re.M)
                    what = failed[0] if failed else f"exit {rc}"
                    return False, False, f"{name}: {what}"
            return True, False, ""
        cmd = ["ctest", "--test-dir", str(self.build), "--stop-on-failure",
               "-j", str(self.opts.ctest_jobs), "--timeout", str(int(timeout))]
        if self.opts.ctest_R:
            cmd += ["-R", self.opts.ctest_R]
        if self.opts.ctest_L:
            cmd += ["-L", self.opts.ctest_L]
        cmd += ["-LE", self.opts.ctest_LE]
        rc, out = run(cmd, timeout=timeout + 30, env=self.env)
        if rc is None:
            return False, True, "time limit"
        if rc != 0:
            failed = re.findall(r"^\s*\d+ - (\S+) \((\w+)", out, re.M)
            if failed:
                return False, "Timeout" in failed[0][1], f"{failed[0][0]} ({failed[0][1]})"
            return False, False, f"ctest exit {rc}"
        return True, False, ""

    def find_binary(self, name):
        for p in (self.build / "tests").rglob(name):
            if p.is_file() and os.access(p, os.X_OK):
                return p
        return None

    def baseline(self):
        t0 = time.monotonic()
        ok, _, detail = self.test(self.opts.timeout * 4)
        return ok, time.monotonic() - t0, detail

    def apply(self, m, fn):
        path = self.tree / m.file
        original = path.read_bytes()
        text = original.decode()
        if text[m.start:m.start + len(m.old)] != m.old:
            return "not run", "source differs from the listing"
        path.write_bytes((text[:m.start] + m.new + text[m.start + len(m.old):]).encode())
        try:
            return fn()
        finally:
            path.write_bytes(original)

    def try_mutant(self, m, result):
        t0 = time.monotonic()

        def body():
            rc, out = self.ninja(timeout=self.opts.build_timeout)
            if rc is None:
                return "no-compile", "build time limit"
            if rc != 0:
                err = re.search(r"error: (.*)", out)
                return "no-compile", (err.group(1)[:120] if err else "build failed")
            ok, timed_out, detail = self.test(self.opts.timeout)
            if ok:
                return "survived", ""
            return ("timeout" if timed_out else "killed"), detail

        result.status, result.detail = self.apply(m, body)
        result.seconds = round(time.monotonic() - t0, 1)


def folder_of(path):
    return str(Path(path).parent)


def write_report(results, opts, commit, started, stream):
    by_folder = {}
    for r in results:
        by_folder.setdefault(folder_of(r.file), []).append(r)
    stamp = time.strftime("%Y-%m-%d %H:%M", time.gmtime(started))
    lines = [f"# Mutants of {commit[:12]} ({stamp} UTC)", ""]
    tests = (" ".join(opts.tests) if opts.tests else
             "ctest" + (f" -R {opts.ctest_R}" if opts.ctest_R else "")
             + (f" -L {opts.ctest_L}" if opts.ctest_L else "") + f" -LE {opts.ctest_LE}")
    lines.append(f"Tests: `{tests}`; time limit {opts.timeout:.0f} s per mutant.")
    lines.append("")
    lines.append("| folder | mutants | killed | survived | no-compile | timeout | not run | score |")
    lines.append("|---|---:|---:|---:|---:|---:|---:|---:|")
    total = {}
    for folder in sorted(by_folder):
        rs = by_folder[folder]
        c = {s: sum(1 for r in rs if r.status == s)
             for s in ("killed", "survived", "no-compile", "timeout", "not run")}
        for s, v in c.items():
            total[s] = total.get(s, 0) + v
        lines.append(row(folder, len(rs), c))
    if len(by_folder) > 1:
        lines.append(row("**all**", len(results), total))
    lines.append("")
    lines.append("| result | where | change | kind | detail |")
    lines.append("|---|---|---|---|---|")
    order = {"survived": 0, "killed": 1, "timeout": 2, "no-compile": 3, "not run": 4}
    for r in sorted(results, key=lambda r: (order.get(r.status, 9), r.file, r.line)):
        change = f"`{r.old}` -> `{r.new}`".replace("|", "\\|")
        detail = r.detail.replace("|", "\\|")
        col = r.key.split(":")[2]
        lines.append(f"| {r.status} | {r.file}:{r.line}:{col} | {change} | {r.kind} | {detail} |")
    stream.write("\n".join(lines) + "\n")


def row(folder, n, c):
    ran = c["killed"] + c["survived"] + c["timeout"]
    score = f"{100 * (c['killed'] + c['timeout']) / ran:.0f}%" if ran else "-"
    return (f"| {folder} | {n} | {c['killed']} | {c['survived']} | {c['no-compile']} | "
            f"{c['timeout']} | {c['not run']} | {score} |")


def main():
    here_repo = Path(__file__).resolve().parent.parent
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog=__doc__.split("\n", 2)[2])
    ap.add_argument("sources", nargs="*",
                    help="files or folders to mutate, relative to the repository; FILE:A-B keeps lines A to B")
    ap.add_argument("--repo", type=Path, default=None,
                    help="repository to mutate (default: the checkout this script lives in)")
    ap.add_argument("--rev", default="HEAD", help="commit to mutate (default HEAD; uncommitted changes are not seen)")
    ap.add_argument("--workdir", type=Path, default=None,
                    help="folder for the work trees and build folders (default: /tmp/qm-mutants-<user>)")
    ap.add_argument("--slots", type=int, default=2, help="parallel work trees (default 2)")
    ap.add_argument("--jobs", type=int, default=2, help="ninja -j per slot (default 2)")
    ap.add_argument("--sample", type=int, default=0, help="run this many mutants, drawn at random")
    ap.add_argument("--seed", type=int, default=1, help="seed of --sample (default 1)")
    ap.add_argument("--budget", type=float, default=0, help="stop starting mutants after this many minutes")
    ap.add_argument("--timeout", type=float, default=300, help="seconds per test run (default 300)")
    ap.add_argument("--build-timeout", type=float, default=900, help="seconds per rebuild (default 900)")
    ap.add_argument("--tests", action="append", default=[], metavar="BIN[,BIN...]",
                    help="run these test binaries (only they are built) instead of ctest; repeatable")
    ap.add_argument("--gtest-filter", default="", help="--gtest_filter for --tests")
    ap.add_argument("-R", dest="ctest_R", default="", help="ctest -R pattern")
    ap.add_argument("-L", dest="ctest_L", default="", help="ctest -L label")
    ap.add_argument("--ctest-LE", default="gui", help="ctest -LE (default: gui)")
    ap.add_argument("--ctest-jobs", type=int, default=2, help="ctest -j (default 2)")
    ap.add_argument("--kinds", default="literal,compare,logical,swap", help="mutant kinds to list")
    ap.add_argument("--skip-line", default=None, help="skip mutants on source lines matching this regex")
    ap.add_argument("--cmake-arg", action="append", default=[], help="extra cmake argument for the work-tree builds")
    ap.add_argument("--list", action="store_true", help="list the mutants and stop")
    ap.add_argument("--clean", action="store_true", help="remove the work trees and --workdir, then stop")
    ap.add_argument("--rerun", type=Path, help="run the mutants of an earlier --json file again")
    ap.add_argument("--json", type=Path, help="also write the results as JSON (for --rerun)")
    ap.add_argument("--report", type=Path, help="write the markdown report here too")
    opts = ap.parse_args()

    repo = (opts.repo or here_repo).resolve()
    rc, top = run(["git", "-C", str(repo), "rev-parse", "--show-toplevel"])
    if rc != 0:
        raise SystemExit(f"mutants: not a git checkout: {repo}")
    repo = Path(top.strip())
    rc, commit = run(["git", "-C", str(repo), "rev-parse", opts.rev + "^{commit}"])
    if rc != 0:
        raise SystemExit(f"mutants: no such commit: {opts.rev}")
    commit = commit.strip()
    if opts.workdir is None:
        opts.workdir = Path(f"/tmp/qm-mutants-{os.environ.get('USER', 'user')}")
    opts.workdir = opts.workdir.resolve()
    if opts.clean:
        for tree in sorted(opts.workdir.glob("slot-*/src")):
            run(["git", "-C", str(repo), "worktree", "remove", "--force", str(tree)])
        shutil.rmtree(opts.workdir, ignore_errors=True)
        run(["git", "-C", str(repo), "worktree", "prune"])
        print(f"removed {opts.workdir}", file=sys.stderr)
        return 0
    opts.tests = [t for arg in opts.tests for t in arg.split(",") if t]
    opts.build_targets = list(opts.tests)
    kinds = set(opts.kinds.split(","))

    # The mutants, listed from the commit's own text (not the caller's working tree).
    def show(rel):
        rc, out = run(["git", "-C", str(repo), "show", f"{commit}:{rel}"])
        if rc != 0:
            raise SystemExit(f"mutants: {rel} is not in {commit[:12]}")
        return out

    mutants = []
    if opts.rerun:
        old = json.loads(opts.rerun.read_text())
        wanted = [r["key"] for r in old["results"]]
        cache = {}
        for key in wanted:
            rel = key.split(":", 1)[0]
            if rel not in cache:
                cache[rel] = {m.key: m for m in list_mutants(rel, show(rel))}
            if key in cache[rel]:
                mutants.append(cache[rel][key])
            else:
                print(f"mutants: {key} no longer applies; skipped", file=sys.stderr)
    else:
        if not opts.sources:
            ap.error("give files or folders to mutate, or --rerun")
        seen = set()
        for arg in opts.sources:
            for rel, rng in parse_target(arg, repo):
                for m in list_mutants(rel, show(rel), rng, opts.skip_line):
                    if m.kind in kinds and m.key not in seen:
                        seen.add(m.key)
                        mutants.append(m)
        if opts.sample and len(mutants) > opts.sample:
            rnd = random.Random(opts.seed)
            mutants = sorted(rnd.sample(mutants, opts.sample), key=lambda m: (m.file, m.start))

    if opts.list:
        for m in mutants:
            print(f"{m.file}:{m.line}:{m.col}  {m.kind:8} `{m.old}` -> `{m.new}`   | {m.context}")
        print(f"{len(mutants)} mutants", file=sys.stderr)
        return 0
    if not mutants:
        print("mutants: nothing to run", file=sys.stderr)
        return 0

    opts.workdir.mkdir(parents=True, exist_ok=True)
    # One run per work folder: two would mutate the same trees.
    held = open(opts.workdir / ".lock", "w")
    try:
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        raise SystemExit(f"mutants: another run uses {opts.workdir}; give it a --workdir of its own")
    lock = threading.Lock()

    def log(msg):
        with lock:
            print(f"[{time.strftime('%H:%M:%S')}] {msg}", file=sys.stderr, flush=True)

    started = time.time()
    slots = [Slot(i, opts, repo, commit, log) for i in range(max(1, opts.slots))]
    log(f"{len(mutants)} mutants of {commit[:12]}, {len(slots)} slots in {opts.workdir}")
    # One after the other: the first fills ccache, the others mostly read it.
    for s in slots:
        s.prepare()
    ok, secs, detail = slots[0].baseline()
    if not ok:
        raise SystemExit(f"mutants: the tests fail on the unmutated tree: {detail}")
    log(f"unmutated tests pass in {secs:.0f} s")

    results = [Result(m.key, m.file, m.line, m.kind, m.old, m.new, m.context) for m in mutants]
    queue = list(range(len(mutants)))
    qlock = threading.Lock()
    deadline = started + opts.budget * 60 if opts.budget else None
    done = [0]

    def worker(slot):
        while True:
            with qlock:
                if not queue:
                    return
                if deadline and time.time() > deadline:
                    return
                i = queue.pop(0)
            slot.try_mutant(mutants[i], results[i])
            with qlock:
                done[0] += 1
                n = done[0]
            r = results[i]
            log(f"{n}/{len(mutants)} {r.status:10} {r.file}:{r.line}:{r.key.split(':')[2]} `{r.old}` -> `{r.new}` "
                f"({r.seconds:.0f} s) {r.detail}")

    with concurrent.futures.ThreadPoolExecutor(len(slots)) as pool:
        list(pool.map(worker, slots))

    write_report(results, opts, commit, started, sys.stdout)
    if opts.report:
        with open(opts.report, "w") as f:
            write_report(results, opts, commit, started, f)
    if opts.json:
        opts.json.write_text(json.dumps({"commit": commit, "results": [asdict(r) for r in results]},
                                        indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
