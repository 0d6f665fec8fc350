/* ESP32-C3 mask ROM entry points (same on every ECO). */
PROVIDE(esp_rom_spiflash_attach = 0x40000164);
PROVIDE(ets_efuse_get_spiconfig = 0x4000071C);
PROVIDE(esp_rom_spiflash_config_param = 0x40000134);
PROVIDE(tinfl_decompress = 0x400000F4);
PROVIDE(MD5Init = 0x40000614);
PROVIDE(MD5Update = 0x40000618);
PROVIDE(MD5Final = 0x4000061C);
PROVIDE(ets_isr_attach = 0x40000604);
PROVIDE(ets_isr_unmask = 0x4000060C);
PROVIDE(crc32_le = 0x40000628);
PROVIDE(ets_delay_us = 0x40000050);
PROVIDE(ets_get_xtal_freq = 0x40000598);
PROVIDE(uart_div_modify = 0x40000088);
PROVIDE(GetUartDevice = 0x400000B0);
PROVIDE(ets_set_user_start = 0x400000BC);
PROVIDE(software_reset = 0x40000090);
/* What the compiler may call on its own: the ROM's newlib and libgcc copies. */
PROVIDE(memcpy = 0x40000358);
PROVIDE(memset = 0x40000354);
PROVIDE(__udivdi3 = 0x400008AC);
PROVIDE(__umoddi3 = 0x400008BC);
