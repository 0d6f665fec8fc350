/* One compressed write: inflates the zlib stream into a 32 KB circular
 * buffer and programs what comes out, erasing ahead of it. An error stops
 * the write; nothing after the failing point is programmed. */
#ifndef STUB_FLASH_WRITER_H
#define STUB_FLASH_WRITER_H

#include <stdint.h>

#include "erase_ahead.h"

#define INFLATE_WINDOW 0x8000u
/* The ROM's inflate state, 10992 bytes in its 32-bit layout. */
#define INFLATE_STATE_WORDS (10992u / 4)

struct flash_writer {
    uint32_t offset;
    uint32_t size;     /* announced, uncompressed */
    uint32_t produced; /* inflated so far */
    uint32_t programmed; /* programmed and finished: the confirmed count */
    uint8_t failed;    /* error code, 0 while the write is sound */
    uint8_t stream_done;
    struct eraser eraser;
    uint32_t inflate_state[INFLATE_STATE_WORDS];
    uint8_t window[INFLATE_WINDOW];
};

void writer_begin(struct flash_writer *writer, uint32_t offset, uint32_t size);
/* Inflates and programs one block of the stream. */
void writer_feed(struct flash_writer *writer, const uint8_t *data, uint32_t length);
/* Erase-ahead while the line is quiet. */
void writer_idle(struct flash_writer *writer);
/* Waits until the flash has finished everything started; a flash that
 * does not finish within its bound is the write's error. */
void writer_settle(struct flash_writer *writer);

#endif
