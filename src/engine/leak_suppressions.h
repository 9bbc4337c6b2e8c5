// LeakSanitizer's defaults for the executables that write BGZF output (the
// program, the engine's tests and the program's). Include in exactly one file
// of an executable.
//
// htslib's writer thread keeps a 32-byte result when a write fails (a full
// disk), which the process cannot free.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
#define __SANITIZE_ADDRESS__ 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libhts.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
