/* UART0 at register level: what the link needs and nothing more. */
#ifndef STUB_UART_H
#define STUB_UART_H

#include <stdint.h>

uint32_t uart_rx_count(void);
uint8_t uart_rx_byte(void);
void uart_put(uint8_t byte);
/* Returns once everything queued has left the line at `baud`. */
void uart_wait_sent(uint32_t baud);
/* Receive interrupts on (full FIFO past a threshold, or a pause on the line). */
void uart_rx_interrupts(int enabled);
void uart_clear_rx_interrupts(void);
/* 1 once after the receive FIFO overflowed (bytes lost), else 0. */
int uart_take_overflow(void);
/* Moves to `new_baud`; `old_baud` (0 when unknown) scales the divider the
 * line runs at now, so no assumption about the UART's clock is needed. */
void uart_set_baud(uint32_t new_baud, uint32_t old_baud);
/* The rate the current divider gives from the crystal: the baseline when the
 * host does not say. */
uint32_t uart_current_baud(void);

#endif
