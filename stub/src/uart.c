#include "uart.h"

#include "regs.h"
#include "rom.h"
#include "time_bound.h"

#define UART0_BASE 0x60000000u
#define UART_FIFO (UART0_BASE + 0x00)
#define UART_INT_RAW (UART0_BASE + 0x04)
#define UART_INT_ENA (UART0_BASE + 0x0C)
#define UART_INT_CLR (UART0_BASE + 0x10)
#define UART_CLKDIV (UART0_BASE + 0x14)
#define UART_STATUS (UART0_BASE + 0x1C)
#define UART_CONF1 (UART0_BASE + 0x24)
#define UART_MEM_CONF (UART0_BASE + 0x60)
#define UART_FSM_STATUS (UART0_BASE + 0x6C)
#define UART_CLK_CONF (UART0_BASE + 0x78)

#define INT_RXFIFO_FULL (1u << 0)
#define INT_RXFIFO_OVF (1u << 4)
#define INT_RXFIFO_TOUT (1u << 8)
#define RX_INTERRUPTS (INT_RXFIFO_FULL | INT_RXFIFO_TOUT)
#define FSM_TX_STATE_SHIFT 4
#define FSM_TX_STATE_MASK 0xFu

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

/* Longer than a full FIFO takes to leave at 9600 baud (133 ms): a
 * transmitter that stops (flow control, a clock gated off) costs a lost
 * byte, which the host's CRC check catches, not a hang. */
#define PUT_LIMIT_MS 200u

void uart_put(uint8_t byte)
{
    struct time_bound bound = time_bound_ms(PUT_LIMIT_MS);
    while (tx_count() >= FIFO_DEPTH - 1) {
        if (time_bound_spent(&bound))
            return;
    }
    reg_write(UART_FIFO, byte);
}

/* The transmitter's state machine is idle only once the last stop bit is out. */
static int tx_idle(void)
{
    return tx_count() == 0 && ((reg_read(UART_FSM_STATUS) >> FSM_TX_STATE_SHIFT) & FSM_TX_STATE_MASK) == 0;
}

void uart_wait_sent(uint32_t baud)
{
    /* Bounded by a full FIFO and the shifter at the rate (9600 when unknown),
     * twice over: a transmitter that never drains must not hang the stub. */
    if (baud == 0)
        baud = 9600;
    struct time_bound bound = time_bound_ms(2u * (FIFO_DEPTH + 1u) * 10u * 1000u / baud + 1u);
    while (!tx_idle()) {
        if (time_bound_spent(&bound))
            return;
    }
}

int uart_take_overflow(void)
{
    if (!(reg_read(UART_INT_RAW) & INT_RXFIFO_OVF))
        return 0;
    reg_write(UART_INT_CLR, INT_RXFIFO_OVF);
    return 1;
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

/* The UART's own clock, as CLK_CONF selects and divides it: 1 APB (80 MHz),
 * 2 RC_FAST, 3 the crystal; divided by DIV_NUM + 1 + DIV_A / DIV_B. */
static uint32_t source_clock(void)
{
    uint32_t conf = reg_read(UART_CLK_CONF);
    uint32_t select = (conf >> 20) & 3u;
    uint32_t clock = select == 1u ? 80000000u : select == 2u ? 17500000u : ets_get_xtal_freq();
    uint32_t div_num = (conf >> 12) & 0xFFu;
    uint32_t div_a = (conf >> 6) & 0x3Fu;
    uint32_t div_b = conf & 0x3Fu;
    uint64_t scaled = (uint64_t)clock * (div_b ? div_b : 1u);
    uint32_t parts = (div_num + 1u) * (div_b ? div_b : 1u) + (div_b ? div_a : 0u);
    return (uint32_t)(scaled / parts);
}

uint32_t uart_current_baud(void)
{
    uint32_t divider = divider_x16();
    return divider ? (uint32_t)(((uint64_t)source_clock() << 4) / divider) : 0;
}

void uart_set_baud(uint32_t new_baud, uint32_t old_baud)
{
    uint32_t divider;
    if (old_baud != 0)
        divider = (uint32_t)((uint64_t)divider_x16() * old_baud / new_baud);
    else
        divider = (uint32_t)(((uint64_t)source_clock() << 4) / new_baud);
    uart_div_modify(0, divider);
}
