/* MD5 of a flash region: our own 64-byte reads, the ROM's MD5. */
#ifndef STUB_FLASH_MD5_H
#define STUB_FLASH_MD5_H

#include <stdint.h>

/* Writes 32 lower-case hex characters; `buffer` holds one sector. 0, or the
 * spi_flash result of a read that failed. */
int flash_md5_hex(uint32_t address, uint32_t size, uint32_t *buffer, uint8_t hex[32]);

#endif
