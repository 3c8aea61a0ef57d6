// Waiting on fence descriptors.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Waits up to |timeout| milliseconds (-1: without limit) for the fence |fd| to signal.
// 0 when it signalled without error; otherwise -1 with errno: ETIME when the time ran out,
// EINVAL for a descriptor that is not a usable fence, EIO for a fence signalled with an error or
// abandoned by its signaller.
int sync_wait(int fd, int timeout);

#ifdef __cplusplus
}
#endif
