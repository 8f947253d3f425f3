#!/usr/bin/env python3
"""Reads `perf script` output of cpu-timeline.sh: CPU.TXT SCHED.TXT HZ BUCKET_MS [-q]."""
import bisect
import collections
import re
import sys

cpu_path, sched_path, hz, bucket = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4]) / 1000
STAGES = ["LoadRafFile", "RunDemosaic", "ApplyLensCorrections", "ConvertToFloatPlanes", "ReduceNoise",
          "ReduceLuminanceNoise", "ProcessXTrans", "ApplyClarity", "ApplySharpening", "RestoreLinearRgb",
          "EncodeOutputPixels", "RenderPreviews", "WriteDNGWithOptions", "SaveDng"]
STAGE_RX = re.compile(r'^(?:\S+::)?(' + '|'.join(STAGES) + r')\b')

# Samples: (time, tid, first stage in the chain from the leaf up).
samples = []
head, stage = None, None
for line in open(cpu_path):
    if not line.strip():
        if head:
            samples.append((head[1], head[0], stage))
        head, stage = None, None
    elif not line.startswith('\t'):
        m = re.match(r'\s*(-?\d+)\s+([\d.]+):', line)
        head = (int(m.group(1)), float(m.group(2))) if m else None
    elif stage is None:
        parts = line.split(None, 1)
        m = STAGE_RX.match(parts[1]) if len(parts) == 2 else None
        if m:
            stage = m.group(1)
if head:
    samples.append((head[1], head[0], stage))
samples.sort()
t0, t_end = samples[0][0], samples[-1][0]
ours = {tid for _, tid, _ in samples}
converting = collections.Counter(tid for _, tid, s in samples if s).most_common(1)[0][0]
marks = [(t, s) for t, tid, s in samples if tid == converting and s]
mark_times = [t for t, _ in marks]


def stage_at(t):
    i = bisect.bisect_right(mark_times, t) - 1
    return "start-up" if i < 0 else marks[i][1]


nb = int((t_end - t0) / bucket) + 1
run_acc, ready_acc = [0.0] * nb, [0.0] * nb
state = {}  # tid -> 'run' | 'ready' | 'sleep'


def account(a, b):
    running = sum(1 for s in state.values() if s == 'run')
    ready = sum(1 for s in state.values() if s != 'sleep')
    while a < b:
        i = int((a - t0) / bucket)
        if i >= nb:
            return
        e = min(b, t0 + (i + 1) * bucket)
        if e <= a:
            e = min(b, a + 1e-7)
        run_acc[i] += running * (e - a)
        ready_acc[i] += ready * (e - a)
        a = e


events = []
rx = re.compile(r'\s*(-?\d+)\s+([\d.]+):\s+sched:(\w+):\s+(.*)')
for line in open(sched_path):
    m = rx.match(line)
    if not m:
        continue
    t, kind, rest = float(m.group(2)), m.group(3), m.group(4)
    if kind == 'sched_switch':
        prev, nxt = rest.split('==>')
        a = dict(re.findall(r'(\w+)=(\S+)', prev))
        b = dict(re.findall(r'(\w+)=(\S+)', nxt))
        events.append((t, int(a['prev_pid']), 'out', a['prev_state']))
        events.append((t, int(b['next_pid']), 'in', ''))
    else:
        a = dict(re.findall(r'(\w+)=(\S+)', rest))
        events.append((t, int(a['pid']), 'wake', ''))
events.sort(key=lambda e: e[0])
last = t0
for t, tid, kind, prev_state in events:
    if tid not in ours:
        continue
    if t > t_end:
        break
    if t > last:
        account(last, t)
        last = t
    if kind == 'in':
        state[tid] = 'run'
    elif kind == 'wake':
        state[tid] = 'run' if state.get(tid) == 'run' else 'ready'
    else:
        state[tid] = 'ready' if prev_state.startswith('R') else 'sleep'
account(last, t_end)

print(f"{'stage':22s} {'wall ms':>8s} {'running':>8s} {'ready':>6s}")
per = collections.OrderedDict()
for i in range(nb):
    d = per.setdefault(stage_at(t0 + (i + 0.5) * bucket), [0, 0.0, 0.0])
    d[0] += 1
    d[1] += run_acc[i]
    d[2] += ready_acc[i]
for s, (n, r, q) in per.items():
    print(f"{s:22s} {n * bucket * 1000:8.0f} {r / (n * bucket):8.2f} {q / (n * bucket):6.2f}")
print(f"{'whole':22s} {nb * bucket * 1000:8.0f} {sum(run_acc) / (nb * bucket):8.2f} {sum(ready_acc) / (nb * bucket):6.2f}")
if '-q' in sys.argv[5:]:
    for i in range(nb):
        q = ready_acc[i] / bucket
        print(f"{i * bucket * 1000:6.0f} ready {q:4.1f} running {run_acc[i] / bucket:4.1f} {'#' * round(q * 4):34s} "
              f"{stage_at(t0 + (i + 0.5) * bucket)}")
