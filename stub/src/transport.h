/* The byte line under the link: UART0, or the chip's own USB-Serial/JTAG
 * port when that is what the ROM was talking over. */
#ifndef STUB_TRANSPORT_H
#define STUB_TRANSPORT_H

#include <stdint.h>

struct transport {
    uint32_t (*rx_count)(void); /* bytes that can be read now (at least) */
    uint8_t (*rx_byte)(void);
    void (*put)(uint8_t byte);
    void (*end_frame)(void); /* hands a finished frame to the host */
    void (*wait_sent)(uint32_t baud);
    void (*rx_interrupts)(int enabled);
    void (*clear_rx_interrupts)(void);
    int (*take_overflow)(void); /* 1 once after the receiver dropped bytes */
    uint8_t cpu_int;
    uint32_t interrupt_map; /* the source's register in the interrupt matrix */
};

extern const struct transport uart_transport;
extern const struct transport usb_serial_transport;

#endif
