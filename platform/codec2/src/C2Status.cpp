/*
 * Turns a status code into its name without the C2_ prefix, for use in messages.
 */
#include <C2.h>

const char* asString(c2_status_t status, const char* def) {
    switch (status) {
        case C2_OK: return "OK";
        case C2_BAD_VALUE: return "BAD_VALUE";
        case C2_BAD_INDEX: return "BAD_INDEX";
        case C2_CANNOT_DO: return "CANNOT_DO";
        case C2_DUPLICATE: return "DUPLICATE";
        case C2_NOT_FOUND: return "NOT_FOUND";
        case C2_BAD_STATE: return "BAD_STATE";
        case C2_BLOCKING: return "BLOCKING";
        case C2_CANCELED: return "CANCELED";
        case C2_NO_MEMORY: return "NO_MEMORY";
        case C2_REFUSED: return "REFUSED";
        case C2_TIMED_OUT: return "TIMED_OUT";
        case C2_OMITTED: return "OMITTED";
        case C2_CORRUPTED: return "CORRUPTED";
        case C2_NO_INIT: return "NO_INIT";
    }
    // Reached when the value matches none of the cases, such as a number cast to the type; the
    // caller's fallback is returned unchanged.
    return def;
}
