// The performance client of the host (libkynboost_client_vendor.so). Besides the two entry points
// a client finds with dlsym, it answers what it holds and can be told to refuse, for tests and
// tools. The functions below are looked up with dlsym from the same library.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Takes (handle 0) or replaces (a held handle) a frequency lock with |count| ints of requests
// (command, value pairs) for |duration| ms, 0 meaning until released. Answers the lock's handle
// (> 0), the refusal answer while refusing, or -1 for a malformed request.
int boost_lock_acq(int handle, int duration, int* list, int count);
// Releases a held lock: 0, or -1 for a handle that is not held.
int boost_lock_rel(int handle);

// Number of locks held now (expired timed locks are not counted).
int kynboost_held_count(void);
// Copies up to |capacity| ints of the request list of the held lock |handle| into |list|;
// answers the list's full length, or -1 when that lock is not held.
int kynboost_request(int handle, int* list, int capacity);
// While |refuse| is non-zero, boost_lock_acq takes no lock and answers |answer|.
void kynboost_set_refusal(int refuse, int answer);
// Number of calls of "boost_lock_acq" or "boost_lock_rel" so far.
int kynboost_call_count(const char* entryPoint);
// Releases every lock, ends refusing and clears the counts.
void kynboost_reset(void);

#ifdef __cplusplus
}
#endif
