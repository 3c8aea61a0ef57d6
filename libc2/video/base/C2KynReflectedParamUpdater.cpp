// Flattens reflected Codec2 parameter structures into a map of dotted field names, then uses that
// map to pull field values out of raw parameter memory. Registration comes first: addParamDesc
// fetches each parameter's structure, and addParamStructDesc walks it recursively, storing every
// supported leaf field in mMap with its descriptor and offset. getParams then joins mMap with the
// given parameters by index and copies the bytes at the recorded offsets into a Dict. debugString
// turns such a Dict into text, and getDebugParams builds one only at a high enough log level.
#define LOG_TAG "RPU"

#include "C2KynReflectedParamUpdater.h"

#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <log/log.h>
#include <media/stagefright/foundation/hexdump.h>

#include "C2KynLog.h"
#include "C2KynLogLevel.h"

namespace android {
namespace {

constexpr size_t kParamHeaderSize = 8;  // size and index
// Larger buffers are printed by debugString as a pointer instead of a hex dump.
constexpr size_t kMaxDumpedBlob = 64;

// Relies on the scalar types being numbered in one run from INT32 to FLOAT, with STRING and BLOB
// outside it.
bool IsScalar(uint32_t type) {
    return type >= C2FieldDescriptor::INT32 && type <= C2FieldDescriptor::FLOAT;
}

// The default covers the 32-bit integers, the 32-bit counter and FLOAT. Registration lets no other
// type reach this function.
size_t ScalarSize(uint32_t type) {
    switch (type) {
        case C2FieldDescriptor::INT64:
        case C2FieldDescriptor::UINT64:
        case C2FieldDescriptor::CNTR64: return 8;
        default: return 4;
    }
}

// Output beyond 127 characters is cut, since vsnprintf always leaves room for the terminator. The
// attribute makes the compiler check the arguments against the format string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
    char buf[128];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof(buf), fmt, args);
    va_end(args);
    return buf;
}

}  // namespace

ReflectedParamUpdater::ReflectedParamUpdater()
    : mLogLevel(c2kynlog::ReadLogLevel("vendor.kyn.c2.enable.rpu.log")) {}

void ReflectedParamUpdater::addParamDesc(
        const std::shared_ptr<C2ParamReflector>& reflector,
        const std::vector<std::shared_ptr<C2ParamDescriptor>>& descriptors) {
    if (!reflector) return;
    for (const auto& descriptor : descriptors) {
        if (!descriptor) continue;
        // The core index identifies only the structure. The full index, which getParams needs to
        // match values, stays in the descriptor.
        std::unique_ptr<C2StructDescriptor> structure =
                reflector->describe(C2Param::CoreIndex(descriptor->index().coreIndex()));
        if (!structure) {
            KLOGD(1, "Could not describe %s", descriptor->name().c_str());
            continue;
        }
        addParamDesc(descriptor, *structure, reflector, true);
    }
    // Vendor parameters are also known without the prefix.
    for (const auto& descriptor : descriptors) {
        // A vendor parameter foo with a field bar ends up under two keys, vendor.foo.bar from the
        // first pass and foo.bar from this one. Both read the same bytes.
        if (!descriptor || !descriptor->index().isVendor()) continue;
        std::unique_ptr<C2StructDescriptor> structure =
                reflector->describe(C2Param::CoreIndex(descriptor->index().coreIndex()));
        if (structure) addParamDesc(descriptor, *structure, reflector, false);
    }
}

void ReflectedParamUpdater::addParamDesc(std::shared_ptr<C2ParamDescriptor> descriptor,
                                         const C2StructDescriptor& structure,
                                         const std::shared_ptr<C2ParamReflector>& reflector,
                                         bool markVendor) {
    const C2Param::Index index = descriptor->index();
    // Request indices are left out, so their fields never appear in a Dict.
    if (index.isRequest()) return;
    std::string name = descriptor->name();
    if (index.isVendor() && markVendor) name = "vendor." + name;
    // emplace does not replace an entry, so for a vendor parameter the prefixed name from the
    // first pass stays.
    mParamNames.emplace(static_cast<uint32_t>(index), name);
    addParamStructDesc(std::move(descriptor), name, 0, structure, reflector);
}

// offset is where the structure being walked starts within the parameter's payload, and path is
// the dotted name that leads to it. Both grow with each level of nesting.
void ReflectedParamUpdater::addParamStructDesc(std::shared_ptr<C2ParamDescriptor> descriptor,
                                               std::string path, size_t offset,
                                               const C2StructDescriptor& structure,
                                               const std::shared_ptr<C2ParamReflector>& reflector) {
    for (const C2FieldDescriptor& field : structure) {
        const std::string key = path + "." + field.name();
        const uint32_t type = field.type();
        if (type & C2FieldDescriptor::STRUCT_FLAG) {
            // Only a single nested structure is followed. A dotted key has no place for an element
            // number, so arrays of structures are skipped.
            if (reflector && field.extent() == 1) {
                // For a structure field the type value holds a flag plus the core index of the
                // nested structure; the mask extracts that index.
                std::unique_ptr<C2StructDescriptor> sub = reflector->describe(
                        C2Param::CoreIndex(type & C2Param::CoreIndex::CORE_MASK));
                if (sub) {
                    addParamStructDesc(descriptor, key, offset + field.offset(), *sub, reflector);
                } else {
                    KLOGD(1, "Could not describe structure of %s", key.c_str());
                }
            } else {
                KLOGD(1, "ignored struct field %s", key.c_str());
            }
            continue;
        }
        if (IsScalar(type)) {
            // getParams reads exactly one primitive per scalar key, so scalar arrays are not
            // registered. For strings and blobs the extent is a byte length, so it may be other
            // than 1.
            if (field.extent() != 1) {
                KLOGD(1, "extent() != 1 for single value type: %s", key.c_str());
                continue;
            }
        } else if (type != C2FieldDescriptor::STRING && type != C2FieldDescriptor::BLOB) {
            KLOGD(1, "Unrecognized type: %s", key.c_str());
            continue;
        }
        KLOGD(2, "%s registered", key.c_str());
        // A copy without the named values.
        auto copy = std::make_unique<C2FieldDescriptor>(type, field.extent(), field.name(),
                                                        field.offset(), field.size());
        // The walked structure is freed once registration ends, which is why the entry owns its
        // field descriptor. The stored offset is that of the enclosing structure; the field's own
        // offset stays in the copy.
        mMap.emplace(key, FieldDesc{descriptor, std::move(copy), offset});
    }
}

// The result has an entry for each registered field whose parameter is in the list; fields of
// parameters that are not passed in are absent.
ReflectedParamUpdater::Dict ReflectedParamUpdater::getParams(
        const std::vector<C2Param*>& params) const {
    std::map<uint32_t, C2Param*> byIndex;
    for (C2Param* param : params) {
        if (param == nullptr || !*param) continue;
        // If two parameters have the same index, the later one in the list wins.
        byIndex[static_cast<uint32_t>(param->index())] = param;
    }
    Dict dict;
    for (const auto& [key, desc] : mMap) {
        auto found = byIndex.find(static_cast<uint32_t>(desc.paramDesc->index()));
        if (found == byIndex.end()) continue;
        const C2Param* param = found->second;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(param);
        // Recorded offsets do not count the parameter header. A field at offset 4 in a structure
        // nested at offset 8 is read at 8 + 8 + 4 = 20.
        const size_t offset = kParamHeaderSize + desc.offset + desc.fieldDesc->offset();
        const size_t size = param->size();
        const uint32_t type = desc.fieldDesc->type();
        Value value;
        if (type == C2FieldDescriptor::STRING || type == C2FieldDescriptor::BLOB) {
            const bool string = type == C2FieldDescriptor::STRING;
            size_t length = desc.fieldDesc->extent();
            // An extent of 0 marks a flexible field that runs to the end of the parameter: size 40
            // and offset 8 give 32 bytes.
            if (length == 0) length = size > offset ? size - offset : 0;
            // Testing size < length first keeps the subtraction from wrapping, and subtracting
            // avoids an overflow in offset + length. With size 24, length 16 and offset 12, 8 < 12
            // rejects the field.
            if (size < length || size - length < offset) {
                KLOGD(1, "param too small for %s: length %zu size %zu offset %zu",
                      string ? "string" : "blob", length, size, offset);
            } else if (string) {
                const char* text = reinterpret_cast<const char*>(bytes + offset);
                // The text ends at the first zero byte, or after length bytes if there is none.
                value.set(AString(text, strnlen(text, length)));
            } else {
                sp<ABuffer> buffer = new ABuffer(length);
                // The bytes are copied, so the buffer does not depend on the parameter staying
                // alive.
                memcpy(buffer->data(), bytes + offset, length);
                value.set(buffer);
            }
        } else {
            const size_t valueSize = ScalarSize(type);
            if (size < valueSize || size - valueSize < offset) {
                KLOGD(1, "param too small for c2value: size %zu offset %zu", size, offset);
            } else {
                C2Value::Primitive primitive;
                // The offset need not be aligned for the type, so the bytes are copied rather than
                // read through a cast pointer. The type cast below relies on both enums numbering
                // the scalar types alike.
                memcpy(&primitive, bytes + offset, valueSize);
                value.set(C2Value(static_cast<C2Value::type_t>(type), primitive));
            }
        }
        // A field that failed its size check is still inserted, with a value that was never set.
        dict.emplace(key, std::move(value));
    }
    return dict;
}

// Returns null at levels 0 and 1, which skips the copying, so callers must check the result.
std::shared_ptr<ReflectedParamUpdater::Dict> ReflectedParamUpdater::getDebugParams(
        const std::vector<C2Param*>& params) const {
    if (mLogLevel <= 1) return nullptr;
    return std::make_shared<Dict>(getParams(params));
}

void ReflectedParamUpdater::clear() { mMap.clear(); }

// indent applies to the entries and the closing brace but not to the opening line, which continues
// whatever the caller has already written.
std::string ReflectedParamUpdater::Dict::debugString(size_t indent) const {
    const std::string pad(indent, ' ');
    std::string s = "Dict {\n";
    for (const auto& [key, value] : *this) {
        s += pad + "  ";
        C2Value c2;
        int32_t i32;
        int64_t i64;
        AString text;
        sp<ABuffer> buffer;
        // getParams stores scalars as C2Value, so the plain int32_t and int64_t branches serve
        // values set in other ways.
        if (value.find(&c2)) {
            const C2Value::Primitive& p = c2.primitive();
            switch (c2.type()) {
                case C2Value::INT32: s += "c2::i32 " + key + " = " + std::to_string(p.i32); break;
                case C2Value::UINT32: s += "c2::u32 " + key + " = " + std::to_string(p.u32); break;
                case C2Value::CNTR32:
                    // peeku gives the counter's raw unsigned value.
                    s += "c2::c32 " + key + " = " + std::to_string(p.c32.peeku());
                    break;
                case C2Value::INT64: s += "c2::i64 " + key + " = " + std::to_string(p.i64); break;
                case C2Value::UINT64: s += "c2::u64 " + key + " = " + std::to_string(p.u64); break;
                case C2Value::CNTR64:
                    s += "c2::c64 " + key + " = " + std::to_string(p.c64.peeku());
                    break;
                case C2Value::FLOAT: s += "c2::float " + key + " = " + std::to_string(p.fp); break;
                default: s += "c2::unsupported " + key; break;
            }
        } else if (value.find(&i32)) {
            s += "int32_t " + key + " = " + std::to_string(i32);
        } else if (value.find(&i64)) {
            s += "int64_t " + key + " = " + std::to_string(i64);
        } else if (value.find(&text)) {
            s += "string " + key + " = \"" + text.c_str() + "\"";
        } else if (value.find(&buffer)) {
            s += "Buffer " + key + " = ";
            // Null, empty and oversized buffers all fall through to printing the pointer.
            if (buffer != nullptr && buffer->data() != nullptr && buffer->size() > 0 &&
                buffer->size() <= kMaxDumpedBlob) {
                AString dump;
                hexdump(buffer->data(), buffer->size(), indent + 4, &dump);
                s += "{\n";
                s += dump.c_str();
                s += pad + "  }";
            } else {
                s += Format("%p", buffer.get());
            }
        } else {
            s += "unsupported " + key;
        }
        s += "\n";
    }
    s += pad + "}";
    return s;
}

}  // namespace android
