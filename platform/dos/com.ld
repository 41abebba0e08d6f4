/* A tiny-model DOS program (.COM): one 64 KB segment holds the PSP (0-FFh),
   the code from 100h on, constant and initialised data, then the zeroed data
   and the stack, which grows down from the segment's top. CS = DS = ES = SS.
   The objects are linked to an ELF image first (for the size report and the
   undefined-symbol check); objcopy then writes the loadable bytes. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

/* Room the stack needs at least: the door's deepest call chain keeps a few
   255-character texts per frame. */
__stack_minimum = 0x2000;
/* The first push goes below this; the top of the segment stays untouched. */
__stack_top = 0xFFF0;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata .rodata.*)
    }
    .data : {
        *(.data .data.*)
        *(program_data)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array .ctors .ctors.*))
        __init_array_end = .;
    }
    __image_end = .;
    .bss (NOLOAD) : {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    /DISCARD/ : {
        *(.eh_frame .eh_frame_hdr .note .note.* .comment .fini_array .dtors)
    }
}

ASSERT(__image_end <= 0xFF00, "the program's code and data do not fit in a .COM")
ASSERT(__bss_end + __stack_minimum <= __stack_top, "code, data and stack do not fit in 64 KB")
