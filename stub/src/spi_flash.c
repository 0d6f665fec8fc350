#include "spi_flash.h"

#include "regs.h"
#include "time_bound.h"

#define SPI1_BASE 0x60002000u
#define SPI1_CMD (SPI1_BASE + 0x00)
#define SPI1_ADDR (SPI1_BASE + 0x04)
#define SPI1_CTRL (SPI1_BASE + 0x08)
#define SPI1_USER (SPI1_BASE + 0x18)
#define SPI1_USER1 (SPI1_BASE + 0x1C)
#define SPI1_USER2 (SPI1_BASE + 0x20)
#define SPI1_MOSI_DLEN (SPI1_BASE + 0x24)
#define SPI1_MISO_DLEN (SPI1_BASE + 0x28)
#define SPI1_RD_STATUS (SPI1_BASE + 0x2C)
#define SPI1_W0 (SPI1_BASE + 0x58)
#define SPI0_FSM 0x60003054u

#define CMD_WREN (1u << 30)
#define CMD_RDSR (1u << 27)
#define CMD_PP (1u << 25)
#define CMD_SE (1u << 24)
#define CMD_BE (1u << 23)
#define CMD_USR (1u << 18)
#define CMD_TRIGGERS 0xFFFE0000u /* bits 31..17; the low bits are state */
#define CMD_MASTER_STATE 0xFu

#define USER_COMMAND (1u << 31)
#define USER_ADDR (1u << 30)
#define USER_DUMMY (1u << 29)
#define USER_MISO (1u << 28)
#define USER_MOSI (1u << 27)
#define USER_PHASES (USER_COMMAND | USER_ADDR | USER_DUMMY | USER_MISO | USER_MOSI)
#define USER_FWRITE_MODES (0xFu << 12) /* dual, quad, dio, qio data out */
#define USER_HIGH_PARTS (3u << 24) /* MISO/MOSI data from W8 rather than W0 */
#define USER1_ADDR_BITLEN_SHIFT 26
#define USER1_ADDR_BITLEN_MASK (0x3Fu << USER1_ADDR_BITLEN_SHIFT)
#define USER2_COMMAND_BITLEN_SHIFT 28
#define CMD_READ 0x03u
/* Command and read phases on one line: FCMD dual/quad, FREAD dual/quad/dio/qio. */
#define CTRL_MULTI_LINE ((1u << 7) | (1u << 8) | (1u << 14) | (1u << 20) | (1u << 23) | (1u << 24))

#define STATUS_WIP 1u
#define STATUS_WEL 2u
#define CMD_WRITE_DISABLE 0x04u

/* The most the flash may take (ms): ESP-IDF's generic chip driver's limits. */
#define IDLE_LIMIT_MS 200u
#define SECTOR_ERASE_LIMIT_MS 600u
#define BLOCK_ERASE_LIMIT_MS 4100u
#define PAGE_PROGRAM_LIMIT_MS 500u

/* What the flash was last given to do: the bound of the next wait for it. */
static uint32_t busy_limit_ms = IDLE_LIMIT_MS;

/* The last erase, program or status write, checked once the flash is idle:
 * real flash clears the write-enable latch when it has done the work, and
 * leaves it set when it ignored the command (a protected region, a chip
 * still suspended). */
struct pending_write {
    uint8_t operation; /* enum flash_operation */
    uint32_t address;
    uint32_t length;
    uint32_t words[PROGRAM_CHUNK / 4];
};
static struct pending_write pending;
static uint8_t ignored_operation = FLASH_OP_NONE;
static uint32_t ignored_status;

/* The cache side (SPI0) and SPI1 share the bus: wait until both are idle. */
static int wait_controllers_idle(void)
{
    struct time_bound bound = time_bound_ms(IDLE_LIMIT_MS);
    while (((reg_read(SPI0_FSM) >> 4) & 7u) != 0) {
        if (time_bound_spent(&bound))
            return FLASH_TIMEOUT;
    }
    while ((reg_read(SPI1_CMD) & CMD_MASTER_STATE) != 0) {
        if (time_bound_spent(&bound))
            return FLASH_TIMEOUT;
    }
    return 0;
}

/* Sends one command and returns once it has left the controller. */
static int run(uint32_t trigger)
{
    if (wait_controllers_idle() != 0)
        return FLASH_TIMEOUT;
    reg_write(SPI1_CMD, trigger);
    struct time_bound bound = time_bound_ms(IDLE_LIMIT_MS);
    while ((reg_read(SPI1_CMD) & CMD_TRIGGERS) != 0) {
        if (time_bound_spent(&bound))
            return FLASH_TIMEOUT;
    }
    return 0;
}

static int read_status(uint32_t *status)
{
    reg_write(SPI1_RD_STATUS, 0);
    if (run(CMD_RDSR) != 0)
        return FLASH_TIMEOUT;
    *status = reg_read(SPI1_RD_STATUS) & 0xFFFFu;
    return 0;
}

int spi_flash_busy(void)
{
    uint32_t status;
    if (read_status(&status) != 0)
        return FLASH_TIMEOUT;
    return (status & STATUS_WIP) != 0;
}

/* 1 when the flash holds what the pending erase or program was to leave. */
static int pending_write_done(uint8_t operation)
{
    uint32_t words[SPI_READ_CHUNK / 4];
    uint32_t length = operation == FLASH_OP_PROGRAM ? (pending.length + 3) / 4 * 4 : pending.length;
    for (uint32_t done = 0; done < length; done += SPI_READ_CHUNK) {
        uint32_t chunk = length - done < SPI_READ_CHUNK ? length - done : SPI_READ_CHUNK;
        if (spi_flash_read(pending.address + done, words, chunk) != 0)
            return 0;
        for (uint32_t i = 0; i < chunk / 4; ++i) {
            uint32_t expected = operation == FLASH_OP_PROGRAM ? pending.words[i] : 0xFFFFFFFFu;
            if (words[i] != expected)
                return 0;
        }
    }
    return 1;
}

/* Set once a flash is seen to keep its latch after work it did (the
 * emulator's model does; no datasheet part here does): its latch tells
 * nothing, so its erases and programs are not read back again. */
static uint8_t latch_kept;

/* The latch still set after the work: ignored, unless the flash shows the
 * work done: then it is dropped. */
static int check_pending_write(uint32_t status)
{
    uint8_t operation = pending.operation;
    pending.operation = FLASH_OP_NONE;
    if (operation == FLASH_OP_NONE || (status & STATUS_WEL) == 0)
        return 0;
    if (operation != FLASH_OP_STATUS_WRITE) {
        if (latch_kept)
            return 0;
        if (pending_write_done(operation)) {
            latch_kept = 1;
            return spi_flash_user_command(CMD_WRITE_DISABLE, 0, 0, 0, 0);
        }
    }
    ignored_operation = operation;
    ignored_status = status & 0xFFu;
    return FLASH_IGNORED;
}

int spi_flash_wait_idle(void)
{
    struct time_bound bound = time_bound_ms(busy_limit_ms);
    for (;;) {
        uint32_t status;
        if (read_status(&status) != 0)
            return FLASH_TIMEOUT;
        if ((status & STATUS_WIP) == 0) {
            busy_limit_ms = IDLE_LIMIT_MS;
            return check_pending_write(status);
        }
        if (time_bound_spent(&bound))
            return FLASH_TIMEOUT;
    }
}

uint8_t spi_flash_ignored_operation(void)
{
    return ignored_operation;
}

uint32_t spi_flash_ignored_status(void)
{
    return ignored_status;
}

static int write_enable(void)
{
    uint32_t status;
    if (run(CMD_WREN) != 0 || read_status(&status) != 0)
        return FLASH_TIMEOUT;
    return (status & STATUS_WEL) ? 0 : FLASH_NO_LATCH;
}

/* Runs an addressed command (erase, page program) single-line with a plain
 * 24-bit address and no dummy cycles, whatever the ROM's driver left in
 * CTRL and USER, and gives those back afterwards. */
static int run_addressed(uint32_t trigger, uint32_t address_word)
{
    uint32_t ctrl = reg_read(SPI1_CTRL);
    uint32_t user = reg_read(SPI1_USER);
    uint32_t user1 = reg_read(SPI1_USER1);
    reg_write(SPI1_CTRL, ctrl & ~CTRL_MULTI_LINE);
    reg_write(SPI1_USER, user & ~(USER_DUMMY | USER_FWRITE_MODES | USER_HIGH_PARTS));
    reg_write(SPI1_USER1, (user1 & ~USER1_ADDR_BITLEN_MASK) | (23u << USER1_ADDR_BITLEN_SHIFT));
    reg_write(SPI1_ADDR, address_word);
    int result = run(trigger);
    reg_write(SPI1_CTRL, ctrl);
    reg_write(SPI1_USER, user);
    reg_write(SPI1_USER1, user1);
    return result;
}

/* Idle, latch set, then the command; the flash's own work is bounded by
 * `limit_ms` and checked at the next wait. */
static int start_write(uint32_t trigger, uint32_t address, uint32_t length_field, uint32_t limit_ms,
                       uint8_t operation, uint32_t length)
{
    int result = spi_flash_wait_idle();
    if (result == 0)
        result = write_enable();
    if (result == 0)
        result = run_addressed(trigger, (address & 0xFFFFFFu) | length_field);
    if (result == 0) {
        busy_limit_ms = limit_ms;
        pending.operation = operation;
        pending.address = address & 0xFFFFFFu;
        pending.length = length;
    }
    return result;
}

int spi_flash_erase_sector(uint32_t address)
{
    return start_write(CMD_SE, address, 0, SECTOR_ERASE_LIMIT_MS, FLASH_OP_ERASE, SECTOR_SIZE);
}

int spi_flash_erase_block(uint32_t address)
{
    return start_write(CMD_BE, address, 0, BLOCK_ERASE_LIMIT_MS, FLASH_OP_ERASE, BLOCK_SIZE);
}

int spi_flash_program(uint32_t address, const uint8_t *bytes, uint32_t length)
{
    int result = spi_flash_wait_idle();
    if (result != 0)
        return result;
    uint32_t words[PROGRAM_CHUNK / 4];
    for (uint32_t word = 0; word < (length + 3) / 4; ++word) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            uint32_t at = word * 4 + i;
            uint32_t byte = at < length ? bytes[at] : 0xFFu;
            value |= byte << (8 * i);
        }
        words[word] = value;
        reg_write(SPI1_W0 + 4 * word, value);
    }
    result = start_write(CMD_PP, address, length << 24, PAGE_PROGRAM_LIMIT_MS, FLASH_OP_PROGRAM, length);
    if (result == 0) {
        for (uint32_t word = 0; word < (length + 3) / 4; ++word)
            pending.words[word] = words[word];
    }
    return result;
}

/* The registers a user transaction changes, given back afterwards as the
 * ROM's own driver set them. */
struct user_registers {
    uint32_t ctrl, user, user1, user2, mosi_dlen, miso_dlen;
};

static void save_user(struct user_registers *saved)
{
    saved->ctrl = reg_read(SPI1_CTRL);
    saved->user = reg_read(SPI1_USER);
    saved->user1 = reg_read(SPI1_USER1);
    saved->user2 = reg_read(SPI1_USER2);
    saved->mosi_dlen = reg_read(SPI1_MOSI_DLEN);
    saved->miso_dlen = reg_read(SPI1_MISO_DLEN);
}

static void restore_user(const struct user_registers *saved)
{
    reg_write(SPI1_CTRL, saved->ctrl);
    reg_write(SPI1_USER, saved->user);
    reg_write(SPI1_USER1, saved->user1);
    reg_write(SPI1_USER2, saved->user2);
    reg_write(SPI1_MOSI_DLEN, saved->mosi_dlen);
    reg_write(SPI1_MISO_DLEN, saved->miso_dlen);
}

/* Single-line phases `phases` after an 8-bit opcode, data in W0 upwards. */
static void set_user_phases(const struct user_registers *saved, uint32_t phases, uint8_t opcode)
{
    reg_write(SPI1_CTRL, saved->ctrl & ~CTRL_MULTI_LINE);
    reg_write(SPI1_USER, (saved->user & ~(USER_PHASES | USER_FWRITE_MODES | USER_HIGH_PARTS)) | phases);
    reg_write(SPI1_USER2, (7u << USER2_COMMAND_BITLEN_SHIFT) | opcode);
}

int spi_flash_user_command(uint8_t opcode, uint32_t mosi_word, uint32_t mosi_bits, uint32_t miso_bits,
                           uint32_t *miso_word)
{
    struct user_registers saved;
    save_user(&saved);
    set_user_phases(&saved, USER_COMMAND | (mosi_bits ? USER_MOSI : 0) | (miso_bits ? USER_MISO : 0), opcode);
    reg_write(SPI1_MOSI_DLEN, mosi_bits ? mosi_bits - 1 : 0);
    reg_write(SPI1_MISO_DLEN, miso_bits ? miso_bits - 1 : 0);
    reg_write(SPI1_W0, mosi_word);
    int result = run(CMD_USR);
    if (result == 0 && miso_word)
        *miso_word = reg_read(SPI1_W0);
    restore_user(&saved);
    return result;
}

/* Plain read (0x03: 24-bit address, no dummy clocks), single line: the
 * parts on these modules take it well above the download mode's SPI clock,
 * and with no dummy phase it reads the same on the emulator as on silicon. */
int spi_flash_read(uint32_t address, uint32_t *words, uint32_t length)
{
    struct user_registers saved;
    save_user(&saved);
    set_user_phases(&saved, USER_COMMAND | USER_ADDR | USER_MISO, CMD_READ);
    reg_write(SPI1_USER1, (saved.user1 & ~USER1_ADDR_BITLEN_MASK) | (23u << USER1_ADDR_BITLEN_SHIFT));
    int result = 0;
    for (uint32_t done = 0; done < length && result == 0; done += SPI_READ_CHUNK) {
        uint32_t chunk = length - done < SPI_READ_CHUNK ? length - done : SPI_READ_CHUNK;
        reg_write(SPI1_MISO_DLEN, chunk * 8 - 1);
        reg_write(SPI1_ADDR, (address + done) & 0xFFFFFFu);
        result = run(CMD_USR);
        for (uint32_t i = 0; result == 0 && i < chunk / 4; ++i)
            words[done / 4 + i] = reg_read(SPI1_W0 + 4 * i);
    }
    restore_user(&saved);
    return result;
}

int spi_flash_resume(void)
{
    int result = spi_flash_user_command(0x7A, 0, 0, 0, 0);
    if (result == 0)
        busy_limit_ms = BLOCK_ERASE_LIMIT_MS;
    return result;
}

int spi_flash_write_status(uint8_t command, uint32_t value, uint32_t bits)
{
    int result = spi_flash_wait_idle();
    if (result == 0)
        result = write_enable();
    if (result == 0)
        result = spi_flash_user_command(command, value, bits, 0, 0);
    if (result == 0) {
        busy_limit_ms = IDLE_LIMIT_MS;
        pending.operation = FLASH_OP_STATUS_WRITE;
        result = spi_flash_wait_idle();
    }
    return result;
}
