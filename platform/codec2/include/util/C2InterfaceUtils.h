// Supported values of parameter fields: declaring them (C2F(...).inRange(...)), and testing or
// clamping a value against them.
#ifndef KYN_PLATFORM_CODEC2_UTIL_C2INTERFACEUTILS_H
#define KYN_PLATFORM_CODEC2_UTIL_C2INTERFACEUTILS_H

#include <C2Param.h>
#include <C2ParamDef.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

// Converts a field value (a number, an enumeration or an easy enumeration) to its number type.
template <typename N, typename U>
N _C2ToNumber(const U& value) {
    // An easy enumeration is a class, so it is converted to its enumeration type first; plain
    // numbers and enumerations keep their own type. Both alternatives are named whatever U is, so
    // _C2EnumOf must give a type for plain numbers as well.
    typedef typename std::conditional<std::is_class<U>::value, typename _C2EnumOf<U>::type, U>::type
            V;
    return static_cast<N>(static_cast<V>(value));
}

// Tests and clamps values of number type N against supported values stored for N.
template <typename N>
class C2FieldSupportedValuesHelper {
public:
    // Keeps a reference, not a copy, so values must outlive the helper.
    explicit C2FieldSupportedValuesHelper(const C2FieldSupportedValues& values) : mValues(values) {}

    bool supports(N value) const {
        switch (mValues.type) {
            case C2FieldSupportedValues::EMPTY: return false;
            case C2FieldSupportedValues::RANGE: return inRange(value);
            case C2FieldSupportedValues::VALUES:
                for (const C2Value::Primitive& p : mValues.values) {
                    // N must be the number type the values were declared with, since ref<N>()
                    // reads the stored primitive as that type.
                    if (p.ref<N>() == value) return true;
                }
                return false;
            case C2FieldSupportedValues::FLAGS: return flagsAllow(value);
        }
        return false;
    }

    // The supported value nearest to value (value itself when supported or nothing is declared).
    N clamp(N value) const {
        if (supports(value)) {
            return value;
        }
        if (mValues.type == C2FieldSupportedValues::RANGE) {
            return clampToRange(value);
        }
        if (mValues.type == C2FieldSupportedValues::VALUES && !mValues.values.empty()) {
            N best = mValues.values.front().ref<N>();
            for (const C2Value::Primitive& p : mValues.values) {
                // The strict comparison keeps the earlier entry on a tie: with 10 and 20 declared
                // in that order, 15 gives 10. For a NaN the comparison is false throughout, so the
                // first entry is the result.
                if (distance(p.ref<N>(), value) < distance(best, value)) best = p.ref<N>();
            }
            return best;
        }
        // EMPTY, FLAGS and a VALUES list without entries end here with value unchanged, so a
        // caller cannot take the result as supported for those.
        return value;
    }

private:
    typedef typename std::conditional<std::is_floating_point<N>::value, double, long double>::type
            Wide;

    static Wide distance(N a, N b) {
        // Subtracting in a wide signed type keeps unsigned values from wrapping: for unsigned 3
        // and 5 the difference is -2 and the distance 2, not a huge number.
        Wide d = Wide(a) - Wide(b);
        return d < 0 ? -d : d;
    }

    bool inRange(N value) const {
        N min = mValues.range.min.ref<N>();
        N max = mValues.range.max.ref<N>();
        // Floating-point ranges are tested by their bounds alone; step plays no part.
        if (std::is_floating_point<N>::value) {
            if (std::isnan(double(value))) {
                // Only a field that takes any value takes a NaN.
                return min == std::numeric_limits<N>::lowest() &&
                       max == std::numeric_limits<N>::max();
            }
            return min <= value && value <= max;
        }
        // Has to come before the step test, whose unsigned offset from min means something only
        // when value is not below min.
        if (value < min || value > max) {
            return false;
        }
        N step = mValues.range.step.ref<N>();
        // A step of 0 (or 1) allows every value of the range.
        return step == 0 || isOnStep(value, min, step);
    }

    // make_unsigned and % do not accept floating-point types, yet inRange() is compiled with its
    // step call for those too, so the overload is chosen by type.
    template <typename M = N>
    static typename std::enable_if<std::is_integral<M>::value, bool>::type isOnStep(M value, M min,
                                                                                    M step) {
        typedef typename std::make_unsigned<M>::type U;
        // The offset is taken in the unsigned type because it may not fit the signed one. For
        // int8_t with min -100, value 100 and step 50, the offset is 200, which wraps correctly
        // into uint8_t, and 200 % 50 is 0.
        return U(U(value) - U(min)) % U(step) == 0;
    }
    template <typename M = N>
    static typename std::enable_if<!std::is_integral<M>::value, bool>::type isOnStep(M, M, M) {
        return true;
    }

    N clampToRange(N value) const {
        N min = mValues.range.min.ref<N>();
        N max = mValues.range.max.ref<N>();
        // Both bound comparisons below are false for a NaN, which would otherwise be returned as
        // it came.
        if (std::is_floating_point<N>::value && std::isnan(double(value))) {
            return min;
        }
        if (value < min) return min;
        // max need not lie on a step, so a capped value is still rounded. For 10 to 100 in steps
        // of 16, 200 becomes 100, its offset 90 drops to 80, and the result is 90.
        if (value > max) value = max;
        return roundDownToStep(value, min, mValues.range.step.ref<N>());
    }

    template <typename M = N>
    static typename std::enable_if<std::is_integral<M>::value, M>::type roundDownToStep(M value,
                                                                                        M min,
                                                                                        M step) {
        typedef typename std::make_unsigned<M>::type U;
        // A step of 0 allows the whole range and would be a division by zero below.
        if (step == 0) return value;
        U offset = U(U(value) - U(min));
        // Rounding down by the remainder cannot go below min: with min 10 and step 16, 45 has
        // offset 35 and remainder 3, which gives 42.
        return M(U(min) + offset - offset % U(step));
    }
    template <typename M = N>
    static typename std::enable_if<!std::is_integral<M>::value, M>::type roundDownToStep(M value, M,
                                                                                         M) {
        return value;
    }

    bool flagsAllow(N value) const { return flagsAllowImpl(value); }
    template <typename M = N>
    typename std::enable_if<std::is_integral<M>::value, bool>::type flagsAllowImpl(M value) const {
        M allowed = 0;
        for (const C2Value::Primitive& p : mValues.values) allowed |= p.ref<M>();
        // Passes when value has no bit outside the declared flags combined: with 1 and 4 declared,
        // 5 passes and 6 fails on bit 2. Zero passes whatever is declared.
        return (value & ~allowed) == 0;
    }
    template <typename M = N>
    typename std::enable_if<!std::is_integral<M>::value, bool>::type flagsAllowImpl(M) const {
        return false;
    }

    const C2FieldSupportedValues& mValues;
};

// Declares the supported values of one field: C2F(mParam, field).inRange(0, 100).
template <typename N>
class C2ParamFieldValuesBuilder {
public:
    // A field named without a constraint accepts its whole type. Later calls replace the
    // declaration rather than narrow it, so the last one wins.
    explicit C2ParamFieldValuesBuilder(const C2ParamField& field) : mField(field) { any(); }

    // Every value of the type.
    C2ParamFieldValuesBuilder& any() {
        // lowest() and not min(), which for a floating-point type is the smallest positive normal
        // value and would shut out zero and negative numbers.
        mValues = C2FieldSupportedValues(std::numeric_limits<N>::lowest(),
                                         std::numeric_limits<N>::max(),
                                         N(std::is_floating_point<N>::value ? 0 : 1));
        return *this;
    }
    C2ParamFieldValuesBuilder& none() {
        mValues = C2FieldSupportedValues();
        return *this;
    }
    // Stored as a list with one entry, so clamp() brings other values to this one.
    C2ParamFieldValuesBuilder& equalTo(N value) { return oneOf({value}); }
    // min to max, both allowed; an integer step of 0 allows every value between.
    C2ParamFieldValuesBuilder& inRange(N min, N max,
                                       N step = N(std::is_floating_point<N>::value ? 0 : 1)) {
        // Integer steps count from min, not from zero: inRange(1, 10, 4) allows 1, 5 and 9.
        mValues = C2FieldSupportedValues(min, max, step);
        return *this;
    }
    C2ParamFieldValuesBuilder& greaterThan(N value) {
        // Ranges include both ends, so a strict bound moves to the neighbouring value:
        // greaterThan(5) on an integer field starts at 6.
        return inRange(next(value), std::numeric_limits<N>::max());
    }
    C2ParamFieldValuesBuilder& greaterThanOrEqual(N value) {
        return inRange(value, std::numeric_limits<N>::max());
    }
    C2ParamFieldValuesBuilder& lessThan(N value) {
        return inRange(std::numeric_limits<N>::lowest(), previous(value));
    }
    C2ParamFieldValuesBuilder& lessThanOrEqual(N value) {
        return inRange(std::numeric_limits<N>::lowest(), value);
    }
    C2ParamFieldValuesBuilder& oneOf(std::initializer_list<N> values) {
        mValues = C2FieldSupportedValues(false, values);
        return *this;
    }
    template <typename V>
    C2ParamFieldValuesBuilder& oneOf(const std::vector<V>& values) {
        std::vector<N> converted;
        // Converted before storing, so that the helper can read the entries back as N even when V
        // is an enumeration.
        for (const V& value : values) converted.push_back(_C2ToNumber<N>(value));
        mValues = C2FieldSupportedValues(false, converted);
        return *this;
    }
    C2ParamFieldValuesBuilder& flags(std::initializer_list<N> values) {
        // The first argument marks the entries as bits to combine: flags({1, 2}) allows 3, while
        // oneOf({1, 2}) does not.
        mValues = C2FieldSupportedValues(true, values);
        return *this;
    }

    // Implicit, so that a C2F(...) chain can stand directly in the list given to withFields().
    operator C2ParamFieldValues() const { return C2ParamFieldValues(mField, mValues); }

private:
    template <typename M = N>
    static typename std::enable_if<std::is_floating_point<M>::value, M>::type next(M value) {
        return std::nextafter(value, std::numeric_limits<M>::infinity());
    }
    template <typename M = N>
    static typename std::enable_if<!std::is_floating_point<M>::value, M>::type next(M value) {
        return value == std::numeric_limits<M>::max() ? value : M(value + 1);
    }
    template <typename M = N>
    static typename std::enable_if<std::is_floating_point<M>::value, M>::type previous(M value) {
        return std::nextafter(value, -std::numeric_limits<M>::infinity());
    }
    template <typename M = N>
    static typename std::enable_if<!std::is_floating_point<M>::value, M>::type previous(M value) {
        return value == std::numeric_limits<M>::lowest() ? value : M(value - 1);
    }

    C2ParamField mField;
    C2FieldSupportedValues mValues;
};

// The field of a parameter held in a shared pointer, found by its address. Before the parameter
// exists only the address arithmetic is done, on scratch memory that is never read.
alignas(std::max_align_t) inline unsigned char _c2FieldScratch[4096];

// fieldOf may take the address of a member but must not read it, because base can point at scratch
// memory that holds no T.
template <typename T, typename FieldOf>
C2ParamField _C2FieldOf(const std::shared_ptr<T>& param, FieldOf fieldOf) {
    // Keeps the member addresses computed from the scratch base inside the array.
    static_assert(sizeof(T) <= sizeof(_c2FieldScratch), "parameter larger than the scratch memory");
    const T* base = param ? param.get() : reinterpret_cast<const T*>(_c2FieldScratch);
    auto* field = fieldOf(base);
    uint32_t offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(field) -
                                            reinterpret_cast<uintptr_t>(base));
    // An existing parameter supplies its own index, the same one withDefault() records; until then
    // the type's PARAM_TYPE serves.
    return C2ParamField(param ? param->index() : C2Param::Index(T::PARAM_TYPE), offset,
                        sizeof(*field));
}

// decltype does not evaluate its operand, so a null spParam is not dereferenced here. Reference
// and const are stripped to look up the number type by the bare field type.
#define C2F(spParam, field)                                                                  \
    C2ParamFieldValuesBuilder<typename _C2NumberType<typename std::remove_cv<                \
            typename std::remove_reference<decltype((spParam)->field)>::type>::type>::type>( \
            _C2FieldOf(spParam, [](const auto* _param) { return &(_param->field); }))

#endif  // KYN_PLATFORM_CODEC2_UTIL_C2INTERFACEUTILS_H
