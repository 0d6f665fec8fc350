#include "transport.h"
#include "uart.h"
#include "usb_serial.h"

#define INTMATRIX_BASE 0x600C2000u

static void nothing_to_flush(void)
{
}

/* USB has flow control: the host holds what the endpoint has no room for. */
static int never_overflows(void)
{
    return 0;
}

const struct transport uart_transport = {
    .rx_count = uart_rx_count,
    .rx_byte = uart_rx_byte,
    .put = uart_put,
    .end_frame = nothing_to_flush,
    .wait_sent = uart_wait_sent,
    .rx_interrupts = uart_rx_interrupts,
    .clear_rx_interrupts = uart_clear_rx_interrupts,
    .take_overflow = uart_take_overflow,
    .cpu_int = 5, /* the ROM's own number for UART0 */
    .interrupt_map = INTMATRIX_BASE + 0x054,
};

const struct transport usb_serial_transport = {
    .rx_count = usb_serial_rx_count,
    .rx_byte = usb_serial_rx_byte,
    .put = usb_serial_put,
    .end_frame = usb_serial_flush,
    .wait_sent = usb_serial_wait_sent,
    .rx_interrupts = usb_serial_rx_interrupts,
    .clear_rx_interrupts = usb_serial_clear_rx_interrupts,
    .take_overflow = never_overflows,
    .cpu_int = 17,
    .interrupt_map = INTMATRIX_BASE + 0x068,
};
