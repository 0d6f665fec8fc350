#include "watchdogs.h"

#include "regs.h"

#define RTC_CNTL_BASE 0x60008000u
#define RTC_INT_CLR (RTC_CNTL_BASE + 0x4C)
#define RTC_WDTCONFIG0 (RTC_CNTL_BASE + 0x90)
#define RTC_WDTWPROTECT (RTC_CNTL_BASE + 0xA8)
#define RTC_SWD_CONF (RTC_CNTL_BASE + 0xAC)
#define RTC_SWD_WPROTECT (RTC_CNTL_BASE + 0xB0)

#define WDT_UNLOCK_KEY 0x50D83AA1u
#define SWD_UNLOCK_KEY 0x8F1D312Au
#define SWD_AUTO_FEED_EN (1u << 31)
#define INT_CLR_WDT (1u << 3)
#define INT_CLR_SWD (1u << 15)

void watchdogs_hold_off(void)
{
    reg_write(RTC_WDTWPROTECT, WDT_UNLOCK_KEY);
    reg_write(RTC_WDTCONFIG0, 0);
    reg_write(RTC_WDTWPROTECT, 0);

    reg_write(RTC_SWD_WPROTECT, SWD_UNLOCK_KEY);
    reg_write(RTC_SWD_CONF, reg_read(RTC_SWD_CONF) | SWD_AUTO_FEED_EN);
    reg_write(RTC_SWD_WPROTECT, 0);

    reg_write(RTC_INT_CLR, INT_CLR_WDT | INT_CLR_SWD);
}
