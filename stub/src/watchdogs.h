/* The RTC and super watchdogs. A reset through USB-Serial/JTAG leaves the RTC
 * domain running, so a watchdog the last application armed would reset the
 * chip in the middle of a flash. */
#ifndef STUB_WATCHDOGS_H
#define STUB_WATCHDOGS_H

void watchdogs_hold_off(void);

#endif
