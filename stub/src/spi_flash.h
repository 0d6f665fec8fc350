/* Flash commands through SPI1's registers. Erase and page program return as
 * soon as the command is on the bus; the flash works on it by itself, and
 * spi_flash_wait_idle waits for it. Each erase and program is preceded by
 * its own write enable, as real flash clears the latch after every one. */
#ifndef STUB_SPI_FLASH_H
#define STUB_SPI_FLASH_H

#include <stdint.h>

#define SECTOR_SIZE 0x1000u
#define BLOCK_SIZE 0x10000u
#define PAGE_SIZE 0x100u
#define PROGRAM_CHUNK 64u /* the controller's data buffer */

int spi_flash_busy(void);
void spi_flash_wait_idle(void);
/* 0 on success; -1 when the flash did not take the write enable. */
int spi_flash_erase_sector(uint32_t address);
int spi_flash_erase_block(uint32_t address);
/* Up to PROGRAM_CHUNK bytes inside one page. */
int spi_flash_program(uint32_t address, const uint8_t *bytes, uint32_t length);

#endif
