/* Erases a write's range ahead of the data, one sector or 64 KB block at a
 * time, each started without waiting for the one before to be reported. A
 * sector or block that reads all 0xFF is left as it is: reading is far
 * cheaper than erasing, and a new board's flash is blank. */
#ifndef STUB_ERASE_AHEAD_H
#define STUB_ERASE_AHEAD_H

#include <stdint.h>

#define BLANK_PROBE_BYTES 256u

struct eraser {
    uint32_t next; /* first address not yet erased, being erased or found blank */
    uint32_t end;
    uint32_t probe[BLANK_PROBE_BYTES / 4]; /* what the blank check reads into */
};

/* [start, end) must be sector aligned. */
void eraser_start(struct eraser *eraser, uint32_t start, uint32_t end);
/* Starts the next erase if the flash is free; never waits. 0, or a
 * spi_flash result on a failure. */
int eraser_step(struct eraser *eraser);
/* Starts erases, waiting as needed, until everything below `address` is
 * erased or being erased. 0, or a spi_flash result. */
int eraser_cover(struct eraser *eraser, uint32_t address);

#endif
