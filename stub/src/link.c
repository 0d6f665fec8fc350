#include "link.h"

#include "regs.h"
#include "rom.h"
#include "uart.h"

#define UART0_CPU_INT 5
#define INTMATRIX_UART0_MAP 0x600C2054u
#define UART_DEVICE_KIND_OFFSET 24

static uint8_t *buffer_bytes(struct link *link, int index)
{
    return (uint8_t *)link->buffers[index].words;
}

static int free_buffer(const struct link *link)
{
    for (int i = 0; i < LINK_BUFFERS; ++i) {
        if (link->buffers[i].state == FRAME_FREE)
            return i;
    }
    return -1;
}

/* Points reception at a free buffer, if there is one. */
static void claim_buffer(struct link *link)
{
    int index = free_buffer(link);
    link->filling = index;
    if (index >= 0) {
        link->buffers[index].state = FRAME_FILLING;
        slip_target(&link->decoder, buffer_bytes(link, index), MAX_REQUEST);
    }
}

/* Moves bytes from the FIFO into the current buffer. With no free buffer the
 * rest stays in the FIFO, interrupts off, until a buffer is released. */
static void drain_fifo(struct link *link)
{
    while (link->filling >= 0) {
        uint32_t waiting = uart_rx_count();
        if (waiting == 0)
            return;
        while (waiting-- > 0 && link->filling >= 0) {
            uint32_t length = slip_take(&link->decoder, uart_rx_byte());
            if (length == 0)
                continue;
            struct frame_buffer *done = &link->buffers[link->filling];
            done->length = length;
            done->order = link->next_order++;
            done->state = FRAME_READY;
            claim_buffer(link);
        }
    }
    uart_rx_interrupts(0);
}

static void uart_isr(void *arg)
{
    drain_fifo((struct link *)arg);
    uart_clear_rx_interrupts();
}

void link_start(struct link *link)
{
    link->kind = *((const uint8_t *)GetUartDevice() + UART_DEVICE_KIND_OFFSET);
    link->baud = uart_current_baud();
    /* The ROM's MEM_END reply may still be on its way out. */
    uart_wait_sent(link->baud);
    for (int i = 0; i < LINK_BUFFERS; ++i)
        link->buffers[i].state = FRAME_FREE;
    claim_buffer(link);
    ets_isr_attach(UART0_CPU_INT, uart_isr, link);
    reg_write(INTMATRIX_UART0_MAP, UART0_CPU_INT);
    uart_clear_rx_interrupts();
    uart_rx_interrupts(1);
    ets_isr_unmask(1u << UART0_CPU_INT);
}

int link_next_frame(struct link *link)
{
    int oldest = -1;
    for (int i = 0; i < LINK_BUFFERS; ++i) {
        if (link->buffers[i].state != FRAME_READY)
            continue;
        if (oldest < 0 || (int32_t)(link->buffers[i].order - link->buffers[oldest].order) < 0)
            oldest = i;
    }
    if (oldest >= 0)
        link->buffers[oldest].state = FRAME_BUSY;
    return oldest;
}

const uint8_t *link_frame_bytes(const struct link *link, int index)
{
    return (const uint8_t *)link->buffers[index].words;
}

uint32_t link_frame_length(const struct link *link, int index)
{
    return link->buffers[index].length;
}

/* Also takes bytes by polling while the main loop is idle: a receive
 * interrupt that never comes (seen under the emulator) then costs nothing. */
void link_poll(struct link *link)
{
    uint32_t saved = irq_save();
    if (link->filling >= 0)
        drain_fifo(link);
    irq_restore(saved);
}

void link_release(struct link *link, int index)
{
    uint32_t saved = irq_save();
    link->buffers[index].state = FRAME_FREE;
    if (link->filling < 0) {
        claim_buffer(link);
        /* Bytes held back in the FIFO raise no new interrupt: take them now. */
        drain_fifo(link);
        if (link->filling >= 0)
            uart_rx_interrupts(1);
    }
    irq_restore(saved);
}

void link_send(struct link *link, const uint8_t *bytes, uint32_t length)
{
    (void)link;
    slip_send(uart_put, bytes, length);
}

void link_wait_sent(const struct link *link)
{
    uart_wait_sent(link->baud);
}

void link_change_baud(struct link *link, uint32_t new_baud, uint32_t old_baud)
{
    link_wait_sent(link);
    uint32_t saved = irq_save();
    uart_set_baud(new_baud, old_baud ? old_baud : link->baud);
    /* The divider change empties the FIFOs: whatever half frame was there is
     * gone, so start clean. */
    link->decoder.in_frame = 0;
    link->decoder.length = 0;
    irq_restore(saved);
    link->baud = new_baud;
}
