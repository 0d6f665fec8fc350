/*
 * Brings the flash to an idle, unprotected state and records what it found in `struct
 * flash_state`. The ID comes before the status registers because it selects the maker entry that
 * says which of them to read and how to write them. An error is stored beside whatever was read by
 * then, and the error word packs these together.
 */
#include "flash_state.h"

#include "flash_errors.h"
#include "flash_makers.h"
#include "protocol.h"
#include "spi_flash.h"

#define CMD_READ_ID 0x9Fu
#define CMD_READ_STATUS1 0x05u
#define CMD_READ_STATUS2 0x35u
#define CMD_WRITE_STATUS 0x01u
#define CMD_WRITE_STATUS2 0x31u

static int read_byte(uint8_t command, uint32_t *value)
{
    uint32_t word = 0;
    int result = spi_flash_user_command(command, 0, 0, 8, &word);
    *value = word & 0xFFu;
    return result;
}

/* Register 1, and register 2 where the maker's parts read it with 0x35. */
static int read_status(const struct flash_maker *maker, uint32_t *status)
{
    uint32_t low, high = 0;
    if (read_byte(CMD_READ_STATUS1, &low) != 0)
        return FLASH_TIMEOUT;
    if ((maker->safe & SAFE_0x35) && read_byte(CMD_READ_STATUS2, &high) != 0)
        return FLASH_TIMEOUT;
    *status = low | high << 8;
    return 0;
}

/* The status registers written the maker's way with `status`. */
static int write_status(const struct flash_maker *maker, uint32_t old_status, uint32_t status)
{
    switch (maker->write) {
    case STATUS_WRITE_ONE_BYTE:
        return spi_flash_write_status(CMD_WRITE_STATUS, status & 0xFFu, 8);
    case STATUS_WRITE_TWO_BYTES:
        return spi_flash_write_status(CMD_WRITE_STATUS, status & 0xFFFFu, 16);
    case STATUS_WRITE_THEN_0x31: {
        int result = 0;
        /* Only a register whose bits change is written: 0x021C to 0x0200 differs by 0x1C, so
           command 0x31 is not sent. */
        if ((old_status ^ status) & 0xFFu)
            result = spi_flash_write_status(CMD_WRITE_STATUS, status & 0xFFu, 8);
        if (result == 0 && ((old_status ^ status) & 0xFF00u))
            result = spi_flash_write_status(CMD_WRITE_STATUS2, (status >> 8) & 0xFFu, 8);
        return result;
    }
    /* Nothing is written here; the read-back in prepare then decides whether protection remains. */
    default:
        return 0;
    }
}

/* 0, or the protocol code when a resumed erase or program is still suspended. */
static int check_suspend(const struct flash_maker *maker, struct flash_state *state)
{
    if (maker->suspend_command == 0)
        return 0;
    uint32_t value;
    if (read_byte(maker->suspend_command, &value) != 0)
        return ERR_FLASH_TIMEOUT;
    if ((value & maker->suspend_bits) == 0)
        return 0;
    state->suspend = value;
    return ERR_FLASH_SUSPENDED;
}

static int no_flash(uint32_t id)
{
    /* No flash, wrong pins or a flash powered down: the lines float or sit low. */
    return id == 0 || id == 0xFFFFFFu;
}

static uint8_t read_id(struct flash_state *state)
{
    uint32_t id = 0;
    if (spi_flash_user_command(CMD_READ_ID, 0, 0, 24, &id) != 0)
        return ERR_FLASH_TIMEOUT;
    state->jedec_id = id & 0xFFFFFFu;
    return no_flash(state->jedec_id) ? ERR_NO_FLASH : ERR_NONE;
}

static uint8_t prepare(struct flash_state *state)
{
    /* Resume and idle before the ID: a flash busy with an erase a reset
     * interrupted answers the ID with all ones. */
    int result = spi_flash_resume();
    if (result == 0)
        result = spi_flash_wait_idle();
    /* The ID is read even after a failed resume or wait, so that an absent flash is reported as
       such rather than as a timeout. */
    uint8_t id_error = read_id(state);
    if (id_error != ERR_NONE)
        return id_error;
    if (result != 0)
        return flash_error_code(result);
    const struct flash_maker *maker = flash_maker_for(state->jedec_id);
    if (read_status(maker, &state->status) != 0)
        return ERR_FLASH_TIMEOUT;
    uint8_t suspended = check_suspend(maker, state);
    if (suspended)
        return suspended;
    if ((state->status & maker->protection) == 0)
        return ERR_NONE;
    uint32_t unlocked = state->status & ~(uint32_t)maker->protection;
    result = write_status(maker, state->status, unlocked);
    if (result != 0) {
        /* The flash kept its latch, so the error carries register 1 as the wait saw it, with
           register 2 from the earlier read. */
        if (result == FLASH_IGNORED)
            state->status = (state->status & ~0xFFu) | spi_flash_ignored_status();
        return flash_error_code(result);
    }
    /* A write that was accepted may still leave bits set, so success is judged from the registers
       read again. */
    if (read_status(maker, &state->status) != 0)
        return ERR_FLASH_TIMEOUT;
    return (state->status & maker->still_protecting) ? ERR_FLASH_PROTECTED : ERR_NONE;
}

void flash_state_prepare(struct flash_state *state)
{
    /* Cleared first, since prepare can return before it has filled them. */
    state->jedec_id = 0;
    state->status = 0;
    state->suspend = 0;
    state->error = prepare(state);
}

uint32_t flash_state_error_word(const struct flash_state *state)
{
    /* A healthy flash can have status bits set, such as quad enable, so the error alone decides
       whether the word is 0. */
    if (state->error == ERR_NONE)
        return 0;
    /* Error 5, status 0x021C and suspend 0x80 pack to 0x80021C05. */
    return state->error | (state->status & 0xFFFFu) << 8 | (state->suspend & 0xFFu) << 24;
}
