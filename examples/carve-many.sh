#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Carves many capture sets at once: one tftpcarve per set, run by GNU
# parallel on this machine or across machines, then one summary table of
# the transfers of every set by state.
#
#   carve-many.sh [-j JOBS] [-S SSHLOGINS] SETS OUT [TFTPCARVE-OPTION...]
#
# SETS is a folder of capture sets, one folder each (a sensor's ring, say):
# the files of a set, plain or compressed, are read as one capture, in the
# order of their frames. For each set NAME, OUT gets
#   NAME/         the reconstructed files
#   NAME.jsonl    the JSON Lines report
#   NAME.log      tftpcarve's standard error
# and OUT/summary.txt the table, also printed: the transfers by state, a
# row a set, the failed sets by name, and any capture found in two sets;
# OUT/all.jsonl is every report merged, each line with a "set" field. A file
# of a set that is no capture (a checksum list, a note) is skipped, with a
# line in NAME.log; a set without any capture fails. The options after OUT go
# to every tftpcarve (filter words too, after the options).
#
#   -j JOBS       sets carved at once on each machine (parallel's default:
#                 one per processor)
#   -S SSHLOGINS  run the sets on these machines too, as parallel's
#                 --sshlogin takes them ("host1,host2", ":" for this one);
#                 each needs tftpcarve, and SETS and OUT at the same paths
#                 (a shared file system)
# TFTPCARVE names the program (default: tftpcarve on the PATH).
#
# The status is 0 when every set was carved with status 0, else 1; the
# table is written either way. Needs GNU parallel (Debian package
# parallel), and python3 for the table.
set -eu

usage() { sed -n '2,/^set -eu/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }

# Whether a file starts as a capture does, plain (pcap, pcapng) or
# compressed (gzip, bzip2, xz, zstd, lz4): a checksum list or a note beside
# the captures is no part of the set.
is_capture() {
  case $(od -An -tx1 -N4 "$1" 2>/dev/null | tr -d ' \n') in
    a1b2c3d4 | d4c3b2a1 | a1b23c4d | 4d3cb2a1 | 0a0d0d0a) return 0 ;;
    1f8b* | 425a68* | fd377a58 | 28b52ffd | 04224d18) return 0 ;;
  esac
  return 1
}

# One set, as parallel runs it: carve-many.sh --one SETS OUT NAME OPTION...
# Its status is tftpcarve's, or 1 when the set holds no capture; it is also
# written to OUT/NAME.status, for the table to name the failed sets.
if [ "${1:-}" = --one ]; then
  sets=$2 out=$3 name=$4
  shift 4
  mkdir -p "$out/$name"
  : >"$out/$name.list"
  : >"$out/$name.log"
  find "$sets/$name" -maxdepth 1 -type f | LC_ALL=C sort | while IFS= read -r file; do
    if is_capture "$file"; then
      printf '%s\n' "$file" >>"$out/$name.list"
    else
      echo "carve-many: set $name: skipped ${file##*/}: not a capture" >>"$out/$name.log"
    fi
  done
  if [ -s "$out/$name.list" ]; then
    rc=0
    "${TFTPCARVE:-tftpcarve}" -V "$out/$name.list" -o "$out/$name" --report "$out/$name.jsonl" "$@" \
      >/dev/null 2>>"$out/$name.log" || rc=$?
  else
    echo "carve-many: set $name: no capture" >>"$out/$name.log"
    rc=1
  fi
  echo "$rc" >"$out/$name.status"
  exit "$rc"
fi

jobs=
logins=
while getopts j:S: option; do
  case $option in
    j) jobs=$OPTARG ;;
    S) logins=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 2 ] || usage
sets=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
shift 2
command -v parallel >/dev/null 2>&1 || { echo "carve-many: GNU parallel is not installed" >&2; exit 2; }
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

# The sets, one name a line, for parallel.
find "$sets" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | LC_ALL=C sort >"$out/sets.txt"
[ -s "$out/sets.txt" ] || { echo "carve-many: no set in $sets" >&2; exit 2; }

status=0
# shellcheck disable=SC2086 # -j and -S are words of their own when given
parallel --will-cite --halt never --joblog "$out/joblog.txt" ${jobs:+-j "$jobs"} \
  ${logins:+--sshlogin "$logins"} --env TFTPCARVE \
  "$self" --one "$sets" "$out" {} "$@" :::: "$out/sets.txt" || status=1

# The table: transfers and bytes by state over every set's report, then a
# row a set; the reports merged into OUT/all.jsonl, each line with its set's
# name; and the captures found in more than one set (by their digests in
# the reports), whose transfers are counted once for each.
tables_python() {
  python3 - "$out" <<'PY'
import json, os, sys
out = sys.argv[1]
names = [n for n in open(os.path.join(out, "sets.txt")).read().split("\n") if n]
states, total, per_set, seen = {}, [0, 0], [], {}
with open(os.path.join(out, "all.jsonl"), "w") as merged:
    for name in names:
        row = {"transfers": 0, "complete": 0, "bytes": 0}
        path = os.path.join(out, name + ".jsonl")
        if os.path.exists(path):
            for line in open(path):
                t = json.loads(line)
                t["set"] = name
                merged.write(json.dumps(t, separators=(",", ":")) + "\n")
                if t.get("type") == "summary":
                    for i in t.get("inputs") or []:
                        if i.get("sha256"):
                            seen.setdefault(i["sha256"], []).append((name, os.path.basename(i["name"])))
                if t.get("type") != "transfer":
                    continue
                r = states.setdefault(t["state"], [0, 0])
                r[0] += 1
                r[1] += t["bytes"]
                total[0] += 1
                total[1] += t["bytes"]
                row["transfers"] += 1
                row["complete"] += t["state"] == "complete"
                row["bytes"] += t["bytes"]
        status = open(os.path.join(out, name + ".status")).read().strip() if os.path.exists(
            os.path.join(out, name + ".status")) else "?"
        per_set.append((name, row, status))
print("state\ttransfers\tbytes")
for state in sorted(states):
    print(f"{state}\t{states[state][0]}\t{states[state][1]}")
print(f"total\t{total[0]}\t{total[1]}")
print()
print("set\ttransfers\tcomplete\tbytes\tstatus")
for name, row, status in per_set:
    print(f"{name}\t{row['transfers']}\t{row['complete']}\t{row['bytes']}\t{'ok' if status == '0' else 'failed'}")
for digest, places in sorted(seen.items()):
    sets = sorted({s for s, _ in places})
    if len(sets) > 1:
        print(f"same capture {places[0][1]} in sets {', '.join(sets)}: its transfers are counted in each")
PY
}
failed=
while IFS= read -r name; do
  [ "$(cat "$out/$name.status" 2>/dev/null)" = 0 ] || failed="$failed${failed:+, }$name"
done <"$out/sets.txt"
{
  echo "$(wc -l <"$out/sets.txt") sets; failed: $(awk 'NR > 1 && $7 != 0 { n++ } END { print n + 0 }' "$out/joblog.txt")${failed:+ ($failed)}"
  if command -v python3 >/dev/null 2>&1; then
    tables_python | awk -F '\t' '
      NF == 3 { printf "%-12s %10s %14s\n", $1, $2, $3; next }
      NF == 5 { printf "%-12s %10s %10s %14s %s\n", $1, $2, $3, $4, $5; next }
      { print }'
  else
    echo "(python3 is not installed: no table)"
  fi
} >"$out/summary.txt"
cat "$out/summary.txt"
exit "$status"
