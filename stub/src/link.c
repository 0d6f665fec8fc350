#include "link.h"

#include "regs.h"
#include "rom.h"
#include "uart.h"

#define UART_DEVICE_KIND_OFFSET 24
#define LINK_USB_SERIAL_JTAG 3u
#define INTMATRIX_CPU_INT_PRI(n) (0x600C2114u + 4u * (n))
#define INTMATRIX_CPU_INT_TYPE 0x600C2108u   /* bit n: 1 edge, 0 level */
#define INTMATRIX_CPU_INT_THRESH 0x600C2194u
#define CPU_INT_PRIORITY 1u /* as the ROM has it for UART0 */
#define CPU_INT_THRESHOLD 1u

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

/* Moves received bytes into the current buffer. With no free buffer the rest
 * stays with the hardware, interrupts off, until a buffer is released. */
static void drain_receiver(struct link *link)
{
    const struct transport *io = link->io;
    while (link->filling >= 0) {
        uint32_t waiting = io->rx_count();
        if (waiting == 0)
            return;
        while (waiting-- > 0 && link->filling >= 0) {
            uint32_t length = slip_take(&link->decoder, io->rx_byte());
            if (length == 0)
                continue;
            struct frame_buffer *done = &link->buffers[link->filling];
            done->length = length;
            done->order = link->next_order++;
            done->state = FRAME_READY;
            claim_buffer(link);
        }
    }
    io->rx_interrupts(0);
}

static void receive_isr(void *arg)
{
    struct link *link = arg;
    /* Cleared first: what arrives while draining raises it again. */
    link->io->clear_rx_interrupts();
    drain_receiver(link);
}

void link_start(struct link *link)
{
    link->kind = *((const uint8_t *)GetUartDevice() + UART_DEVICE_KIND_OFFSET);
    link->io = link->kind == LINK_USB_SERIAL_JTAG ? &usb_serial_transport : &uart_transport;
    link->baud = link->kind == LINK_USB_SERIAL_JTAG ? 0 : uart_current_baud();
    /* The ROM's MEM_END reply may still be on its way out. */
    link->io->wait_sent(link->baud);
    for (int i = 0; i < LINK_BUFFERS; ++i)
        link->buffers[i].state = FRAME_FREE;
    claim_buffer(link);
    const struct transport *io = link->io;
    ets_isr_attach(io->cpu_int, receive_isr, link);
    reg_write(io->interrupt_map, io->cpu_int);
    /* Set, not inherited: the sources are levels held until cleared. */
    reg_write(INTMATRIX_CPU_INT_TYPE, reg_read(INTMATRIX_CPU_INT_TYPE) & ~(1u << io->cpu_int));
    reg_write(INTMATRIX_CPU_INT_PRI(io->cpu_int), CPU_INT_PRIORITY);
    reg_write(INTMATRIX_CPU_INT_THRESH, CPU_INT_THRESHOLD);
    io->clear_rx_interrupts();
    io->rx_interrupts(1);
    ets_isr_unmask(1u << io->cpu_int);
    irq_enable();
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
        drain_receiver(link);
    irq_restore(saved);
}

void link_release(struct link *link, int index)
{
    uint32_t saved = irq_save();
    link->buffers[index].state = FRAME_FREE;
    if (link->filling < 0) {
        claim_buffer(link);
        /* Bytes held back raise no new interrupt: take them now. */
        drain_receiver(link);
        if (link->filling >= 0)
            link->io->rx_interrupts(1);
    }
    irq_restore(saved);
}

void link_send(struct link *link, const uint8_t *bytes, uint32_t length)
{
    slip_send(link->io->put, bytes, length);
    link->io->end_frame();
}

int link_take_overflow(struct link *link)
{
    return link->io->take_overflow();
}

void link_wait_sent(const struct link *link)
{
    link->io->wait_sent(link->baud);
}

void link_change_baud(struct link *link, uint32_t new_baud, uint32_t old_baud)
{
    if (link->kind == LINK_USB_SERIAL_JTAG)
        return;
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
