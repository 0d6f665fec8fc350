/* The stub in SRAM1, below the RAM the ROM keeps using (0x3FCCAE00 up).
 * Code runs from the instruction alias at 0x40380000 (physical 0x3FC80000);
 * constants, data, bss and stack sit in the data view from 0x3FC84000, as
 * instruction RAM takes only whole-word access. */
ENTRY(stub_entry)

MEMORY
{
    iram (rx) : ORIGIN = 0x40380000, LENGTH = 0x4000
    dram (rw) : ORIGIN = 0x3FC84000, LENGTH = 0x3FCCAE00 - 0x3FC84000
}

STACK_SIZE = 0x4000;

SECTIONS
{
    .text : {
        _text_start = .;
        KEEP(*(.text.entry))
        *(.text .text.*)
        . = ALIGN(4);
        _text_end = .;
    } > iram

    .data : {
        _data_start = .;
        *(.rodata .rodata.* .srodata .srodata.*)
        *(.data .data.* .sdata .sdata.*)
        . = ALIGN(4);
        _data_end = .;
    } > dram

    .bss (NOLOAD) : {
        _bss_start = .;
        *(.bss .bss.* .sbss .sbss.* COMMON)
        . = ALIGN(16);
        _bss_end = .;
    } > dram

    .stack (NOLOAD) : {
        . = ALIGN(16);
        . += STACK_SIZE;
        _stack_top = .;
    } > dram

    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
