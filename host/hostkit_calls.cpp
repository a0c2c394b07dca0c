// The five HOSTKIT operations as the extension calls them on 32-bit Windows:
// each a shim that keeps the stack pointer in %esi (saving the caller's
// %esi), pushes its arguments again, calls the imported operation through
// its import address table entry, and puts the stack pointer back. Whether
// the service library pops the arguments (__stdcall) or leaves them
// (__cdecl), the caller gets the stack as it left it, whatever epilogue its
// compiler chose. The import names are the __stdcall ones of hostkit.def.
//
// A shim's own arguments start at 8(%esi): the return address, then %esi.
asm(R"(
    .text
    .globl _RegisterUserFunction
_RegisterUserFunction:
    pushl %esi
    movl  %esp, %esi
    pushl 12(%esi)
    pushl 8(%esi)
    call  *__imp__RegisterUserFunction@8
    movl  %esi, %esp
    popl  %esi
    ret

    .globl _GetDateArg
_GetDateArg:
    pushl %esi
    movl  %esp, %esi
    pushl 12(%esi)
    pushl 8(%esi)
    call  *__imp__GetDateArg@8
    movl  %esi, %esp
    popl  %esi
    ret

    .globl _GetNumericArg
_GetNumericArg:
    pushl %esi
    movl  %esp, %esi
    pushl 8(%esi)
    call  *__imp__GetNumericArg@4
    movl  %esi, %esp
    popl  %esi
    ret

    .globl _SetNumericResult
_SetNumericResult:
    pushl %esi
    movl  %esp, %esi
    pushl 12(%esi)
    pushl 8(%esi)
    call  *__imp__SetNumericResult@8
    movl  %esi, %esp
    popl  %esi
    ret

    .globl _SetStringResult
_SetStringResult:
    pushl %esi
    movl  %esp, %esi
    pushl 8(%esi)
    call  *__imp__SetStringResult@4
    movl  %esi, %esp
    popl  %esi
    ret
)");
