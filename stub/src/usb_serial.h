/* The ESP32-C3's USB-Serial/JTAG serial endpoint at register level. */
#ifndef STUB_USB_SERIAL_H
#define STUB_USB_SERIAL_H

#include <stdint.h>

uint32_t usb_serial_rx_count(void);
uint8_t usb_serial_rx_byte(void);
void usb_serial_put(uint8_t byte);
void usb_serial_flush(void);
void usb_serial_wait_sent(uint32_t baud);
void usb_serial_rx_interrupts(int enabled);
void usb_serial_clear_rx_interrupts(void);

#endif
