#!/bin/bash
# SPDX-License-Identifier: BSD-2-Clause
# Live capture, side by side: how many frames each way of capturing keeps.
#
#   bench/live-rate.sh PATH/TO/tftpcarve [RUNS] [SIZE_MB] [CLIENTS...]
#
# A tftp-hpa server and tftp-hpa clients in two network namespaces joined by
# a veth pair. For each count of concurrent 512-byte-block reads of SIZE_MB
# (default 20) each, and each of three captures on the client's end of the
# veth, run in turn on the same load:
#
#   carve      tftpcarve -i VETH -p
#   tcpdump    tcpdump -i VETH -p -w FILE          (its defaults)
#   pipe       tcpdump -i VETH -p -U -w - | tftpcarve
#
# it prints the frames the kernel dropped (as each capture reports them), the
# frame rate of the load, and, for the two that carve, whether every file
# came back exact. RUNS (default 3) runs of each. Needs root, iproute2,
# ethtool, tftpd-hpa, tftp-hpa and tcpdump. Nothing leaves the namespaces.
set -u
PATH=$PATH:/usr/sbin:/sbin

[ $# -ge 1 ] || { echo "usage: $0 PATH/TO/tftpcarve [RUNS] [SIZE_MB] [CLIENTS...]" >&2; exit 2; }
carve=$(realpath "$1")
runs=${2:-3}
size_mb=${3:-20}
shift $(($# < 3 ? $# : 3))
clients=("$@")
[ ${#clients[@]} -gt 0 ] || clients=(1 2 4)
[ "$(id -u)" -eq 0 ] || { echo "network namespaces need root" >&2; exit 77; }

here=$(dirname "$(realpath "$0")")
# shellcheck source=../tests/captures/netns-lib.sh
. "$here/../tests/captures/netns-lib.sh"
netns_cleanup_on_exit

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tftpcarve-rate.XXXXXX")
trap 'netns_cleanup; rm -rf "$tmp"' EXIT
server_ns=rate-s-$$
client_ns=rate-c-$$
netns_create "$server_ns"
netns_create "$client_ns"
netns_veth "$server_ns" rate$$s "$client_ns" rate$$c
veth=rate$$c
netns_run "$server_ns" ip addr add 10.98.0.1/24 dev rate$$s
netns_run "$client_ns" ip addr add 10.98.0.2/24 dev "$veth"
mkdir -p "$tmp/root" "$tmp/client"
for n in $(seq 8); do head -c $((size_mb * 1000000 + n)) /dev/urandom >"$tmp/root/f$n.bin"; done
tftpd_hpa_start "$server_ns" "$tmp/root" 10.98.0.1

# The load: N concurrent reads; prints its frames per second.
load() {
  local n=$1 i start end
  start=$(date +%s.%N)
  for i in $(seq "$n"); do
    (cd "$tmp/client" && netns_run "$client_ns" tftp -m binary 10.98.0.1 -c get "f$i.bin" "f$i.bin") &
  done
  wait
  end=$(date +%s.%N)
  # Every 512-byte block is a DATA and an ACK.
  awk -v n="$n" -v mb="$size_mb" -v s="$start" -v e="$end" \
    'BEGIN { printf "%.0f", n * 2 * (mb * 1000000 / 512) / (e - s) }'
}

# Whether the carved files of the N reads are the served ones.
exact() {
  local dir=$1 n=$2 i f
  for i in $(seq "$n"); do
    f=$(ls "$dir" | grep -- "-f$i.bin\$" | head -1)
    [ -n "$f" ] && cmp -s "$dir/$f" "$tmp/root/f$i.bin" || { echo no; return; }
  done
  echo yes
}

dropped() { grep -o '^\[warning\] [0-9]* frames dropped' "$1" | awk '{ s += $2 } END { print s + 0 }'; }

printf '%-7s %-8s %4s %10s %8s %6s\n' clients capture run frames/s dropped exact
for n in "${clients[@]}"; do
  for run in $(seq "$runs"); do
    for how in carve tcpdump pipe; do
      out=$tmp/out-$how
      rm -rf "$out" && mkdir -p "$out"
      case $how in
        carve)
          (cd "$out" && exec ip netns exec "$client_ns" env --default-signal=INT "$carve" -i "$veth" -p) \
            2>"$tmp/err" &
          ;;
        tcpdump)
          ip netns exec "$client_ns" env --default-signal=INT tcpdump -i "$veth" -p -w "$tmp/dump.pcap" \
            2>"$tmp/err" &
          ;;
        pipe)
          rm -f "$tmp/fifo" && mkfifo "$tmp/fifo"
          (cd "$out" && exec "$carve" -r - <"$tmp/fifo" 2>/dev/null) &
          reader=$!
          ip netns exec "$client_ns" env --default-signal=INT tcpdump -i "$veth" -p -U -w - \
            >"$tmp/fifo" 2>"$tmp/err" &
          ;;
      esac
      pid=$!
      sleep 1.5
      rate=$(load "$n")
      sleep 1
      kill -INT "$pid"
      wait "$pid" 2>/dev/null
      # Stopping tcpdump ends the pipe; tftpcarve then ends on its own.
      [ "$how" = pipe ] && wait "$reader" 2>/dev/null
      case $how in
        carve) drops=$(dropped "$tmp/err"); ok=$(exact "$out" "$n") ;;
        *) drops=$(grep -o '^[0-9]* packets dropped by kernel' "$tmp/err" | awk '{ print $1 }')
           ok=-; [ "$how" = pipe ] && ok=$(exact "$out" "$n") ;;
      esac
      printf '%-7s %-8s %4s %10s %8s %6s\n' "$n" "$how" "$run" "$rate" "${drops:-?}" "$ok"
      rm -f "$tmp/dump.pcap" "$tmp/client"/*
    done
  done
done
