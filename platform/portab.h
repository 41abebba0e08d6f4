// Compiler and target differences, in one place.
// Everything in door/, runtime/, setup/ and the console layer builds for two
// targets: the hosted virtual PC (g++ on Linux: x86-64, arm64, armhf) and real-mode DOS
// (g++ -m16 -ffreestanding). Only freestanding headers are used on that side.
#pragma once

#include <stdint.h>
#include <stddef.h>

// A mutable global of door/, runtime/, setup/ or the console layer. The hosted
// test bench puts every such variable back to its program-load value before each
// test, by copying this section; on DOS the mark means nothing. Constant tables
// do not carry it.
#if defined(VELMORA_DOS)
#define PROGRAM_DATA
#elif defined(VELMORA_GUARDED_PROGRAM_DATA)
// Clang's AddressSanitizer guards no variable of a section named like a C
// identifier; its sanitizer builds use this name, and tools/program-data.ld
// gathers the section as program_data again.
#define PROGRAM_DATA __attribute__((section("program.data")))
#else
#define PROGRAM_DATA __attribute__((section("program_data")))
#endif

// The sysop's log of calls is a hosted machine's (its LogLine writes a file);
// on DOS there is none, and the code that makes its lines is left out.
#if defined(VELMORA_DOS)
constexpr bool callLogKept = false;
#else
constexpr bool callLogKept = true;
#endif

#define NORETURN [[noreturn]]
#define PACKED __attribute__((packed))

// Sizes the code relies on.
static_assert(sizeof(uint8_t) == 1, "byte");
static_assert(sizeof(uint16_t) == 2, "word");
static_assert(sizeof(uint32_t) == 4, "double word");
// Records on disk (Velmora.Dat) are PACKED structures in the PC's byte order,
// read as they lie: the x86 and ARM targets are little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are read in the PC's byte order");
