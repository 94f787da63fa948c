// SPDX-License-Identifier: BSD-2-Clause
// What a transfer sets up as it goes: naming its output, what only an
// answered request needs, and its extras.

#include "tftp/transfer_setup.h"

#include <new>

#include "base/log.h"
#include "output/output_name.h"
#include "tftp/story.h"

block_extras_t &extras_of(tftp_request_t &r) {
  if (!r.extras) {
    r.extras.reset(new (std::nothrow) block_extras_t);
    if (!r.extras) log_error(3, "failed to allocate request->data");
  }
  return *r.extras;
}

void build_output_name(tftp_request_t &r) {
  // A transfer that ended before its server's port was learnt has no file name
  // any more; nothing is ever written under its name, so the endpoint part
  // alone will do.
  const std::uint16_t server_port = r.ends.dtid != 0 ? r.ends.dtid : r.dst_port;
  r.out.name.reset();
  r.out.name = build_output_name({r.ends.src_addr, r.src_port}, {r.ends.dst_addr, server_port}, r.filename.get());
}

void set_up_output(tftp_request_t &r) {
  build_output_name(r);
  story_hash(r);
}
