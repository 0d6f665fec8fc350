/* Flash commands through SPI1's registers. Erase and page program return as
 * soon as the command is on the bus; the flash works on it by itself, and
 * spi_flash_wait_idle waits for it. Each erase and program is preceded by
 * its own write enable, as real flash clears the latch after every one.
 * Every wait is bounded by the most the flash may take (the generic limits
 * ESP-IDF's flash driver uses): a flash that never finishes, or a status
 * register that reads 0xFF with no flash behind it, is an error, not a hang. */
#ifndef STUB_SPI_FLASH_H
#define STUB_SPI_FLASH_H

#include <stdint.h>

#define SECTOR_SIZE 0x1000u
#define BLOCK_SIZE 0x10000u
#define PAGE_SIZE 0x100u
#define PROGRAM_CHUNK 64u /* the controller's data buffer */
#define SPI_READ_CHUNK 64u  /* the same buffer, W0..W15 */

/* Results: 0, or one of these. */
#define FLASH_TIMEOUT (-1)   /* a wait ran past its bound */
#define FLASH_NO_LATCH (-2)  /* the flash did not take the write enable */
#define FLASH_IGNORED (-3)   /* the flash left the latch set and did not do the work */

enum flash_operation {
    FLASH_OP_NONE,
    FLASH_OP_ERASE,
    FLASH_OP_PROGRAM,
    FLASH_OP_STATUS_WRITE,
};

/* 1 busy, 0 idle, or FLASH_TIMEOUT when the controller itself hangs. */
int spi_flash_busy(void);
/* Waits, within the bound of what the flash was last given, until it is
 * idle; then, if it was given an erase, program or status write, checks it
 * took it (FLASH_IGNORED). */
int spi_flash_wait_idle(void);
/* After FLASH_IGNORED: which operation (enum flash_operation) and status
 * register 1 as read once the flash was idle. */
uint8_t spi_flash_ignored_operation(void);
uint32_t spi_flash_ignored_status(void);
int spi_flash_erase_sector(uint32_t address);
int spi_flash_erase_block(uint32_t address);
/* Up to PROGRAM_CHUNK bytes inside one page. */
int spi_flash_program(uint32_t address, const uint8_t *bytes, uint32_t length);

/* Resumes an erase or program a reset left suspended (0x7A); the next wait
 * allows for the longest erase it may finish. */
int spi_flash_resume(void);
/* A status register write (0x01 or 0x31, `bits` 8 or 16 of `value`) after
 * its own write enable; waits for it and checks it was taken. */
int spi_flash_write_status(uint8_t command, uint32_t value, uint32_t bits);

/* A command of our own through SPI1's user transaction: an 8-bit opcode,
 * then `mosi_bits` of W0 out, then `miso_bits` into W0. */
int spi_flash_user_command(uint8_t opcode, uint32_t mosi_word, uint32_t mosi_bits, uint32_t miso_bits,
                           uint32_t *miso_word);

/* Reads `length` bytes (a multiple of 4) from `address` into `words`, 64
 * bytes per SPI transaction: four times what the ROM's reader moves in one.
 * The flash must be idle. */
int spi_flash_read(uint32_t address, uint32_t *words, uint32_t length);

#endif
