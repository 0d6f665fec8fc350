/*
 * Hashes a flash region piece by piece through the caller's sector buffer and writes the digest as
 * hex. A flash error ends it at once, before `hex` is touched.
 */
#include "flash_md5.h"

#include "rom.h"
#include "spi_flash.h"

int flash_md5_hex(uint32_t address, uint32_t size, uint32_t *buffer, uint8_t hex[32])
{
    int result = spi_flash_wait_idle();
    if (result != 0)
        return result;
    struct md5_context context;
    MD5Init(&context);
    /* The reader takes whole words: read around the region and hash only
     * what lies inside it. */
    uint32_t at = address & ~3u;
    uint32_t skip = address - at;
    uint32_t left = size;
    while (left > 0) {
        uint32_t wanted = skip + left;
        /* `wanted` counts the skipped lead-in, so `at` stays word-aligned: address 0x1002 and size
           5 give skip 2, chunk 7, read 8 and 5 bytes hashed. */
        uint32_t chunk = wanted < SECTOR_SIZE ? wanted : SECTOR_SIZE;
        uint32_t read = (chunk + 3) & ~3u;
        result = spi_flash_read(at, buffer, read);
        if (result != 0)
            return result;
        MD5Update(&context, (const uint8_t *)buffer + skip, chunk - skip);
        left -= chunk - skip;
        at += chunk;
        skip = 0;
    }
    uint8_t digest[16];
    MD5Final(digest, &context);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        hex[2 * i] = (uint8_t)digits[digest[i] >> 4];
        hex[2 * i + 1] = (uint8_t)digits[digest[i] & 15];
    }
    return 0;
}
