#include "erase_ahead.h"

#include "spi_flash.h"

void eraser_start(struct eraser *eraser, uint32_t start, uint32_t end)
{
    eraser->next = start;
    eraser->end = end;
}

/* 1 when every byte of [at, at + length) reads 0xFF; stops at the first
 * that does not. The flash must be idle. */
static int blank(struct eraser *eraser, uint32_t at, uint32_t length, int *result)
{
    *result = spi_flash_wait_idle();
    if (*result != 0)
        return 0;
    for (uint32_t done = 0; done < length; done += BLANK_PROBE_BYTES) {
        *result = spi_flash_read(at + done, eraser->probe, BLANK_PROBE_BYTES);
        if (*result != 0)
            return 0;
        for (uint32_t i = 0; i < BLANK_PROBE_BYTES / 4; ++i) {
            if (eraser->probe[i] != 0xFFFFFFFFu)
                return 0;
        }
    }
    return 1;
}

/* A 64 KB block erase where the whole block is in range, sectors elsewhere;
 * none where the region is blank already. */
static int erase_next(struct eraser *eraser)
{
    uint32_t at = eraser->next;
    int whole_block = at % BLOCK_SIZE == 0 && eraser->end - at >= BLOCK_SIZE;
    uint32_t length = whole_block ? BLOCK_SIZE : SECTOR_SIZE;
    int result = 0;
    if (blank(eraser, at, length, &result)) {
        eraser->next = at + length;
        return 0;
    }
    if (result != 0)
        return result;
    result = whole_block ? spi_flash_erase_block(at) : spi_flash_erase_sector(at);
    if (result == 0)
        eraser->next = at + length;
    return result;
}

int eraser_step(struct eraser *eraser)
{
    if (eraser->next >= eraser->end)
        return 0;
    int busy = spi_flash_busy();
    if (busy != 0)
        return busy < 0 ? busy : 0;
    return erase_next(eraser);
}

int eraser_cover(struct eraser *eraser, uint32_t address)
{
    while (eraser->next < address && eraser->next < eraser->end) {
        int result = erase_next(eraser);
        if (result != 0)
            return result;
    }
    return 0;
}
