// Defining Codec2 parameter types: structure description macros, the global, port and stream
// parameter templates, flexible parameters and the simple value and array structures.
#ifndef KYN_PLATFORM_CODEC2_C2PARAMDEF_H
#define KYN_PLATFORM_CODEC2_C2PARAMDEF_H

#include <C2Param.h>

#include <algorithm>
#include <limits>
#include <new>

// A wrapper that stores an enumeration as its underlying integer, so the field keeps a fixed
// width whatever the enumeration's own type is.
template <typename E>
class C2EasyEnum {
public:
    typedef typename std::underlying_type<E>::type underlying_type;

    constexpr C2EasyEnum() : mValue(0) {}
    constexpr C2EasyEnum(E value) : mValue(static_cast<underlying_type>(value)) {}
    // Explicit, so a plain integer turns into an easy enumeration just where the code asks for it.
    // The number is stored unchecked and may match no enumerator of E.
    constexpr explicit C2EasyEnum(underlying_type value) : mValue(value) {}
    // Implicit, so the wrapper can be compared or switched on as an E without a cast.
    constexpr operator E() const { return static_cast<E>(mValue); }
    C2EasyEnum& operator=(E value) {
        mValue = static_cast<underlying_type>(value);
        return *this;
    }

private:
    // The sole data member, so the wrapper is as wide as the underlying type. _C2DescribeField()
    // relies on this when it records sizeof the element.
    underlying_type mValue;
};

// The enumeration behind a field type: E for C2EasyEnum<E>, the type itself otherwise.
template <typename T>
struct _C2EnumOf {
    typedef T type;
};
template <typename E>
struct _C2EnumOf<C2EasyEnum<E>> {
    typedef E type;
};

// ---- field types --------------------------------------------------------------------------

// Maps the type of a field to the number type its values are checked in: enumerations and easy
// enumerations to their underlying type, integers to the fixed-width type of their size.
template <typename T, typename = void>
struct _C2NumberType {
    typedef T type;
};
// Goes through the underlying type and then through the integer case below. An enumeration
// declared over uint8_t maps to uint8_t first and ends as uint32_t.
template <typename T>
struct _C2NumberType<T, typename std::enable_if<std::is_enum<T>::value>::type> {
    typedef typename _C2NumberType<typename std::underlying_type<T>::type>::type type;
};
// The wrapper is a class, so std::is_enum is false for it and the specialization above does not
// match. It needs this one to be unwrapped.
template <typename E>
struct _C2NumberType<C2EasyEnum<E>> {
    typedef typename _C2NumberType<typename C2EasyEnum<E>::underlying_type>::type type;
};
// Anything up to four bytes widens to 32 bits and larger integers become 64 bits, with signedness
// kept: int16_t gives int32_t, uint64_t stays uint64_t. bool is excluded and falls back to the
// primary template, which leaves it as bool.
template <typename T>
struct _C2NumberType<T, typename std::enable_if<std::is_integral<T>::value &&
                                                !std::is_same<T, bool>::value>::type> {
    typedef typename std::conditional<
            std::is_signed<T>::value,
            typename std::conditional<sizeof(T) <= 4, int32_t, int64_t>::type,
            typename std::conditional<sizeof(T) <= 4, uint32_t, uint64_t>::type>::type type;
};

// Detects a CORE_INDEX member by substitution. If T::CORE_INDEX does not exist, the specialization
// below drops out silently and this false answer remains.
template <typename T, typename = void>
struct _C2HasCoreIndex : std::false_type {};
template <typename T>
struct _C2HasCoreIndex<T, decltype(void(T::CORE_INDEX))> : std::true_type {};

// The descriptor type code of one element of a field of type T.
template <typename T, typename = void>
struct _C2FieldTypeCode;
// Covers plain numbers and raw enumerations. The primary template is declared but not defined, so
// describing a field of a type that no specialization covers fails to compile.
template <typename T>
struct _C2FieldTypeCode<
        T, typename std::enable_if<std::is_arithmetic<T>::value || std::is_enum<T>::value>::type> {
    typedef typename _C2NumberType<T>::type N;
    // The order of the tests matters. char and the 8-bit integers are matched on T itself, before
    // the widened type N could turn them into INT32 or UINT32. A raw enumeration over uint8_t is
    // not uint8_t, so it passes those tests and gets UINT32. Comparing N further down lets
    // distinct integer types of one size and signedness share a code.
    static constexpr uint32_t value =
            std::is_same<T, char>::value ? C2FieldDescriptor::STRING
            : std::is_same<T, uint8_t>::value || std::is_same<T, int8_t>::value
                    ? C2FieldDescriptor::BLOB
            : std::is_floating_point<T>::value ? C2FieldDescriptor::FLOAT
            : std::is_same<N, int32_t>::value  ? C2FieldDescriptor::INT32
            : std::is_same<N, uint32_t>::value ? C2FieldDescriptor::UINT32
            : std::is_same<N, int64_t>::value  ? C2FieldDescriptor::INT64
                                               : C2FieldDescriptor::UINT64;
    // Null marks a field without a nested field list.
    static constexpr C2FieldDescriptor::FieldListFn subFields = nullptr;
};
// Inherits from the underlying integer's entry, not from the enumeration's. The two differ for
// 8-bit types: an easy enumeration over uint8_t is described as BLOB, the raw enumeration as
// UINT32.
template <typename E>
struct _C2FieldTypeCode<C2EasyEnum<E>> : _C2FieldTypeCode<typename C2EasyEnum<E>::underlying_type> {
};
// A full specialization wins over the partial ones, so a counter field keeps its own code and is
// not described as an ordinary integer.
template <>
struct _C2FieldTypeCode<c2_cntr32_t> {
    static constexpr uint32_t value = C2FieldDescriptor::CNTR32;
    static constexpr C2FieldDescriptor::FieldListFn subFields = nullptr;
};
template <>
struct _C2FieldTypeCode<c2_cntr64_t> {
    static constexpr uint32_t value = C2FieldDescriptor::CNTR64;
    static constexpr C2FieldDescriptor::FieldListFn subFields = nullptr;
};
// A nested structure is identified by its core index, with STRUCT_FLAG telling it apart from the
// basic codes. Structures made with the BASE macros have no CORE_INDEX and so cannot be used as a
// field type here.
template <typename T>
struct _C2FieldTypeCode<
        T, typename std::enable_if<std::is_class<T>::value && _C2HasCoreIndex<T>::value>::type> {
    static constexpr uint32_t value = C2FieldDescriptor::STRUCT_FLAG |
                                      (uint32_t(T::CORE_INDEX) & C2Param::CoreIndex::CORE_MASK);
    // Stored as a function pointer, so the nested list is fetched when somebody calls it and not
    // while the outer descriptor is being built.
    static constexpr C2FieldDescriptor::FieldListFn subFields = &T::FieldList;
};

// Type, element size and extent of a member declared as T, T[N] or T[] (flexible).
template <typename M>
struct _C2FieldShape {
    typedef M element;
    static constexpr uint32_t extent = 1;
};
// int32_t[4] gives element int32_t and extent 4. One dimension is removed, so int32_t[2][3] leaves
// int32_t[3], which has no type code and does not compile as a field.
template <typename T, size_t N>
struct _C2FieldShape<T[N]> {
    typedef T element;
    static constexpr uint32_t extent = N;
};
// An unbounded array has no length in its type. Extent 0 stands for "as many as the parameter's
// size allows".
template <typename T>
struct _C2FieldShape<T[]> {
    typedef T element;
    static constexpr uint32_t extent = 0;
};

// Builds the descriptor from the declared type of the member. The recorded size is that of one
// element, not of the whole member: int32_t[4] is described with size 4 and extent 4. offset
// counts from the start of the structure, as offsetof gives it.
template <typename M>
C2FieldDescriptor _C2DescribeField(size_t offset, const char* name,
                                   C2FieldDescriptor::NamedValuesType namedValues = {}) {
    typedef typename _C2FieldShape<M>::element E;
    return C2FieldDescriptor(_C2FieldTypeCode<E>::value, _C2FieldShape<M>::extent, name, offset,
                             sizeof(E), std::move(namedValues), _C2FieldTypeCode<E>::subFields);
}

// ---- structure description macros -------------------------------------------------------
//
// A structure is described inside its own definition:
//
//   struct C2FooStruct {
//       int32_t bar;
//       DEFINE_AND_DESCRIBE_C2STRUCT(Foo)
//       C2FIELD(bar, "bar")
//   };
//
// The DEFINE_AND_DESCRIBE macros close the structure and open its (load-time, process-wide) field
// list, which the C2FIELD lines fill and the structure's closing brace ends. kParamIndexFoo must be
// the structure's core index. DEFINE_C2STRUCT plus DESCRIBE_C2STRUCT(Foo, { C2FIELD(...) }) after
// the structure does the same in two steps. The BASE variants describe structures without a core
// index; the FLEX variants name the flexible array member, which must come last.

#define _C2_DECLARE_STRUCT_COMMON(name)                      \
public:                                                      \
    typedef C2##name##Struct _type;                          \
    static const std::vector<C2FieldDescriptor> FieldList(); \
    static const std::vector<C2FieldDescriptor> _FIELD_LIST;

// Leaves out CORE_INDEX. Such a structure can still serve as the S of the parameter templates
// below, because they take their index from ParamIndex and not from the structure.
#define DEFINE_BASE_C2STRUCT(name) _C2_DECLARE_STRUCT_COMMON(name)

// Pastes the name onto kParamIndex, so that constant must be visible where the structure is
// defined.
#define DEFINE_C2STRUCT(name)       \
    _C2_DECLARE_STRUCT_COMMON(name) \
    enum : uint32_t { CORE_INDEX = kParamIndex##name };

// Indexing an array yields an lvalue reference, which is why the reference is removed before
// FlexType is named. The member must be declared above the macro for decltype to find it.
// FLEX_SIZE also serves as the marker that _C2IsFlex looks for.
#define _C2_DECLARE_FLEX(flexMember)                                                \
    typedef typename std::remove_reference<decltype(flexMember[0])>::type FlexType; \
    enum : uint32_t { FLEX_SIZE = sizeof(FlexType) };

#define DEFINE_BASE_FLEX_C2STRUCT(name, flexMember) \
    _C2_DECLARE_STRUCT_COMMON(name)                 \
    _C2_DECLARE_FLEX(flexMember)

// The flag is part of CORE_INDEX here, matching what _C2_PARAM_TYPE_COMMON adds to a parameter
// built on a flexible structure.
#define DEFINE_FLEX_C2STRUCT(name, flexMember) \
    _C2_DECLARE_STRUCT_COMMON(name)            \
    _C2_DECLARE_FLEX(flexMember)               \
    enum : uint32_t { CORE_INDEX = kParamIndex##name | C2Param::CoreIndex::IS_FLEX_FLAG };

// Ends in "=", so whatever follows the macro becomes the initializer of _FIELD_LIST. Both
// definitions are inline so that the header can be included in many translation units. FieldList()
// returns a copy, and it depends on static initialization having filled the list.
#define _C2_OPEN_FIELD_LIST(name)                                               \
    inline const std::vector<C2FieldDescriptor> C2##name##Struct::FieldList() { \
        return _FIELD_LIST;                                                     \
    }                                                                           \
    inline const std::vector<C2FieldDescriptor> C2##name##Struct::_FIELD_LIST =

// Commas inside C2FIELD parentheses are protected, and C2FIELD adds the separating comma itself. A
// bare comma written between entries would split the macro argument, since braces do not protect
// it.
#define DESCRIBE_C2STRUCT(name, list) _C2_OPEN_FIELD_LIST(name) list;

// The macro must come after the last member and method, because it closes the structure; the "};"
// written by the user then ends the list instead. The static member is defined right there, so the
// structure has to stand at namespace scope.
#define DEFINE_AND_DESCRIBE_C2STRUCT(name) \
    DEFINE_C2STRUCT(name)                  \
    }                                      \
    ;                                      \
    _C2_OPEN_FIELD_LIST(name) {
#define DEFINE_AND_DESCRIBE_BASE_C2STRUCT(name) \
    DEFINE_BASE_C2STRUCT(name)                  \
    }                                           \
    ;                                           \
    _C2_OPEN_FIELD_LIST(name) {
#define DEFINE_AND_DESCRIBE_FLEX_C2STRUCT(name, flexMember) \
    DEFINE_FLEX_C2STRUCT(name, flexMember)                  \
    }                                                       \
    ;                                                       \
    _C2_OPEN_FIELD_LIST(name) {
#define DEFINE_AND_DESCRIBE_BASE_FLEX_C2STRUCT(name, flexMember) \
    DEFINE_BASE_FLEX_C2STRUCT(name, flexMember)                  \
    }                                                            \
    ;                                                            \
    _C2_OPEN_FIELD_LIST(name) {
// One field: the member and the name clients address it by. Optional named values follow.
#define C2FIELD(member, name, ...) \
    _C2DescribeField<decltype(_type::member)>(offsetof(_type, member), name, ##__VA_ARGS__),

// ---- parameter templates ------------------------------------------------------------------

template <typename S, typename = void>
struct _C2IsFlex : std::false_type {};
// Matches any type with a FLEX_SIZE. That includes the flexible parameter types themselves, since
// _C2_FLEX_PARAM_BODY repeats the constant; _C2ParamCast() depends on it.
template <typename S>
struct _C2IsFlex<S, decltype(void(S::FLEX_SIZE))> : std::true_type {};

// These two overloads let _C2ParamCast() name an element size for every P. Its flexible branch is
// compiled for fixed types too, although they have no FLEX_SIZE.
template <typename P>
constexpr size_t _C2FlexSize(typename std::enable_if<_C2IsFlex<P>::value>::type* = nullptr) {
    return P::FLEX_SIZE;
}
// The 1 keeps the remainder expression valid for fixed types, where that branch is compiled but
// not run.
template <typename P>
constexpr size_t _C2FlexSize(typename std::enable_if<!_C2IsFlex<P>::value>::type* = nullptr) {
    return 1;
}

// Builds a flexible parameter of type P holding flexCount elements, in zeroed memory sized by
// its header. nullptr when the size does not fit the 32-bit header.
template <typename P, typename... Args>
P* _C2AllocFlex(size_t flexCount, Args&&... args) {
    constexpr size_t kElement = P::FLEX_SIZE;
    // Dividing instead of multiplying keeps the check itself from overflowing. With sizeof(P) 16
    // and elements of 4 bytes the limit is (4294967295 - 16) / 4 = 1073741819 elements, which
    // gives 4294967292 bytes; one more element would not fit in 32 bits.
    if (flexCount > (std::numeric_limits<uint32_t>::max() - sizeof(P)) / kElement) {
        return nullptr;
    }
    size_t size = sizeof(P) + flexCount * kElement;
    // An ordinary new expression would reserve sizeof(P) and leave no room for the elements, so
    // the memory is obtained first and the object is constructed in it.
    void* memory = C2Param::operator new(size);
    // Must happen before construction. The structure's constructor may leave the elements alone,
    // and they then read as zero.
    memset(memory, 0, size);
    // The constructors reached here are private and name this function as a friend. They derive
    // the header size from the same flexCount through CalcSize(), so header and allocation agree.
    return new (memory) P(flexCount, std::forward<Args>(args)...);
}

// Views param as a P when its type and size fit P (any direction for a type that has none yet).
template <typename P>
P* _C2ParamCast(C2Param* param) {
    if (param == nullptr) {
        return nullptr;
    }
    // The stream number is left out of the comparison, so a parameter for stream 3 casts as
    // readily as one for stream 0. Callers who care have to check the stream themselves.
    uint32_t mask = ~uint32_t(C2Param::Type::STREAM_ID_MASK);
    // Holds for the port and stream templates themselves. Their input and output types carry a
    // direction, so for those the direction must match.
    if ((uint32_t(P::PARAM_TYPE) & C2Param::Type::DIR_MASK) == C2Param::Type::DIR_UNDEFINED) {
        mask &= ~uint32_t(C2Param::Type::DIR_MASK);
    }
    if ((uint32_t(param->index()) & mask) != (uint32_t(P::PARAM_TYPE) & mask)) {
        return nullptr;
    }
    // A flexible parameter must hold its fixed part and then a whole number of elements. With
    // sizeof(P) 16 and 4-byte elements, size 28 passes with three elements, while size 30 leaves a
    // remainder of 2 and is rejected.
    if (_C2IsFlex<P>::value) {
        if (param->size() < sizeof(P) || (param->size() - sizeof(P)) % _C2FlexSize<P>() != 0) {
            return nullptr;
        }
    } else if (param->size() != sizeof(P)) {
        return nullptr;
    }
    // The result points at the same object and passes on no ownership. static_cast does no
    // run-time check, which is why index and size are compared first.
    return static_cast<P*>(param);
}

// The const overload strips const to reuse the one cast function, which does not modify the
// parameter, and puts const back on the result.
#define _C2_PARAM_FROM(typeName)                                                    \
    static typeName* From(C2Param* param) { return _C2ParamCast<typeName>(param); } \
    static const typeName* From(const C2Param* param) {                             \
        return _C2ParamCast<typeName>(const_cast<C2Param*>(param));                 \
    }

// The parts every parameter type shares: its index constants and, for flexible structures, the
// element count and allocation.
#define _C2_PARAM_TYPE_COMMON(typeName, kindIndex)                                               \
public:                                                                                          \
    enum : uint32_t {                                                                            \
        CORE_INDEX = ParamIndex | (_C2IsFlex<S>::value ? C2Param::CoreIndex::IS_FLEX_FLAG : 0u), \
        PARAM_TYPE = (kindIndex) | CORE_INDEX,                                                   \
    };                                                                                           \
    static const std::vector<C2FieldDescriptor> FieldList() { return S::FieldList(); }

// Index arithmetic shared by the templates.
constexpr uint32_t _C2StreamIndex(uint32_t type, unsigned stream) {
    // The old stream bits are cleared before the new ones are merged in. A stream number too wide
    // for the field loses its upper bits through the mask.
    return (type & ~uint32_t(C2Param::Type::STREAM_ID_MASK)) |
           ((stream << C2Param::Type::STREAM_ID_SHIFT) & C2Param::Type::STREAM_ID_MASK);
}
constexpr uint32_t _C2DirIndex(uint32_t type, bool output) {
    // Clearing first matters: merging a direction over existing direction bits could produce a mix
    // of the two.
    return (type & ~uint32_t(C2Param::Type::DIR_MASK)) |
           (output ? C2Param::Type::DIR_OUTPUT : C2Param::Type::DIR_INPUT);
}

// The flexible form: the structure sits in the member m, with its array at the end.
#define _C2_FLEX_PARAM_BODY(typeName)                                                             \
public:                                                                                           \
    typedef typename S::FlexType FlexType;                                                        \
    enum : uint32_t { FLEX_SIZE = S::FLEX_SIZE };                                                 \
    S m;                                                                                          \
    size_t flexCount() const {                                                                    \
        return this->size() < sizeof(typeName) ? 0                                                \
                                               : (this->size() - sizeof(typeName)) / FLEX_SIZE;   \
    }                                                                                             \
    static size_t CalcSize(size_t flexCount) { return sizeof(typeName) + flexCount * FLEX_SIZE; } \
    template <typename... Args>                                                                   \
    static std::unique_ptr<typeName> AllocUnique(size_t flexCount, Args&&... args) {              \
        return std::unique_ptr<typeName>(                                                         \
                _C2AllocFlex<typeName>(flexCount, std::forward<Args>(args)...));                  \
    }                                                                                             \
    template <typename... Args>                                                                   \
    static std::shared_ptr<typeName> AllocShared(size_t flexCount, Args&&... args) {              \
        return std::shared_ptr<typeName>(                                                         \
                _C2AllocFlex<typeName>(flexCount, std::forward<Args>(args)...));                  \
    }                                                                                             \
    template <typename... Args>                                                                   \
    static std::unique_ptr<typeName> AllocUnique(const std::vector<FlexType>& init,               \
                                                 Args&&... args) {                                \
        std::unique_ptr<typeName> param = AllocUnique(init.size(), std::forward<Args>(args)...);  \
        if (param) std::copy(init.begin(), init.end(), _C2FlexBegin(param.get()));                \
        return param;                                                                             \
    }                                                                                             \
    template <typename... Args>                                                                   \
    static std::unique_ptr<typeName> AllocUnique(std::initializer_list<FlexType> init,            \
                                                 Args&&... args) {                                \
        return AllocUnique(std::vector<FlexType>(init), std::forward<Args>(args)...);             \
    }                                                                                             \
    template <typename... Args>                                                                   \
    static std::shared_ptr<typeName> AllocShared(const std::vector<FlexType>& init,               \
                                                 Args&&... args) {                                \
        return std::shared_ptr<typeName>(                                                         \
                AllocUnique(init, std::forward<Args>(args)...).release());                        \
    }                                                                                             \
    template <typename... Args>                                                                   \
    static std::shared_ptr<typeName> AllocShared(std::initializer_list<FlexType> init,            \
                                                 Args&&... args) {                                \
        return AllocShared(std::vector<FlexType>(init), std::forward<Args>(args)...);             \
    }                                                                                             \
    typeName(const typeName&) = delete;                                                           \
    typeName& operator=(const typeName&) = delete;

// The first element of the flexible array of param.
template <typename P>
typename P::FlexType* _C2FlexBegin(P* param) {
    // The elements begin where the fixed part ends. CalcSize() and flexCount() measure from the
    // same sizeof(P), so the three must change together.
    return reinterpret_cast<typename P::FlexType*>(reinterpret_cast<uint8_t*>(param) + sizeof(P));
}

// ---- global parameters ---------------------------------------------------------------------

template <typename Kind, typename S, uint32_t ParamIndex, typename Flex = void>
struct C2GlobalParam : public Kind, public S {
    _C2_PARAM_TYPE_COMMON(C2GlobalParam, Kind::PARAM_KIND | C2Param::Type::DIR_GLOBAL)

    C2GlobalParam() : Kind(sizeof(C2GlobalParam), PARAM_TYPE), S() {}
    // Without the condition this template would be a better match than the copy constructor for a
    // non-const C2GlobalParam, and copying would try to build S from a whole parameter.
    template <typename Arg0, typename... Args,
              typename = typename std::enable_if<
                      !std::is_same<typename std::decay<Arg0>::type, C2GlobalParam>::value>::type>
    explicit C2GlobalParam(Arg0&& arg0, Args&&... args)
        : Kind(sizeof(C2GlobalParam), PARAM_TYPE),
          S(std::forward<Arg0>(arg0), std::forward<Args>(args)...) {}
    C2GlobalParam(const C2GlobalParam&) = default;
    C2GlobalParam& operator=(const C2GlobalParam&) = default;

    _C2_PARAM_FROM(C2GlobalParam)
};

// Flexible structures are held as the last member rather than inherited, so nothing of the
// parameter follows the array. The constructor is private; objects come from AllocUnique() and
// AllocShared(), which reserve room for the elements.
template <typename Kind, typename S, uint32_t ParamIndex>
struct C2GlobalParam<Kind, S, ParamIndex, typename std::enable_if<_C2IsFlex<S>::value>::type>
    : public Kind {
    _C2_PARAM_TYPE_COMMON(C2GlobalParam, Kind::PARAM_KIND | C2Param::Type::DIR_GLOBAL)
    _C2_FLEX_PARAM_BODY(C2GlobalParam)
    _C2_PARAM_FROM(C2GlobalParam)

private:
    template <typename P, typename... Args>
    friend P* _C2AllocFlex(size_t, Args&&...);
    // The structure gets flexCount as its first constructor argument, so every flexible S needs a
    // constructor that begins with a count.
    template <typename... Args>
    explicit C2GlobalParam(size_t flexCount, Args&&... args)
        : Kind(CalcSize(flexCount), PARAM_TYPE), m(flexCount, std::forward<Args>(args)...) {}
};

// ---- port parameters -----------------------------------------------------------------------

template <typename Kind, typename S, uint32_t ParamIndex, typename Flex = void>
struct C2PortParam : public Kind, public S {
    // The type has no direction yet. A default-constructed C2PortParam keeps it undefined, and
    // From() on this type accepts either direction.
    _C2_PARAM_TYPE_COMMON(C2PortParam, Kind::PARAM_KIND | C2Param::Type::DIR_UNDEFINED)

    C2PortParam() : Kind(sizeof(C2PortParam), PARAM_TYPE), S() {}
    // The first argument is the direction, not a field value: (true, 5) makes an output parameter
    // and passes 5 to S.
    template <typename... Args>
    explicit C2PortParam(bool output, Args&&... args)
        : Kind(sizeof(C2PortParam), _C2DirIndex(PARAM_TYPE, output)),
          S(std::forward<Args>(args)...) {}
    _C2_PARAM_FROM(C2PortParam)

    template <bool Output>
    struct _Port;
    typedef _Port<false> input;
    typedef _Port<true> output;
};

// Defined outside the template because it derives from C2PortParam, which is still incomplete
// inside its own body. It must add no data members: the base writes its own sizeof into the
// header, and From() compares that with sizeof(_Port).
template <typename Kind, typename S, uint32_t ParamIndex, typename Flex>
template <bool Output>
struct C2PortParam<Kind, S, ParamIndex, Flex>::_Port
    : public C2PortParam<Kind, S, ParamIndex, Flex> {
    typedef C2PortParam<Kind, S, ParamIndex, Flex> _Base;
    // Hides the base's constant, so that _Port::From() compares against a type with a direction
    // and rejects parameters of the other side.
    enum : uint32_t { PARAM_TYPE = _C2DirIndex(_Base::PARAM_TYPE, Output) };
    _Port() : _Base(Output) {}
    // Unlike the base, the direction is already fixed here, so all arguments go to S. The
    // condition keeps copies of a non-const _Port away from this template.
    template <typename Arg0, typename... Args,
              typename = typename std::enable_if<
                      !std::is_same<typename std::decay<Arg0>::type, _Port>::value>::type>
    explicit _Port(Arg0&& arg0, Args&&... args)
        : _Base(Output, std::forward<Arg0>(arg0), std::forward<Args>(args)...) {}
    _Port(const _Port&) = default;
    _Port& operator=(const _Port&) = default;
    // The inherited From() would return the base type and accept both directions.
    _C2_PARAM_FROM(_Port)
};

// Here the outer type just carries constants and the two typedefs; it has no member m. _Port
// derives straight from Kind, so it has to repeat the constants and FieldList().
template <typename Kind, typename S, uint32_t ParamIndex>
struct C2PortParam<Kind, S, ParamIndex, typename std::enable_if<_C2IsFlex<S>::value>::type>
    : public Kind {
    _C2_PARAM_TYPE_COMMON(C2PortParam, Kind::PARAM_KIND | C2Param::Type::DIR_UNDEFINED)

    template <bool Output>
    struct _Port : public Kind {
        enum : uint32_t {
            CORE_INDEX = C2PortParam::CORE_INDEX,
            PARAM_TYPE = _C2DirIndex(C2PortParam::PARAM_TYPE, Output),
        };
        static const std::vector<C2FieldDescriptor> FieldList() { return S::FieldList(); }
        _C2_FLEX_PARAM_BODY(_Port)
        _C2_PARAM_FROM(_Port)

    private:
        template <typename P, typename... Args>
        friend P* _C2AllocFlex(size_t, Args&&...);
        // PARAM_TYPE is _Port's own constant and already includes the direction, so no direction
        // argument is needed.
        template <typename... Args>
        explicit _Port(size_t flexCount, Args&&... args)
            : Kind(CalcSize(flexCount), PARAM_TYPE), m(flexCount, std::forward<Args>(args)...) {}
    };
    typedef _Port<false> input;
    typedef _Port<true> output;
};

// ---- stream parameters ---------------------------------------------------------------------

template <typename Kind, typename S, uint32_t ParamIndex, typename Flex = void>
struct C2StreamParam : public Kind, public S {
    // Stream parameters add IS_STREAM_FLAG to the index, so a port parameter and a stream
    // parameter of the same structure do not cast to each other.
    _C2_PARAM_TYPE_COMMON(C2StreamParam, Kind::PARAM_KIND | C2Param::Type::DIR_UNDEFINED |
                                                 C2Param::Type::IS_STREAM_FLAG)

    C2StreamParam() : Kind(sizeof(C2StreamParam), PARAM_TYPE), S() {}
    template <typename... Args>
    C2StreamParam(bool output, unsigned stream, Args&&... args)
        : Kind(sizeof(C2StreamParam), _C2StreamIndex(_C2DirIndex(PARAM_TYPE, output), stream)),
          S(std::forward<Args>(args)...) {}
    _C2_PARAM_FROM(C2StreamParam)

    template <bool Output>
    struct _Stream;
    typedef _Stream<false> input;
    typedef _Stream<true> output;
};

template <typename Kind, typename S, uint32_t ParamIndex, typename Flex>
template <bool Output>
struct C2StreamParam<Kind, S, ParamIndex, Flex>::_Stream
    : public C2StreamParam<Kind, S, ParamIndex, Flex> {
    typedef C2StreamParam<Kind, S, ParamIndex, Flex> _Base;
    enum : uint32_t { PARAM_TYPE = _C2DirIndex(_Base::PARAM_TYPE, Output) };
    _Stream() : _Base(Output, 0u) {}
    // The first argument is the stream, never a field value: output(5) is stream 5 with a default
    // S, while output(0u, 5) is stream 0 with 5 passed to S. This differs from _Port, where
    // output(5) sets the field.
    template <typename... Args>
    explicit _Stream(unsigned stream, Args&&... args)
        : _Base(Output, stream, std::forward<Args>(args)...) {}
    _Stream(const _Stream&) = default;
    _Stream& operator=(const _Stream&) = default;
    _C2_PARAM_FROM(_Stream)
};

template <typename Kind, typename S, uint32_t ParamIndex>
struct C2StreamParam<Kind, S, ParamIndex, typename std::enable_if<_C2IsFlex<S>::value>::type>
    : public Kind {
    _C2_PARAM_TYPE_COMMON(C2StreamParam, Kind::PARAM_KIND | C2Param::Type::DIR_UNDEFINED |
                                                 C2Param::Type::IS_STREAM_FLAG)

    template <bool Output>
    struct _Stream : public Kind {
        enum : uint32_t {
            CORE_INDEX = C2StreamParam::CORE_INDEX,
            PARAM_TYPE = _C2DirIndex(C2StreamParam::PARAM_TYPE, Output),
        };
        static const std::vector<C2FieldDescriptor> FieldList() { return S::FieldList(); }
        _C2_FLEX_PARAM_BODY(_Stream)
        _C2_PARAM_FROM(_Stream)

    private:
        template <typename P, typename... Args>
        friend P* _C2AllocFlex(size_t, Args&&...);
        // Callers of AllocUnique() and AllocShared() give the count or the initial elements first,
        // then the stream, then anything meant for the structure.
        template <typename... Args>
        explicit _Stream(size_t flexCount, unsigned stream, Args&&... args)
            : Kind(CalcSize(flexCount), _C2StreamIndex(PARAM_TYPE, stream)),
              m(flexCount, std::forward<Args>(args)...) {}
        // Lets an allocation that names no stream work, as in AllocUnique(4), and puts it on
        // stream 0.
        explicit _Stream(size_t flexCount) : _Stream(flexCount, 0u) {}
    };
    typedef _Stream<false> input;
    typedef _Stream<true> output;
};

// ---- simple structures ---------------------------------------------------------------------

// One value, the field "value".
template <typename T>
struct C2SimpleValueStruct {
    T value;

    // Value-initialization sets a numeric T to zero instead of leaving it undetermined.
    C2SimpleValueStruct() : value() {}
    C2SimpleValueStruct(T v) : value(v) {}

    typedef C2SimpleValueStruct _type;
    // Written by hand because the description macros define C2<name>Struct members outside the
    // class and cannot name a template. The list is built anew on each call.
    static const std::vector<C2FieldDescriptor> FieldList() {
        return {_C2DescribeField<T>(offsetof(C2SimpleValueStruct, value), "value")};
    }
};

// A flexible array of values, the field "values".
template <typename T>
struct C2SimpleArrayStruct {
    typedef T FlexType;
    // Declaring this constant and FlexType is what makes the parameter templates choose their
    // flexible form.
    enum : uint32_t { FLEX_SIZE = sizeof(T) };

    // The array takes no space in the structure. Its elements lie in the memory that
    // _C2AllocFlex() reserves beyond the parameter.
    T values[0];

    // The count is ignored, since the storage is already sized and zeroed when this runs.
    explicit C2SimpleArrayStruct(size_t) {}

    static const std::vector<C2FieldDescriptor> FieldList() {
        typedef typename _C2FieldShape<T>::element E;
        // Extent 0 marks the array as flexible, and offset 0 holds because it is the only member.
        return {C2FieldDescriptor(_C2FieldTypeCode<E>::value, 0, "values", 0, sizeof(T), {},
                                  _C2FieldTypeCode<E>::subFields)};
    }
};

// A string, the flexible field "value" of characters.
struct C2StringValue {
    typedef char FlexType;
    // One byte per element, so a flexCount for a string counts characters and must include the
    // terminating zero.
    enum : uint32_t { FLEX_SIZE = 1 };

    char value[0];

    explicit C2StringValue(size_t) {}
    // Copies at most flexCount - 1 characters, then terminates. With flexCount 4 and "hello" the
    // loop stops at length 3 and stores "hel" plus the zero. A null text gives an empty string.
    C2StringValue(size_t flexCount, const char* text) {
        size_t length = 0;
        for (; text != nullptr && length + 1 < flexCount && text[length] != '\0'; ++length) {
            value[length] = text[length];
        }
        // With no room at all nothing is written, not even the terminator.
        if (flexCount > 0) {
            value[length] = '\0';
        }
    }

    static const std::vector<C2FieldDescriptor> FieldList() {
        return {C2FieldDescriptor(C2FieldDescriptor::STRING, 0, "value", 0, 1)};
    }
};

#endif  // KYN_PLATFORM_CODEC2_C2PARAMDEF_H
