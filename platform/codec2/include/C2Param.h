// Codec2 parameters: the parameter header with its index layout, field and structure
// descriptions, values, supported values and setting results.
#ifndef KYN_PLATFORM_CODEC2_C2PARAM_H
#define KYN_PLATFORM_CODEC2_C2PARAM_H

#include <C2.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

struct C2ParamField;
class C2ParamReflector;

// A parameter travels as a flat blob: a 32-bit size (header included), a 32-bit index, then the
// fields of its structure. The index says what the parameter is:
//   bits 31-30 kind, bits 29-28 direction, bit 25 stream parameter, bits 24-20 stream id,
//   bit 17 request, bit 16 flexible structure, bit 15 vendor, bits 14-0 the type index.
struct C2Param {
public:
    enum kind_t : uint32_t {
        NONE = 0,
        STRUCT = 1u << 0,
        INFO = 1u << 1,
        SETTING = 1u << 2,
        TUNING = 1u << 3,
    };

    // The index of the structure: type index plus the vendor, flexible and request bits.
    class CoreIndex {
    public:
        enum : uint32_t {
            IS_VENDOR_FLAG = 0x00008000,
            IS_FLEX_FLAG = 0x00010000,
            IS_REQUEST_FLAG = 0x00020000,
            TYPE_INDEX_MASK = 0x0000FFFF,
            CORE_MASK = 0x0001FFFF,
        };

        constexpr CoreIndex(uint32_t index) : mIndex(index) {}
        constexpr uint32_t coreIndex() const { return mIndex & CORE_MASK; }
        constexpr uint32_t typeIndex() const { return mIndex & TYPE_INDEX_MASK; }
        constexpr bool isVendor() const { return mIndex & IS_VENDOR_FLAG; }
        constexpr bool isFlexible() const { return mIndex & IS_FLEX_FLAG; }
        constexpr bool isRequest() const { return mIndex & IS_REQUEST_FLAG; }
        constexpr operator uint32_t() const { return mIndex; }

    protected:
        uint32_t mIndex;
    };

    // The index without the stream id: kind, direction, stream bit and core index.
    class Type : public CoreIndex {
    public:
        enum : uint32_t {
            KIND_MASK = 0xC0000000,
            KIND_STRUCT = 0x00000000,
            KIND_TUNING = 0x40000000,
            KIND_SETTING = 0x80000000,
            KIND_INFO = 0xC0000000,

            DIR_MASK = 0x30000000,
            DIR_INPUT = 0x00000000,
            DIR_OUTPUT = 0x10000000,
            DIR_GLOBAL = 0x20000000,
            DIR_UNDEFINED = DIR_MASK,

            IS_STREAM_FLAG = 0x02000000,
            STREAM_ID_MASK = 0x01F00000,
            STREAM_ID_SHIFT = 20,
            MAX_STREAM_ID = STREAM_ID_MASK >> STREAM_ID_SHIFT,
        };

        constexpr Type(uint32_t index) : CoreIndex(index) {}
        constexpr bool forStream() const { return mIndex & IS_STREAM_FLAG; }
        constexpr bool forPort() const { return !forStream() && (mIndex & DIR_MASK) != DIR_GLOBAL; }
        constexpr bool isGlobal() const { return (mIndex & DIR_MASK) == DIR_GLOBAL; }
        constexpr bool forInput() const { return (mIndex & DIR_MASK) == DIR_INPUT; }
        constexpr bool forOutput() const { return (mIndex & DIR_MASK) == DIR_OUTPUT; }
        constexpr uint32_t type() const { return mIndex & ~uint32_t(STREAM_ID_MASK); }
        kind_t kind() const {
            switch (mIndex & KIND_MASK) {
                case KIND_STRUCT: return STRUCT;
                case KIND_INFO: return INFO;
                case KIND_SETTING: return SETTING;
                case KIND_TUNING: return TUNING;
            }
            return NONE;
        }
    };

    // The full index: the type plus the stream id of a stream parameter.
    class Index : public Type {
    public:
        constexpr Index(uint32_t index) : Type(index) {}
        constexpr unsigned stream() const {
            return forStream() ? (mIndex & STREAM_ID_MASK) >> STREAM_ID_SHIFT : 0u;
        }
        constexpr Index withStream(unsigned stream) const {
            return Index((mIndex & ~uint32_t(STREAM_ID_MASK)) |
                         ((stream << STREAM_ID_SHIFT) & STREAM_ID_MASK));
        }
        constexpr Index withPort(bool output) const {
            return Index((mIndex & ~uint32_t(DIR_MASK)) | (output ? DIR_OUTPUT : DIR_INPUT));
        }
    };

    uint32_t size() const { return mSize; }
    Index index() const { return mIndex; }
    Type type() const { return Type(mIndex.type()); }
    CoreIndex coreIndex() const { return CoreIndex(mIndex.coreIndex()); }
    kind_t kind() const { return type().kind(); }
    unsigned stream() const { return mIndex.stream(); }
    bool forStream() const { return mIndex.forStream(); }
    bool forPort() const { return mIndex.forPort(); }
    bool isGlobal() const { return mIndex.isGlobal(); }
    bool forInput() const { return mIndex.forInput(); }
    bool forOutput() const { return mIndex.forOutput(); }
    bool isVendor() const { return mIndex.isVendor(); }
    bool isFlexible() const { return mIndex.isFlexible(); }

    // A parameter with size 0 is invalid: a query marks parameters it cannot answer that way.
    explicit operator bool() const { return mSize != 0; }
    void invalidate() { mSize = 0; }

    // Moves a stream parameter to another stream; false for other parameters or a bad id.
    bool setStream(unsigned stream) {
        if (!forStream() || stream > Type::MAX_STREAM_ID) {
            return false;
        }
        mIndex = mIndex.withStream(stream);
        return true;
    }
    // Gives a port or stream parameter a direction; false for a global parameter.
    bool setPort(bool output) {
        if (isGlobal()) {
            return false;
        }
        mIndex = mIndex.withPort(output);
        return true;
    }

    // Copies the value of other when it is the same parameter of the same size.
    bool updateFrom(const C2Param& other) {
        if (other.mSize != mSize || other.mIndex != mIndex || mSize == 0) {
            return false;
        }
        memcpy(static_cast<void*>(this), &other, mSize);
        return true;
    }

    bool operator==(const C2Param& other) const {
        return mSize == other.mSize && memcmp(this, &other, mSize) == 0;
    }
    bool operator!=(const C2Param& other) const { return !(*this == other); }

    // Views a blob as a parameter when the blob holds at least the header and the size it
    // declares; nullptr otherwise.
    static C2Param* From(void* addr, size_t len) {
        if (addr == nullptr || len < sizeof(C2Param)) {
            return nullptr;
        }
        C2Param* param = static_cast<C2Param*>(addr);
        if (param->mSize < sizeof(C2Param) || param->mSize > len) {
            return nullptr;
        }
        return param;
    }
    static const C2Param* From(const void* addr, size_t len) {
        return From(const_cast<void*>(addr), len);
    }

    // A heap copy of a valid parameter, or nullptr.
    static std::unique_ptr<C2Param> Copy(const C2Param& orig) {
        if (orig.mSize < sizeof(C2Param)) {
            return nullptr;
        }
        void* memory = C2Param::operator new(orig.mSize);
        memcpy(memory, &orig, orig.mSize);
        return std::unique_ptr<C2Param>(static_cast<C2Param*>(memory));
    }

    // Every parameter lives in raw memory sized by its header (flexible ones are longer than
    // their type), so it is allocated and released here, unsized.
    static void* operator new(size_t size) { return ::operator new(size); }
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void* memory) { ::operator delete(memory); }
    static void operator delete(void*, void*) noexcept {}

protected:
    constexpr C2Param(uint32_t paramSize, Index paramIndex)
        : mSize(paramSize), mIndex(paramIndex) {}
    C2Param(const C2Param&) = default;
    C2Param& operator=(const C2Param&) = default;

    // Resizes a flexible parameter within memory that already holds newSize bytes.
    void setSize(uint32_t newSize) { mSize = newSize; }

private:
    friend struct _C2ParamInspector;

    uint32_t mSize;
    Index mIndex;
};

static_assert(sizeof(C2Param) == 8, "the parameter header is 8 bytes");

// A value of one of the primitive field types.
class C2Value {
public:
    enum type_t : uint32_t {
        NO_INIT,
        INT32,
        UINT32,
        CNTR32,
        INT64,
        UINT64,
        CNTR64,
        FLOAT,
    };

    union Primitive {
        int32_t i32;
        uint32_t u32;
        c2_cntr32_t c32;
        int64_t i64;
        uint64_t u64;
        c2_cntr64_t c64;
        float fp;

        constexpr Primitive() : u64(0) {}
        constexpr Primitive(int32_t value) : i32(value) {}
        constexpr Primitive(uint32_t value) : u32(value) {}
        constexpr Primitive(c2_cntr32_t value) : c32(value) {}
        constexpr Primitive(int64_t value) : i64(value) {}
        constexpr Primitive(uint64_t value) : u64(value) {}
        constexpr Primitive(c2_cntr64_t value) : c64(value) {}
        constexpr Primitive(float value) : fp(value) {}

        template <typename T>
        const T& ref() const;
    };

    C2Value() : mType(NO_INIT) {}
    C2Value(int32_t value) : mType(INT32), mValue(value) {}
    C2Value(uint32_t value) : mType(UINT32), mValue(value) {}
    C2Value(c2_cntr32_t value) : mType(CNTR32), mValue(value) {}
    C2Value(int64_t value) : mType(INT64), mValue(value) {}
    C2Value(uint64_t value) : mType(UINT64), mValue(value) {}
    C2Value(c2_cntr64_t value) : mType(CNTR64), mValue(value) {}
    C2Value(float value) : mType(FLOAT), mValue(value) {}
    C2Value(type_t type, Primitive value) : mType(type), mValue(value) {}

    type_t type() const { return mType; }
    const Primitive& primitive() const { return mValue; }

    // Stores the value in *value when the types match exactly.
    template <typename T>
    bool get(T* value) const;

    template <typename T>
    static constexpr type_t TypeFor();

private:
    type_t mType;
    Primitive mValue;
};

template <>
inline const int32_t& C2Value::Primitive::ref<int32_t>() const {
    return i32;
}
template <>
inline const uint32_t& C2Value::Primitive::ref<uint32_t>() const {
    return u32;
}
template <>
inline const c2_cntr32_t& C2Value::Primitive::ref<c2_cntr32_t>() const {
    return c32;
}
template <>
inline const int64_t& C2Value::Primitive::ref<int64_t>() const {
    return i64;
}
template <>
inline const uint64_t& C2Value::Primitive::ref<uint64_t>() const {
    return u64;
}
template <>
inline const c2_cntr64_t& C2Value::Primitive::ref<c2_cntr64_t>() const {
    return c64;
}
template <>
inline const float& C2Value::Primitive::ref<float>() const {
    return fp;
}

template <>
constexpr C2Value::type_t C2Value::TypeFor<int32_t>() {
    return INT32;
}
template <>
constexpr C2Value::type_t C2Value::TypeFor<uint32_t>() {
    return UINT32;
}
template <>
constexpr C2Value::type_t C2Value::TypeFor<c2_cntr32_t>() {
    return CNTR32;
}
template <>
constexpr C2Value::type_t C2Value::TypeFor<int64_t>() {
    return INT64;
}
template <>
constexpr C2Value::type_t C2Value::TypeFor<uint64_t>() {
    return UINT64;
}
template <>
constexpr C2Value::type_t C2Value::TypeFor<c2_cntr64_t>() {
    return CNTR64;
}
template <>
constexpr C2Value::type_t C2Value::TypeFor<float>() {
    return FLOAT;
}

template <typename T>
bool C2Value::get(T* value) const {
    if (value == nullptr || mType != TypeFor<T>()) {
        return false;
    }
    *value = mValue.ref<T>();
    return true;
}

// One field of a structure: its type, extent (1 for a value, N for an array, 0 for the flexible
// array at the end of a structure), name, named values, and place inside the structure.
struct C2FieldDescriptor {
    enum type_t : uint32_t {
        INT32 = C2Value::INT32,
        UINT32 = C2Value::UINT32,
        CNTR32 = C2Value::CNTR32,
        INT64 = C2Value::INT64,
        UINT64 = C2Value::UINT64,
        CNTR64 = C2Value::CNTR64,
        FLOAT = C2Value::FLOAT,
        STRING = 0x100,
        BLOB = 0x101,
        // A sub-structure: this flag plus the structure's core index.
        STRUCT_FLAG = 0x20000,
    };

    typedef std::pair<C2String, C2Value::Primitive> NamedValueType;
    typedef std::vector<NamedValueType> NamedValuesType;

    // Lists the fields of a sub-structure, so a reflector can describe it too.
    typedef const std::vector<C2FieldDescriptor> (*FieldListFn)();

    C2FieldDescriptor(uint32_t type, uint32_t extent, C2String name, size_t offset, size_t size,
                      NamedValuesType namedValues = NamedValuesType(),
                      FieldListFn subFields = nullptr)
        : mType(static_cast<type_t>(type)),
          mExtent(extent),
          mName(std::move(name)),
          mNamedValues(std::move(namedValues)),
          mOffset(static_cast<uint32_t>(offset)),
          mSize(static_cast<uint32_t>(size)),
          mSubFields(subFields) {}

    type_t type() const { return mType; }
    uint32_t extent() const { return mExtent; }
    const C2String& name() const { return mName; }
    const NamedValuesType& namedValues() const { return mNamedValues; }
    // Offset from the start of the structure, and the size of one element.
    uint32_t offset() const { return mOffset; }
    uint32_t size() const { return mSize; }
    bool isStruct() const { return mType & STRUCT_FLAG; }
    FieldListFn subFields() const { return mSubFields; }

private:
    type_t mType;
    uint32_t mExtent;
    C2String mName;
    NamedValuesType mNamedValues;
    uint32_t mOffset;
    uint32_t mSize;
    FieldListFn mSubFields;
};

// The fields of one structure, keyed by its core index.
class C2StructDescriptor {
public:
    C2StructDescriptor(C2Param::CoreIndex coreIndex, std::vector<C2FieldDescriptor> fields)
        : mCoreIndex(coreIndex), mFields(std::move(fields)) {}
    template <typename T>
    explicit C2StructDescriptor(T*) : C2StructDescriptor(T::CORE_INDEX, T::FieldList()) {}

    C2Param::CoreIndex coreIndex() const { return mCoreIndex; }
    size_t numFields() const { return mFields.size(); }
    const std::vector<C2FieldDescriptor>& fields() const { return mFields; }
    std::vector<C2FieldDescriptor>::const_iterator begin() const { return mFields.begin(); }
    std::vector<C2FieldDescriptor>::const_iterator end() const { return mFields.end(); }

private:
    C2Param::CoreIndex mCoreIndex;
    std::vector<C2FieldDescriptor> mFields;
};

// A parameter an interface supports: its index, attributes, key and dependencies.
struct C2ParamDescriptor {
    enum attrib_t : uint32_t {
        IS_REQUIRED = 1u << 0,
        IS_PERSISTENT = 1u << 1,
        IS_STRICT = 1u << 2,
        IS_READ_ONLY = 1u << 3,
        IS_HIDDEN = 1u << 4,
        IS_INTERNAL = 1u << 5,
        // A constant parameter is also read-only.
        IS_CONST = (1u << 6) | IS_READ_ONLY,
    };

    C2ParamDescriptor(C2Param::Index index, attrib_t attrib, C2String name,
                      std::vector<C2Param::Index> dependencies = {})
        : mIndex(index),
          mAttrib(attrib),
          mName(std::move(name)),
          mDependencies(std::move(dependencies)) {}
    C2ParamDescriptor(C2Param::Index index, uint32_t attrib, C2String name,
                      std::vector<C2Param::Index> dependencies = {})
        : C2ParamDescriptor(index, static_cast<attrib_t>(attrib), std::move(name),
                            std::move(dependencies)) {}

    C2Param::Index index() const { return mIndex; }
    attrib_t attrib() const { return mAttrib; }
    const C2String& name() const { return mName; }
    const std::vector<C2Param::Index>& dependencies() const { return mDependencies; }
    bool isRequired() const { return mAttrib & IS_REQUIRED; }
    bool isPersistent() const { return mAttrib & IS_PERSISTENT; }
    bool isStrict() const { return mAttrib & IS_STRICT; }
    bool isReadOnly() const { return mAttrib & IS_READ_ONLY; }
    bool isConst() const { return (mAttrib & IS_CONST) == IS_CONST; }
    bool isVisible() const { return !(mAttrib & IS_HIDDEN); }
    bool isPublic() const { return !(mAttrib & IS_INTERNAL); }

private:
    C2Param::Index mIndex;
    attrib_t mAttrib;
    C2String mName;
    std::vector<C2Param::Index> mDependencies;
};

// Describes structures by their core index.
class C2ParamReflector {
public:
    virtual ~C2ParamReflector() = default;
    // The structure's description, or nullptr when this reflector does not know it.
    virtual std::unique_ptr<C2StructDescriptor> describe(C2Param::CoreIndex coreIndex) const = 0;
};

// One field (or the whole) of one parameter: the parameter's index and the field's offset from
// the start of the parameter (header included) and size.
struct C2ParamField {
    // The whole parameter.
    explicit C2ParamField(const C2Param* param)
        : mIndex(param != nullptr ? param->index() : C2Param::Index(0)),
          mOffset(0),
          mSize(param != nullptr ? param->size() : 0) {}
    // A field given by its address inside *param.
    template <typename T, typename U,
              typename = typename std::enable_if<std::is_base_of<C2Param, T>::value>::type>
    C2ParamField(const T* param, const U* field)
        : mIndex(param->index()),
          mOffset(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(field) -
                                        reinterpret_cast<uintptr_t>(param))),
          mSize(sizeof(U)) {}
    // A field given by a pointer to member.
    template <typename T, typename S, typename U,
              typename = typename std::enable_if<std::is_base_of<C2Param, T>::value>::type>
    C2ParamField(const T* param, U S::*field) : C2ParamField(param, &(param->*field)) {}
    C2ParamField(C2Param::Index index, uint32_t offset, uint32_t size)
        : mIndex(index), mOffset(offset), mSize(size) {}

    C2Param::Index index() const { return mIndex; }
    uint32_t offset() const { return mOffset; }
    uint32_t size() const { return mSize; }

    bool operator==(const C2ParamField& other) const {
        return mIndex == other.mIndex && mOffset == other.mOffset && mSize == other.mSize;
    }
    bool operator!=(const C2ParamField& other) const { return !(*this == other); }
    bool operator<(const C2ParamField& other) const {
        if (mIndex != other.mIndex) return uint32_t(mIndex) < uint32_t(other.mIndex);
        if (mOffset != other.mOffset) return mOffset < other.mOffset;
        return mSize < other.mSize;
    }

private:
    C2Param::Index mIndex;
    uint32_t mOffset;
    uint32_t mSize;
};

// The values a field supports: none, a range (min, max, step; a step of 0 is continuous), a set
// of values, or a set of flags.
struct C2FieldSupportedValues {
    enum type_t : uint32_t {
        EMPTY,
        RANGE,
        VALUES,
        FLAGS,
    };
    typedef C2Value::Primitive Primitive;

    struct Range {
        Primitive min;
        Primitive max;
        Primitive step;
        Primitive num;
        Primitive denom;
    };

    type_t type;
    Range range;
    std::vector<Primitive> values;

    C2FieldSupportedValues() : type(EMPTY), range() {}
    template <typename T>
    C2FieldSupportedValues(T min, T max, T step = T(std::is_floating_point<T>::value ? 0 : 1))
        : type(RANGE), range{min, max, step, T(1), T(1)} {}
    template <typename T>
    C2FieldSupportedValues(bool flags, std::initializer_list<T> list)
        : type(flags ? FLAGS : VALUES), range() {
        for (T value : list) values.emplace_back(value);
    }
    template <typename T>
    C2FieldSupportedValues(bool flags, const std::vector<T>& list)
        : type(flags ? FLAGS : VALUES), range() {
        for (T value : list) values.emplace_back(value);
    }
};

// A question about (and the answer for) the supported values of one field.
struct C2FieldSupportedValuesQuery {
    enum type_t : uint32_t {
        POSSIBLE,
        CURRENT,
    };

    C2FieldSupportedValuesQuery(const C2ParamField& field, type_t type)
        : status(C2_NO_INIT), mField(field), mType(type) {}
    static C2FieldSupportedValuesQuery Current(const C2ParamField& field) {
        return C2FieldSupportedValuesQuery(field, CURRENT);
    }
    static C2FieldSupportedValuesQuery Possible(const C2ParamField& field) {
        return C2FieldSupportedValuesQuery(field, POSSIBLE);
    }

    const C2ParamField& field() const { return mField; }
    type_t type() const { return mType; }

    c2_status_t status;
    C2FieldSupportedValues values;

private:
    C2ParamField mField;
    type_t mType;
};

// A field with, optionally, the values it supports.
struct C2ParamFieldValues {
    C2ParamField paramOrField;
    std::unique_ptr<C2FieldSupportedValues> values;

    explicit C2ParamFieldValues(const C2ParamField& field) : paramOrField(field) {}
    C2ParamFieldValues(const C2ParamField& field, const C2FieldSupportedValues& supported)
        : paramOrField(field), values(new C2FieldSupportedValues(supported)) {}
    C2ParamFieldValues(const C2ParamFieldValues& other)
        : paramOrField(other.paramOrField),
          values(other.values ? new C2FieldSupportedValues(*other.values) : nullptr) {}
    C2ParamFieldValues& operator=(const C2ParamFieldValues& other) {
        paramOrField = other.paramOrField;
        values.reset(other.values ? new C2FieldSupportedValues(*other.values) : nullptr);
        return *this;
    }
    C2ParamFieldValues(C2ParamFieldValues&&) = default;
    C2ParamFieldValues& operator=(C2ParamFieldValues&&) = default;
};

// Why a parameter (or a field of it) was not set as asked.
struct C2SettingResult {
    enum Failure : uint32_t {
        BAD_TYPE,
        BAD_PORT,
        BAD_INDEX,
        READ_ONLY,
        MISMATCH,
        BAD_VALUE,
        CONFLICT,
        UNSUPPORTED,
        INFO_BAD_VALUE,
        INFO_CONFLICT,
    };

    Failure failure;
    C2ParamFieldValues field;
    std::vector<C2ParamFieldValues> conflicts;
};

// The parameter kinds. A parameter type derives from one of them.
struct C2Info : public C2Param {
    enum : uint32_t { PARAM_KIND = Type::KIND_INFO };

protected:
    using C2Param::C2Param;
};

struct C2Setting : public C2Param {
    enum : uint32_t { PARAM_KIND = Type::KIND_SETTING };

protected:
    using C2Param::C2Param;
};

struct C2Tuning : public C2Setting {
    enum : uint32_t { PARAM_KIND = Type::KIND_TUNING };

protected:
    using C2Setting::C2Setting;
};

#endif  // KYN_PLATFORM_CODEC2_C2PARAM_H
