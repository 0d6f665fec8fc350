/* SLIP: frames between C0 bytes, C0 and DB escaped inside. */
#ifndef STUB_SLIP_H
#define STUB_SLIP_H

#include <stdint.h>

struct slip_decoder {
    uint8_t *dest;
    uint32_t capacity;
    uint32_t length;
    uint8_t in_frame;
    uint8_t escaping;
    uint8_t dropping; /* too long or badly escaped: dropped whole */
};

/* Points the decoder at a new destination for the next frame. */
void slip_target(struct slip_decoder *decoder, uint8_t *dest, uint32_t capacity);
/* Takes one byte; returns the length of a frame it completes, else 0. Empty
 * frames and dropped ones complete nothing. */
uint32_t slip_take(struct slip_decoder *decoder, uint8_t byte);
/* Sends one frame through `put`. */
void slip_send(void (*put)(uint8_t), const uint8_t *bytes, uint32_t length);

#endif
