#include "flash_makers.h"

/* Status word bits: register 1 in the low byte, register 2 in the high. */
#define SR1_BP0_TO_BP2 0x001Cu
#define SR1_BP3 0x0020u      /* TB on Winbond, BP3 on GigaDevice, Macronix, ISSI */
#define SR1_BP4 0x0040u      /* SEC on Winbond, BP4 on GigaDevice; QE on Macronix, ISSI */
#define SR1_SRP0 0x0080u     /* SRWD on Macronix, ISSI */
#define SR2_SRP1 0x0100u
#define SR2_QE 0x0200u
#define SR2_CMP 0x4000u
#define SR2_SUS 0x80u        /* in register 2 as 0x35 reads it */
#define SR2_SUS2 0x04u       /* GigaDevice: SUS2 (program), SUS1 is bit 7 (erase) */

/* Two registers, Winbond's layout: BP0-BP4 (or BP0-BP2, TB, SEC), SRP0/1, CMP. */
#define TWO_REGISTER_PROTECTION (SR1_BP0_TO_BP2 | SR1_BP3 | SR1_BP4 | SR1_SRP0 | SR2_SRP1 | SR2_CMP)
#define TWO_REGISTER_STILL (SR1_BP0_TO_BP2 | SR1_BP3 | SR1_BP4 | SR2_CMP)
/* One register with quad enable at bit 6: BP0-BP3 and SRWD. */
#define QE_BIT6_PROTECTION (SR1_BP0_TO_BP2 | SR1_BP3 | SR1_SRP0)
#define QE_BIT6_STILL (SR1_BP0_TO_BP2 | SR1_BP3)
/* Winbond's one-register W25X parts: BP0-BP2, TB, SRP. */
#define W25X_PROTECTION (SR1_BP0_TO_BP2 | SR1_BP3 | SR1_SRP0)
#define W25X_STILL (SR1_BP0_TO_BP2 | SR1_BP3)

#define TWO_REGISTERS(maker, type, largest, write, suspend)                                                   \
    {maker, type, largest, SAFE_0x35 | SAFE_0x31 | SAFE_0x15, write, 0x35, suspend, 0, SR2_QE,                 \
     TWO_REGISTER_PROTECTION, TWO_REGISTER_STILL}

/* First match wins: rows for particular types or capacities come before the
 * maker's general row. */
static const struct flash_maker makers[] = {
    /* Winbond W25X: one status register, no 0x35/0x31/0x15, no suspend. */
    {0xEF, 0x30, 0xFF, 0, STATUS_WRITE_ONE_BYTE, 0, 0, 0, 0, W25X_PROTECTION, W25X_STILL},
    /* Winbond W25Q: both registers in one 16-bit write. */
    TWO_REGISTERS(0xEF, 0, 0xFF, STATUS_WRITE_TWO_BYTES, SR2_SUS),
    /* GigaDevice GD25LQ and parts up to 16 Mbit: 16-bit write. */
    TWO_REGISTERS(0xC8, 0x60, 0xFF, STATUS_WRITE_TWO_BYTES, SR2_SUS | SR2_SUS2),
    TWO_REGISTERS(0xC8, 0, 0x15, STATUS_WRITE_TWO_BYTES, SR2_SUS | SR2_SUS2),
    /* GigaDevice GD25Q32 and larger: register 2 only through 0x31. */
    TWO_REGISTERS(0xC8, 0, 0xFF, STATUS_WRITE_THEN_0x31, SR2_SUS | SR2_SUS2),
    /* XMC XM25QH (type 0x40; 0x20 is also Micron's byte, whose 0x35 enters quad mode). */
    TWO_REGISTERS(0x20, 0x40, 0xFF, STATUS_WRITE_TWO_BYTES, SR2_SUS),
    /* Boya, Puya, Zbit, Fudan: Winbond-compatible registers. */
    TWO_REGISTERS(0x68, 0, 0xFF, STATUS_WRITE_TWO_BYTES, SR2_SUS),
    TWO_REGISTERS(0x85, 0, 0xFF, STATUS_WRITE_TWO_BYTES, SR2_SUS),
    TWO_REGISTERS(0x5E, 0, 0xFF, STATUS_WRITE_TWO_BYTES, SR2_SUS),
    TWO_REGISTERS(0xA1, 0, 0xFF, STATUS_WRITE_TWO_BYTES, SR2_SUS),
    /* Macronix: 0x35 enters QPI; one status register with QE at bit 6, the
     * configuration register after it in a two-byte 0x01; suspend in the
     * security register (0x2B: PSB bit 2, ESB bit 3). */
    {0xC2, 0, 0xFF, 0, STATUS_WRITE_ONE_BYTE, 0x2B, 0x0C, 0, SR1_BP4, QE_BIT6_PROTECTION, QE_BIT6_STILL},
    /* ISSI: the same status layout; suspend in the function register (0x48:
     * PSUS bit 2, ESUS bit 3). */
    {0x9D, 0, 0xFF, 0, STATUS_WRITE_ONE_BYTE, 0x48, 0x0C, 0, SR1_BP4, QE_BIT6_PROTECTION, QE_BIT6_STILL},
};

static const struct flash_maker universal = {0, 0, 0xFF, 0, STATUS_WRITE_NONE, 0, 0, 0, 0, 0, 0};

const struct flash_maker *flash_maker_for(uint32_t jedec_id)
{
    uint8_t manufacturer = (uint8_t)jedec_id;
    uint8_t type = (uint8_t)(jedec_id >> 8);
    uint8_t capacity = (uint8_t)(jedec_id >> 16);
    for (uint32_t i = 0; i < sizeof makers / sizeof makers[0]; ++i) {
        const struct flash_maker *row = &makers[i];
        if (row->manufacturer == manufacturer && (row->type == 0 || row->type == type)
            && capacity <= row->largest_capacity)
            return row;
    }
    return &universal;
}
