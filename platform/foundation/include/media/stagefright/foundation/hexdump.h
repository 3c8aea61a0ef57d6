// Hex and ASCII dump of a byte range, 16 bytes per line.
#pragma once

#include <stddef.h>

namespace android {

class AString;

// Appends the dump to |appendTo| (every line indented by |indent| spaces and ended by a line
// break), or writes it to the log line by line when |appendTo| is null.
void hexdump(const void* data, size_t size, size_t indent = 0, AString* appendTo = nullptr);

}  // namespace android
