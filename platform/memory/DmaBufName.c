/* The dma-buf heaps' buffers accept a name (DMA_BUF_SET_NAME), which a memfd on this kernel
 * refuses: this ioctl takes the request for buffers of the stand-in and records the name; every
 * other request goes to the next ioctl (the C library's). It is weak, so a stand-in that
 * answers ioctl for its own devices (the kernel codec driver) takes precedence. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/dma-buf.h>
#include <stdarg.h>
#include <sys/ioctl.h>

int kyn_memory_note_buffer_name(int fd, const char* name);

typedef int (*IoctlFunction)(int, unsigned long, ...);

__attribute__((weak)) int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (request == DMA_BUF_SET_NAME && kyn_memory_note_buffer_name(fd, (const char*)argument)) {
        return 0;
    }
    static IoctlFunction next;
    if (!next) {
        /* The program's own ioctl first: a copy of this function inside a shared library binds
         * that library's calls to itself, and must not pass over a stand-in driver in the program. */
        IoctlFunction first = (IoctlFunction)dlsym(RTLD_DEFAULT, "ioctl");
        next = first && first != ioctl ? first : (IoctlFunction)dlsym(RTLD_NEXT, "ioctl");
    }
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd, request, argument);
}

/* Referenced by the allocator, so that this object is linked wherever the heaps are (a
 * sanitizer's runtime, linked first, would otherwise satisfy ioctl before it is looked for). */
int kyn_memory_naming_linked = 1;
