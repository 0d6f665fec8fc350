/* The line to the host: frames received by interrupt into two buffers, so
 * one can arrive while the other is being worked on; replies sent in line. */
#ifndef STUB_LINK_H
#define STUB_LINK_H

#include <stdint.h>

#include "protocol.h"
#include "slip.h"
#include "transport.h"

#define LINK_BUFFERS 2

enum frame_state { FRAME_FREE, FRAME_FILLING, FRAME_READY, FRAME_BUSY };

struct frame_buffer {
    volatile uint32_t state;
    volatile uint32_t length;
    volatile uint32_t order;
    uint32_t words[(MAX_REQUEST + 3) / 4];
};

struct link {
    struct frame_buffer buffers[LINK_BUFFERS];
    struct slip_decoder decoder;
    volatile int filling; /* buffer the interrupt writes into; -1 when none is free */
    uint32_t next_order;
    uint32_t baud; /* as far as the stub knows; 0 when unknown */
    uint32_t kind; /* the ROM's record of the transport: 0 UART0, 3 USB-Serial/JTAG */
    const struct transport *io;
};

/* Takes the ROM's line over (UART0, or USB-Serial/JTAG when the ROM used
 * it) once the ROM's last reply has left. */
void link_start(struct link *link);
/* The oldest complete frame, marked busy, or -1. */
int link_next_frame(struct link *link);
const uint8_t *link_frame_bytes(const struct link *link, int index);
uint32_t link_frame_length(const struct link *link, int index);
void link_release(struct link *link, int index);
/* Takes what waits in the FIFO, as the interrupt would. */
void link_poll(struct link *link);
/* Sends one packet as a SLIP frame. */
void link_send(struct link *link, const uint8_t *bytes, uint32_t length);
/* Waits for what was sent to leave, then switches the line rate (UART only:
 * the USB link has none). */
void link_change_baud(struct link *link, uint32_t new_baud, uint32_t old_baud);
void link_wait_sent(const struct link *link);
/* 1 once if received bytes were lost to a full FIFO since the last call. */
int link_take_overflow(struct link *link);

#endif
