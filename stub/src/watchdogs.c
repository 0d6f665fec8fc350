#include "watchdogs.h"

#include "regs.h"
#include "rom.h"

#define RTC_CNTL_BASE 0x60008000u
#define RTC_INT_CLR (RTC_CNTL_BASE + 0x4C)
#define RTC_WDTCONFIG0 (RTC_CNTL_BASE + 0x90)
#define RTC_WDTCONFIG1 (RTC_CNTL_BASE + 0x94)
#define RTC_WDTWPROTECT (RTC_CNTL_BASE + 0xA8)
#define RTC_SWD_CONF (RTC_CNTL_BASE + 0xAC)
#define RTC_SWD_WPROTECT (RTC_CNTL_BASE + 0xB0)

#define WDT_UNLOCK_KEY 0x50D83AA1u
#define SWD_UNLOCK_KEY 0x8F1D312Au
#define SWD_AUTO_FEED_EN (1u << 31)
#define INT_CLR_WDT (1u << 3)
#define INT_CLR_SWD (1u << 15)

/* The timer groups' main watchdogs: the ROM may leave them running after a
 * flash boot that fell back to download mode. */
#define TIMG0_BASE 0x6001F000u
#define TIMG1_BASE 0x60020000u
#define TIMG_WDTCONFIG0 0x48u
#define TIMG_WDTWPROTECT 0x64u
#define TIMG_WDT_CONF_UPDATE (1u << 22)

/* The RTC watchdog as a reset into the new firmware: enabled, stage 0 acting
 * after a short time with the RTC reset (action 4 of ESP-IDF's header for
 * this chip: 0 off, 1 interrupt, 2 CPU, 3 system, 4 RTC), the one that
 * latches the strapping pins again, and the chip reset line driven. */
#define WDT_EN (1u << 31)
#define WDT_STAGE0_ACTION_SHIFT 28
#define WDT_STAGE0_RESET_ACTION 4u
#define WDT_CHIP_RESET_EN (1u << 8)
#define WDT_CHIP_RESET_WIDTH 2u
#define WDT_STAGE0_TICKS 2000u /* slow clock cycles: about 13 ms */
/* A chip still running after this has no RTC watchdog (the emulator). */
#define WDT_RESET_GRACE_US 200000u

static void timer_group_watchdog_off(uint32_t base)
{
    reg_write(base + TIMG_WDTWPROTECT, WDT_UNLOCK_KEY);
    reg_write(base + TIMG_WDTCONFIG0, 0);
    reg_write(base + TIMG_WDTCONFIG0, TIMG_WDT_CONF_UPDATE);
    reg_write(base + TIMG_WDTWPROTECT, 0);
}

void watchdogs_hold_off(void)
{
    timer_group_watchdog_off(TIMG0_BASE);
    timer_group_watchdog_off(TIMG1_BASE);

    reg_write(RTC_WDTWPROTECT, WDT_UNLOCK_KEY);
    reg_write(RTC_WDTCONFIG0, 0);
    reg_write(RTC_WDTWPROTECT, 0);

    reg_write(RTC_SWD_WPROTECT, SWD_UNLOCK_KEY);
    reg_write(RTC_SWD_CONF, reg_read(RTC_SWD_CONF) | SWD_AUTO_FEED_EN);
    reg_write(RTC_SWD_WPROTECT, 0);

    reg_write(RTC_INT_CLR, INT_CLR_WDT | INT_CLR_SWD);
}

void watchdogs_reset_chip(void)
{
    reg_write(RTC_WDTWPROTECT, WDT_UNLOCK_KEY);
    reg_write(RTC_WDTCONFIG1, WDT_STAGE0_TICKS);
    reg_write(RTC_WDTCONFIG0, WDT_EN | (WDT_STAGE0_RESET_ACTION << WDT_STAGE0_ACTION_SHIFT) | WDT_CHIP_RESET_EN
                                  | WDT_CHIP_RESET_WIDTH);
    reg_write(RTC_WDTWPROTECT, 0);
    ets_delay_us(WDT_RESET_GRACE_US);
    /* Only where no watchdog fired: a software reset, which keeps the
     * strapping pins latched at power-on, so the chip stays in download mode. */
    software_reset();
}
