// SPDX-License-Identifier: BSD-2-Clause
#include "tftp/silence_wheel.h"

#include "tftp/transfer.h"

namespace {

// Each slot heads a doubly linked list of records through their table links; second s uses slot s
// modulo SILENCE_WHEEL_SLOTS, so seconds 5 and 1029 share one.
tftp_request_t *slots[SILENCE_WHEEL_SLOTS];
// Every slot up to this second has been taken; 0 before the first time.
std::uint32_t taken_s = 0;

tftp_request_t *&slot_of(std::uint32_t second) { return slots[second % SILENCE_WHEEL_SLOTS]; }

}  // namespace

void wheel_unlink(tftp_request_t &r) {
  table_links_t &l = r.table;
  // A due_s of 0 marks a record in no slot; scheduling never stores 0, since it raises due_s to at
  // least taken_s + 1.
  if (l.due_s == 0) return;
  if (l.wheel_prev) l.wheel_prev->table.wheel_next = l.wheel_next;
  else slot_of(l.due_s) = l.wheel_next;
  if (l.wheel_next) l.wheel_next->table.wheel_prev = l.wheel_prev;
  l.wheel_next = l.wheel_prev = nullptr;
  l.due_s = 0;
}

void wheel_schedule(tftp_request_t &r, std::uint32_t due_s) {
  wheel_unlink(r);
  // A second already taken would never be visited again: with taken_s at 40, a due second of 30
  // goes to slot 41.
  if (due_s <= taken_s) due_s = taken_s + 1;
  table_links_t &l = r.table;
  l.due_s = due_s;
  tftp_request_t *&head = slot_of(due_s);
  l.wheel_next = head;
  if (head) head->table.wheel_prev = &r;
  head = &r;
}

void wheel_take_due(std::uint32_t now_s, void (*visit)(tftp_request_t &)) {
  if (now_s <= taken_s) return;
  // After a long gap (or the first time) every slot is taken once.
  const std::uint32_t count = taken_s == 0 || now_s - taken_s >= SILENCE_WHEEL_SLOTS ? SILENCE_WHEEL_SLOTS
                                                                                     : now_s - taken_s;
  // With taken_s 100 and now_s 103, count is 3 and slots 101 to 103 are taken.
  const std::uint32_t first = now_s - count + 1;
  taken_s = now_s;
  for (std::uint32_t i = 0; i < count; ++i) {
    tftp_request_t *r = slot_of(first + i);
    slot_of(first + i) = nullptr;
    while (r) {
      // Read before visit, which may forget the record or relink it.
      tftp_request_t *next = r->table.wheel_next;
      r->table.wheel_next = r->table.wheel_prev = nullptr;
      r->table.due_s = 0;
      visit(*r);
      r = next;
    }
  }
}

void wheel_clear() {
  for (tftp_request_t *&head : slots) head = nullptr;
  taken_s = 0;
}
