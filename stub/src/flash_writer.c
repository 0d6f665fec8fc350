#include "flash_writer.h"

#include "flash_errors.h"
#include "protocol.h"
#include "rom.h"
#include "spi_flash.h"

#define TINFL_PARSE_ZLIB_HEADER 1u
#define TINFL_HAS_MORE_INPUT 2u
#define TINFL_COMPUTE_ADLER32 8u
#define TINFL_STATUS_DONE 0
#define TINFL_STATUS_NEEDS_MORE_INPUT 1

#define ROUND_UP(value, unit) (((value) + (unit) - 1) / (unit) * (unit))

void writer_begin(struct flash_writer *writer, uint32_t offset, uint32_t size)
{
    writer->offset = offset;
    writer->size = size;
    writer->produced = 0;
    writer->programmed = 0;
    writer->failed = 0;
    writer->stream_done = 0;
    writer->inflate_state[0] = 0; /* the inflater's state machine at its start */
    eraser_start(&writer->eraser, offset, offset + ROUND_UP(size, SECTOR_SIZE));
}

static void fail(struct flash_writer *writer, uint8_t code)
{
    if (!writer->failed)
        writer->failed = code;
}

/* A flash result as the protocol's code: a wait past its bound has its own. */
static void fail_flash(struct flash_writer *writer, int result)
{
    fail(writer, flash_error_code(result));
}

/* The next piece to program: up to a controller's worth, never across a page. */
static uint32_t chunk_length(const struct flash_writer *writer)
{
    uint32_t address = writer->offset + writer->programmed;
    uint32_t to_page_end = PAGE_SIZE - address % PAGE_SIZE;
    uint32_t chunk = to_page_end < PROGRAM_CHUNK ? to_page_end : PROGRAM_CHUNK;
    uint32_t available = writer->produced - writer->programmed;
    return available < chunk ? available : chunk;
}

/* Programs whole chunks, and the short rest once the write is complete. The
 * window is a multiple of a page, so a chunk never wraps in it. */
static void program_ready(struct flash_writer *writer)
{
    while (!writer->failed && writer->programmed < writer->produced) {
        uint32_t length = chunk_length(writer);
        uint32_t address = writer->offset + writer->programmed;
        int full = length == PROGRAM_CHUNK || (address + length) % PAGE_SIZE == 0;
        if (!full && writer->produced < writer->size)
            return;
        int result = eraser_cover(&writer->eraser, address + length);
        const uint8_t *bytes = writer->window + writer->programmed % INFLATE_WINDOW;
        if (result == 0)
            result = spi_flash_program(address, bytes, length);
        if (result == 0)
            result = spi_flash_wait_idle();
        if (result != 0) {
            fail_flash(writer, result);
            return;
        }
        writer->programmed += length;
    }
}

void writer_feed(struct flash_writer *writer, const uint8_t *data, uint32_t length)
{
    while (!writer->failed && !writer->stream_done) {
        uint32_t position = writer->produced % INFLATE_WINDOW;
        size_t in_size = length;
        size_t out_size = INFLATE_WINDOW - position;
        int status = tinfl_decompress(writer->inflate_state, data, &in_size, writer->window,
                                      writer->window + position, &out_size,
                                      TINFL_PARSE_ZLIB_HEADER | TINFL_HAS_MORE_INPUT | TINFL_COMPUTE_ADLER32);
        data += in_size;
        length -= (uint32_t)in_size;
        if (status < 0) {
            fail(writer, ERR_INFLATE);
            return;
        }
        if (out_size > writer->size - writer->produced) {
            /* Program what belongs to the write, then stop. */
            writer->produced = writer->size;
            program_ready(writer);
            fail(writer, ERR_TOO_MUCH_DATA);
            return;
        }
        writer->produced += (uint32_t)out_size;
        program_ready(writer);
        if (status == TINFL_STATUS_DONE)
            writer->stream_done = 1;
        else if (status == TINFL_STATUS_NEEDS_MORE_INPUT && length == 0)
            return;
        else if (in_size == 0 && out_size == 0)
            return; /* no progress: leave it to END to find the stream short */
        int result = eraser_step(&writer->eraser);
        if (result != 0)
            fail_flash(writer, result);
    }
}

void writer_idle(struct flash_writer *writer)
{
    if (writer->failed)
        return;
    int result = eraser_step(&writer->eraser);
    if (result != 0)
        fail_flash(writer, result);
}

void writer_settle(struct flash_writer *writer)
{
    int result = spi_flash_wait_idle();
    if (result != 0)
        fail_flash(writer, result);
}
