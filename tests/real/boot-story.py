#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""What a person is told of the real network boots: the summary of the
small captures whole, the UEFI boot's summary (its size probe, its refusal
loop in one line), and --expect on the boot that failed and the one that
worked. Prints each problem; status 1 if any.

usage: boot-story.py TFTPCARVE CAPTURE_DIR SOURCE_DIR
"""

import json
import os
import subprocess
import sys
import tempfile

HPA_SUMMARY = """\
reading from file hpa-refused.pcap, using datalink type 1
3 transfers: 1 complete, 0 incomplete, 2 error, 0 failed, 0 unanswered, 0 probe; 1 files, 900 bytes
client 127.0.0.1 > 127.0.0.2: 3 transfers
  error      read "pxelinux.cfg/01-52-54-00-aa-bb-05" at 0.000 s: ERROR 1 from
             server "File not found"
  error      read "secret.key" at 0.044 s: ERROR 2 from server
             "File must have global read permissions"
  complete   read "pxelinux.cfg/default" at 7.274 s: 900 B in 24 ms, 38 kB/s
"""

# The firmware's DHCP exchange, not syslinux.efi's later one (no arch, boot
# file pxelinux.0), opens the client: no hint that it asked for another file.
UEFI_SUMMARY_HEAD = """\
reading from file uefi-missing-kernel.pcap, using datalink type 1
315 transfers: 3 complete, 0 incomplete, 311 error, 0 failed, 0 unanswered, 1 probe; 3 files, 308416 bytes
client 52:54:00:aa:bb:02 10.77.0.97 > 10.77.0.1: 315 transfers, bootfile
    "efi64/syslinux.efi" next-server 10.77.0.1
    (arch 7, PXEClient:Arch:00007:UNDI:003000)
  probe      read "efi64/syslinux.efi" at 0.000 s: 0 B of 171.5 kB, ERROR 8 from
             client "User aborted the transfer"
  complete   read "efi64/syslinux.efi" at 0.009 s: 171.5 kB in 38 ms, 4.5 MB/s
"""

UEFI_SUMMARY_TAIL = """\
  complete   read "efi64/pxelinux.cfg/default" at 7.510 s: 80 B in 5 ms,
             16.1 kB/s
  error \u00d7301 read "efi64/vmlinuz" 7.521\u201367.234 s: ERROR 1 from server
             "file /srv/tftp/efi64/vmlinuz not found for 10.77.0.97"
"""

UEFI_EXPECT = """\
reading from file uefi-missing-kernel.pcap, using datalink type 1
[warning] expected file failed: "efi64/vmlinuz": 301 transfers, last state error, \
ERROR 1 from server "file /srv/tftp/efi64/vmlinuz not found for 10.77.0.97"
[warning] expected file missing: "efi64/initrd.img" was never requested
"""

BIOS_FILES = "pxelinux.0\nldlinux.c32\npxelinux.cfg/default\nvmlinuz\ninitrd.img\n"


def run(tool, captures, capture, args, folder):
    """Runs the tool on CAPTURE (linked into FOLDER, so that the reading line
    names it alone) and returns (status, standard error)."""
    link = os.path.join(folder, capture)
    if not os.path.exists(link):
        os.symlink(os.path.join(captures, capture), link)
    with tempfile.TemporaryDirectory(dir=folder) as out:
        done = subprocess.run([tool, "-r", os.path.join("..", capture), "-o", out] + args, cwd=out,
                              capture_output=True, text=True)
    return done.returncode, done.stderr.replace("../" + capture, capture)


def transfers(path):
    return [json.loads(l) for l in open(path, encoding="utf-8") if '"type":"transfer"' in l]


def main():
    tool, captures, source = (os.path.abspath(a) for a in sys.argv[1:4])
    problems = []

    def expect(what, got, want):
        if got != want:
            problems.append("%s:\n  got  %r\n  want %r" % (what, got, want))

    with tempfile.TemporaryDirectory() as folder:
        # The refusals end five seconds after their ERROR, though the client
        # acknowledged it: the summary shows them in the order asked.
        expect("hpa-refused summary", run(tool, captures, "hpa-refused.pcap", ["--summary"], folder),
               (0, HPA_SUMMARY))

        # The failed UEFI boot in 40 lines of 80 columns (the totals apart):
        # its ten refusals of the config search one by one, in the order
        # asked, and its 301 of the kernel as one line.
        status, err = run(tool, captures, "uefi-missing-kernel.pcap", ["--summary"], folder)
        expect("uefi summary", (status, err[:len(UEFI_SUMMARY_HEAD)], err[-len(UEFI_SUMMARY_TAIL):]),
               (0, UEFI_SUMMARY_HEAD, UEFI_SUMMARY_TAIL))
        lines = err.splitlines()
        expect("uefi summary lines", len(lines) <= 40, True)
        expect("uefi lines past 80 columns", [l for l in lines[2:] if len(l) > 80], [])
        searched = [l.split('"')[1] for l in lines if l.startswith("  error      read ")]
        expect("uefi config search", searched[1:] == ["efi64/pxelinux.cfg/" + n for n in (
            "01-52-54-00-aa-bb-02", "0A4D0061", "0A4D006", "0A4D00", "0A4D0", "0A4D", "0A4", "0A", "0")], True)
        expect("uefi --summary=failures", [l[:24] for l in run(tool, captures, "uefi-missing-kernel.pcap",
                                                                ["--summary=failures"], folder)[1].splitlines()
                                           if l.startswith("  ") and not l.startswith("   ")],
               ["  probe      read \"efi64"] + ["  error      read \"efi64"] * 10 + ["  error \u00d7301 read \"efi64"])
        report = os.path.join(folder, "uefi.jsonl")
        run(tool, captures, "uefi-missing-kernel.pcap", ["--report", report], folder)
        valid = subprocess.run([sys.executable, os.path.join(source, "tests/support/validate_report.py"),
                                os.path.join(source, "doc/report.schema.json"), report], capture_output=True, text=True)
        expect("uefi report against the schema", valid.stdout, "")
        lines = transfers(report)
        probe = lines[0]
        expect("uefi probe line", {k: probe[k] for k in ("filename", "state", "error", "missing", "requester_mac")},
               {"filename": "efi64/syslinux.efi", "state": "probe",
                "error": {"code": 8, "message": "User aborted the transfer", "from": "requester"},
                "missing": {"ranges": [], "end_seen": False}, "requester_mac": "52:54:00:aa:bb:02"})
        expect("uefi read after the probe", (lines[1]["filename"], lines[1]["state"]),
               ("efi64/syslinux.efi", "complete"))

        # The probe does not fail --strict; the missing kernel does, and
        # --expect names what is missing.
        expect("uefi --strict", run(tool, captures, "uefi-missing-kernel.pcap", ["--strict"], folder)[0], 5)
        names = ["--expect", "efi64/syslinux.efi", "--expect", "efi64/vmlinuz", "--expect", "efi64/initrd.img"]
        expect("uefi --expect", run(tool, captures, "uefi-missing-kernel.pcap", names, folder), (5, UEFI_EXPECT))

        # The boot that worked: every file it needs arrived, though its
        # config search was refused ten times (which --strict counts).
        listed = os.path.join(folder, "bios-files")
        with open(listed, "w") as f:
            f.write(BIOS_FILES)
        expect("bios --expect-list",
               run(tool, captures, "bios-pxelinux-ok.pcap", ["--expect-list", listed], folder),
               (0, "reading from file bios-pxelinux-ok.pcap, using datalink type 1\n"))
        expect("bios --strict", run(tool, captures, "bios-pxelinux-ok.pcap", ["--strict"], folder)[0], 5)

    for p in problems:
        print("FAIL", p)
    print("%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
