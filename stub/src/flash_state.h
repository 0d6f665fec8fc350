/* The flash in a known state before the first write, as the chip's own
 * second-stage bootloader leaves it on every boot: a reset that did not cut
 * the flash's power can leave it suspended in an erase, or with block
 * protection set by the application, and then erase and program are ignored
 * without an error. */
#ifndef STUB_FLASH_STATE_H
#define STUB_FLASH_STATE_H

#include <stdint.h>

struct flash_state {
    uint32_t jedec_id; /* manufacturer, type, capacity: 24 bits */
    uint32_t status;   /* status register 1 and 2, as left */
    uint8_t error;     /* 0, or why no write may be tried (protocol code) */
};

/* Reads the ID, resumes whatever was suspended, and clears the protection
 * bits keeping quad enable. */
void flash_state_prepare(struct flash_state *state);

#endif
