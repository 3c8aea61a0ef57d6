// Debug dumps of input pictures and output bitstreams, appended to files under the dump folder
// the component names, and a print of the first bytes of compressed pictures. Nothing here ever
// reads a secure picture, and nothing reads past the memory that holds the data.
#define LOG_TAG "C2KynVencExt"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <devpath/DevicePath.h>
#include <grmeta/grmeta.h>
#include <log/log.h>
#include <vcodec/util/Memory.h>

#include "C2KynLog.h"
#include "C2KynVencExtImpl.h"

namespace android {
namespace c2kynvenc {

namespace {

// ORed into the format number in dumpGraphicBuffer to carry the compressed state along with it,
// and masked off again before the format goes to dumpAFBCBuffer.
constexpr uint32_t kCompressedFlag = 0x80000000u;
// Counts the terminating zero, so a dump name holds at most 127 characters.
constexpr size_t kNameSize = 128;

// The two parts joined give back the path, which lets the dump names put size and format between
// them: "in.yuv" becomes "in" and ".yuv".
struct SplitPath {
    std::string base;       // before the last '.'
    std::string extension;  // from the last '.' on, or empty
};

SplitPath Split(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {path, ""};
    return {path.substr(0, dot), path.substr(dot)};
}

// Works by division, so the alignment need not be a power of two: RoundUp(1080, 32) is 1111 / 32 *
// 32 = 1088. An alignment of 0 or 1 returns the value as it is, which also keeps the division away
// from zero.
uint32_t RoundUp(uint32_t value, uint32_t alignment) {
    if (alignment <= 1) return value;
    return (value + alignment - 1) / alignment * alignment;
}

// Appends |size| bytes at |data| to the device file |name|.
void AppendToFile(const std::string& name, const void* data, size_t size) {
    // The translated path is used for the file calls, while the error messages keep the name the
    // caller gave.
    const std::string host = kyn::DevicePath(name);
    // Append mode lets successive pictures with the same name build up one file; an old dump is
    // continued, not replaced.
    FILE* file = fopen(host.c_str(), "ab");
    if (file == nullptr) {
        ALOGE("Could not write to file %s", name.c_str());
        return;
    }
    // The mode fopen gives a new file is narrowed by the process umask, so the read permission for
    // others is set explicitly.
    chmod(host.c_str(), 0644);
    // By now the file exists, so null data leaves it without new bytes and still goes on to the
    // fclose below.
    if (data == nullptr) {
        ALOGE("Could not write to file %s", name.c_str());
    } else {
        const size_t written = fwrite(data, 1, size, file);
        ALOGD("fwrite ret %d to write %d", (int)written, (int)size);
        if (written != size) {
            ALOGE("Error in fwrite, returned %d", (int)written);
            perror("Error in write to file");
        }
    }
    // fwrite may only have filled the stdio buffer; the rest is written here, so a full disk can
    // show up first as an fclose error.
    if (fclose(file) != 0) ALOGE("fclose error");
}

// The dump name, cut to what fits in the name buffer.
template <typename... Args>
std::string FormatName(const char* function, int line, const char* format, Args... args) {
    // snprintf gives a negative value only on a formatting error. A name that is too long is cut
    // without a message, because the return value is then the full length. The arguments go
    // through C varargs, so strings must be passed as c_str().
    char name[kNameSize] = {};
    if (snprintf(name, sizeof(name), format, args...) < 0) {
        ALOGE("Error in snprintf at %s line: %d", function, line);
    }
    return name;
}

// The defaults are values that Import refuses, so a query that fills in nothing ends in a null
// mapping and not in a read.
struct Allocation {
    int32_t fd = -1;
    uint32_t size = 0;
};

// The picture's descriptor and allocation size, the size bounded by what the descriptor really
// holds: a mapping past its end would fault on the first read.
Allocation QueryAllocation(const C2Handle* handle) {
    // The query results are not checked; the defaults in Allocation stand in for them.
    Allocation allocation;
    grmeta_query(handle, GRMETA_GET_ALLOC_SIZE, &allocation.size);
    grmeta_query(handle, GRMETA_GET_ION_FD, &allocation.fd);
    if (allocation.fd >= 0) {
        // Seeking to the end yields the real size of the buffer behind the descriptor. With 4096
        // bytes reported and 2048 real, the size becomes 2048. If the descriptor cannot seek,
        // lseek returns -1 and the reported size is kept.
        const off_t real = lseek(allocation.fd, 0, SEEK_END);
        if (real >= 0 && static_cast<uint64_t>(real) < allocation.size) {
            ALOGE("allocation size %u is more than the buffer's %lld bytes", allocation.size,
                  (long long)real);
            allocation.size = static_cast<uint32_t>(real);
        }
    }
    return allocation;
}

// The picture's memory mapped for the CPU, or null (logged by the caller).
std::shared_ptr<vcodec::util::Memory> Import(const Allocation& allocation) {
    // Memory takes its size as an int, so anything above INT32_MAX is refused before the cast.
    // Callers must hold the returned pointer for as long as they read through get().
    if (allocation.fd < 0 || allocation.size == 0 || allocation.size > INT32_MAX) return nullptr;
    auto memory = std::make_shared<vcodec::util::Memory>(static_cast<int>(allocation.size), true,
                                                         false, allocation.fd, nullptr);
    if (memory->get() == nullptr) return nullptr;
    return memory;
}

}  // namespace

// A size of 0xFFFFFFFF asks for the whole view. The path is used unchanged as the file name, so
// successive calls with one path append to one file. The secure check comes before the block is
// mapped.
void ExtImpl::dumpLinearBuffer(const C2ConstLinearBlock& block, std::string path, uint32_t size) {
    if (isSecure()) {
        KLOGD(2, "Don't dumpLinearBuffer on secure mode!!");
        return;
    }
    C2ReadView view = block.map().get();
    if (view.error() != C2_OK) {
        KLOGE("%s, linear view map err = %d", "dumpLinearBuffer", view.error());
        return;
    }
    // Never more than the view holds, whatever the caller asked for.
    const uint32_t bytes = size == 0xFFFFFFFFu ? view.capacity() : std::min(size, view.capacity());
    KLOGD(2, "%s: data %p, size %u", "dumpLinearBuffer", view.data(), bytes);
    AppendToFile(path, view.data(), bytes);
}

// The format argument is ignored; the format comes from the buffer's own metadata. Compressed
// pictures go to dumpAFBCBuffer. For the others the mapped layout decides size and name, and when
// it is not a known YUV or RGB type, the native format does, with some formats handed on to
// dumpUFOBuffer.
void ExtImpl::dumpGraphicBuffer(const C2ConstGraphicBlock& block, std::string path,
                                uint32_t /*format*/, uint32_t width, uint32_t height) {
    const SplitPath split = Split(path);
    if (isSecure()) {
        KLOGD(2, "Don't dumpGraphicBuffer on secure mode!!");
        return;
    }
    const C2Handle* handle = block.handle();
    const Allocation allocation = QueryAllocation(handle);
    uint32_t f = 0;
    grmeta_query(handle, GRMETA_GET_FORMAT, &f);
    // Zeroed so that, if the query fills in nothing, the alignment fields read below are 0, which
    // means no alignment.
    uint8_t record[GRMETA_SF_INFO_SIZE] = {};
    const int err = grmeta_query(handle, GRMETA_GET_IOCTL_ION_SF_INFO, record);
    if (err != 0) {
        KLOGE("%s: grmeta_query(GRMETA_GET_IOCTL_ION_SF_INFO) failed. err %u", "dumpGraphicBuffer",
              err);
    } else if (record[GRMETA_SF_INFO_FLAGS_BYTE] & GRMETA_SF_INFO_COMPRESSED_BIT) {
        f |= kCompressedFlag;
    }
    if (f & kCompressedFlag) {
        dumpAFBCBuffer(block, path, f & ~kCompressedFlag, width, height);
        return;
    }

    const uint32_t w = width;
    const uint32_t h = height;
    // The dimensions in the name: the aligned ones for the maker's block formats.
    uint32_t nameW = w;
    // Stays equal to the plain height unless the default case below replaces it.
    uint32_t nameH = h;
    auto align16 = [](uint32_t x) { return (x + 15) & ~15u; };
    // Luma rows are padded to 16 bytes, and so are the half-width chroma rows. Two chroma planes
    // of half height add up to h chroma rows, hence one factor h for both. For 176x144 this is
    // (176 + 96) * 144 = 39168 bytes.
    const uint32_t yuvBytes = (align16(w) + align16(align16(w) / 2)) * h;
    uint32_t nameFormat = f;
    std::string extension = split.extension;
    uint32_t bytes = 0;
    uint32_t layout = C2PlanarLayout::TYPE_UNKNOWN;
    {
        // This view exists only to learn the layout, and its scope ends before Import maps the
        // memory again. A failed mapping leaves the layout unknown, which selects the default
        // case.
        C2GraphicView view = block.map().get();
        if (view.error() == C2_OK) layout = view.layout().type;
    }
    switch (layout) {
        case C2PlanarLayout::TYPE_YUV:
        case C2PlanarLayout::TYPE_YUVA:
            // The file name gets this fixed number and extension in place of the native format and
            // the caller's extension.
            nameFormat = 0x32315659;
            extension = ".yuv";
            bytes = yuvBytes;
            break;
        case C2PlanarLayout::TYPE_RGB:
            nameFormat = 3;
            extension = ".rgb";
            // Four bytes are counted per pixel although the layout type has no alpha: 640x480
            // gives 1228800 bytes.
            bytes = w * h * 4;
            break;
        case C2PlanarLayout::TYPE_RGBA:
            nameFormat = 1;
            extension = ".rgb";
            bytes = w * h * 4;
            break;
        default: {
            uint32_t word = 0;
            // Copied out because the record is a plain byte array, with no promise that the word
            // is aligned for a direct read.
            memcpy(&word, record + GRMETA_SF_INFO_ALIGN_WORD, sizeof(word));
            // Both fields are six bits wide and hold half the alignment. A halfW of 32 means 64,
            // so a width of 1080 becomes 1088; a field of 0 leaves the dimension unchanged.
            const uint32_t halfW = (word >> 25) & 0x3F;
            const uint32_t halfH = (word >> 13) & 0x3F;
            const uint32_t alignedW = RoundUp(w, halfW ? halfW * 2 : 1);
            const uint32_t alignedH = RoundUp(h, halfH ? halfH * 2 : 1);
            nameW = alignedW;
            nameH = alignedH;
            switch (f) {
                case 1:
                case 3: bytes = w * h * 4; break;
                case 0x10F:
                case 0x7F000006:
                // Returns at once, since dumpUFOBuffer builds its own names and maps the memory
                // itself. It receives the aligned dimensions, which its region offsets depend on.
                case 0x7F000007: dumpUFOBuffer(block, path, f, alignedW, alignedH); return;
                case 0x7F000004:
                // One and a half bytes per pixel, then a quarter more: 64x64 gives 6144 * 5 / 4 =
                // 7680 bytes.
                case 0x7F000005: bytes = ((alignedW * alignedH * 3) / 2) * 5 / 4; break;
                case 0x7F000001:
                case 0x32315679: bytes = (alignedW * alignedH * 3) / 2; break;
                case 0x32315659: bytes = yuvBytes; break;
                default: bytes = (w * h * 3) / 2; break;
            }
            break;
        }
    }
    // Base "in" with 640x480 and format 0x1 gives "in_W640H480_F0x1" plus the extension. There is
    // no counter in it, so pictures of the same size and format are appended to one file.
    const std::string name =
            FormatName("dumpGraphicBuffer", __LINE__, "%s_W%dH%d_F0x%X%s", split.base.c_str(),
                       nameW, nameH, nameFormat, extension.c_str());
    std::shared_ptr<vcodec::util::Memory> memory = Import(allocation);
    if (!memory) {
        KLOGE("%s, Get VA from Memory failed.", "dumpGraphicBuffer");
        return;
    }
    // The size so far comes from the dimensions alone; the cap keeps the read inside the mapped
    // memory.
    bytes = std::min(bytes, allocation.size);
    KLOGD(2, "dumpGraphicBuffer: data %p, size %u, format 0x%X, %s", memory->get(), bytes,
          nameFormat, name.c_str());
    AppendToFile(name, memory->get(), bytes);
}

// Does no secure check itself, so the caller must have ruled out secure pictures, as
// dumpGraphicBuffer does. The format must arrive without kCompressedFlag, or neither comparison
// below would match.
void ExtImpl::dumpAFBCBuffer(const C2ConstGraphicBlock& block, const std::string& path,
                             uint32_t format, uint32_t width, uint32_t height) {
    const SplitPath split = Split(path);
    const Allocation allocation = QueryAllocation(block.handle());
    const uint32_t w = RoundUp(width, 32);
    const uint32_t h = RoundUp(height, 32);
    // Sixteen header bytes per 16x16 block come to (h / 16) * w. For 1920x1080, h is 1088 and the
    // header 68 * 1920 = 130560, rounded up to 131072; with format 0x1000 the total is 131072 +
    // 3133440 = 3264512 bytes.
    const uint32_t header = RoundUp((h / 16) * w, 1024);
    // Formats without a size formula below are dumped as the whole allocation.
    uint32_t bytes = allocation.size;
    std::string extension = ".yuv";
    if (format == 0x1000) {
        bytes = header + (w * h * 3) / 2;
        extension = ".nv12";
    } else if (format == 1) {
        bytes = header + w * h * 4;
        extension = ".rgba8888";
    }
    // Carries the unrounded dimensions and the running count, which gives each dumped picture its
    // own file.
    const std::string name =
            FormatName("dumpAFBCBuffer", __LINE__, "%s_W%dH%d_F0x%XAFBC_%d%s", split.base.c_str(),
                       width, height, format, mAfbcDumpCount.load(), extension.c_str());
    std::shared_ptr<vcodec::util::Memory> memory = Import(allocation);
    if (!memory) {
        KLOGE("%s, Get VA from Memory failed.", "dumpAFBCBuffer");
        return;
    }
    bytes = std::min(bytes, allocation.size);
    KLOGD(2, "dumpAFBCBuffer: data %p, size %u, format 0x%X, %s", memory->get(), bytes, format,
          name.c_str());
    AppendToFile(name, memory->get(), bytes);
    // Reached only when the memory could be mapped, so a failed picture does not use up a number.
    mAfbcDumpCount.fetch_add(1);
}

// Writes four files per picture: luma data, chroma data and the length table of each. The regions
// lie in memory in the order luma, chroma, luma lengths, chroma lengths. As in dumpAFBCBuffer,
// secure pictures must be ruled out by the caller.
void ExtImpl::dumpUFOBuffer(const C2ConstGraphicBlock& block, const std::string& path,
                            uint32_t format, uint32_t width, uint32_t height) {
    const SplitPath split = Split(path);
    // Read once so that the four names of a picture share one number.
    const uint32_t count = mUfoDumpCount.load();
    // Points into split.base, so split has to live until the last name is built.
    const char* base = split.base.c_str();
    const std::string lumaName = FormatName("dumpUFOBuffer", __LINE__, "%s_W%dH%d_F0x%X_%d_Y.dat",
                                            base, width, height, format, count);
    const std::string lumaLenName =
            FormatName("dumpUFOBuffer", __LINE__, "%s_W%dH%d_F0x%X_%d_Y.len", base, width, height,
                       format, count);
    const std::string chromaName = FormatName("dumpUFOBuffer", __LINE__, "%s_W%dH%d_F0x%X_%d_C.dat",
                                              base, width, height, format, count);
    const std::string chromaLenName =
            FormatName("dumpUFOBuffer", __LINE__, "%s_W%dH%d_F0x%X_%d_C.len", base, width, height,
                       format, count);
    const Allocation allocation = QueryAllocation(block.handle());
    std::shared_ptr<vcodec::util::Memory> memory = Import(allocation);
    if (!memory) {
        KLOGE("%s, Get VA from Memory failed.", "dumpUFOBuffer");
        return;
    }
    const uint32_t p = width * height;
    uint32_t luma;
    uint32_t chroma;
    if (format == 0x7F000006 || format == 0x7F000007) {
        // These two formats take 5/4 of the plain size, and the luma end is rounded up to 4096.
        // For 1920x1088, 2611200 becomes 2613248.
        luma = ((p * 5) / 4 + 0xFFF) & 0x7FFFF000u;
        chroma = (p * 5) / 8;
    } else {
        luma = (p + 0xFFF) & 0xFFFFF000u;
        chroma = p / 2;
    }
    // Chroma ends on a 512-byte boundary, where the luma lengths start.
    const uint32_t chromaEnd = (luma + chroma + 0x1FF) & 0xFFFFFE00u;
    // One length byte per 256 pixels, plus 128, rounded up to 64: 1920x1088 gives 8160 and then
    // 8320. The chroma table takes half of that plus 112, rounded up to 32, here 4288.
    const uint32_t lumaLengths = (((p + 0xFF) / 256) + 0xBF) & 0x01FFFFC0u;
    const uint32_t chromaLengths = (lumaLengths / 2 + 0x8F) & 0x01FFFFE0u;

    const uint8_t* data = static_cast<const uint8_t*>(memory->get());
    // Offsets are 64-bit so that the sums cannot wrap. With an allocation of 5000 bytes, a region
    // at 4096 of size 2048 yields 904 bytes. One that starts past the end yields 0 bytes, and its
    // file is still created.
    auto region = [&](const std::string& name, uint64_t offset, uint64_t size) {
        // A region reaching past the allocation is cut at its end.
        const uint64_t end = std::min<uint64_t>(offset + size, allocation.size);
        const uint64_t bytes = offset < end ? end - offset : 0;
        const uint8_t* at = data + std::min<uint64_t>(offset, allocation.size);
        KLOGD(2, "dumpUFOBuffer: data %p, size %u, format 0x%X, %s", at, (uint32_t)bytes, format,
              name.c_str());
        AppendToFile(name, at, bytes);
    };
    region(lumaName, 0, luma);
    // Includes the padding up to chromaEnd. The comparison guards the subtraction against a 32-bit
    // sum that wrapped below luma.
    region(chromaName, luma, chromaEnd >= luma ? chromaEnd - luma : 0);
    region(lumaLenName, chromaEnd, lumaLengths);
    region(chromaLenName, uint64_t(chromaEnd) + lumaLengths, chromaLengths);
    mUfoDumpCount.fetch_add(1);
}

// Uncompressed pictures return without a message. Only whole lines are printed: an allocation of
// 40 bytes gives two lines, one below 16 bytes gives none.
void ExtImpl::printGraphicBuffer(const C2ConstGraphicBlock& block) {
    if (isSecure()) {
        KLOGD(2, "Don't printGraphicBuffer on secure mode!!");
        return;
    }
    const C2Handle* handle = block.handle();
    uint8_t record[GRMETA_SF_INFO_SIZE] = {};
    const int err = grmeta_query(handle, GRMETA_GET_IOCTL_ION_SF_INFO, record);
    if (err != 0) {
        KLOGE("%s: grmeta_query(GRMETA_GET_IOCTL_ION_SF_INFO) failed. err %u", "printGraphicBuffer",
              err);
        return;
    }
    if ((record[GRMETA_SF_INFO_FLAGS_BYTE] & GRMETA_SF_INFO_COMPRESSED_BIT) == 0) return;
    uint32_t format = 0;
    grmeta_query(handle, GRMETA_GET_FORMAT, &format);
    const Allocation allocation = QueryAllocation(handle);
    std::shared_ptr<vcodec::util::Memory> memory = Import(allocation);
    if (!memory) {
        KLOGE("%s, Get VA from Memory failed.", "printGraphicBuffer");
        return;
    }
    const uint8_t* d = static_cast<const uint8_t*>(memory->get());
    // Three lines of 16 bytes, as many as the allocation holds.
    for (uint32_t line = 0; line < 3 && (line + 1) * 16 <= allocation.size; ++line) {
        const uint8_t* b = d + line * 16;
        KLOGD(1, "printGraphicBuffer: data %p  %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x", d,
              b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
              b[13], b[14], b[15]);
    }
}

}  // namespace c2kynvenc
}  // namespace android
