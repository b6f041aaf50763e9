# Reads two wire logs (harness VYR_E2E_WIRE_LOG) and reduces them to the
# logical messages: calls (command, arguments), replies (command, ok, text,
# kind), events (name, payload). Values that differ run to run (tokens,
# times, temporary folders, ports) are masked and progress events compared
# by their form (their number follows the transfer's pace); what remains is
# compared exactly, as multisets per launcher run. The recorder attaches
# while the page starts, so in each run the calls before the later of the
# two first recorded call ids (and their replies) are left out on both sides.
import json, re, sys
from collections import Counter

MASKS = [
    (re.compile(r'eyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+'), '<token>'),
    (re.compile(r'/tmp/[A-Za-z0-9_.\-]+'), '/tmp/<dir>'),
    (re.compile(r'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z'), '<time>'),
    (re.compile(r'127\.0\.0\.1:\d+'), '127.0.0.1:<port>'),
]
def mask(s):
    for r, t in MASKS: s = r.sub(t, s)
    return s

PROGRESS = {'download_progress', 'scan_progress', 'validation-progress', 'deployment-progress'}
def shape(v):
    if isinstance(v, dict): return {k: shape(x) for k, x in v.items()}
    if isinstance(v, list): return [shape(v[0])] if v else []
    return type(v).__name__

def runs(path):
    # The harness begins each page's record of one launcher run with a marker line.
    out = []
    for line in open(path):
        page, side, *rest = json.loads(line)
        if page == '#run':
            out.append([])
            continue
        out[-1].append((page, side, rest))
    return out

def first_ids(run):
    ids = {}
    for page, side, rest in run:
        if side == 'page':
            m = json.loads(rest[0])
            if m.get('method') == 'invoke': ids.setdefault(page, m['args'][0])
    return ids

def reduce(run, cut):
    calls, replies, events, pending = Counter(), Counter(), Counter(), {}
    for page, side, rest in run:
        if side == 'reply':
            replies[('large reply', mask(rest[0].split('?')[0]), mask(rest[1]))] += 1
            continue
        m = json.loads(rest[0])
        if side == 'page' and m.get('method') == 'invoke':
            cid, cmd, args = m['args']
            if cid < cut.get(page, 0): continue
            pending[(page, cid)] = cmd
            calls[(page, cmd, mask(args))] += 1
        elif side == 'shell' and m.get('type') == 1:
            a = m['args']
            if len(a) == 4 and isinstance(a[0], int) and isinstance(a[1], bool):
                if (page, a[0]) not in pending: continue
                replies[(page, pending[(page, a[0])], a[1], mask(a[2]), a[3])] += 1
            elif len(a) == 2 and isinstance(a[0], int):
                if (page, a[0]) not in pending: continue
                replies[(page, pending[(page, a[0])], 'at', mask(re.sub(r'\d+', 'N', a[1])))] += 1
            elif len(a) == 2 and isinstance(a[0], str):
                name, payload = a
                if name in PROGRESS: events[(page, name, 'form', json.dumps(shape(json.loads(payload))))] = 1
                else: events[(page, name, mask(payload))] += 1
            else:
                events[(page, 'other signal', json.dumps(a))] += 1
    return calls, replies, events

ra, rb = runs(sys.argv[1]), runs(sys.argv[2])
status = 0 if len(ra) == len(rb) else 1
print(f'launcher runs: {len(ra)} before, {len(rb)} after')
for n, (x, y) in enumerate(zip(ra, rb), 1):
    fa, fb = first_ids(x), first_ids(y)
    cut = {p: max(fa.get(p, 0), fb.get(p, 0)) for p in set(fa) | set(fb)}
    for title, cx, cy in zip(('calls', 'replies', 'events'), reduce(x, cut), reduce(y, cut)):
        only_a, only_b = cx - cy, cy - cx
        print(f'run {n} {title}: {sum(cx.values())} before, {sum(cy.values())} after ({len(cx)} distinct); only before: {sum(only_a.values())}, only after: {sum(only_b.values())}')
        for k, c in sorted(only_a.items()): print('  - before', c, str(k)[:300])
        for k, c in sorted(only_b.items()): print('  + after ', c, str(k)[:300])
        if only_a or only_b: status = 1
print('wire: identical' if status == 0 else 'wire: DIFFERENT')
sys.exit(status)
