#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Frames lost from a capture never put a wrong byte in a file.

    lost_frames.py TFTPCARVE CAPTURES [--runs N] [--case NAME] [--seed S] [-v]

Captures lose frames: a live capture drops bursts, a ring loses its edges.
Each run takes a capture, drops a seeded random subset of its frames (single
frames, bursts, or the head and tail), carves what is left, and checks every
transfer of the report against what was sent:

  - every byte of the output file outside the report's missing ranges is the
    byte that was sent there;
  - the report's `bytes` is what the file holds outside those ranges, and its
    sha256 that of the file;
  - `complete` only when the file is exactly what was sent;
  - the summary on standard error shows each transfer under its client, in
    the order it began, with the state, operation, name, size and missing
    ranges of the report (a run of one outcome for one name as one line),
    and hides no transfer that is not complete.

What was sent comes from two sources. The committed real captures
(CAPTURES/real, real-next, real-verdict, real-ring) are carved whole first:
their files are checked against the manifests by the real-capture tests, so
each transfer's file stands for what was sent (only the bytes it holds, for a
transfer that did not end well). Generated captures carry transfers of known
content: lock-step, windowed, sizes negotiated by OACK from 8 to 65464,
requests whose options the server ignored, writes, and a block number that
wraps past 65535. A few fixed cases drop chosen frames: the OACK alone, the
OACK and DATA 1, the OACK of a request for 8-byte blocks.

Runs are seeded from their case and number, so the suite runs the same ones
each time; a failure prints the case and seed, and --case NAME --seed S
replays that run alone (-v lists the frames it dropped). --runs N runs N
seeds per case instead of the suite's count.

Runs that fail today because of faults known and not yet mended are listed
in KNOWN_FAULTS below: they are reported, not failed. A listed run that
passes fails the test, so that the list is emptied with the mend.
"""

import argparse
import gzip
import hashlib
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "hostile"))
import pcapgen as g  # noqa: E402

# Runs (case, seed) that break an invariant because of a fault known and not
# yet mended, the seed None for a fixed case; empty while none is known.
KNOWN_FAULTS = set()

# Seeded runs per case in the suite; large captures get fewer.
RUNS = 12
RUNS_LARGE = 2
LARGE = 4 << 20


# ---------------------------------------------------------------- captures

class Frames:
    """A capture as its header and its frame records, kept as bytes, so that
    any subset of the records can be written back as a capture of the same
    format."""

    def __init__(self, header, records, kind):
        self.header = header
        self.records = records  # (is_frame, bytes)
        self.kind = kind  # "pcap" or "pcapng"

    def count(self):
        return sum(1 for is_frame, _ in self.records if is_frame)

    def write(self, path, lost):
        with open(path, "wb") as out:
            out.write(self.header)
            n = 0
            for is_frame, raw in self.records:
                if is_frame:
                    n += 1
                    if n - 1 in lost:
                        continue
                out.write(raw)


def read_capture(data):
    magic = data[:4]
    if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1"):
        return _read_pcap(data, "<")
    if magic in (b"\xa1\xb2\xc3\xd4", b"\xa1\xb2\x3c\x4d"):
        return _read_pcap(data, ">")
    if magic == b"\x0a\x0d\x0d\x0a":
        return _read_pcapng(data)
    raise ValueError("not a capture")


def _read_pcap(data, order):
    records = []
    at = 24
    while at + 16 <= len(data):
        caplen = struct.unpack(order + "I", data[at + 8:at + 12])[0]
        records.append((True, data[at:at + 16 + caplen]))
        at += 16 + caplen
    return Frames(data[:24], records, "pcap")


def _read_pcapng(data):
    # Packet blocks (enhanced, simple, obsolete) are frames; section headers,
    # interfaces and the rest are kept as they are.
    order = "<" if data[8:12] == b"\x4d\x3c\x2b\x1a" else ">"
    records = []
    at = 0
    while at + 12 <= len(data):
        kind, length = struct.unpack(order + "II", data[at:at + 8])
        if length < 12:
            break
        records.append((kind in (2, 3, 6), data[at:at + length]))
        at += length
    return Frames(b"", records, "pcapng")


def join_pcaps(parts):
    """Files of a ring, read as one capture: one header, every record."""
    first = read_capture(parts[0])
    for data in parts[1:]:
        first.records += read_capture(data).records
    return first


# ------------------------------------------------------------ what was sent

class Sent:
    """What a transfer carried: its bytes, and whether they are all of it
    (a transfer cut short by an ERROR shows only a part)."""

    def __init__(self, content, whole, needed=None):
        self.content = content
        self.whole = whole
        # The frames (request and DATA) without which a transfer may end
        # incomplete; None where they are not known.
        self.needed = needed


def transfer_key(line):
    return (line["requester"], line["server"], line["op"], line["filename"])


def loose_key(line):
    # Where every answer was lost the server is only known by its port 69.
    return (line["requester"], line["op"], line["filename"])


def truth_from_run(lines, folder):
    """Each transfer of a run on the whole capture, by its endpoints and
    name; a key that two transfers of different content share is dropped."""
    truth, loose = {}, {}
    for line in lines:
        if line.get("output") is None:
            continue
        with open(os.path.join(folder, line["output"]), "rb") as f:
            content = f.read()
        holes = line["missing"]["ranges"]
        if holes:
            content = content[:holes[0][0]]
        sent = Sent(content, line["state"] == "complete")
        for table, key in ((truth, transfer_key(line)), (loose, loose_key(line))):
            if key in table and (table[key] is None or table[key].content != content):
                table[key] = None
            else:
                table[key] = sent
    return truth, loose


# --------------------------------------------------------------- generated

C, S = "10.0.0.1", "10.0.0.2"


def content_of(size, salt):
    return hashlib.shake_256(b"%d/%d" % (size, salt)).digest(size)


class Exchange:
    """One transfer as both sides sent it, no frame lost on the wire; the
    frames of interest are named so that fixed cases can drop them."""

    def __init__(self, cap, port, tid):
        self.cap = cap
        self.port = port
        self.tid = tid
        self.marks = {}
        self.needed = set()

    def mark(self, name):
        self.marks[name] = len(self.cap.records)

    def need(self):
        self.needed.add(len(self.cap.records))

    def from_client(self, payload, to=None):
        self.cap.udp(C, self.port, S, self.tid if to is None else to, payload)

    def from_server(self, payload):
        self.cap.udp(S, self.tid, C, self.port, payload)


def blocks_of(content, blksize):
    # The last block is the first shorter than blksize: empty when the size
    # is a multiple of it.
    return [content[i:i + blksize] for i in range(0, len(content) + 1, blksize)]


def read_transfer(cap, port, name, content, blksize=512, window=1, ask=None, oack=True):
    """A read: the request asks `ask` options; the server answers with an
    OACK of them when `oack`, else ignores them and sends 512-byte blocks."""
    ex = Exchange(cap, port, 40000 + port)
    ex.need()
    ex.from_client(g.rrq(name, options=ask or ()), to=69)
    if not (ask and oack):
        blksize, window = 512, 1
    else:
        ex.mark("oack")
        ex.from_server(g.oack(ask))
        ex.from_client(g.ack(0))
    blocks = blocks_of(content, blksize)
    for n, block in enumerate(blocks, 1):
        if n == 1:
            ex.mark("data1")
        ex.need()
        ex.from_server(g.data(n, block))
        if n % window == 0 or n == len(blocks):
            ex.from_client(g.ack(n))
    return ex


def write_transfer(cap, port, name, content, blksize=512, window=1, ask=None):
    ex = Exchange(cap, port, 40000 + port)
    ex.need()
    ex.from_client(g.wrq(name, options=ask or ()), to=69)
    if ask:
        ex.mark("oack")
        ex.from_server(g.oack(ask))
    else:
        ex.from_server(g.ack(0))
    blocks = blocks_of(content, blksize)
    for n, block in enumerate(blocks, 1):
        ex.need()
        ex.from_client(g.data(n, block))
        if n % window == 0 or n == len(blocks):
            ex.from_server(g.ack(n))
    return ex


def options(blksize=None, window=None):
    out = []
    if blksize is not None:
        out.append(("blksize", str(blksize)))
    if window is not None:
        out.append(("windowsize", str(window)))
    return out


def mixed_capture():
    """Lock-step, windowed and OACK-negotiated transfers of known content,
    reads and writes, one after another."""
    cap = g.Capture()
    sent = {}
    plan = [
        # port, op, size, blksize, window, OACK answered
        (1001, "read", 3000, None, None, True),
        (1002, "read", 2048, None, None, True),   # ends with an empty block
        (1003, "read", 511, None, None, True),
        (1004, "read", 0, None, None, True),
        (1005, "write", 4000, None, None, True),
        (1006, "read", 20000, 1024, 4, True),
        (1007, "read", 16384, 512, 8, True),      # last window a lone empty block
        (1008, "write", 15000, 1428, 8, True),
        (1009, "read", 300, 8, None, True),
        (1010, "read", 3000, 9, None, True),
        (1011, "read", 20000, 1024, None, True),
        (1012, "read", 10000, 1428, None, True),
        (1013, "read", 9000, 4096, None, True),
        (1014, "write", 6000, 672, None, True),
        (1015, "read", 200000, 65464, None, True),
        (1016, "read", 131000, 65464, None, True),
        (1017, "read", 5000, 1024, None, False),  # options ignored: 512
        (1018, "read", 3000, 8, None, False),
    ]
    for port, op, size, blksize, window, answered in plan:
        name = "f%d.bin" % port
        content = content_of(size, port)
        ask = options(blksize, window)
        make = read_transfer if op == "read" else write_transfer
        extra = (answered,) if op == "read" else ()
        ex = make(cap, port, name, content, blksize or 512, window or 1, ask, *extra)
        sent[(C, port, name)] = (op, content, ex.needed)
    return cap, sent


def rollover_capture():
    """A read in 16-byte blocks whose block number wraps past 65535."""
    cap = g.Capture(link=g.LINK_RAW)
    content = content_of(16 * 65600 + 5, 7)
    ex = read_transfer(cap, 1100, "wrap.bin", content, 16, 1, options(16))
    return cap, {(C, 1100, "wrap.bin"): ("read", content, ex.needed)}


def fixed_capture(size, ask, drops):
    """One read whose named frames are lost."""
    cap = g.Capture()
    content = content_of(size, len(drops))
    ex = read_transfer(cap, 1200, "boot.img", content, int(ask[0][1]), 1, ask)
    return cap, {(C, 1200, "boot.img"): ("read", content, ex.needed)}, {ex.marks[d] for d in drops}


FIXED = {
    # A lost OACK for 1024-byte blocks, and DATA 1 with it.
    "oack-and-data1-lost": lambda: fixed_capture(50000, options(1024), ("oack", "data1")),
    # Only the OACK lost, the last block 672 bytes long.
    "oack-lost-last-672": lambda: fixed_capture(3 * 1024 + 672, options(1024), ("oack",)),
    # 8-byte blocks asked for, their OACK lost.
    "oack-lost-blksize-8": lambda: fixed_capture(3000, options(8), ("oack",)),
}


# --------------------------------------------------------------- the cases

class Case:
    def __init__(self, name, frames, args, truth, loose, large):
        self.name = name
        self.frames = frames
        self.args = args
        self.truth = truth
        self.loose = loose
        self.large = large
        self.lost = None  # fixed frames to lose, for the fixed cases


def generated_truth(sent):
    truth, loose = {}, {}
    for (client, port, name), (op, content, needed) in sent.items():
        requester = "%s:%d" % (client, port)
        truth[(requester, "%s:%d" % (S, 40000 + port), op, name)] = Sent(content, True, needed)
        loose[(requester, op, name)] = Sent(content, True)
    return truth, loose


def generated_case(name, cap, sent, large=False):
    with tempfile.NamedTemporaryFile(suffix=".pcap") as f:
        cap.write(f.name)
        frames = read_capture(open(f.name, "rb").read())
    truth, loose = generated_truth(sent)
    return Case(name, frames, [], truth, loose, large)


def manifest_args(folder):
    args = {}
    path = os.path.join(folder, "manifest.txt")
    for line in open(path):
        words = line.split()
        if len(words) > 2 and words[0] == "#args":
            args[words[1]] = words[2:]
    return args


def real_cases(tool, captures, work, wanted):
    for sub in ("real", "real-next", "real-verdict", "real-ring"):
        folder = os.path.join(captures, sub)
        args = manifest_args(folder)
        names = sorted(n for n in os.listdir(folder) if re.search(r"\.pcap(ng)?(\.gz)?$|\.pcap\d+\.gz$", n))
        ring = [n for n in names if re.search(r"\.pcap\d+\.gz$", n)]
        groups = [[n] for n in names if n not in ring] + ([ring] if ring else [])
        for group in groups:
            name = sub + "/" + (group[0] if len(group) == 1 else re.sub(r"\d+\.gz$", "*", group[0]))
            if not wanted(name):
                continue
            parts = []
            for n in group:
                raw = open(os.path.join(folder, n), "rb").read()
                parts.append(gzip.decompress(raw) if n.endswith(".gz") else raw)
            frames = join_pcaps(parts) if len(parts) > 1 else read_capture(parts[0])
            run = carve(tool, frames, set(), args.get(group[0], []), work)
            if run.error:
                raise SystemExit("%s: the whole capture does not carve: %s" % (name, run.error))
            truth, loose = truth_from_run(run.transfers, run.folder)
            yield Case(name, frames, args.get(group[0], []), truth, loose,
                       sum(len(r) for _, r in frames.records) > LARGE)


# ------------------------------------------------------------------ a run

class Run:
    def __init__(self):
        self.error = None
        self.transfers = []
        self.summary = []
        self.folder = None


def carve(tool, frames, lost, args, work):
    run = Run()
    run.folder = os.path.join(work, "out")
    shutil.rmtree(run.folder, ignore_errors=True)
    os.mkdir(run.folder)
    capture = os.path.join(work, "in." + frames.kind)
    frames.write(capture, lost)
    report = os.path.join(work, "report.jsonl")
    # A report already there is kept, not replaced: each run starts without.
    if os.path.exists(report):
        os.remove(report)
    done = subprocess.run([tool, *args, "-r", capture, "--report", report, "--summary"], cwd=run.folder,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
    if done.returncode != 0:
        run.error = "exit status %d: %s" % (done.returncode, done.stderr.decode(errors="replace")[-500:])
        return run
    lines = [json.loads(line) for line in open(report)]
    run.transfers = [line for line in lines if line["type"] == "transfer"]
    run.summary = done.stderr.decode(errors="surrogateescape")
    return run


def choose_lost(rng, count):
    """Single frames, bursts, or the head and tail of the capture."""
    how = rng.choice(("single", "single", "burst", "edges"))
    lost = set()
    if how == "single":
        rate = rng.choice((0.01, 0.05, 0.2))
        lost = {i for i in range(count) if rng.random() < rate}
    elif how == "burst":
        for _ in range(rng.randint(1, 4)):
            start = rng.randrange(count)
            lost |= set(range(start, min(count, start + rng.randint(1, 40))))
    else:
        lost = set(range(rng.randint(0, count // 4))) | set(range(count - rng.randint(0, count // 4), count))
    return how, lost


CLIENT = re.compile(r"^client (?:([0-9a-f:]{17}) )?(\S+) > (\S+): \d+ transfers?(?:,|$)")
ROW = re.compile(r"^  (\S+)(?: \u00d7(\d+))? +(read|write) \"(.*)\" (?:at [\d.]+ s|[\d.]+\u2013[\d.]+ s)(?:: (.*))?$")
SIZE = re.compile(r"^(\d+(?:\.\d)? [kMGTPE]?B)(?: of | in |,|$)")
MISSING = re.compile(r"missing ((?:\[\d+, \d+\) ?)+)(?:and \d+ more)?$")
CUT = re.compile(r"^  \u2026 and (\d+) more complete$")


def human(n):
    """A size as the summary writes it."""
    if n < 999.5:
        return "%.0f B" % n
    units = ["B", "kB", "MB", "GB", "TB", "PB", "EB"]
    unit, value = 0, float(n)
    while value >= 999.95 and unit + 1 < len(units):
        value /= 1000
        unit += 1
    text = "%.1f" % value
    return (text[:-2] if text.endswith(".0") else text) + " " + units[unit]


def summary_blocks(text):
    """The summary's clients: each (mac, addresses, servers, rows, cut), a
    row (state, count, op, name, facts), its lines put back together."""
    logical = []
    for line in text.splitlines():
        if line.startswith("    ") and logical:
            logical[-1] += " " + line.lstrip(" ")
        else:
            logical.append(line)
    blocks = []
    for line in logical:
        client = CLIENT.match(line)
        if client:
            blocks.append({"mac": client.group(1), "addresses": client.group(2).split(","),
                           "servers": client.group(3).split(","), "rows": [], "cut": 0, "odd": []})
        elif blocks and CUT.match(line):
            blocks[-1]["cut"] = int(CUT.match(line).group(1))
        elif blocks and line.startswith("  ") and not line.startswith("  hint:"):
            row = ROW.match(line)
            if row:
                state, count, op, name, facts = row.groups()
                blocks[-1]["rows"].append((state, int(count or 1), op, name, facts or ""))
            else:
                blocks[-1]["odd"].append(line)
    return blocks


def wire(text):
    """A name as the summary prints it: a control character as \\xHH."""
    return "".join("\\x%02x" % ord(c) if ord(c) < 0x20 or ord(c) == 0x7f else c for c in text)


def listed(address, shown):
    """An address among those a client line shows (the first few, then +N)."""
    return address in shown or shown[-1].startswith("+")


def summary_problems(text, transfers):
    """Each transfer of the report under its client and in the order it
    began, as its row says; cut only when complete."""
    problems = []
    blocks = summary_blocks(text)
    mine = [[] for _ in blocks]
    for n, t in enumerate(transfers):
        ip = t["requester"].rsplit(":", 1)[0].strip("[]")
        server = t["server"].rsplit(":", 1)[0].strip("[]")
        at = next((b for b, block in enumerate(blocks) if block["mac"] == t["requester_mac"]
                   and listed(ip, block["addresses"]) and listed(server, block["servers"])), None)
        if at is None:
            problems.append("%s > %s %r: under no client of the summary" % (t["requester"], t["server"], t["filename"]))
        else:
            mine[at].append((t["ts"], n, t))
    for block, ts in zip(blocks, mine):
        problems += ["summary line not understood: " + line for line in block["odd"]]
        ts = [t for _, _, t in sorted(ts, key=lambda x: x[:2])]
        i, cut = 0, 0
        for state, count, op, name, facts in block["rows"]:
            while (block["cut"] and i < len(ts) and ts[i]["state"] == "complete"
                   and (state, name) != ("complete", wire(ts[i]["filename"]))):
                cut, i = cut + 1, i + 1
            row = ts[i:i + count]
            i += count
            if len(row) < count or any((t["state"], t["op"], wire(t["filename"])) != (state, op, name) for t in row):
                problems.append("summary line %s %s %r x%d is not the transfers that began next: %s"
                                % (state, op, name, count, [(t["state"], t["filename"]) for t in row]))
                continue
            if count == 1:
                problems += row_problems(facts, row[0])
        cut += sum(1 for t in ts[i:] if t["state"] == "complete")
        hidden = [t["filename"] for t in ts[i:] if t["state"] != "complete"]
        if hidden:
            problems.append("not complete, yet not in the summary: %r" % hidden)
        if cut != block["cut"]:
            problems.append("%d complete transfers cut, the summary says %d" % (cut, block["cut"]))
    return problems


def row_problems(facts, t):
    size = SIZE.match(facts)
    shown = size.group(1) if size else "0 B"
    problems = []
    if shown != human(t["bytes"]):
        problems.append("summary says %s, report %d bytes" % (shown, t["bytes"]))
    missing = MISSING.search(facts)
    shown = "" if missing is None else missing.group(1).strip()
    want = " ".join("[%d, %d)" % (a, b) for a, b in t["missing"]["ranges"][:3])
    if shown != want:
        problems.append("summary says missing %r, report %r" % (shown, want))
    return problems


def problems_of(case, run, lost):
    """Every invariant broken by one run, as text."""
    if run.error:
        return [run.error]
    problems = []
    for n, t in enumerate(run.transfers):
        where = "%s > %s %s %r" % (t["requester"], t["server"], t["op"], t["filename"])
        problems += [where + ": " + p for p in transfer_problems(case, run, t)]
    problems += summary_problems(run.summary, run.transfers)
    return problems + unfinished(case, run, lost)


def unfinished(case, run, lost):
    """A transfer whose request and every DATA were captured is complete,
    whatever else was lost: its blocks show their own size and its end."""
    states = {}
    for t in run.transfers:
        states.setdefault(transfer_key(t), []).append(t["state"])
    problems = []
    for key, sent in case.truth.items():
        if sent.needed is None or sent.needed & lost:
            continue
        if "complete" not in states.get(key, []):
            problems.append("%s > %s %s %r: every DATA captured, yet %s"
                            % (key[0], key[1], key[2], key[3], states.get(key, ["not reported"])))
    return problems


def transfer_problems(case, run, t):
    if t["state"] == "failed":
        return []  # the file is not the transfer's to judge
    holes = [(a, b) for a, b in t["missing"]["ranges"]]
    if t["output"] is None:
        return ["%d bytes without a file" % t["bytes"]] if t["bytes"] else []
    with open(os.path.join(run.folder, t["output"]), "rb") as f:
        content = f.read()
    problems = []
    held = len(content) - sum(max(0, min(b, len(content)) - a) for a, b in holes if a < len(content))
    shown = "%s%s" % (holes[:4], " and %d more" % (len(holes) - 4) if len(holes) > 4 else "")
    # Past the ranges listed, "more" holes are only counted: the file is
    # judged up to the last one listed, and its bytes can only be bounded.
    more = t["missing"].get("more", 0)
    if more:
        content = content[:holes[-1][1]]
        if t["bytes"] > held:
            problems.append("bytes %d, but the file holds at most %d outside %s" % (t["bytes"], held, shown))
    elif t["bytes"] != held:
        problems.append("bytes %d, but the file holds %d outside %s" % (t["bytes"], held, shown))
    if t["sha256"] is not None and not more and t["sha256"] != hashlib.sha256(content).hexdigest():
        problems.append("sha256 is not that of the file")
    sent = case.truth.get(transfer_key(t)) or case.loose.get(loose_key(t))
    if sent is None:
        return problems  # nothing known of what it carried
    wrong = first_wrong(content, holes, sent)
    if wrong is not None:
        problems.append("byte %d of %d is not what was sent (%s, missing %s)"
                        % (wrong, len(content), t["state"], shown))
    if t["state"] == "complete" and more:
        problems.append("complete with %d holes" % (len(holes) + more))
    elif t["state"] == "complete" and not (sent.whole and content == sent.content):
        problems.append("complete with %d bytes, %d sent%s"
                        % (len(content), len(sent.content), "" if sent.whole else " (not all seen)"))
    return problems


def first_wrong(content, holes, sent):
    """The first byte outside the holes that differs from what was sent, or
    lies past it."""
    edges = [0]
    for a, b in sorted(holes):
        edges += [a, b]
    edges.append(len(content))
    for a, b in zip(edges[0::2], edges[1::2]):
        b = min(b, len(content))
        if a >= b:
            continue
        if not sent.whole:
            b = min(b, len(sent.content))  # beyond what was seen nothing is known
        if content[a:b] != sent.content[a:b]:
            part, want = content[a:b], sent.content[a:b]
            return a + next((i for i in range(min(len(part), len(want))) if part[i] != want[i]), len(want))
    return None


# ------------------------------------------------------------------- main

def all_cases(tool, captures, work, wanted):
    """The cases, made one at a time as they are wanted."""
    yield from real_cases(tool, captures, work, wanted)
    if wanted("generated/mixed"):
        yield generated_case("generated/mixed", *mixed_capture())
    if wanted("generated/rollover"):
        yield generated_case("generated/rollover", *rollover_capture(), large=True)
    for name, make in FIXED.items():
        if wanted("fixed/" + name):
            cap, sent, lost = make()
            case = generated_case("fixed/" + name, cap, sent)
            case.lost = lost
            yield case


def seeds_of(case, runs):
    if case.lost is not None:
        return [None]
    count = runs if runs is not None else (RUNS_LARGE if case.large else RUNS)
    return list(range(1, count + 1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("tool")
    parser.add_argument("captures")
    parser.add_argument("--runs", type=int)
    parser.add_argument("--case")
    parser.add_argument("--seed", type=int)
    parser.add_argument("-v", action="store_true")
    a = parser.parse_args()
    tool = os.path.abspath(a.tool)
    failed, known, fixed = [], [], []
    runs = 0
    with tempfile.TemporaryDirectory() as work:
        for case in all_cases(tool, os.path.abspath(a.captures), work, lambda name: a.case in (None, name)):
            seeds = [a.seed] if a.seed is not None and case.lost is None else seeds_of(case, a.runs)
            count = case.frames.count()
            for seed in seeds:
                if seed is None:
                    how, lost = "fixed", case.lost
                else:
                    how, lost = choose_lost(random.Random("%s/%d" % (case.name, seed)), count)
                run = carve(tool, case.frames, lost, case.args, work)
                runs += 1
                problems = problems_of(case, run, lost)
                label = "%s seed %s (%s, %d of %d frames lost)" % (case.name, seed, how, len(lost), count)
                if a.v:
                    print("%s: lost %s" % (label, sorted(lost)))
                expected = (case.name, seed) in KNOWN_FAULTS
                if problems and expected:
                    known.append(label)
                elif problems:
                    failed.append(label)
                    print("FAIL %s; replay: --case %s --seed %s" % (label, case.name, seed))
                    for p in problems[:8]:
                        print("  " + p)
                elif expected:
                    fixed.append(label)
    for label in known:
        print("known fault: " + label)
    for label in fixed:
        print("FAIL %s: passes now; take it out of KNOWN_FAULTS" % label)
    print("%d runs, %d failed, %d known faults" % (runs, len(failed) + len(fixed), len(known)))
    return 1 if failed or fixed or runs == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
