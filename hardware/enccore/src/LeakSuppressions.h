// Leak checking under the address sanitizer: the HEVC library keeps a few small allocations past
// encoder close. They are not ours to free, so a program that runs this core skips them.
// The definition is weak, so several copies (the core's own, and the one that
// kyn::enccore_leak_suppressions compiles into a program that reaches the core only through a
// dlopen'ed library) never clash. Include in exactly one source file per target.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}
#endif
