#include "flash_state.h"

#include "protocol.h"
#include "spi_flash.h"

#define CMD_READ_ID 0x9Fu
#define CMD_READ_STATUS1 0x05u
#define CMD_READ_STATUS2 0x35u

/* Status bits as one 16-bit word, register 2 in the high byte. */
#define STATUS_BLOCK_PROTECT 0x007Cu /* BP0..BP4 (TB, SEC on some parts) */
#define STATUS_REGISTER_PROTECT 0x0180u /* SRP0, SRP1 */
#define STATUS_QUAD_ENABLE 0x0200u
#define STATUS_COMPLEMENT 0x4000u /* CMP: with BP 0 it protects everything */
#define STATUS_PROTECTION (STATUS_BLOCK_PROTECT | STATUS_REGISTER_PROTECT | STATUS_COMPLEMENT)
#define STATUS_STILL_PROTECTING (STATUS_BLOCK_PROTECT | STATUS_COMPLEMENT)

static int read_byte(uint8_t command, uint32_t *value)
{
    uint32_t word = 0;
    int result = spi_flash_user_command(command, 0, 0, 8, &word);
    *value = word & 0xFFu;
    return result;
}

static int read_status(uint32_t *status)
{
    uint32_t low, high;
    if (read_byte(CMD_READ_STATUS1, &low) != 0 || read_byte(CMD_READ_STATUS2, &high) != 0)
        return FLASH_TIMEOUT;
    *status = low | high << 8;
    return 0;
}

static uint8_t prepare(struct flash_state *state)
{
    uint32_t id = 0;
    if (spi_flash_user_command(CMD_READ_ID, 0, 0, 24, &id) != 0)
        return ERR_FLASH_TIMEOUT;
    state->jedec_id = id & 0xFFFFFFu;
    /* No flash, wrong pins or a flash powered down: the lines float or sit low. */
    if (state->jedec_id == 0 || state->jedec_id == 0xFFFFFFu)
        return ERR_NO_FLASH;
    if (spi_flash_resume() != 0 || spi_flash_wait_idle() != 0)
        return ERR_FLASH_TIMEOUT;
    if (read_status(&state->status) != 0)
        return ERR_FLASH_TIMEOUT;
    if ((state->status & STATUS_PROTECTION) == 0)
        return ERR_NONE;
    uint32_t unlocked = state->status & STATUS_QUAD_ENABLE;
    if (spi_flash_write_status(unlocked) != 0)
        return ERR_FLASH_TIMEOUT;
    if (read_status(&state->status) != 0)
        return ERR_FLASH_TIMEOUT;
    return (state->status & STATUS_STILL_PROTECTING) ? ERR_FLASH_PROTECTED : ERR_NONE;
}

void flash_state_prepare(struct flash_state *state)
{
    state->jedec_id = 0;
    state->status = 0;
    state->error = prepare(state);
}
