#include "usb_serial.h"

#include "regs.h"
#include "rom.h"
#include "time_bound.h"

#define USB_SERIAL_BASE 0x60043000u
#define USB_EP1 (USB_SERIAL_BASE + 0x00)
#define USB_EP1_CONF (USB_SERIAL_BASE + 0x04)
#define USB_INT_ENA (USB_SERIAL_BASE + 0x10)
#define USB_INT_CLR (USB_SERIAL_BASE + 0x14)

#define EP1_WR_DONE (1u << 0)
#define EP1_IN_DATA_FREE (1u << 1)
#define EP1_OUT_DATA_AVAIL (1u << 2)
#define INT_OUT_RECV_PKT (1u << 2)

#define PACKET_SIZE 64u
/* A host that stopped reading (port closed, cable out) must not hang us:
 * past this the byte is dropped, as the host is gone anyway. */
#define ROOM_WAIT_MS 100u

/* Bytes written since the last flush; the endpoint holds one packet. */
static uint32_t unflushed;
/* The last packet handed over was a full one: the host's read ends only at
 * a short packet, so a frame that ends there needs a zero-length one. */
static int last_packet_full;
/* The endpoint had no room within the bound during this frame: the rest of
 * the frame is dropped at once rather than waited for byte by byte, so a
 * host that stopped reading costs one bound per frame. The next frame tries
 * again. */
static int host_absent;

uint32_t usb_serial_rx_count(void)
{
    return (reg_read(USB_EP1_CONF) & EP1_OUT_DATA_AVAIL) ? 1 : 0;
}

uint8_t usb_serial_rx_byte(void)
{
    return (uint8_t)reg_read(USB_EP1);
}

static int wait_free(void)
{
    if (host_absent)
        return (reg_read(USB_EP1_CONF) & EP1_IN_DATA_FREE) ? 0 : -1;
    struct time_bound bound = time_bound_ms(ROOM_WAIT_MS);
    while (!(reg_read(USB_EP1_CONF) & EP1_IN_DATA_FREE)) {
        if (time_bound_spent(&bound)) {
            host_absent = 1;
            return -1;
        }
    }
    return 0;
}

static void hand_over(void)
{
    last_packet_full = unflushed == PACKET_SIZE;
    reg_write(USB_EP1_CONF, EP1_WR_DONE);
    unflushed = 0;
}

void usb_serial_flush(void)
{
    if (unflushed > 0)
        hand_over();
    else if (last_packet_full && wait_free() == 0)
        hand_over(); /* the zero-length packet */
    host_absent = 0;
}

void usb_serial_put(uint8_t byte)
{
    if (wait_free() != 0)
        return;
    reg_write(USB_EP1, byte);
    if (++unflushed == PACKET_SIZE)
        hand_over();
}

void usb_serial_wait_sent(uint32_t baud)
{
    (void)baud;
    usb_serial_flush();
    (void)wait_free();
    /* The host polls the endpoint once a millisecond at full speed. */
    ets_delay_us(2000);
}

void usb_serial_rx_interrupts(int enabled)
{
    reg_write(USB_INT_ENA, enabled ? INT_OUT_RECV_PKT : 0);
}

void usb_serial_clear_rx_interrupts(void)
{
    reg_write(USB_INT_CLR, INT_OUT_RECV_PKT);
}
