// A performance client library that lacks its release entry point. Its acquire entry point must
// never be reached: a client that cannot release a lock must not take one.
#include <stdlib.h>

extern "C" __attribute__((visibility("default"))) int boost_lock_acq(int, int, int*, int) {
    abort();
}
