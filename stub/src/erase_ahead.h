/* Erases a write's range ahead of the data, one sector or 64 KB block at a
 * time, each started without waiting for the one before to be reported. */
#ifndef STUB_ERASE_AHEAD_H
#define STUB_ERASE_AHEAD_H

#include <stdint.h>

struct eraser {
    uint32_t next; /* first address not yet erased or being erased */
    uint32_t end;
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
