#include "devhost/call_entry.h"

// -16(%ebp) holds the stack pointer the entry must return with.
asm(R"(
    .text
    .globl _devhost_call_entry
_devhost_call_entry:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    subl  $4, %esp
    movl  8(%ebp), %eax
    movl  12(%ebp), %ecx
    andl  $-16, %esp
    subl  %ecx, %esp
    movl  %esp, -16(%ebp)
    call  *%eax
    movl  %esp, %edx
    subl  -16(%ebp), %edx
    movl  16(%ebp), %ecx
    movl  %edx, (%ecx)
    leal  -12(%ebp), %esp
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");
