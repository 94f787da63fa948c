#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# examples/carve-many.sh with two jobs on a folder of capture sets made from
# the committed real captures: a gzipped ring, two captures of different link
# types, one plain capture beside a checksum list, the same capture again in
# a set of its own, and a set holding only a file that is no capture. Every
# good set's files come back byte for byte, the file that is no capture is
# skipped, the set without a capture is named as failed (status 1), the
# summary table adds up the reports by state and by set, says which capture
# two sets share, and the merged report names each line's set.
#
#   sh carve-many-test.sh PATH/TO/tftpcarve SOURCE_DIR
#
# Exit status: 0 pass, 1 fail, 77 skipped (GNU parallel or python3 missing).
set -u
[ $# -eq 2 ] || { echo "usage: $0 PATH/TO/tftpcarve SOURCE_DIR" >&2; exit 2; }
case $1 in /*) carve=$1 ;; *) carve=$(pwd)/$1 ;; esac
src=$(cd "$2" && pwd)
command -v parallel >/dev/null 2>&1 || { echo "SKIP: GNU parallel is not installed"; exit 77; }
command -v python3 >/dev/null 2>&1 || { echo "SKIP: python3 is not installed"; exit 77; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tftpcarve-many.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

ring=$src/tests/captures/real-ring
real=$src/tests/captures/real
mkdir -p "$tmp/sets/ring" "$tmp/sets/links" "$tmp/sets/plain" "$tmp/sets/again" "$tmp/sets/broken"
cp "$ring"/ring.pcap0*.gz "$tmp/sets/ring/"
cp "$ring/link-eth.pcap" "$ring/link-sll.pcap" "$tmp/sets/links/"
cp "$real/hpa-basic.pcap" "$tmp/sets/plain/"
(cd "$tmp/sets/plain" && sha256sum hpa-basic.pcap >SHA256SUMS)
cp "$real/hpa-basic.pcap" "$tmp/sets/again/"
printf 'not a capture\n' >"$tmp/sets/broken/junk.pcap"

TFTPCARVE=$carve sh "$src/examples/carve-many.sh" -j 2 "$tmp/sets" "$tmp/out" >"$tmp/stdout" 2>"$tmp/stderr"
rc=$?
[ "$rc" = 1 ] || fail "status $rc, expected 1 (one set without a capture): $(cat "$tmp/stderr")"

# The files of every good set, against the manifests.
expected() { awk -v s="$2" '$1 == s { print $3 "  " $2 }' "$1/manifest.txt"; }
for pair in "ring:$ring:ring" "links:$ring:linktypes" "plain:$real:hpa-basic.pcap"; do
  set_name=${pair%%:*} rest=${pair#*:}
  dir=${rest%%:*} key=${rest#*:}
  expected "$dir" "$key" >"$tmp/expected.sha256"
  (cd "$tmp/out/$set_name" && sha256sum -c --quiet "$tmp/expected.sha256") >"$tmp/check" 2>&1 ||
    fail "set $set_name: $(cat "$tmp/check")"
done
printf 'carve-many: set broken: skipped junk.pcap: not a capture\ncarve-many: set broken: no capture\n' |
  cmp -s - "$tmp/out/broken.log" || fail "the broken set's log: $(cat "$tmp/out/broken.log")"
grep -qx 'carve-many: set plain: skipped SHA256SUMS: not a capture' "$tmp/out/plain.log" ||
  fail "the plain set's log: $(cat "$tmp/out/plain.log")"

# The table: the ring's three and the link types' two transfers complete,
# hpa-basic's ten complete and two errors (the missing file, asked twice),
# twice over, as two sets hold it.
ring_n=$(expected "$ring" ring | wc -l)
links_n=$(expected "$ring" linktypes | wc -l)
hpa_n=$(expected "$real" hpa-basic.pcap | wc -l)
ring_b=$(awk '$1 == "ring" && $2 !~ /^#/ { s += $4 } END { print s }' "$ring/manifest.txt")
links_b=$(awk '$1 == "linktypes" && $2 !~ /^#/ { s += $4 } END { print s }' "$ring/manifest.txt")
hpa_b=$(awk '$1 == "hpa-basic.pcap" { s += $4 } END { print s }' "$real/manifest.txt")
complete=$((ring_n + links_n + 2 * hpa_n))
total=$((ring_b + links_b + 2 * hpa_b))
cat >"$tmp/want" <<EOF
5 sets; failed: 1 (broken)
state         transfers          bytes
complete             $complete $total
error                 4              0
total                $((complete + 4)) $total

set           transfers   complete          bytes status
again                $((hpa_n + 2)) $hpa_n $hpa_b ok
broken                0          0              0 failed
links                $links_n $links_n $links_b ok
plain                $((hpa_n + 2)) $hpa_n $hpa_b ok
ring                 $ring_n $ring_n $ring_b ok
same capture hpa-basic.pcap in sets again, plain: its transfers are counted in each
EOF
# Compare with the spacing folded: the numbers are the point.
tr -s ' ' <"$tmp/out/summary.txt" >"$tmp/got.folded"
tr -s ' ' <"$tmp/want" >"$tmp/want.folded"
cmp -s "$tmp/got.folded" "$tmp/want.folded" || fail "summary table:
$(cat "$tmp/out/summary.txt")
expected:
$(cat "$tmp/want")"
cmp -s "$tmp/stdout" "$tmp/out/summary.txt" || fail "the table printed differs from summary.txt"
[ "$(awk 'NR > 1' "$tmp/out/joblog.txt" | wc -l)" = 5 ] || fail "joblog: $(cat "$tmp/out/joblog.txt")"
# The merged report: every line of every report, each with its set.
python3 - "$tmp/out" <<'PY' || fail "the merged report"
import json, os, sys
out = sys.argv[1]
merged = [json.loads(l) for l in open(os.path.join(out, "all.jsonl"))]
lines = 0
for name in ("again", "links", "plain", "ring"):
    own = [json.loads(l) for l in open(os.path.join(out, name + ".jsonl"))]
    lines += len(own)
    mine = [l for l in merged if l["set"] == name]
    assert [dict(l, set=name) for l in own] == mine, name
assert lines == len(merged)
PY

[ "$status" = 0 ] && echo "PASS: five sets carved two at a time, the table adds up"
exit "$status"
