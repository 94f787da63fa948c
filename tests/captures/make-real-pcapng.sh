#!/bin/bash
# SPDX-License-Identifier: BSD-2-Clause
# Makes the pcapng captures in tests/captures/real-pcapng/ whose interfaces
# differ in link type, as dumpcap and tshark write them when asked for
# several interfaces at once. tftpd-hpa serves in namespace S at 10.8.0.1,
# tftp-hpa reads and writes from namespace C at 10.8.0.2 over a veth pair,
# and the capture runs in C on its veth end (Ethernet) and on "any" (Linux
# cooked), so that every datagram is in the file twice, once per interface:
#
#   dumpcap-veth-any.pcapng   dumpcap -i c0 -i any (link types 1 and 113)
#   tshark-veth-any.pcapng    tshark -i c0 -i any -y LINUX_SLL2 (1 and 276)
#
# Run as root with tftpd-hpa, tftp-hpa, tshark, iproute2 and ethtool. The
# files sent are made from a seeded key stream; it prints each file's name,
# size and sha256, and the manifest lines are written from those once the
# tool reads the captures (the ports differ from run to run).
#
# Usage: make-real-pcapng.sh [OUTDIR]   (default: real-pcapng/ beside this script)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/netns-lib.sh"

out=${1:-$here/real-pcapng}
work=$(mktemp -d /tmp/make-real-pcapng.XXXXXX)
ns=tcng$$
cleanup() {
  netns_cleanup
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

[ "$(id -u)" = 0 ] || netns_die "run as root"
for tool in in.tftpd tftp dumpcap tshark ethtool openssl; do
  command -v "$tool" >/dev/null || netns_die "missing $tool"
done
mkdir -p "$out"

gen() {
  local key
  key=$(printf '%s' "$1" | sha256sum | cut -c1-64)
  head -c "$2" /dev/zero | openssl enc -aes-256-ctr -K "$key" -iv 00000000000000000000000000000000 -nosalt
}

netns_create "${ns}s"
netns_create "${ns}c"
for n in s c; do
  netns_run "$ns$n" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
done
netns_veth "${ns}s" s0 "${ns}c" c0
netns_run "${ns}s" ip addr add 10.8.0.1/24 dev s0
netns_run "${ns}c" ip addr add 10.8.0.2/24 dev c0
mkdir -p "$work/srv" "$work/cl"
tftpd_hpa_start "${ns}s" "$work/srv" 10.8.0.1

# capture NAME COMMAND...: runs the capture in C around three transfers.
capture() {
  local name=$1 log=$work/$1.log pid i
  shift
  rm -f "$work/srv/"* "$work/cl/"*
  gen "$name-get.bin" 30000 >"$work/srv/get.bin"
  gen "$name-small.bin" 700 >"$work/srv/small.bin"
  gen "$name-put.bin" 5000 >"$work/cl/put.bin"
  netns_spawn "${ns}c" "$@" -w "$work/$name" 2>"$log"
  pid=$NETNS_LAST_PID
  for i in $(seq 100); do
    grep -q 'Capturing on' "$log" && break
    sleep 0.1
  done
  sleep 1
  (cd "$work/cl" && netns_run "${ns}c" tftp 10.8.0.1 -m octet -c get get.bin get.bin)
  (cd "$work/cl" && netns_run "${ns}c" tftp 10.8.0.1 -m octet -c get small.bin small.bin)
  (cd "$work/cl" && netns_run "${ns}c" tftp 10.8.0.1 -m octet -c put put.bin put.bin)
  sleep 1.5
  kill -INT "$pid"
  wait "$pid" 2>/dev/null || true
  netns_stop "$pid"
  cmp "$work/srv/get.bin" "$work/cl/get.bin"
  cmp "$work/srv/small.bin" "$work/cl/small.bin"
  cmp "$work/srv/put.bin" "$work/cl/put.bin"
  cp "$work/$name" "$out/$name"
  for f in get.bin small.bin put.bin; do
    echo "$name $f $(sha256sum <"$work/cl/$f" | cut -d' ' -f1) $(wc -c <"$work/cl/$f")"
  done
}

capture dumpcap-veth-any.pcapng dumpcap -q -i c0 -i any -y LINUX_SLL
capture tshark-veth-any.pcapng tshark -q -i c0 -i any -y LINUX_SLL2
