/* A wait that gives up. Each unsuccessful poll pauses at least its step
 * before counting it, so a bound never ends before its time has passed;
 * it may end a little after, by the polls' own cost. */
#ifndef STUB_TIME_BOUND_H
#define STUB_TIME_BOUND_H

#include <stdint.h>

#include "rom.h"

#define BOUND_STEP_US 2u

struct time_bound {
    uint32_t left_us;
};

static inline struct time_bound time_bound_ms(uint32_t milliseconds)
{
    struct time_bound bound = {milliseconds * 1000u};
    return bound;
}

/* Call after a poll that found the wait not over: 1 once the time is up. */
static inline int time_bound_spent(struct time_bound *bound)
{
    if (bound->left_us < BOUND_STEP_US)
        return 1;
    ets_delay_us(BOUND_STEP_US);
    bound->left_us -= BOUND_STEP_US;
    return 0;
}

#endif
