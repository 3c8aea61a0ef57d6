// An interface built from parameter declarations: each parameter has a key, a default (or a
// constant) value, declared field values and a setter that keeps it consistent with the
// parameters it depends on. config, query and the supported-value queries are answered here.
#ifndef KYN_PLATFORM_CODEC2_UTIL_C2INTERFACEHELPER_H
#define KYN_PLATFORM_CODEC2_UTIL_C2INTERFACEHELPER_H

#include <C2Param.h>
#include <C2ParamDef.h>
#include <util/C2InterfaceUtils.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

// Describes structures to clients: every parameter added to an interface helper registers its
// structure (and the sub-structures of its fields) here.
class C2ReflectorHelper : public C2ParamReflector {
public:
    std::unique_ptr<C2StructDescriptor> describe(C2Param::CoreIndex coreIndex) const override;

    // Registers a structure's fields, and those of its sub-structures, under its core index.
    void addStructDescriptor(C2Param::CoreIndex coreIndex,
                             const std::vector<C2FieldDescriptor>& fields);

    template <typename... Ts>
    void addStructDescriptors() {
        (void)std::initializer_list<int>{
                (addStructDescriptor(Ts::CORE_INDEX, Ts::FieldList()), 0)...};
    }

private:
    mutable std::mutex mMutex;
    std::map<uint32_t, std::vector<C2FieldDescriptor>> mStructs;
};

// A setter's result: success, or the failures it found.
class C2SettingResultBuilder;
class C2R {
public:
    static C2R Ok() { return C2R(); }
    C2R(const C2SettingResultBuilder& builder);

    // Adds the failures of other to these.
    C2R& plus(const C2R& other) {
        mFailures.insert(mFailures.end(), other.mFailures.begin(), other.mFailures.end());
        return *this;
    }
    bool isOk() const { return mFailures.empty(); }
    c2_status_t type() const { return isOk() ? C2_OK : C2_BAD_VALUE; }
    // Moves the failures to *failures (when given).
    void retrieveFailures(std::vector<std::unique_ptr<C2SettingResult>>* const failures) {
        if (failures != nullptr) {
            for (C2SettingResult& failure : mFailures) {
                failures->emplace_back(new C2SettingResult(std::move(failure)));
            }
        }
        mFailures.clear();
    }

private:
    C2R() = default;
    std::vector<C2SettingResult> mFailures;
};

class C2SettingResultBuilder {
public:
    static C2SettingResultBuilder BadValue(const C2ParamField& field) {
        return C2SettingResultBuilder(C2SettingResult::BAD_VALUE, field);
    }
    static C2SettingResultBuilder ReadOnly(const C2ParamField& field) {
        return C2SettingResultBuilder(C2SettingResult::READ_ONLY, field);
    }
    static C2SettingResultBuilder BadType(const C2ParamField& field) {
        return C2SettingResultBuilder(C2SettingResult::BAD_TYPE, field);
    }
    static C2SettingResultBuilder BadIndex(const C2ParamField& field) {
        return C2SettingResultBuilder(C2SettingResult::BAD_INDEX, field);
    }

    C2SettingResult result() const {
        return C2SettingResult{mFailure, C2ParamFieldValues(mField), {}};
    }

private:
    C2SettingResultBuilder(C2SettingResult::Failure failure, const C2ParamField& field)
        : mFailure(failure), mField(field) {}

    C2SettingResult::Failure mFailure;
    C2ParamField mField;
};

inline C2R::C2R(const C2SettingResultBuilder& builder) { mFailures.push_back(builder.result()); }

template <typename T>
class C2P;

class C2InterfaceHelper {
public:
    // One declared parameter. Made by a ParamBuilder; it refers to the member pointer it was
    // defined on, so it may be added to more than one interface helper while that member lives.
    class ParamHelper {
    public:
        const C2String& name() const { return mName; }
        C2Param::Index index() const { return mIndex; }
        uint32_t attrib() const { return mAttrib; }
        bool isReadOnly() const { return mAttrib & C2ParamDescriptor::IS_READ_ONLY; }
        // The live value, or nullptr when no value was given.
        C2Param* value() const { return mGet(); }
        // The declared values of the field at offset/size (any element of a flexible array),
        // or nullptr when none were declared.
        const C2FieldSupportedValues* fieldValues(uint32_t offset, uint32_t size) const;

    private:
        friend class C2InterfaceHelper;
        template <typename T>
        friend class ParamBuilder;

        struct Field {
            uint32_t offset;
            uint32_t size;
            C2FieldSupportedValues values;
        };

        // Writes a client's value: in place when the size is the same, else as a new object.
        void assign(const C2Param& value);
        std::vector<C2Param::Index> dependencyIndices() const;

        C2String mName;
        C2Param::Index mIndex = 0;
        uint32_t mAttrib = 0;
        uint32_t mFixedSize = 0;
        uint32_t mFlexSize = 0;
        std::vector<Field> mFields;
        std::function<C2Param*()> mGet;
        std::function<void(std::unique_ptr<C2Param>)> mReplace;
        std::function<std::vector<C2FieldDescriptor>()> mFieldList;
        std::function<C2R(bool mayBlock, const C2Param* old)> mSetter;
        std::vector<std::function<const C2Param*()>> mDependencies;
    };

    template <typename T>
    class ParamBuilder;

    template <typename T>
    using C2P = ::C2P<T>;

    explicit C2InterfaceHelper(const std::shared_ptr<C2ReflectorHelper>& reflector);
    virtual ~C2InterfaceHelper() = default;
    C2_DO_NOT_COPY(C2InterfaceHelper);

    // Starts the declaration of a parameter held in member, under key name.
    template <typename T>
    ParamBuilder<T> DefineParam(std::shared_ptr<T>& member, C2StringLiteral name) {
        return ParamBuilder<T>(member, name);
    }

    // Adds a built parameter; C2_DUPLICATE when its index or key is already taken,
    // C2_BAD_VALUE when it has no value.
    c2_status_t addParameter(std::shared_ptr<ParamHelper> param);

    // Writes the client's parameters, then runs the setters of the written parameters and of
    // those whose dependencies changed, in declaration order. Unknown, malformed and read-only
    // parameters are refused with a setting result each; a setter's value is kept even when it
    // reports failures. With updateParams the client's parameters receive the resulting values;
    // changes receives a copy of each parameter whose value changed.
    virtual c2_status_t config(const std::vector<C2Param*>& params, c2_blocking_t mayBlock,
                               std::vector<std::unique_ptr<C2SettingResult>>* const failures,
                               bool updateParams = true,
                               std::vector<std::shared_ptr<C2Param>>* changes = nullptr);

    // Fills stack parameters in place (invalidating those it cannot answer) and appends heap
    // copies for the indices (nullptr for an unknown one).
    c2_status_t query(const std::vector<C2Param*>& stackParams,
                      const std::vector<C2Param::Index>& heapParamIndices, c2_blocking_t mayBlock,
                      std::vector<std::unique_ptr<C2Param>>* const heapParams) const;

    c2_status_t querySupportedParams(
            std::vector<std::shared_ptr<C2ParamDescriptor>>* const params) const;
    c2_status_t querySupportedValues(std::vector<C2FieldSupportedValuesQuery>& fields,
                                     c2_blocking_t mayBlock) const;

    // The lock config and query take. Not recursive: never call them while holding it.
    std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(mMutex); }

    std::shared_ptr<C2ReflectorHelper> getReflector() const { return mReflector; }

protected:
    std::shared_ptr<C2ReflectorHelper> mReflector;

private:
    std::shared_ptr<ParamHelper> find_l(C2Param::Index index) const;

    mutable std::mutex mMutex;
    std::vector<std::shared_ptr<ParamHelper>> mParams;  // in declaration order
};

// A field of a parameter seen from a setter: its declared values and tests against them.
template <typename U>
class C2FieldRef {
public:
    typedef typename _C2NumberType<U>::type N;

    C2FieldRef(const C2ParamField& field, const C2FieldSupportedValues* values)
        : mField(field), mValues(values) {}

    operator C2ParamField() const { return mField; }

    // Whether the declared values allow value (a field without declared values allows all).
    bool supportsAtAll(const U& value) const {
        return mValues == nullptr ||
               C2FieldSupportedValuesHelper<N>(*mValues).supports(_C2ToNumber<N>(value));
    }
    // The same: this stand-in does not narrow the declared values at run time.
    bool supportsNow(const U& value) const { return supportsAtAll(value); }
    C2R validatePossible(const U& value) const {
        return supportsAtAll(value) ? C2R::Ok() : C2R(C2SettingResultBuilder::BadValue(mField));
    }
    // The declared value nearest to value.
    U clamp(const U& value) const {
        if (mValues == nullptr) return value;
        N number = C2FieldSupportedValuesHelper<N>(*mValues).clamp(_C2ToNumber<N>(value));
        return static_cast<U>(static_cast<typename _C2EnumOf<U>::type>(number));
    }

private:
    C2ParamField mField;
    const C2FieldSupportedValues* mValues;
};

// A parameter seen from a setter: v reads it, set() writes it, F(field) gives a field's
// declared values.
template <typename T>
class C2P {
public:
    C2P(T& param, const C2InterfaceHelper::ParamHelper* helper)
        : v(param), mParam(param), mHelper(helper) {}

    const T& v;
    T& set() { return mParam; }

    const C2InterfaceHelper::ParamHelper* helper() const { return mHelper; }

    template <typename U>
    C2FieldRef<U> F(const U& field) const {
        uint32_t offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&field) -
                                                reinterpret_cast<uintptr_t>(&v));
        C2ParamField paramField(v.index(), offset, sizeof(U));
        return C2FieldRef<U>(paramField,
                             mHelper ? mHelper->fieldValues(offset, sizeof(U)) : nullptr);
    }

private:
    T& mParam;
    const C2InterfaceHelper::ParamHelper* mHelper;
};

template <typename T>
class C2InterfaceHelper::ParamBuilder {
public:
    ParamBuilder(std::shared_ptr<T>& member, C2StringLiteral name)
        : mMember(&member), mHelper(new ParamHelper) {
        std::shared_ptr<T>* memberPtr = mMember;
        mHelper->mName = name;
        mHelper->mIndex = T::PARAM_TYPE;
        mHelper->mFixedSize = sizeof(T);
        mHelper->mFlexSize = _C2IsFlex<T>::value ? uint32_t(_C2FlexSize<T>()) : 0u;
        mHelper->mGet = [memberPtr]() -> C2Param* { return memberPtr->get(); };
        mHelper->mReplace = [memberPtr](std::unique_ptr<C2Param> value) {
            *memberPtr = std::shared_ptr<T>(static_cast<T*>(value.release()));
        };
        mHelper->mFieldList = []() { return T::FieldList(); };
    }

    // The value the parameter starts with (not checked against its declared values).
    ParamBuilder& withDefault(T* value) { return withDefault(std::shared_ptr<T>(value)); }
    ParamBuilder& withDefault(const std::shared_ptr<T>& value) {
        *mMember = value;
        if (value) mHelper->mIndex = value->index();
        return *this;
    }
    // A value clients can read and never write.
    ParamBuilder& withConstValue(T* value) { return withConstValue(std::shared_ptr<T>(value)); }
    ParamBuilder& withConstValue(const std::shared_ptr<T>& value) {
        mHelper->mAttrib |= C2ParamDescriptor::IS_CONST;
        return withDefault(value);
    }
    ParamBuilder& readOnly() {
        mHelper->mAttrib |= C2ParamDescriptor::IS_READ_ONLY;
        return *this;
    }
    ParamBuilder& hidden() {
        mHelper->mAttrib |= C2ParamDescriptor::IS_HIDDEN;
        return *this;
    }

    ParamBuilder& withFields(std::vector<C2ParamFieldValues>&& fields) {
        for (C2ParamFieldValues& field : fields) {
            mHelper->mFields.push_back({field.paramOrField.offset(), field.paramOrField.size(),
                                        field.values ? *field.values : C2FieldSupportedValues()});
        }
        return *this;
    }

    // A setter of the new value, run with the parameters it depends on.
    template <typename... Deps>
    ParamBuilder& withSetter(C2R (*fn)(bool, C2P<T>&, const C2P<Deps>&...),
                             std::shared_ptr<Deps>&... deps) {
        setSetter(fn, false, deps...);
        return *this;
    }
    // A setter that also receives the previous value; the parameter is strict.
    template <typename... Deps>
    ParamBuilder& withSetter(C2R (*fn)(bool, const C2P<T>&, C2P<T>&, const C2P<Deps>&...),
                             std::shared_ptr<Deps>&... deps) {
        mHelper->mAttrib |= C2ParamDescriptor::IS_STRICT;
        setSetter(fn, true, deps...);
        return *this;
    }
    // A read-only parameter whose value the setter computes from its dependencies.
    template <typename... Deps>
    ParamBuilder& calculatedAs(C2R (*fn)(bool, C2P<T>&, const C2P<Deps>&...),
                               std::shared_ptr<Deps>&... deps) {
        mHelper->mAttrib |= C2ParamDescriptor::IS_READ_ONLY;
        setSetter(fn, false, deps...);
        return *this;
    }

    std::shared_ptr<ParamHelper> build() { return mHelper; }

private:
    template <typename Fn, typename... Deps>
    void setSetter(Fn fn, bool withOld, std::shared_ptr<Deps>&... deps) {
        ParamHelper* helper = mHelper.get();
        std::shared_ptr<T>* member = mMember;
        auto depMembers = std::make_tuple(&deps...);
        mHelper->mDependencies = {std::function<const C2Param*()>(
                [dep = &deps]() -> const C2Param* { return dep->get(); })...};
        mHelper->mSetter = [fn, withOld, helper, member, depMembers](bool mayBlock,
                                                                     const C2Param* old) -> C2R {
            return std::apply(
                    [&](auto*... dep) -> C2R {
                        if (!*member || !AllSet(dep...)) {
                            return C2R::Ok();
                        }
                        C2P<T> me(**member, helper);
                        return Call(fn, withOld, mayBlock, old, me,
                                    C2P<typename std::remove_reference<decltype(**dep)>::type>(
                                            **dep, nullptr)...);
                    },
                    depMembers);
        };
    }

    template <typename... P>
    static bool AllSet(P*... members) {
        bool all = true;
        (void)std::initializer_list<int>{(all = all && static_cast<bool>(*members), 0)...};
        return all;
    }

    template <typename... D>
    static C2R Call(C2R (*fn)(bool, C2P<T>&, const C2P<D>&...), bool, bool mayBlock, const C2Param*,
                    C2P<T>& me, const C2P<D>&... deps) {
        return fn(mayBlock, me, deps...);
    }
    template <typename... D>
    static C2R Call(C2R (*fn)(bool, const C2P<T>&, C2P<T>&, const C2P<D>&...), bool, bool mayBlock,
                    const C2Param* old, C2P<T>& me, const C2P<D>&... deps) {
        const T& previous = old != nullptr ? *static_cast<const T*>(old) : me.v;
        C2P<T> oldP(const_cast<T&>(previous), me.helper());
        return fn(mayBlock, oldP, me, deps...);
    }

    std::shared_ptr<T>* mMember;
    std::shared_ptr<ParamHelper> mHelper;
};

namespace android {

// The platform's value setters for parameters whose structure has a single field "value".
template <typename T>
struct Setter {
    typedef typename std::remove_cv<
            typename std::remove_reference<decltype(std::declval<T&>().value)>::type>::type
            ValueType;

    // Keeps a value the declared values allow; brings any other to the nearest allowed one.
    static C2R NonStrictValueWithNoDeps(bool mayBlock, C2P<T>& me) {
        (void)mayBlock;
        C2FieldRef<ValueType> field = me.F(me.v.value);
        if (!field.supportsAtAll(me.v.value)) {
            me.set().value = field.clamp(me.v.value);
        }
        return C2R::Ok();
    }

    // Refuses a value the declared values do not allow: the previous value stays, and the
    // refusal is reported.
    static C2R StrictValueWithNoDeps(bool mayBlock, const C2P<T>& old, C2P<T>& me) {
        (void)mayBlock;
        C2FieldRef<ValueType> field = me.F(me.v.value);
        if (!field.supportsNow(me.v.value)) {
            me.set().value = old.v.value;
            return C2SettingResultBuilder::BadValue(field);
        }
        return C2R::Ok();
    }
};

}  // namespace android

#endif  // KYN_PLATFORM_CODEC2_UTIL_C2INTERFACEHELPER_H
