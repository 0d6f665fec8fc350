/* Peripheral register access and the few CPU controls the stub needs. */
#ifndef STUB_REGS_H
#define STUB_REGS_H

#include <stdint.h>

#ifdef STUB_HOST_REGISTERS
/* Built on the host for a test: the registers are its model's. */
uint32_t reg_read(uint32_t address);
void reg_write(uint32_t address, uint32_t value);
#else
static inline uint32_t reg_read(uint32_t address)
{
    return *(volatile uint32_t *)address;
}

static inline void reg_write(uint32_t address, uint32_t value)
{
    *(volatile uint32_t *)address = value;
}
#endif

/* Masks machine interrupts; returns the previous mstatus for irq_restore. */
static inline uint32_t irq_save(void)
{
    uint32_t previous;
    __asm__ volatile("csrrci %0, mstatus, 8" : "=r"(previous)::"memory");
    return previous;
}

/* Machine interrupts on (mstatus.MIE), whatever the ROM left. */
static inline void irq_enable(void)
{
    __asm__ volatile("csrsi mstatus, 8" ::: "memory");
}

static inline void irq_restore(uint32_t previous)
{
    if (previous & 8)
        __asm__ volatile("csrsi mstatus, 8" ::: "memory");
}

#endif
