/* What each flash maker's parts take for their status registers: which
 * commands read and write them, where quad enable sits, which bits protect
 * and which tell of a suspended erase or program. Facts from makers'
 * datasheets and ESP-IDF's flash drivers (sources: stub/README.md). A maker
 * not in the table gets only what every JEDEC part takes: 0x05, 0x06, 0x04,
 * 0x9F, 0x7A, erase and program; its status registers are never written. */
#ifndef STUB_FLASH_MAKERS_H
#define STUB_FLASH_MAKERS_H

#include <stdint.h>

/* How the status registers are written. */
enum status_write {
    STATUS_WRITE_NONE,        /* never: unknown maker */
    STATUS_WRITE_ONE_BYTE,    /* 0x01 with register 1 only (a second byte would be another register) */
    STATUS_WRITE_TWO_BYTES,   /* 0x01 with registers 1 and 2 */
    STATUS_WRITE_THEN_0x31,   /* 0x01 with register 1, then 0x31 with register 2 */
};

/* Commands a maker's parts read as something else on some of them. */
#define SAFE_0x35 0x01u /* read status register 2 (Macronix, ISSI: enter QPI) */
#define SAFE_0x31 0x02u /* write status register 2 */
#define SAFE_0x15 0x04u /* read status register 3 (documented; the stub needs no register 3) */

struct flash_maker {
    uint8_t manufacturer;       /* JEDEC ID byte 1 */
    uint8_t type;               /* byte 2, or 0 for any */
    uint8_t largest_capacity;   /* byte 3 up to which the row holds, 0xFF for all */
    uint8_t safe;               /* SAFE_* bits */
    uint8_t write;              /* enum status_write */
    uint8_t suspend_command;    /* reads the suspend bits: 0x35, 0x2B, 0x48, or 0 for none */
    uint8_t suspend_bits;       /* in what suspend_command reads */
    uint8_t reserved;
    uint16_t quad_enable;       /* in the status word: register 1 low byte, register 2 high */
    uint16_t protection;        /* cleared when any is set (keeping quad enable) */
    uint16_t still_protecting;  /* left set after that, these protect a region */
};

/* The row for this JEDEC ID as 0x9F reads it (manufacturer in the low byte,
 * then type, then capacity); the universal row where no maker's row
 * matches. Never null. */
const struct flash_maker *flash_maker_for(uint32_t jedec_id);

#endif
