/*
 * Encodes frames for sending and decodes them one byte at a time, so the decoder's state carries
 * over between calls. slip_target must supply a buffer before the first frame; slip_take then
 * fills it and reports the length at the closing C0.
 */
#include "slip.h"

#define SLIP_END 0xC0
#define SLIP_ESC 0xDB
#define SLIP_ESC_END 0xDC
#define SLIP_ESC_ESC 0xDD

void slip_target(struct slip_decoder *decoder, uint8_t *dest, uint32_t capacity)
{
    /* Length and flags stay as they are, so switch only between frames, or the rest lands
       mid-buffer. */
    decoder->dest = dest;
    decoder->capacity = capacity;
}

uint32_t slip_take(struct slip_decoder *decoder, uint8_t byte)
{
    if (byte == SLIP_END) {
        uint32_t complete = decoder->in_frame && !decoder->dropping && !decoder->escaping ? decoder->length : 0;
        /* Every C0 also opens the next frame: bytes between frames make a
         * frame of noise that the command layer ignores. */
        decoder->in_frame = 1;
        decoder->length = 0;
        decoder->escaping = 0;
        decoder->dropping = 0;
        return complete;
    }
    if (!decoder->in_frame || decoder->dropping)
        return 0;
    if (decoder->escaping) {
        decoder->escaping = 0;
        if (byte == SLIP_ESC_END) {
            byte = SLIP_END;
        } else if (byte == SLIP_ESC_ESC) {
            byte = SLIP_ESC;
        } else {
            decoder->dropping = 1;
            return 0;
        }
    } else if (byte == SLIP_ESC) {
        decoder->escaping = 1;
        return 0;
    }
    /* Checked before the store: a frame of exactly `capacity` bytes passes, and one byte more
       drops it up to the next C0. */
    if (decoder->length >= decoder->capacity) {
        decoder->dropping = 1;
        return 0;
    }
    decoder->dest[decoder->length++] = byte;
    return 0;
}

void slip_send(void (*put)(uint8_t), const uint8_t *bytes, uint32_t length)
{
    /* The opening C0 ends any noise the receiver has collected. */
    put(SLIP_END);
    for (uint32_t i = 0; i < length; ++i) {
        if (bytes[i] == SLIP_END) {
            put(SLIP_ESC);
            put(SLIP_ESC_END);
        } else if (bytes[i] == SLIP_ESC) {
            put(SLIP_ESC);
            put(SLIP_ESC_ESC);
        } else {
            put(bytes[i]);
        }
    }
    put(SLIP_END);
}
