/* The flash in a known state before the first write, as the chip's own
 * second-stage bootloader leaves it on every boot: a reset that did not cut
 * the flash's power can leave it suspended in an erase, busy, or with block
 * protection set by the application, and then erase and program are ignored
 * without an error. Each maker's parts are treated as their datasheet says
 * (flash_makers.h). */
#ifndef STUB_FLASH_STATE_H
#define STUB_FLASH_STATE_H

#include <stdint.h>

struct flash_state {
    uint32_t jedec_id; /* as 0x9F reads it: manufacturer in the low byte, then type, capacity */
    uint32_t status;   /* status register 1, and 2 where read, as last read */
    uint32_t suspend;  /* the register holding the suspend bits, when they stayed set */
    uint8_t error;     /* 0, or why no write may be tried (protocol code) */
};

/* Resumes whatever was suspended, waits for the flash to be idle, reads the
 * ID, and clears the protection bits the maker's way, keeping quad enable. */
void flash_state_prepare(struct flash_state *state);

/* The greeting's flash error word: the code in the low byte, status
 * registers 1 and 2 above it, the suspend register in the top byte; 0 when
 * the flash is ready. */
uint32_t flash_state_error_word(const struct flash_state *state);

#endif
