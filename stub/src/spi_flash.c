#include "spi_flash.h"

#include "regs.h"

#define SPI1_BASE 0x60002000u
#define SPI1_CMD (SPI1_BASE + 0x00)
#define SPI1_ADDR (SPI1_BASE + 0x04)
#define SPI1_USER (SPI1_BASE + 0x18)
#define SPI1_USER1 (SPI1_BASE + 0x1C)
#define SPI1_RD_STATUS (SPI1_BASE + 0x2C)
#define SPI1_W0 (SPI1_BASE + 0x58)
#define SPI0_FSM 0x60003054u

#define CMD_WREN (1u << 30)
#define CMD_RDSR (1u << 27)
#define CMD_PP (1u << 25)
#define CMD_SE (1u << 24)
#define CMD_BE (1u << 23)
#define CMD_TRIGGERS 0xFFFE0000u /* bits 31..17; the low bits are state */
#define CMD_MASTER_STATE 0xFu

#define USER_DUMMY (1u << 29)
#define USER1_ADDR_BITLEN_SHIFT 26
#define USER1_ADDR_BITLEN_MASK (0x3Fu << USER1_ADDR_BITLEN_SHIFT)

#define STATUS_WIP 1u
#define STATUS_WEL 2u

/* The cache side (SPI0) and SPI1 share the bus: wait until both are idle. */
static void wait_controllers_idle(void)
{
    while (((reg_read(SPI0_FSM) >> 4) & 7u) != 0)
        ;
    while ((reg_read(SPI1_CMD) & CMD_MASTER_STATE) != 0)
        ;
}

/* Sends one command and returns once it has left the controller. */
static void run(uint32_t trigger)
{
    wait_controllers_idle();
    reg_write(SPI1_CMD, trigger);
    while ((reg_read(SPI1_CMD) & CMD_TRIGGERS) != 0)
        ;
}

static uint32_t read_status(void)
{
    reg_write(SPI1_RD_STATUS, 0);
    run(CMD_RDSR);
    return reg_read(SPI1_RD_STATUS) & 0xFFFFu;
}

int spi_flash_busy(void)
{
    return (read_status() & STATUS_WIP) != 0;
}

void spi_flash_wait_idle(void)
{
    while (spi_flash_busy())
        ;
}

static int write_enable(void)
{
    run(CMD_WREN);
    return (read_status() & STATUS_WEL) ? 0 : -1;
}

/* Runs an addressed command with a plain 24-bit address and no dummy cycles,
 * leaving SPI1's user settings as they were for the ROM's own driver. */
static void run_addressed(uint32_t trigger, uint32_t address_word)
{
    uint32_t user = reg_read(SPI1_USER);
    uint32_t user1 = reg_read(SPI1_USER1);
    reg_write(SPI1_USER, user & ~USER_DUMMY);
    reg_write(SPI1_USER1, (user1 & ~USER1_ADDR_BITLEN_MASK) | (23u << USER1_ADDR_BITLEN_SHIFT));
    reg_write(SPI1_ADDR, address_word);
    run(trigger);
    reg_write(SPI1_USER, user);
    reg_write(SPI1_USER1, user1);
}

static int erase(uint32_t trigger, uint32_t address)
{
    spi_flash_wait_idle();
    if (write_enable() != 0)
        return -1;
    run_addressed(trigger, address & 0xFFFFFFu);
    return 0;
}

int spi_flash_erase_sector(uint32_t address)
{
    return erase(CMD_SE, address);
}

int spi_flash_erase_block(uint32_t address)
{
    return erase(CMD_BE, address);
}

int spi_flash_program(uint32_t address, const uint8_t *bytes, uint32_t length)
{
    spi_flash_wait_idle();
    if (write_enable() != 0)
        return -1;
    for (uint32_t word = 0; word < (length + 3) / 4; ++word) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            uint32_t at = word * 4 + i;
            uint32_t byte = at < length ? bytes[at] : 0xFFu;
            value |= byte << (8 * i);
        }
        reg_write(SPI1_W0 + 4 * word, value);
    }
    run_addressed(CMD_PP, (address & 0xFFFFFFu) | (length << 24));
    return 0;
}
