/* The real-mode side of a tiny-model DOS program: its entry from DOS, the
   entries of its hardware interrupt handlers, the Ctrl-C (23h) and critical
   error (24h) entries, and the program execution call (21h/4B00h), which may
   leave every register but CS:IP changed.

   The compiled code is 32-bit code in a 16-bit segment (g++ -m16): calls push
   a 4-byte return address and every function returns with a 32-bit RET, so
   this file calls it with CALLL and is called with CALLL. It addresses the
   stack through ESP and data through 32-bit registers, so the upper halves of
   ESP and of the address registers must be zero whenever it runs. */
    .code16

    .section .text.entry, "ax", @progbits
    .globl _start
/* DOS enters a .COM at 100h with CS = DS = ES = SS = the PSP's segment. */
_start:
    cld
    /* PSP word 2: the first segment past the memory DOS gave us. The whole
       64 KB segment must be ours: the stack sits at its top. */
    movw %cs, %ax
    movw 2, %bx
    subw %ax, %bx
    cmpw $0x1000, %bx
    jb .Lno_memory

    cli
    movl $__stack_top, %esp
    sti
    xorl %ebp, %ebp

    /* Zeroed data, then the rest of DOS's block given back so that the
       programs the door runs (the DOS shell) find memory. */
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    movw $0x1000, %bx
    movb $0x4A, %ah
    int $0x21

    /* Static constructors, should the compiled code have any. */
    movl $__init_array_start, %esi
1:  cmpl $__init_array_end, %esi
    jae 2f
    calll *(%esi)
    addl $4, %esi
    jmp 1b
2:
    xorl %eax, %eax
    xorl %ebx, %ebx
    xorl %ecx, %ecx
    xorl %edx, %edx
    xorl %esi, %esi
    xorl %edi, %edi
    calll DosMain            /* never returns: it ends with 21h/4Ch */
    hlt

.Lno_memory:
    movw $no_memory_text, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4C08, %ax        /* exit code 8: not enough memory */
    int $0x21

    .section .rodata
no_memory_text:
    .ascii "Not enough memory to run this program (64 KB needed).\r\n$"

/* Hardware interrupt entries, one per handler slot. Each saves every
   register (the 32-bit ones too: the interrupted code may be ours, using
   them whole), loads DS and ES with the program's segment, moves to a stack
   of its own in that segment (the interrupt may come while DOS or the BIOS
   runs on its own stack), calls the slot's handler and puts all back. */
    .section .text
    .macro INTERRUPT_ENTRY slot
    .globl dosInterruptEntry\slot
dosInterruptEntry\slot:
    pushal
    movw $(\slot * 4), %bx
    jmp interrupt_common
    .endm

    INTERRUPT_ENTRY 0
    INTERRUPT_ENTRY 1
    INTERRUPT_ENTRY 2
    INTERRUPT_ENTRY 3

interrupt_common:
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ss, %dx
    movl %esp, %ecx
    /* Already on the interrupt stack (a handler that let another interrupt
       in): go on below the interrupted one instead of starting it again. */
    cmpw %ax, %dx
    jne 1f
    cmpl $interrupt_stack, %ecx
    jb 1f
    cmpl $interrupt_stack_top, %ecx
    jbe 2f
1:  movw %ax, %ss            /* no interrupt between these two moves */
    movl $interrupt_stack_top, %esp
2:  pushl %ecx
    pushl %edx
    xorl %eax, %eax
    movzwl %bx, %ebx
    xorl %esi, %esi
    xorl %edi, %edi
    xorl %ebp, %ebp
    cld
    calll *dosInterruptHandlers(%ebx)
    popl %edx
    popl %ecx
    movw %dx, %ss
    movl %ecx, %esp
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popal
    iret

/* Ctrl-C (23h): ignored; the console layer decides about Ctrl-C and
   Ctrl-Break read from the keyboard. IRET tells DOS to go on. */
    .globl dosBreakEntry
dosBreakEntry:
    iret

/* Critical error (24h): "fail", so that the DOS call returns an error number
   instead of DOS asking at the sysop's screen. */
    .globl dosCriticalEntry
dosCriticalEntry:
    movb $3, %al
    iret

/* uint16_t DosExecCall(uint16_t path, uint16_t parameterBlock): 21h/4B00h
   with DS:DX the program's path and ES:BX the parameter block; 0 or DOS's
   error number. Every register is saved here and put back after. */
    .globl DosExecCall
DosExecCall:
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    movl 44(%esp), %edx      /* 4 (return) + 32 (PUSHAL) + 8 (segments) */
    movl 48(%esp), %ebx
    movw %ss, exec_saved_ss
    movl %esp, exec_saved_esp
    movw $0x4B00, %ax
    int $0x21
    /* Neither MOV to SS nor MOV to ESP changes the flags. */
    movw %cs:exec_saved_ss, %ss
    movl %cs:exec_saved_esp, %esp
    jc 1f
    xorw %ax, %ax
1:  movzwl %ax, %eax
    movl %eax, 36(%esp)      /* EAX in the PUSHAL frame */
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popal
    cld
    retl

/* The handler of each slot (written by HandlerAddress) and the entries'
   addresses for it to hand out. */
    .section .rodata
    .globl dosInterruptEntries
    .balign 4
dosInterruptEntries:
    .long dosInterruptEntry0, dosInterruptEntry1, dosInterruptEntry2, dosInterruptEntry3

    .section .bss
    .balign 4
    .globl dosInterruptHandlers
dosInterruptHandlers:
    .skip 4 * 4
exec_saved_esp:
    .skip 4
exec_saved_ss:
    .skip 2
    .balign 4
interrupt_stack:
    .skip 1024
interrupt_stack_top:

    .section .note.GNU-stack, "", @progbits
