// SPDX-License-Identifier: BSD-2-Clause
#include "input/live_capture.h"

#include "base/log.h"

namespace {

constexpr int SNAP_LENGTH = 262144;

// Why activation failed, in the words a user can act on.
const char *hint_for(int status) {
  switch (status) {
    case PCAP_ERROR_PERM_DENIED:
    case PCAP_ERROR_PROMISC_PERM_DENIED: return " (capturing needs root or the CAP_NET_RAW capability)";
    default: return "";
  }
}

void fail(const char *interface, int status, pcap_t *handle) {
  const char *detail = handle != nullptr && *pcap_geterr(handle) != '\0' ? pcap_geterr(handle) : pcap_statustostr(status);
  log_error(2, "unable to capture on interface %s: %s%s", interface, detail, hint_for(status));
}

}  // namespace

// Frames are handed over in blocks, each filled to the frames' real
// lengths and handed on when full or after BUFFER_TIMEOUT_MS, as capture
// tools do by default. Immediate mode would give each frame a slot as large
// as the largest frame the interface may hand over (64 KiB where it
// offloads segmentation, as veth and most NICs do): the same 64 MiB would
// hold about 1,000 frames, and a run stalled for a moment by a busy disk
// lost frames. The timeout keeps files and report lines coming promptly.
pcap_handle open_live_capture(const char *interface, bool promiscuous, std::uint32_t buffer_kib) {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  pcap_handle handle(pcap_create(interface, errbuf));
  if (!handle) log_error(2, "unable to capture on interface %s: %s", interface, errbuf);
  pcap_set_snaplen(handle.get(), SNAP_LENGTH);
  pcap_set_promisc(handle.get(), promiscuous ? 1 : 0);
  pcap_set_immediate_mode(handle.get(), 0);
  pcap_set_timeout(handle.get(), BUFFER_TIMEOUT_MS);
  const std::uint32_t kib = buffer_kib != 0 ? buffer_kib : DEFAULT_BUFFER_KIB;
  pcap_set_buffer_size(handle.get(), static_cast<int>(kib * 1024));
  const int status = pcap_activate(handle.get());
  if (status < 0) fail(interface, status, handle.get());
  if (status > 0) {
    const char *detail = *pcap_geterr(handle.get()) != '\0' ? pcap_geterr(handle.get()) : pcap_statustostr(status);
    log_warning("capturing on interface %s: %s", interface, detail);
  }
  return handle;
}

lost_frames warn_of_lost_frames(pcap_t *handle) {
  pcap_stat counts{};
  if (pcap_stats(handle, &counts) != 0) return {};
  if (counts.ps_drop > 0)
    log_warning("%u frames dropped by the kernel before they were read: transfers may lack content",
                counts.ps_drop);
  if (counts.ps_ifdrop > 0)
    log_warning("%u frames dropped by the interface: transfers may lack content", counts.ps_ifdrop);
  return {true, counts.ps_drop, counts.ps_ifdrop};
}
