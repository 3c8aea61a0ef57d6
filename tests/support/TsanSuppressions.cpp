// Debian's libutils is not built with the thread sanitizer, so the sanitizer cannot see the
// atomic reference counts of RefBase objects (messages, reply tokens, finish records) and takes
// each delete that follows the last decStrong for a race with the thread that used the object
// before. Only builds with the thread sanitizer read this.
extern "C" const char* __tsan_default_suppressions() {
    return "race:android::RefBase::decStrong\n";
}
