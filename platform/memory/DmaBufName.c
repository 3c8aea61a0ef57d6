/* The dma-buf heaps' buffers accept a name (DMA_BUF_SET_NAME), which a memfd on this kernel
 * refuses: this ioctl takes the request for buffers of the stand-in and records the name; every
 * other request goes to the next ioctl in the process (another stand-in's, or the C library's).
 * It stands for the kernel: a program that loads a library using the heaps with dlopen links this
 * library itself (kyn::platform_runtime), so that the loaded library's calls find it first. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/dma-buf.h>
#include <stdarg.h>
#include <sys/ioctl.h>

int kyn_memory_note_buffer_name(int fd, const char* name);

typedef int (*IoctlFunction)(int, unsigned long, ...);

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (request == DMA_BUF_SET_NAME && kyn_memory_note_buffer_name(fd, (const char*)argument)) {
        return 0;
    }
    static IoctlFunction next;
    if (!next) next = (IoctlFunction)dlsym(RTLD_NEXT, "ioctl");
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd, request, argument);
}
