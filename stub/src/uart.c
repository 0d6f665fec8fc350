#include "uart.h"

#include "regs.h"
#include "rom.h"

#define UART0_BASE 0x60000000u
#define UART_FIFO (UART0_BASE + 0x00)
#define UART_INT_ENA (UART0_BASE + 0x0C)
#define UART_INT_CLR (UART0_BASE + 0x10)
#define UART_CLKDIV (UART0_BASE + 0x14)
#define UART_STATUS (UART0_BASE + 0x1C)
#define UART_CONF1 (UART0_BASE + 0x24)
#define UART_MEM_CONF (UART0_BASE + 0x60)

#define INT_RXFIFO_FULL (1u << 0)
#define INT_RXFIFO_TOUT (1u << 8)
#define RX_INTERRUPTS (INT_RXFIFO_FULL | INT_RXFIFO_TOUT)

#define FIFO_DEPTH 128u
/* Leaves half the FIFO as headroom for the time the CPU takes to react. */
#define RX_FULL_THRESHOLD 64u
/* Bit times of silence before the rest of a frame is taken. */
#define RX_TIMEOUT_THRESHOLD 10u
#define CONF1_RX_TOUT_EN (1u << 21)

uint32_t uart_rx_count(void)
{
    return reg_read(UART_STATUS) & 0x3FFu;
}

uint8_t uart_rx_byte(void)
{
    return (uint8_t)reg_read(UART_FIFO);
}

static uint32_t tx_count(void)
{
    return (reg_read(UART_STATUS) >> 16) & 0x3FFu;
}

void uart_put(uint8_t byte)
{
    while (tx_count() >= FIFO_DEPTH - 1)
        ;
    reg_write(UART_FIFO, byte);
}

void uart_wait_sent(uint32_t baud)
{
    while (tx_count() != 0)
        ;
    /* The FIFO empties when the last byte enters the shifter: two more
     * character times cover it. */
    if (baud == 0)
        baud = 9600;
    ets_delay_us(20000000u / baud + 10);
}

void uart_rx_interrupts(int enabled)
{
    if (!enabled) {
        reg_write(UART_INT_ENA, 0);
        return;
    }
    uint32_t conf1 = reg_read(UART_CONF1);
    conf1 = (conf1 & ~0x1FFu) | RX_FULL_THRESHOLD | CONF1_RX_TOUT_EN;
    reg_write(UART_CONF1, conf1);
    uint32_t mem_conf = reg_read(UART_MEM_CONF);
    mem_conf = (mem_conf & ~(0x3FFu << 16)) | (RX_TIMEOUT_THRESHOLD << 16);
    reg_write(UART_MEM_CONF, mem_conf);
    reg_write(UART_INT_ENA, RX_INTERRUPTS);
}

void uart_clear_rx_interrupts(void)
{
    reg_write(UART_INT_CLR, RX_INTERRUPTS);
}

/* The divider in sixteenths: integer part [11:0], fraction [23:20]. */
static uint32_t divider_x16(void)
{
    uint32_t clkdiv = reg_read(UART_CLKDIV);
    return ((clkdiv & 0xFFFu) << 4) | ((clkdiv >> 20) & 0xFu);
}

uint32_t uart_current_baud(void)
{
    uint32_t divider = divider_x16();
    return divider ? (ets_get_xtal_freq() << 4) / divider : 0;
}

void uart_set_baud(uint32_t new_baud, uint32_t old_baud)
{
    uint32_t divider;
    if (old_baud != 0)
        divider = (uint32_t)((uint64_t)divider_x16() * old_baud / new_baud);
    else
        divider = (ets_get_xtal_freq() << 4) / new_baud;
    uart_div_modify(0, divider);
}
