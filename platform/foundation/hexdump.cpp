/*
 * Prints bytes as rows of sixteen: offset, hex values, then the printable characters, with a dot
 * for the others. Each row goes to the given string, or to the log when there is none.
 */
#include <media/stagefright/foundation/hexdump.h>

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#define LOG_TAG "hexdump"
#include <log/log.h>

#include <media/stagefright/foundation/AString.h>

namespace android {

void hexdump(const void* data, size_t size, size_t indent, AString* appendTo) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (bytes == nullptr) size = 0;
    for (size_t offset = 0; offset < size; offset += 16) {
        std::string line(indent, ' ');
        char text[32];
        snprintf(text, sizeof(text), "%08zx:  ", offset);
        line += text;
        for (size_t i = 0; i < 16; ++i) {
            if (offset + i < size) {
                snprintf(text, sizeof(text), "%02x ", bytes[offset + i]);
                line += text;
            } else {
                // Fills the missing columns so the text column lines up: 20 bytes give a second
                // row with 4 values and 12 blanks of this width.
                line += "   ";
            }
            if (i == 7) line += ' ';
        }
        line += ' ';
        for (size_t i = 0; i < 16 && offset + i < size; ++i) {
            uint8_t c = bytes[offset + i];
            line += isprint(c) ? static_cast<char>(c) : '.';
        }
        if (appendTo != nullptr) {
            appendTo->append(line.c_str());
            appendTo->append("\n");
        } else {
            ALOGI("%s", line.c_str());
        }
    }
}

}  // namespace android
