/*
 * Checks a request packet and carries it out, answering over the link in struct stub.
 * handle_packet() tests the header, the length, the CRC and the receive overflow in that order,
 * and only then picks a handler by opcode. The handlers here check their own payload length before
 * reading it. Those that set up the flash settle the writer first, and the flash size they leave
 * in struct stub is used again by flash_setup().
 */
#include "commands.h"

#include "protocol.h"
#include "regs.h"
#include "reply.h"
#include "rom.h"
#include "write_commands.h"

#define DEFAULT_FLASH_SIZE 0x400000u
/* 24-bit addresses: the largest flash the register commands reach. */
#define LARGEST_FLASH_SIZE 0x1000000u

/* CRC-32 over the opcode, the length and the payload (PROTOCOL.md). */
static uint32_t request_crc(const uint8_t *packet, uint32_t data_length)
{
    /* Starts at the opcode and covers it and the two length bytes; the leading zero byte and the
       CRC field itself are left out. The result seeds the pass over the payload. */
    uint32_t crc = crc32_le(0, packet + 1, 3);
    return crc32_le(crc, packet + REQUEST_HEADER, data_length);
}

/* Reading these pops a byte the line needs. */
static int drains_a_fifo(uint32_t address)
{
    return address == 0x60000000u || address == 0x60010000u || address == 0x60043000u;
}

static int readable_register(uint32_t address)
{
    if (address % 4 != 0 || drains_a_fifo(address))
        return 0;
    /* The upper bounds are the last whole words: 0x600FFFFC is the final one below 0x60100000. */
    return (address >= 0x60000000u && address <= 0x600FFFFCu) || (address >= 0x3FC80000u && address <= 0x3FCDFFFCu)
        || (address >= 0x40000000u && address <= 0x4005FFFCu);
}

static void configure_flash_size(uint32_t size)
{
    esp_rom_spiflash_config_param(0, size, 0x10000, SECTOR_SIZE, PAGE_SIZE, 0xFFFF);
}

void flash_setup(struct stub *stub, uint32_t pin_config)
{
    /* A pin_config of 0 means the pins set in the chip's eFuses. */
    esp_rom_spiflash_attach(pin_config ? pin_config : ets_efuse_get_spiconfig(), false);
    /* A size already set by OP_SPI_SET_PARAMS survives a later attach; the other parameters sent
       with it are replaced by the fixed ones in configure_flash_size(). */
    if (stub->flash_size == 0)
        stub->flash_size = DEFAULT_FLASH_SIZE;
    configure_flash_size(stub->flash_size);
}

static void handle_read_reg(struct stub *stub, const uint8_t *data, uint32_t length)
{
    /* A payload of the wrong length becomes address 1, which fails the alignment test, so both
       mistakes take the one error path. */
    uint32_t address = length == 4 ? le32(data) : 1;
    if (!readable_register(address)) {
        reply_error(&stub->link, OP_READ_REG, 0, ERR_BAD_LENGTH);
        return;
    }
    reply_ok(&stub->link, OP_READ_REG, reg_read(address));
}

static void handle_set_params(struct stub *stub, const uint8_t *data, uint32_t length)
{
    if (length != 24) {
        reply_error(&stub->link, OP_SPI_SET_PARAMS, 0, ERR_BAD_LENGTH);
        return;
    }
    uint32_t size = le32(data + 4);
    /* Zero must be refused, as flash_setup() reads a flash_size of 0 as not set yet. */
    if (size == 0 || size > LARGEST_FLASH_SIZE) {
        reply_error(&stub->link, OP_SPI_SET_PARAMS, 0, ERR_BAD_RANGE);
        return;
    }
    /* Comes before the parameters change, since the writer works on the same flash; a refused
       request leaves it undisturbed. */
    writer_settle(&stub->writer);
    stub->flash_size = size;
    esp_rom_spiflash_config_param(le32(data), size, le32(data + 8), le32(data + 12), le32(data + 16),
                                  le32(data + 20));
    reply_ok(&stub->link, OP_SPI_SET_PARAMS, 0);
}

static void handle_attach(struct stub *stub, const uint8_t *data, uint32_t length)
{
    if (length != 4 && length != 8) {
        reply_error(&stub->link, OP_SPI_ATTACH, 0, ERR_BAD_LENGTH);
        return;
    }
    writer_settle(&stub->writer);
    /* Only the first word is used; in the 8-byte form the second is accepted and ignored. */
    flash_setup(stub, le32(data));
    reply_ok(&stub->link, OP_SPI_ATTACH, 0);
}

static void handle_change_baud(struct stub *stub, const uint8_t *data, uint32_t length)
{
    /* A nonzero rate therefore implies 8 bytes, so the second word read below lies within the
       payload. */
    uint32_t new_baud = length == 8 ? le32(data) : 0;
    if (new_baud == 0) {
        reply_error(&stub->link, OP_CHANGE_BAUDRATE, 0, ERR_BAD_LENGTH);
        return;
    }
    /* Answered before the switch, so that the reply still goes out at the rate the host is
       listening at. */
    reply_ok(&stub->link, OP_CHANGE_BAUDRATE, 0);
    link_change_baud(&stub->link, new_baud, le32(data + 4));
}

void handle_packet(struct stub *stub, const uint8_t *packet, uint32_t length)
{
    /* Not a request (noise between frames, or a runt): no answer. */
    if (length < REQUEST_HEADER || packet[0] != 0)
        return;
    uint8_t op = packet[1];
    /* Low byte first: bytes 0x18 0x00 give 24, the payload length OP_SPI_SET_PARAMS needs. */
    uint32_t data_length = (uint32_t)packet[2] | (uint32_t)packet[3] << 8;
    const uint8_t *data = packet + REQUEST_HEADER;
    /* The subtraction cannot wrap, since shorter packets were dropped above. This must precede the
       CRC, which reads data_length bytes of payload. */
    if (data_length != length - REQUEST_HEADER) {
        reply_error(&stub->link, op, 0, ERR_BAD_LENGTH);
        return;
    }
    /* A flipped bit in the opcode, the length or any payload byte: nothing
     * of the request is trusted, so nothing is done. */
    if (request_crc(packet, data_length) != le32(packet + 4)) {
        reply_error(&stub->link, op, 0, ERR_BAD_CRC);
        return;
    }
    /* The receive FIFO overflowed since the last reply: bytes of this or an
     * earlier frame were lost, so this one is not trusted either. */
    if (link_take_overflow(&stub->link)) {
        /* Carries the writer's programmed value, where the other errors here carry 0. */
        reply_error(&stub->link, op, stub->writer.programmed, ERR_RX_OVERFLOW);
        return;
    }
    switch (op) {
    case OP_SYNC:
        reply_ok(&stub->link, op, 0);
        break;
    case OP_READ_REG:
        handle_read_reg(stub, data, data_length);
        break;
    case OP_SPI_SET_PARAMS:
        handle_set_params(stub, data, data_length);
        break;
    case OP_SPI_ATTACH:
        handle_attach(stub, data, data_length);
        break;
    case OP_CHANGE_BAUDRATE:
        handle_change_baud(stub, data, data_length);
        break;
    case OP_FLASH_DEFL_BEGIN:
        handle_write_begin(stub, data, data_length);
        break;
    case OP_FLASH_DEFL_DATA:
        handle_write_data(stub, data, data_length);
        break;
    case OP_FLASH_DEFL_END:
        handle_write_end(stub, data, data_length);
        break;
    case OP_SPI_FLASH_MD5:
        handle_flash_md5(stub, data, data_length);
        break;
    default:
        reply_error(&stub->link, op, 0, ERR_UNKNOWN_COMMAND);
        break;
    }
}
