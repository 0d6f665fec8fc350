/*
 * Builds the packets the stub sends and hands each to link_send, which frames it. Replies share
 * one layout that ends in a checksum. The greeting is a fixed 24-byte packet of its own without
 * one.
 */
#include "reply.h"

#include "protocol.h"
#include "rom.h"

#define MAX_REPLY_BODY 32u

static void put_le32(uint8_t *at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = (uint8_t)(value >> (8 * i));
}

void reply_send(struct link *link, uint8_t op, uint32_t value, const uint8_t *body, uint32_t body_length,
                uint8_t error)
{
    uint8_t packet[8 + MAX_REPLY_BODY + 4];
    if (body_length > MAX_REPLY_BODY)
        body_length = MAX_REPLY_BODY;
    /* Counts the body, status, error and two checksum bytes: a 32-byte body gives 36, and 44 bytes
       sent, exactly the size of `packet`. */
    uint32_t length = body_length + 4;
    packet[0] = 1;
    packet[1] = op;
    packet[2] = (uint8_t)length;
    packet[3] = (uint8_t)(length >> 8);
    put_le32(packet + 4, value);
    for (uint32_t i = 0; i < body_length; ++i)
        packet[8 + i] = body[i];
    packet[8 + body_length] = error ? 1 : 0;
    packet[9 + body_length] = error;
    /* The two last bytes: the low half of a CRC-32 over op to error, so the
     * host can tell a count or digest that bits flipped in. */
    uint32_t crc = crc32_le(0, packet + 1, 9 + body_length);
    /* With no body the sum covers packet[1] to packet[9]; the leading 1 is outside it. */
    packet[10 + body_length] = (uint8_t)crc;
    packet[11 + body_length] = (uint8_t)(crc >> 8);
    link_send(link, packet, 8 + length);
}

void send_greeting(struct link *link, const struct flash_state *flash)
{
    uint8_t greeting[24] = {'O', 'H', 'A', 'I'};
    put_le32(greeting + 4, PROTOCOL_VERSION);
    put_le32(greeting + 8, MAX_BLOCK);
    put_le32(greeting + 12, link->kind);
    put_le32(greeting + 16, flash->jedec_id);
    put_le32(greeting + 20, flash_state_error_word(flash));
    link_send(link, greeting, sizeof greeting);
}
