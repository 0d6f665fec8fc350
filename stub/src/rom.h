/* Functions of the ESP32-C3 mask ROM, called at their fixed addresses
 * (rom.ld gives the addresses). */
#ifndef STUB_ROM_H
#define STUB_ROM_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* Flash, through the ROM's own SPI1 driver. 0 is success. */
void esp_rom_spiflash_attach(uint32_t pin_config, bool legacy);
uint32_t ets_efuse_get_spiconfig(void);
int esp_rom_spiflash_config_param(uint32_t id, uint32_t chip_size, uint32_t block_size, uint32_t sector_size,
                                  uint32_t page_size, uint32_t status_mask);

/* miniz inflate; the state is the 32-bit bit-buffer layout. */
int tinfl_decompress(void *state, const uint8_t *in_next, size_t *in_size, uint8_t *out_start, uint8_t *out_next,
                     size_t *out_size, uint32_t flags);

struct md5_context {
    uint32_t buf[4];
    uint32_t bits[2];
    uint8_t in[64];
};
void MD5Init(struct md5_context *context);
void MD5Update(struct md5_context *context, const void *data, uint32_t length);
void MD5Final(uint8_t digest[16], struct md5_context *context);

/* Interrupts: the ROM's vectored trap entry calls what is attached here. */
void ets_isr_attach(int cpu_int, void (*handler)(void *), void *arg);
void ets_isr_unmask(uint32_t mask);

/* zlib's CRC-32 when started from 0: the ROM inverts before and after. */
uint32_t crc32_le(uint32_t crc, const uint8_t *bytes, uint32_t length);

void ets_delay_us(uint32_t microseconds);
uint32_t ets_get_xtal_freq(void);
void uart_div_modify(uint8_t uart_no, uint32_t divider_times_16);
void *GetUartDevice(void);
void ets_set_user_start(uint32_t address);
void software_reset(void);

#endif
