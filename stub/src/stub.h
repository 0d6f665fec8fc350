/* Everything the running stub keeps, in one place. */
#ifndef STUB_STUB_H
#define STUB_STUB_H

#include <stdint.h>

#include "flash_state.h"
#include "flash_writer.h"
#include "link.h"
#include "spi_flash.h"

struct write_session {
    uint8_t open;
    uint32_t block_size;
    /* Sequence number the next DATA block must carry. A block numbered one lower counts as a
       resend and is acknowledged without being written again. */
    uint32_t expected_sequence;
};

struct stub {
    struct link link;
    struct flash_writer writer;
    struct write_session write;
    uint32_t flash_size;
    struct flash_state flash;
    uint32_t read_buffer[SECTOR_SIZE / 4];
};

#endif
