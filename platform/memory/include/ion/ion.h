// The ion allocator library, as the codec side calls it. On this host it is a stand-in over memfd
// (see <memorystandin/MemoryStandIn.h>); ion is reported unsupported unless a test turns it on.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int ion_user_handle_t;

int ion_open(void);
int ion_close(int fd);
// Non-zero for the legacy handle-based interface.
int ion_is_legacy(int fd);
int ion_alloc(int fd, size_t len, size_t align, unsigned int heap_mask, unsigned int flags,
              ion_user_handle_t* handle);
int ion_alloc_fd(int fd, size_t len, size_t align, unsigned int heap_mask, unsigned int flags,
                 int* handle_fd);
int ion_free(int fd, ion_user_handle_t handle);
int ion_map(int fd, ion_user_handle_t handle, size_t length, int prot, int flags, off_t offset,
            unsigned char** ptr, int* map_fd);
int ion_share(int fd, ion_user_handle_t handle, int* share_fd);
int ion_import(int fd, int share_fd, ion_user_handle_t* handle);

#ifdef __cplusplus
}
#endif
