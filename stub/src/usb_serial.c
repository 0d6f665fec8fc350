#include "usb_serial.h"

#include "regs.h"
#include "rom.h"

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

/* Bytes written since the last flush; the endpoint holds one packet. */
static uint32_t unflushed;

uint32_t usb_serial_rx_count(void)
{
    return (reg_read(USB_EP1_CONF) & EP1_OUT_DATA_AVAIL) ? 1 : 0;
}

uint8_t usb_serial_rx_byte(void)
{
    return (uint8_t)reg_read(USB_EP1);
}

static void wait_free(void)
{
    while (!(reg_read(USB_EP1_CONF) & EP1_IN_DATA_FREE))
        ;
}

void usb_serial_flush(void)
{
    if (unflushed == 0)
        return;
    reg_write(USB_EP1_CONF, EP1_WR_DONE);
    unflushed = 0;
}

void usb_serial_put(uint8_t byte)
{
    wait_free();
    reg_write(USB_EP1, byte);
    if (++unflushed == PACKET_SIZE)
        usb_serial_flush();
}

void usb_serial_wait_sent(uint32_t baud)
{
    (void)baud;
    usb_serial_flush();
    wait_free();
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
