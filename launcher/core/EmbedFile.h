#pragma once

// Puts a file into the program byte for byte: the assembler includes it, so a program of
// several megabytes costs no compile time. Declares `name_begin` and `name_end`.
#define ORBEN_EMBED(name, file)                                                                    \
    __asm__(".section .rodata\n"                                                                   \
            ".balign 16\n"                                                                         \
            ".globl " #name "_begin\n"                                                             \
            ".hidden " #name "_begin\n"                                                            \
            ".globl " #name "_end\n"                                                               \
            ".hidden " #name "_end\n"                                                              \
            ".type " #name "_begin, @object\n" #name "_begin:\n"                                   \
            ".incbin \"" file "\"\n" #name "_end:\n"                                               \
            ".byte 0\n"                                                                            \
            ".previous\n");                                                                        \
    extern "C" const unsigned char name##_begin[];                                                 \
    extern "C" const unsigned char name##_end[];
