/*
 * Carries out the host's compressed-write commands and its request for an MD5 of a flash range.
 * BEGIN checks the range and opens a session, DATA acknowledges each accepted block before handing
 * it to the writer, and END closes the session once the programmed count has reached the size.
 * Since the acknowledgement goes out ahead of the work, a failure in that work is answered by a
 * later command, which closes the session instead of doing its own job.
 */
#include "write_commands.h"

#include "flash_errors.h"
#include "flash_md5.h"
#include "protocol.h"
#include "reply.h"
#include "rom.h"
#include "watchdogs.h"

/* Counts bytes programmed, not received, so the figure in a reply can lag behind the blocks
   already acknowledged. */
static uint32_t confirmed(const struct stub *stub)
{
    return stub->writer.programmed;
}

/* Answers an error the background work left, if there is one: the command is
 * then not carried out, and the write stays closed until a new BEGIN. The
 * work on a block ends before the next frame is read, so its error is known
 * here without waiting for the flash. */
static int report_pending_error(struct stub *stub, uint8_t op)
{
    uint8_t error = stub->writer.failed;
    if (!error)
        return 0;
    /* Cleared so the error is answered once; DATA after that gets ERR_NO_WRITE, because the
       session is closed too. */
    stub->writer.failed = 0;
    stub->write.open = 0;
    reply_error(&stub->link, op, confirmed(stub), error);
    return 1;
}

static int in_flash(const struct stub *stub, uint32_t address, uint32_t size)
{
    /* Subtracts rather than adding, as address + size can wrap: 0xFFFFF000 + 0x2000 gives 0x1000
       and would pass. The first test keeps the subtraction from going below zero. */
    return address <= stub->flash_size && size <= stub->flash_size - address;
}

void handle_write_begin(struct stub *stub, const uint8_t *data, uint32_t length)
{
    writer_settle(&stub->writer);
    if (report_pending_error(stub, OP_FLASH_DEFL_BEGIN))
        return;
    /* Dropped before the new parameters are checked, so a rejected BEGIN leaves no earlier session
       open to DATA. */
    stub->write.open = 0;
    if (length != 16 && length != 20) {
        reply_error(&stub->link, OP_FLASH_DEFL_BEGIN, 0, ERR_BAD_LENGTH);
        return;
    }
    uint32_t size = le32(data);
    uint32_t block_size = le32(data + 8);
    uint32_t offset = le32(data + 12);
    uint32_t encrypted = length == 20 ? le32(data + 16) : 0;
    uint8_t error = ERR_NONE;
    if (stub->flash.error)
        error = stub->flash.error;
    else if (block_size == 0 || block_size > MAX_BLOCK)
        error = ERR_BAD_BLOCK_SIZE;
    else if (encrypted != 0)
        error = ERR_FLASH_FAILED;
    else if (offset % SECTOR_SIZE != 0 || !in_flash(stub, offset, size))
        error = ERR_BAD_RANGE;
    if (error) {
        reply_error(&stub->link, OP_FLASH_DEFL_BEGIN, 0, error);
        return;
    }
    writer_begin(&stub->writer, offset, size);
    stub->write.open = 1;
    stub->write.block_size = block_size;
    stub->write.expected_sequence = 0;
    reply_ok(&stub->link, OP_FLASH_DEFL_BEGIN, 0);
}

void handle_write_data(struct stub *stub, const uint8_t *data, uint32_t length)
{
    const uint8_t op = OP_FLASH_DEFL_DATA;
    if (report_pending_error(stub, op))
        return;
    struct write_session *write = &stub->write;
    if (!write->open) {
        reply_error(&stub->link, op, confirmed(stub), ERR_NO_WRITE);
        return;
    }
    /* The length is tested before the header is read, so a short frame never has its first word
       fetched. */
    uint32_t block_length = length >= DATA_HEADER ? le32(data) : 0;
    if (length < DATA_HEADER || block_length != length - DATA_HEADER || block_length > write->block_size) {
        reply_error(&stub->link, op, confirmed(stub), ERR_BAD_LENGTH);
        return;
    }
    const uint8_t *block = data + DATA_HEADER;
    uint32_t sequence = le32(data + 4);
    /* With 3 expected, a 2 is a resend: it is acknowledged but not fed again, which would corrupt
       the stream. The test for zero matters because 0 - 1 wraps to 0xFFFFFFFF, which would then
       pass as a resend. */
    if (write->expected_sequence > 0 && sequence == write->expected_sequence - 1) {
        /* Our acknowledgement was lost: the host sends the block again. */
        reply_ok(&stub->link, op, confirmed(stub));
        return;
    }
    if (sequence != write->expected_sequence) {
        reply_error(&stub->link, op, confirmed(stub), ERR_WRONG_SEQUENCE);
        return;
    }
    write->expected_sequence++;
    /* The other buffer is free for the next block while this one is worked on. */
    reply_ok(&stub->link, op, confirmed(stub));
    writer_feed(&stub->writer, block, block_length);
}

void handle_write_end(struct stub *stub, const uint8_t *data, uint32_t length)
{
    const uint8_t op = OP_FLASH_DEFL_END;
    writer_settle(&stub->writer);
    if (report_pending_error(stub, op))
        return;
    if (length < 4) {
        reply_error(&stub->link, op, confirmed(stub), ERR_BAD_LENGTH);
        return;
    }
    if (!stub->write.open) {
        reply_error(&stub->link, op, confirmed(stub), ERR_NO_WRITE);
        return;
    }
    /* Checked after writer_settle, so the last block's work is counted. */
    if (stub->writer.programmed < stub->writer.size) {
        reply_error(&stub->link, op, confirmed(stub), ERR_NOT_ENOUGH_DATA);
        return;
    }
    stub->write.open = 0;
    uint32_t stay = le32(data);
    reply_ok(&stub->link, op, confirmed(stub));
    if (stay == 0) {
        /* The reply has to leave the line before the reset cuts it off. */
        link_wait_sent(&stub->link);
        watchdogs_reset_chip();
    }
}

void handle_flash_md5(struct stub *stub, const uint8_t *data, uint32_t length)
{
    const uint8_t op = OP_SPI_FLASH_MD5;
    writer_settle(&stub->writer);
    if (report_pending_error(stub, op))
        return;
    if (length != 16) {
        reply_error(&stub->link, op, 0, ERR_BAD_LENGTH);
        return;
    }
    uint32_t address = le32(data);
    uint32_t size = le32(data + 4);
    if (!in_flash(stub, address, size)) {
        reply_error(&stub->link, op, 0, ERR_BAD_RANGE);
        return;
    }
    /* Two digits for each of the 16 digest bytes, sent without a terminating zero. */
    uint8_t hex[32];
    int result = flash_md5_hex(address, size, stub->read_buffer, hex);
    if (result != 0) {
        reply_error(&stub->link, op, 0, flash_error_code(result));
        return;
    }
    reply_send(&stub->link, op, 0, hex, sizeof hex, ERR_NONE);
}

void write_idle(struct stub *stub)
{
    if (stub->write.open)
        writer_idle(&stub->writer);
}
