/* Entry from the ROM after MEM_END: our own stack, our bss zeroed (nothing
 * zeroes RAM for us), then C. */
    .section .text.entry, "ax"
    .globl stub_entry
    .type stub_entry, @function
stub_entry:
    la sp, _stack_top
    la t0, _bss_start
    la t1, _bss_end
1:  bgeu t0, t1, 2f
    sw zero, 0(t0)
    addi t0, t0, 4
    j 1b
2:  call stub_main
3:  j 3b
    .size stub_entry, . - stub_entry
