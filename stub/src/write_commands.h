/* The compressed write (BEGIN / DATA / END) and the MD5 check that follows. */
#ifndef STUB_WRITE_COMMANDS_H
#define STUB_WRITE_COMMANDS_H

#include <stdint.h>

#include "stub.h"

void handle_write_begin(struct stub *stub, const uint8_t *data, uint32_t length);
/* Acknowledges an accepted block, then inflates and programs it. */
void handle_write_data(struct stub *stub, const uint8_t *data, uint32_t length);
void handle_write_end(struct stub *stub, const uint8_t *data, uint32_t length);
void handle_flash_md5(struct stub *stub, const uint8_t *data, uint32_t length);
void write_idle(struct stub *stub);

#endif
