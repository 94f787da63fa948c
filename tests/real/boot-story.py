#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""What a person is told of the real network boots: the summary of the
small captures whole, the UEFI boot's size probe, and --expect on the boot
that failed and the one that worked. Prints each problem; status 1 if any.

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
  error      127.0.0.1:57858 > 127.0.0.2:47468 read  "pxelinux.cfg/01-52-54-00-aa-bb-05" 0 bytes 0.044 s 0 B/s, \
ERROR 1 from server "File not found"
  error      127.0.0.1:57858 > 127.0.0.2:32791 read  "secret.key" 0 bytes 0.027 s 0 B/s, \
ERROR 2 from server "File must have global read permissions"
  complete   127.0.0.1:58527 > 127.0.0.2:36570 read  "pxelinux.cfg/default" 900 bytes 0.024 s 38028 B/s
"""

UEFI_SUMMARY_HEAD = """\
reading from file uefi-missing-kernel.pcap, using datalink type 1
315 transfers: 3 complete, 0 incomplete, 311 error, 0 failed, 0 unanswered, 1 probe; 3 files, 308416 bytes
  probe      10.77.0.97:1799 > 10.77.0.1:55160 read  "efi64/syslinux.efi" 0/171456 bytes 0.002 s 0 B/s, \
ERROR 8 from client "User aborted the transfer"
  complete   10.77.0.97:1800 > 10.77.0.1:60771 read  "efi64/syslinux.efi" 171456 bytes 0.038 s 4505716 B/s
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
        # acknowledged it, and are told before the read that came later.
        expect("hpa-refused summary", run(tool, captures, "hpa-refused.pcap", ["--summary"], folder),
               (0, HPA_SUMMARY))

        status, err = run(tool, captures, "uefi-missing-kernel.pcap", ["--summary"], folder)
        expect("uefi summary", (status, err[:len(UEFI_SUMMARY_HEAD)]), (0, UEFI_SUMMARY_HEAD))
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
