/* Reads one request packet and carries it out. */
#ifndef STUB_COMMANDS_H
#define STUB_COMMANDS_H

#include <stdint.h>

#include "stub.h"

void flash_setup(struct stub *stub, uint32_t pin_config);
void handle_packet(struct stub *stub, const uint8_t *packet, uint32_t length);

#endif
