#include "erase_ahead.h"

#include "spi_flash.h"

void eraser_start(struct eraser *eraser, uint32_t start, uint32_t end)
{
    eraser->next = start;
    eraser->end = end;
}

/* A 64 KB block erase where the whole block is in range, sectors elsewhere. */
static int erase_next(struct eraser *eraser)
{
    uint32_t at = eraser->next;
    if (at % BLOCK_SIZE == 0 && eraser->end - at >= BLOCK_SIZE) {
        int result = spi_flash_erase_block(at);
        if (result == 0)
            eraser->next = at + BLOCK_SIZE;
        return result;
    }
    int result = spi_flash_erase_sector(at);
    if (result == 0)
        eraser->next = at + SECTOR_SIZE;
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
