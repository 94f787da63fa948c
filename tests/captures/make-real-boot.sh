#!/bin/bash
# SPDX-License-Identifier: BSD-2-Clause
# Makes the captures of real network boots in tests/captures/real-boot/ and
# their manifest: virtual machines booting over the network as real ones do,
# DHCP included, each captured from its first DHCP message on.
#
#   qemu-user-pxelinux.pcap  QEMU's own DHCP and TFTP server (-netdev user),
#                            captured by QEMU (filter-dump); a BIOS guest with
#                            the iPXE ROM loads pxelinux.0, which searches for
#                            its config, then loads a kernel and an initrd
#   bios-pxelinux-ok.pcap    the same boot from dnsmasq (DHCP and TFTP) on a
#                            tap device: every file arrives
#   uboot-windowed.pcap      U-Boot on a 32-bit ARM guest, DHCP from dnsmasq,
#                            files from atftpd with tftpblocksize and
#                            tftpwindowsize (RFC 7440 windows)
#   hpa-refused.pcap         tftp-hpa refused by tftpd-hpa: the client's ACK
#                            after each ERROR
#   uefi-missing-kernel.pcap a UEFI guest (OVMF, its own PXE) from dnsmasq:
#                            the size probe, syslinux.efi, and a config whose
#                            kernel is missing, asked for again and again
#
# Run as root on a Debian 12 machine with these packages installed:
# qemu-system-x86, ipxe-qemu, ovmf, pxelinux, syslinux-common, syslinux-efi,
# dnsmasq (dnsmasq-base is enough), u-boot-qemu, qemu-system-arm, expect,
# tftp-hpa, tftpd-hpa, tcpdump, tshark, iproute2, openssl and python3; atftpd
# is unpacked from its package on first use (it cannot be installed beside
# tftpd-hpa). No KVM is needed: the x86 guests run under TCG, and the whole
# run takes four to eight minutes, most of them the UEFI guest's. Not part of
# the test run: the captures it makes are committed, with their traces
# (tests/real/run-real.sh --write-traces), and run-real.sh checks them.
#
# Every guest and server runs in a network namespace of its own; the dnsmasq
# captures are taken with tcpdump on the tap device of the guest (its
# vnet_hdr is off, so every checksum is filled). The kernels and initrds are
# blobs made from a seeded key stream, the same bytes on every run; a blob
# kernel never starts, so each BIOS guest stops at pxelinux's "boot:" prompt.
# The guests' MAC addresses, IP addresses and SMBIOS UUIDs are fixed; the
# ports and times differ from run to run, and so do the manifest's lines,
# which are read back from each capture with tshark (expect-states.py).
#
# Usage: make-real-boot.sh [OUTDIR]   (default: real-boot/ beside this script)
# Environment: ATFTPD_DIR, where atftpd is unpacked (default /var/tmp/atftpd).
#              REFUSALS, how many refusals of the missing kernel to wait for
#              before the UEFI guest is stopped (default 300; at most 240 s).
#              KEEP_WORK=1 keeps the work folder (captures, consoles, logs).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/netns-lib.sh"

out=${1:-$here/real-boot}
work=$(mktemp -d /tmp/make-real-boot.XXXXXX)
ns=capb$$
started=$SECONDS

cleanup() {
  netns_cleanup
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

PXELINUX=/usr/lib/PXELINUX/pxelinux.0
LDLINUX=/usr/lib/syslinux/modules/bios/ldlinux.c32
SYSLINUX_EFI=/usr/lib/SYSLINUX.EFI/efi64/syslinux.efi
LDLINUX_EFI=/usr/lib/syslinux/modules/efi64/ldlinux.e64
OVMF=/usr/share/ovmf/OVMF.fd
UBOOT=/usr/lib/u-boot/qemu_arm/u-boot.bin

[ "$(id -u)" = 0 ] || netns_die "run as root"
for tool in qemu-system-x86_64 qemu-system-arm dnsmasq expect in.tftpd tftp tcpdump tshark openssl python3; do
  command -v "$tool" >/dev/null || netns_die "missing $tool"
done
for f in "$PXELINUX" "$LDLINUX" "$SYSLINUX_EFI" "$LDLINUX_EFI" "$OVMF" "$UBOOT"; do
  [ -r "$f" ] || netns_die "missing $f"
done
atftpd_fetch "${ATFTPD_DIR:-/var/tmp/atftpd}"
mkdir -p "$out"

say() { printf '== %s\n' "$*" >&2; }

# gen NAME SIZE: SIZE bytes that depend only on NAME (an AES-CTR key stream
# keyed by NAME's hash), as the other make-real scripts make them.
gen() {
  local key
  key=$(printf '%s' "$1" | sha256sum | cut -c1-64)
  head -c "$2" /dev/zero | openssl enc -aes-256-ctr -K "$key" -iv 00000000000000000000000000000000 -nosalt
}

hexname() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }

# wait_for FILE PATTERN SECONDS: waits until FILE (a console or a log) holds
# PATTERN; fails after SECONDS. The firmware's consoles move the cursor in the
# middle of words: the escape sequences are taken out first.
wait_for() {
  local i
  for i in $(seq $(($3 * 5))); do
    sed 's/\x1b\[[0-9;?=]*[A-Za-z]//g' "$1" 2>/dev/null | grep -aq -- "$2" && return 0
    sleep 0.2
  done
  netns_die "$cap: no \"$2\" in ${1##*/} after $3 s"
}

# count_of FILE PATTERN: how many lines of FILE hold PATTERN.
count_of() { grep -ac -- "$2" "$1" 2>/dev/null || true; }

# ------------------------------------------------------------ one capture

# begin NAME: a fresh namespace (IPv6 off, so that the host's side says
# nothing of its own), a fresh server root $root and an empty table.
begin() {
  cap=$1
  capfile=$work/$cap
  table=$work/$cap.table
  root=$work/root.$cap
  : >"$table"
  rm -rf "$root"
  mkdir -p "$root"
  netns_create "$ns"
  netns_run "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  say "$cap"
}

# serve PATH SOURCE / serve_blob PATH SIZE: a file in the server's root, a
# copy of SOURCE or SIZE bytes of key stream named after PATH.
serve() {
  mkdir -p "$(dirname "$root/$1")"
  cp "$2" "$root/$1"
}
serve_blob() {
  mkdir -p "$(dirname "$root/$1")"
  gen "$1" "$2" >"$root/$1"
}

# meant r|w NAME STATE [FILE]: a request for NAME must end in STATE,
# carrying FILE's bytes (a name asked for more than once may be listed once
# for each state it ends in).
meant() {
  local sum=- size=-
  if [ -n "${4:-}" ]; then
    sum=$(sha256sum <"$4" | cut -d' ' -f1)
    size=$(wc -c <"$4")
  fi
  echo "$1 $(hexname "$2") $3 $sum $size" >>"$table"
}

# meant_served NAME...: each served file must be read whole, once or more.
meant_served() {
  local n
  for n in "$@"; do meant r "$n" complete "$root/$n"; done
}

# meant_search PREFIX MAC IP [UUID]: pxelinux looks for its config under
# PREFIXpxelinux.cfg/: the UUID, 01- and the MAC, the address in hex
# shortened a digit at a time; none of them is served. It writes the UUID
# with the bytes of its first three fields in the reverse of the order QEMU's
# -uuid gives them.
meant_search() {
  local prefix=$1 mac=$2 ip=$3 uuid=${4:-} hex i
  # shellcheck disable=SC2086 # the address's four numbers, one word each
  hex=$(printf '%02X' ${ip//./ })
  if [ -n "$uuid" ]; then
    uuid=${uuid:6:2}${uuid:4:2}${uuid:2:2}${uuid:0:2}-${uuid:11:2}${uuid:9:2}-${uuid:16:2}${uuid:14:2}${uuid:18}
    meant r "${prefix}pxelinux.cfg/$uuid" error
  fi
  meant r "${prefix}pxelinux.cfg/01-${mac//:/-}" error
  for i in 8 7 6 5 4 3 2 1; do meant r "${prefix}pxelinux.cfg/${hex:0:$i}" error; done
}

# pxelinux_cfg PATH KERNEL INITRD [TIMEOUT]: a config booting KERNEL with
# INITRD, without a prompt.
pxelinux_cfg() {
  mkdir -p "$(dirname "$root/$1")"
  {
    echo "DEFAULT boot"
    echo "PROMPT 0"
    [ -n "${4:-}" ] && echo "TIMEOUT $4"
    echo "LABEL boot"
    echo "  KERNEL $2"
    echo "  INITRD $3"
  } >"$root/$1"
}

# dnsmasq_start ADDR: dnsmasq as DHCP server (and TFTP server of $root,
# unless the second argument is "dhcp-only") on tap0, its lease for each
# guest fixed. UEFI x64 clients (option 93 = 7) are told efi64/syslinux.efi,
# BIOS clients pxelinux.0, ARM clients (U-Boot) vmlinuz; the next server is
# ADDR, the address of tap0. dnsmasq puts the file's path in the text of its
# ERRORs: it runs in a mount namespace of its own where $root is /srv/tftp
# (on a tmpfs over /srv), so that the text is the same on every run. Sets
# DNSMASQ_PID and DNSMASQ_LOG.
dnsmasq_start() {
  local addr=$1 net=${1%.*} tftp=(--enable-tftp --tftp-root=/srv/tftp)
  [ "${2:-}" = dhcp-only ] && tftp=()
  DNSMASQ_LOG=$work/$cap.dnsmasq
  # shellcheck disable=SC2016 # expanded by the inner shell
  netns_spawn "$ns" unshare -m --propagation private \
    sh -c 'mount -t tmpfs tmpfs /srv && mkdir /srv/tftp && mount --bind "$0" /srv/tftp && exec "$@"' "$root" \
    dnsmasq --no-daemon --conf-file=/dev/null --port=0 --interface=tap0 --bind-interfaces \
    --user=root --pid-file= --dhcp-leasefile="$work/$cap.leases" --log-facility="$DNSMASQ_LOG" \
    --dhcp-range="$net.50,$net.99,12h" \
    --dhcp-host=52:54:00:aa:bb:01,"$net.98" --dhcp-host=52:54:00:aa:bb:02,"$net.97" \
    --dhcp-host=52:54:00:aa:bb:03,"$net.96" --dhcp-host=52:54:00:aa:bb:04,"$net.95" \
    --dhcp-match=set:efi64,option:client-arch,7 --dhcp-match=set:efi64,option:client-arch,9 \
    --dhcp-match=set:arm,option:client-arch,10 --dhcp-match=set:arm,option:client-arch,21 \
    --dhcp-boot=tag:efi64,efi64/syslinux.efi,,"$addr" --dhcp-boot=tag:arm,vmlinuz,,"$addr" \
    --dhcp-boot=tag:!efi64,tag:!arm,pxelinux.0,,"$addr" "${tftp[@]}" 2>"$DNSMASQ_LOG.err"
  DNSMASQ_PID=$NETNS_LAST_PID
  netns_wait_udp "$ns" 0.0.0.0 67
}

# tap_up ADDR: the tap device a guest will be plugged into, ADDR/24 on it,
# its MAC address fixed (the kernel would pick a random one).
tap_up() {
  netns_run "$ns" ip tuntap add tap0 mode tap
  netns_run "$ns" ip link set tap0 address 02:00:00:00:00:01
  netns_run "$ns" ip addr add "$1/24" dev tap0
  netns_run "$ns" ip link set tap0 up
}
# shellcheck disable=SC2054 # one option value, commas and all
TAP=(-netdev tap,id=n0,ifname=tap0,script=no,downscript=no,vnet_hdr=off)

# guest CONSOLE COMMAND...: a virtual machine in the namespace, its serial
# console written to CONSOLE. Sets GUEST_PID.
guest() {
  local console=$1
  shift
  netns_spawn "$ns" "$@" >"$console" 2>&1 </dev/null
  GUEST_PID=$NETNS_LAST_PID
}

# finish NOTE...: stops what is still running, keeps the capture and writes
# its lines into the manifest, after a comment line per NOTE.
finish() {
  local note
  [ -n "${CAPTURE_PID:-}" ] && capture_stop
  CAPTURE_PID=
  netns_stop "${GUEST_PID:-}" "${DNSMASQ_PID:-}" "${SERVER_PID:-}"
  GUEST_PID='' DNSMASQ_PID='' SERVER_PID=''
  netns_delete "$ns"
  for note in "$@"; do echo "# $note" >>"$work/manifest"; done
  python3 "$here/expect-states.py" "$cap" "$table" "$capfile" >"$work/$cap.lines"
  cat "$work/$cap.lines" >>"$work/manifest"
  echo >>"$work/manifest"
  install -m 644 "$capfile" "$out/$cap"
}

# frames FILTER: how many frames of this capture match a display filter.
frames() { tshark -r "$capfile" -Y "$1" 2>/dev/null | wc -l; }

# lines N PATTERN: N of this capture's manifest lines must match PATTERN.
lines() {
  local got
  got=$(grep -c -E "$2" "$work/$cap.lines" || true)
  [ "$got" = "$1" ] || netns_die "$cap: $got transfers match '$2', expected $1"
}

# at_least N FILTER: at least N frames must match a display filter (DHCP
# must be in every capture: a reader ties what the client was told to what
# it asked for).
at_least() {
  local got
  got=$(frames "$2")
  [ "$got" -ge "$1" ] || netns_die "$cap: $got frames match '$2', expected at least $1"
}

: >"$work/manifest"
UUID_BIOS=8a3c5e21-6f0d-4b7a-9c12-3e4f5a6b7c01
UUID_OK=8a3c5e21-6f0d-4b7a-9c12-3e4f5a6b7c03
UUID_EFI=8a3c5e21-6f0d-4b7a-9c12-3e4f5a6b7c02

# serve_pxelinux: pxelinux.0, ldlinux.c32, its config and a kernel and an
# initrd that it loads (blobs: the kernel fails to start).
serve_pxelinux() {
  serve pxelinux.0 "$PXELINUX"
  serve ldlinux.c32 "$LDLINUX"
  pxelinux_cfg pxelinux.cfg/default vmlinuz initrd.img
  serve_blob vmlinuz 300000
  serve_blob initrd.img 400000
  meant_served pxelinux.0 ldlinux.c32 pxelinux.cfg/default vmlinuz initrd.img
}

# -------------------------------------- QEMU's own DHCP and TFTP server
#
# -netdev user: QEMU answers DHCP itself (10.0.2.2, the guest gets
# 10.0.2.15) and serves TFTP from a folder, answering from port 69 itself.
# filter-dump writes what crosses the guest's NIC, DHCP included. The
# namespace only keeps QEMU away from the host's network.

begin qemu-user-pxelinux.pcap
serve_pxelinux
meant_search "" 52:54:00:aa:bb:01 10.0.2.15 "$UUID_BIOS"
guest "$work/$cap.console" qemu-system-x86_64 -accel tcg -m 256 -boot n -nographic -no-reboot \
  -uuid "$UUID_BIOS" -netdev "user,id=n0,tftp=$root,bootfile=pxelinux.0" \
  -device virtio-net-pci,netdev=n0,mac=52:54:00:aa:bb:01 -object "filter-dump,id=f0,netdev=n0,file=$capfile"
wait_for "$work/$cap.console" "Booting kernel failed" 120
sleep 2
finish "qemu-user-pxelinux.pcap: QEMU's own DHCP and TFTP server (-netdev user, 10.0.2.2, answering TFTP" \
  "from port 69), captured by QEMU's filter-dump; a BIOS guest (52:54:00:aa:bb:01, 10.0.2.15) with" \
  "the iPXE ROM loads pxelinux.0 (blksize, tsize), which loads ldlinux.c32, searches for its config" \
  "(UUID, 01-MAC, 0A00020F ... 0: File not found), reads pxelinux.cfg/default, then vmlinuz and" \
  "initrd.img (blobs: the kernel fails, pxelinux waits at its prompt). Ethernet"
lines 10 ' state=error .* error=1 '
lines 5 ' state=complete '
at_least 1 'dhcp.option.dhcp == 5'

# ------------------------------------------- a BIOS boot that works, dnsmasq
#
# dnsmasq is DHCP and TFTP server on tap0 (10.77.0.1); the guest is plugged
# into tap0 and the capture taken there.

begin bios-pxelinux-ok.pcap
serve_pxelinux
meant_search "" 52:54:00:aa:bb:03 10.77.0.96 "$UUID_OK"
tap_up 10.77.0.1
dnsmasq_start 10.77.0.1
capture_start "$ns" "$capfile" eth tap0
guest "$work/$cap.console" qemu-system-x86_64 -accel tcg -m 256 -boot n -nographic -no-reboot \
  -uuid "$UUID_OK" "${TAP[@]}" -device virtio-net-pci,netdev=n0,mac=52:54:00:aa:bb:03
wait_for "$work/$cap.console" "Booting kernel failed" 120
finish "bios-pxelinux-ok.pcap: dnsmasq as DHCP and TFTP server (10.77.0.1) on a tap device; a BIOS guest" \
  "(52:54:00:aa:bb:03, 10.77.0.96) with the iPXE ROM, told pxelinux.0, loads it (blksize, tsize)," \
  "then ldlinux.c32, searches for its config (UUID, 01-MAC, 0A4D0060 ... 0: File not found), reads" \
  "pxelinux.cfg/default, vmlinuz and initrd.img: every file of the boot arrives. Ethernet"
lines 10 ' state=error .* error=1 '
lines 5 ' state=complete '
at_least 1 'dhcp.option.dhcp == 5'

# --------------------------------------- U-Boot: windows of blocks, atftpd
#
# U-Boot on a 32-bit ARM guest (-M virt), its console driven by expect: DHCP
# from dnsmasq (which names atftpd's address as next server), then reads
# from atftpd with tftpblocksize 1468 and tftpwindowsize 8, which atftpd
# grants in its OACK, and one read of a missing file.

begin uboot-windowed.pcap
serve_blob vmlinuz 500000
serve_blob initrd.img 300000
meant_served vmlinuz initrd.img
meant r boot.scr.uimg error
tap_up 10.78.0.1
dnsmasq_start 10.78.0.1 dhcp-only
atftpd_start "$ns" "$root" 10.78.0.1
SERVER_PID=$ATFTPD_PID
capture_start "$ns" "$capfile" eth tap0
cat >"$work/uboot.exp" <<'EXPECT'
set timeout 60
log_file -noappend [lindex $argv 1]
spawn qemu-system-arm -M virt -m 512 -nographic -no-reboot -bios [lindex $argv 0] \
  -netdev tap,id=n0,ifname=tap0,script=no,downscript=no,vnet_hdr=off \
  -device virtio-net-device,netdev=n0,mac=52:54:00:aa:bb:04
expect "Hit any key to stop autoboot" { send " " } timeout { exit 1 }
proc cmd {line want} {
  expect "=> " { send "$line\r" } timeout { exit 1 }
  expect $want {} timeout { exit 1 }
}
cmd "setenv autoload no" "autoload no"
cmd "dhcp" "DHCP client bound"
cmd "setenv tftpblocksize 1468" "1468"
cmd "setenv tftpwindowsize 8" "windowsize 8"
cmd "tftpboot 0x40200000 vmlinuz" "Bytes transferred = 500000"
cmd "tftpboot 0x41000000 initrd.img" "Bytes transferred = 300000"
cmd "tftpboot 0x42000000 boot.scr.uimg" "File not found"
expect "=> " {} timeout { exit 1 }
send "\001x"
expect eof
EXPECT
netns_run "$ns" expect -f "$work/uboot.exp" "$UBOOT" "$work/$cap.console" >/dev/null ||
  netns_die "$cap: U-Boot did not do what it was told (see its console)"
finish "uboot-windowed.pcap: U-Boot on a 32-bit ARM guest (qemu -M virt, 52:54:00:aa:bb:04), DHCP from dnsmasq" \
  "(10.78.0.1, no TFTP), TFTP from atftpd at the same address: with tftpblocksize 1468 and" \
  "tftpwindowsize 8 (granted in the OACK) it reads vmlinuz (500000 bytes) and initrd.img (300000)," \
  "then asks for the missing boot.scr.uimg (ERROR 1). Ethernet"
lines 2 ' state=complete '
lines 1 ' state=error .* error=1 '
at_least 2 'tftp.option.name == "windowsize" && udp.srcport != 69'
at_least 1 'dhcp.option.dhcp == 5'

# ------------------------------------------- tftp-hpa refused by tftpd-hpa
#
# tftp-hpa answers a server's ERROR to its read with an ACK of block 1. In
# one session (one client port): a missing file (ERROR 1) and a file that is
# not world-readable (tftpd-hpa: ERROR 2); after 7 s of silence, a file
# that is served. On the loopback of the namespace.

begin hpa-refused.pcap
serve_blob pxelinux.cfg/default 900
serve_blob secret.key 2000
chmod 600 "$root/secret.key"
meant_served pxelinux.cfg/default
meant r pxelinux.cfg/01-52-54-00-aa-bb-05 error
meant r secret.key error
tftpd_hpa_start "$ns" "$root" 127.0.0.2
SERVER_PID=$TFTPD_HPA_PID
capture_start "$ns" "$capfile" eth
(cd "$work" && printf '%s\n' "mode octet" "rexmt 1" "timeout 5" "get pxelinux.cfg/01-52-54-00-aa-bb-05 got1" \
  "get secret.key got2" quit | netns_run "$ns" tftp 127.0.0.2 >/dev/null 2>&1) || true
sleep 7
(cd "$work" && netns_run "$ns" tftp -m octet 127.0.0.2 -c get pxelinux.cfg/default got3 >/dev/null 2>&1) || true
cmp "$root/pxelinux.cfg/default" "$work/got3" || netns_die "$cap: the config did not arrive"
finish "hpa-refused.pcap: tftp-hpa refused by tftpd-hpa on a loopback, in one session (one client port):" \
  "pxelinux.cfg/01-52-54-00-aa-bb-05 (missing: ERROR 1) and secret.key (not world-readable: ERROR 2)," \
  "each ERROR answered by the client's ACK of block 1; 7 s later, in a new session, pxelinux.cfg/default" \
  "(900 bytes) is read whole. No DHCP. Ethernet"
lines 2 ' state=error .*error_from=server'
lines 1 ' state=complete '
[ "$(frames 'tftp.opcode == 4 && tftp.block == 1')" -ge 2 ] || netns_die "$cap: no ACK after an ERROR"

# ------------------------------- a UEFI boot with a missing kernel, dnsmasq
#
# OVMF with no option ROM on its NIC (romfile=) boots with its own PXE: it
# first asks for the boot file with tsize=0 only to learn its size, ends
# that read with its own ERROR 8 once the OACK tells it, and asks again.
# syslinux.efi then loads ldlinux.e64, searches for its config under efi64/
# and reads a config naming efi64/vmlinuz, which is not there: it fails,
# waits a tenth of a second at its prompt (TIMEOUT 1), and asks again.

begin uefi-missing-kernel.pcap
serve efi64/syslinux.efi "$SYSLINUX_EFI"
serve efi64/ldlinux.e64 "$LDLINUX_EFI"
pxelinux_cfg efi64/pxelinux.cfg/default vmlinuz initrd.img 1
meant r efi64/syslinux.efi probe
meant_served efi64/syslinux.efi efi64/ldlinux.e64 efi64/pxelinux.cfg/default
meant_search efi64/ 52:54:00:aa:bb:02 10.77.0.97 "$UUID_EFI"
meant r efi64/vmlinuz error
tap_up 10.77.0.1
dnsmasq_start 10.77.0.1
capture_start "$ns" "$capfile" eth tap0
guest "$work/$cap.console" qemu-system-x86_64 -accel tcg -m 512 -nographic -no-reboot -bios "$OVMF" \
  -uuid "$UUID_EFI" "${TAP[@]}" -device virtio-net-pci,netdev=n0,mac=52:54:00:aa:bb:02,romfile=,bootindex=1
wait_for "$DNSMASQ_LOG" "efi64/vmlinuz not found" 300
refusals=${REFUSALS:-300}
for i in $(seq 1200); do
  [ "$(count_of "$DNSMASQ_LOG" "efi64/vmlinuz not found")" -ge "$refusals" ] && break
  sleep 0.2
done
netns_stop "$GUEST_PID"
GUEST_PID=
finish "uefi-missing-kernel.pcap: dnsmasq as DHCP and TFTP server (10.77.0.1) on a tap device; a UEFI guest" \
  "(OVMF, 52:54:00:aa:bb:02, 10.77.0.97) with its own PXE, told efi64/syslinux.efi: a size probe" \
  "(tsize=0, blksize, windowsize=4; the OACK; the client's ERROR 8), the read of syslinux.efi," \
  "a second DHCP exchange by syslinux.efi, ldlinux.e64, the config search under efi64/pxelinux.cfg/," \
  "the config, then efi64/vmlinuz refused (ERROR 1) again and again until the guest is stopped. Ethernet"
lines 1 ' state=probe .* error=8 .*error_from=client'
lines 3 ' state=complete '
lines 10 " state=error .*name=$(hexname efi64/pxelinux.cfg/)[0-9a-f]* .* error=1 "
[ "$(grep -c "name=$(hexname efi64/vmlinuz) " "$work/$cap.lines")" -ge 100 ] ||
  netns_die "$cap: fewer than 100 refusals of efi64/vmlinuz"
at_least 2 'dhcp.option.dhcp == 5'

{
  echo "# What tftpcarve must make of each capture of a real network boot: virtual"
  echo "# machines (BIOS with iPXE and pxelinux, UEFI with its own PXE and"
  echo "# syslinux.efi, U-Boot) booting from QEMU's own server, dnsmasq and atftpd,"
  echo "# their DHCP included, and a tftp-hpa client refused by tftpd-hpa. Made by"
  echo "# tests/captures/make-real-boot.sh; expectations read back from each capture"
  echo "# with tshark (expect-states.py). NOTES.md tells what each capture holds."
  echo "#"
  echo "# <capture> <output file> <sha256> <size> <key>=<value>..."
  echo "# One line per transfer, as in real-verdict/manifest.txt: the first four"
  echo "# fields are those of real/manifest.txt (\"- - -\" where the transfer has no"
  echo "# output file: it carried no DATA). The keys:"
  echo "#   state       complete | error (an ERROR ended it before its last block)"
  echo "#               | probe (a read the requester ended with its own ERROR"
  echo "#               after the OACK and before any DATA, and then asked for"
  echo "#               again: a size probe)"
  echo "#   op          read | write"
  echo "#   name        the requested name, in hex"
  echo "#   requests    the request and its copies re-sent before the first answer"
  echo "#   error, error_text, error_from   the first ERROR's code, its text in hex,"
  echo "#               and who sent it (client | server)"
  echo "# A name is read more than once in some captures (the probe, then the read;"
  echo "# a refused kernel, hundreds of times): its lines differ by output file or"
  echo "# by their order in the capture."
  echo
  cat "$work/manifest"
} >"$out/manifest.txt"
say "done in $((SECONDS - started)) s"
