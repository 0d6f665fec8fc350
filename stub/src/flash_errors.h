/* A spi_flash result as the protocol's error code. */
#ifndef STUB_FLASH_ERRORS_H
#define STUB_FLASH_ERRORS_H

#include <stdint.h>

#include "protocol.h"
#include "spi_flash.h"

/* Call this only with a failure: whatever has no code of its own, even a 0 for success, comes out
   as ERR_FLASH_FAILED. */
static inline uint8_t flash_error_code(int result)
{
    if (result == FLASH_TIMEOUT)
        return ERR_FLASH_TIMEOUT;
    if (result == FLASH_IGNORED) {
        switch (spi_flash_ignored_operation()) {
        case FLASH_OP_ERASE: return ERR_ERASE_IGNORED;
        case FLASH_OP_PROGRAM: return ERR_PROGRAM_IGNORED;
        case FLASH_OP_STATUS_WRITE: return ERR_STATUS_WRITE_IGNORED;
        /* An ignored operation of another kind falls through to the general code. */
        default: break;
        }
    }
    return ERR_FLASH_FAILED;
}

#endif
