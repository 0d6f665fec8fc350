/* The stub's main loop: frames arrive by interrupt; each is carried out here,
 * and while the line is quiet the flash erases ahead of the write. */
#include "commands.h"
#include "reply.h"
#include "rom.h"
#include "stub.h"
#include "watchdogs.h"
#include "write_commands.h"

void stub_main(void);

static struct stub the_stub;

void stub_main(void)
{
    struct stub *stub = &the_stub;
    /* A later reset must not come back here. */
    ets_set_user_start(0);
    /* Before the first flash wait, which may take seconds: a reset that keeps
     * the RTC domain (USB-Serial/JTAG, often EN too) can leave an
     * application's watchdogs armed, on any link. */
    watchdogs_hold_off();
    flash_setup(stub, 0);
    flash_state_prepare(&stub->flash);
    link_start(&stub->link);
    send_greeting(&stub->link, &stub->flash);
    for (;;) {
        int frame = link_next_frame(&stub->link);
        if (frame < 0) {
            link_poll(&stub->link);
            write_idle(stub);
            continue;
        }
        handle_packet(stub, link_frame_bytes(&stub->link, frame), link_frame_length(&stub->link, frame));
        link_release(&stub->link, frame);
    }
}
