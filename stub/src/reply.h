/* Replies: u8 1, u8 op, u16 len, u32 val, body, status, error, 0, 0. */
#ifndef STUB_REPLY_H
#define STUB_REPLY_H

#include <stdint.h>

#include "flash_state.h"
#include "link.h"

void reply_send(struct link *link, uint8_t op, uint32_t value, const uint8_t *body, uint32_t body_length,
                uint8_t error);
static inline void reply_ok(struct link *link, uint8_t op, uint32_t value)
{
    reply_send(link, op, value, 0, 0, 0);
}
/* `error` must be non-zero: reply_send derives the status byte from it, and 0 would go out as
   success. */
static inline void reply_error(struct link *link, uint8_t op, uint32_t value, uint8_t error)
{
    reply_send(link, op, value, 0, 0, error);
}
void send_greeting(struct link *link, const struct flash_state *flash);

static inline uint32_t le32(const uint8_t *bytes)
{
    /* Built bytewise, so `bytes` needs no alignment; the casts keep a top byte of 0x80 or more out
       of a signed shift. */
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

#endif
