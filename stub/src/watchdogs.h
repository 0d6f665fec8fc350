/* The RTC, super and timer-group watchdogs. A reset through USB-Serial/JTAG leaves the RTC
 * domain running, so a watchdog the last application armed would reset the
 * chip in the middle of a flash. */
#ifndef STUB_WATCHDOGS_H
#define STUB_WATCHDOGS_H

void watchdogs_hold_off(void);
/* Resets the chip the way that reads the strapping pins again (an RTC
 * watchdog reset), so a board strapped to boot starts its new firmware. */
void watchdogs_reset_chip(void);

#endif
