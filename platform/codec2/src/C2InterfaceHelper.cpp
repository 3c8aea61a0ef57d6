// Keeps parameters in the order they were added and serves configuration, queries and descriptions
// from that list under one mutex. Adding a parameter also files its structure, with the nested
// ones, in the reflector, which has its own lock. A config call first writes the values it accepts
// and then walks the list once to run setters, so a setter sees the new values of the whole call,
// and a change can trigger by dependency only the setters of parameters added later. Lookups go by
// parameter index; a bad entry does not stop the rest, and the first error is what the caller
// gets.
#define LOG_TAG "C2InterfaceHelper"

#include <util/C2InterfaceHelper.h>

#include <log/log.h>

#include <set>

// ---- reflector ---------------------------------------------------------------------------------

std::unique_ptr<C2StructDescriptor> C2ReflectorHelper::describe(
        C2Param::CoreIndex coreIndex) const {
    std::lock_guard<std::mutex> guard(mMutex);
    auto it = mStructs.find(coreIndex.coreIndex());
    if (it == mStructs.end()) {
        return nullptr;
    }
    return std::make_unique<C2StructDescriptor>(coreIndex.coreIndex(), it->second);
}

// Works through a list of pending structures instead of recursing, so the mutex is taken once for
// the whole tree. The first description filed under a core index wins; a later one is dropped.
void C2ReflectorHelper::addStructDescriptor(C2Param::CoreIndex coreIndex,
                                            const std::vector<C2FieldDescriptor>& fields) {
    std::vector<std::pair<uint32_t, std::vector<C2FieldDescriptor>>> pending{
            {coreIndex.coreIndex(), fields}};
    std::lock_guard<std::mutex> guard(mMutex);
    while (!pending.empty()) {
        std::pair<uint32_t, std::vector<C2FieldDescriptor>> next = std::move(pending.back());
        pending.pop_back();
        // Filing the structure before looking at its fields also ends the loop for structures that
        // refer back to themselves, since the second visit finds the key taken.
        if (!mStructs.emplace(next.first, next.second).second) {
            continue;  // known already, and so are its sub-structures
        }
        for (const C2FieldDescriptor& field : next.second) {
            if (field.isStruct() && field.subFields() != nullptr) {
                // The field type carries the nested structure's core index; the mask drops the
                // other bits so that the key is the one describe() looks up.
                pending.emplace_back(field.type() & C2Param::CoreIndex::CORE_MASK,
                                     field.subFields()());
            }
        }
    }
}

// ---- parameter helper --------------------------------------------------------------------------

const C2FieldSupportedValues* C2InterfaceHelper::ParamHelper::fieldValues(uint32_t offset,
                                                                          uint32_t size) const {
    // A field of any element of a flexible array is declared on the first element.
    if (mFlexSize != 0 && offset >= mFixedSize) {
        // With a fixed size of 16 and elements of 8 bytes, offset 36 is 20 bytes into the array, 4
        // bytes into its element, and so becomes 16 + 4 = 20.
        offset = mFixedSize + (offset - mFixedSize) % mFlexSize;
    }
    for (const Field& field : mFields) {
        // Offset and size must both match, so asking for part of a field finds nothing. The
        // pointer returned leads into this helper, which is why querySupportedValues() copies from
        // it while still holding the lock.
        if (field.offset == offset && field.size == size) {
            return &field.values;
        }
    }
    return nullptr;
}

// Stores a value without checking its index or size; config() does both before it calls this.
void C2InterfaceHelper::ParamHelper::assign(const C2Param& value) {
    C2Param* current = mGet();
    if (current == &value) {
        return;  // the caller passed the live object itself
    }
    // Equal sizes let the bytes be overwritten in place, so the live object stays the same one. A
    // value of another size, such as a flexible array that grew, needs a new object instead.
    if (current != nullptr && current->size() == value.size()) {
        memcpy(static_cast<void*>(current), &value, value.size());
        return;
    }
    mReplace(C2Param::Copy(value));
}

// Asks for the dependencies' values at each call, so the indices are those of the current objects.
// A dependency without a value is left out.
std::vector<C2Param::Index> C2InterfaceHelper::ParamHelper::dependencyIndices() const {
    std::vector<C2Param::Index> indices;
    for (const std::function<const C2Param*()>& dependency : mDependencies) {
        const C2Param* param = dependency();
        if (param != nullptr) {
            indices.push_back(param->index());
        }
    }
    return indices;
}

// ---- interface helper --------------------------------------------------------------------------

namespace {

void AddFailure(std::vector<std::unique_ptr<C2SettingResult>>* failures,
                C2SettingResult::Failure failure, const C2ParamField& field) {
    // Callers may pass no list when they only want the status.
    if (failures != nullptr) {
        failures->emplace_back(new C2SettingResult{failure, C2ParamFieldValues(field), {}});
    }
}

// Whether a client's blob has a size this parameter can take.
bool SizeFits(const C2Param& param, uint32_t fixedSize, uint32_t flexSize) {
    if (flexSize == 0) {
        return param.size() == fixedSize;
    }
    // With a fixed size of 16 and elements of 4 bytes, 24 bytes fit as two elements, while 22 do
    // not, as 6 is no multiple of 4. The first test also keeps the unsigned subtraction from
    // wrapping.
    return param.size() >= fixedSize && (param.size() - fixedSize) % flexSize == 0;
}

}  // namespace

C2InterfaceHelper::C2InterfaceHelper(const std::shared_ptr<C2ReflectorHelper>& reflector)
    : mReflector(reflector ? reflector : std::make_shared<C2ReflectorHelper>()) {}

// Compares against the index of each parameter's current value, so a parameter without a value is
// not found. The caller must already hold mMutex; taking it here would lock it twice.
std::shared_ptr<C2InterfaceHelper::ParamHelper> C2InterfaceHelper::find_l(
        C2Param::Index index) const {
    for (const std::shared_ptr<ParamHelper>& param : mParams) {
        C2Param* value = param->value();
        if (value != nullptr && value->index() == index) {
            return param;
        }
    }
    return nullptr;
}

// Order of calls matters: config() visits parameters in the order they are added here, so a
// parameter has to be added after those it depends on for its setter to follow their changes.
c2_status_t C2InterfaceHelper::addParameter(std::shared_ptr<ParamHelper> param) {
    if (!param || param->value() == nullptr) {
        ALOGE("parameter %s has no value", param ? param->name().c_str() : "(null)");
        return C2_BAD_VALUE;
    }
    std::lock_guard<std::mutex> guard(mMutex);
    for (const std::shared_ptr<ParamHelper>& known : mParams) {
        C2Param* value = known->value();
        if (known == param || known->name() == param->name() ||
            (value != nullptr && value->index() == param->value()->index())) {
            ALOGE("parameter %s (0x%x) is declared twice", param->name().c_str(),
                  uint32_t(param->value()->index()));
            return C2_DUPLICATE;
        }
    }
    // The structure is filed first because the move on the next line leaves |param| empty. The
    // reflector's lock is taken inside this one.
    mReflector->addStructDescriptor(param->value()->coreIndex(), param->mFieldList());
    mParams.push_back(std::move(param));
    return C2_OK;
}

c2_status_t C2InterfaceHelper::config(const std::vector<C2Param*>& params, c2_blocking_t mayBlock,
                                      std::vector<std::unique_ptr<C2SettingResult>>* const failures,
                                      bool updateParams,
                                      std::vector<std::shared_ptr<C2Param>>* changes) {
    std::lock_guard<std::mutex> guard(mMutex);
    c2_status_t status = C2_OK;
    // Keeps the first error; later ones still reach the failure list but do not replace it.
    auto fail = [&status](c2_status_t err) {
        if (status == C2_OK) status = err;
    };

    // Values before this call, taken before the first write of each parameter.
    std::map<ParamHelper*, std::unique_ptr<C2Param>> before;
    auto snapshot = [&before](ParamHelper* param) {
        // One copy per parameter and call. If a value of 1 is set to 2 and then to 1 again in the
        // same call, the copy still says 1 and no change is reported.
        if (before.find(param) == before.end()) {
            before.emplace(param, C2Param::Copy(*param->value()));
        }
    };

    std::set<ParamHelper*> written;
    std::set<ParamHelper*> changedInPlace;
    for (C2Param* param : params) {
        if (param == nullptr) {
            continue;
        }
        // A blob smaller than the common header is reported by its index alone, with offset and
        // size zero.
        if (param->size() < sizeof(C2Param)) {
            AddFailure(failures, C2SettingResult::BAD_TYPE, C2ParamField(param->index(), 0, 0));
            fail(C2_BAD_VALUE);
            continue;
        }
        std::shared_ptr<ParamHelper> helper = find_l(param->index());
        if (!helper) {
            AddFailure(failures, C2SettingResult::BAD_INDEX, C2ParamField(param));
            fail(C2_BAD_INDEX);
            continue;
        }
        if (helper->isReadOnly()) {
            AddFailure(failures, C2SettingResult::READ_ONLY, C2ParamField(param));
            fail(C2_BAD_VALUE);
            continue;
        }
        // Has to pass before assign(), which takes the blob's own size as the number of bytes to
        // store.
        if (!SizeFits(*param, helper->mFixedSize, helper->mFlexSize)) {
            AddFailure(failures, C2SettingResult::BAD_TYPE, C2ParamField(param));
            fail(C2_BAD_VALUE);
            continue;
        }
        if (helper->value() == param) {
            // Changed in place by its holder: what it was before is unknown, so it counts as
            // changed.
            changedInPlace.insert(helper.get());
        }
        snapshot(helper.get());
        // No setter runs in this loop. All accepted values are in place before the first setter
        // looks at them, whatever order the caller listed them in.
        helper->assign(*param);
        written.insert(helper.get());
    }

    // Indices that changed so far in this walk. If B depends on A and was added after A, a change
    // of A is already here when B is reached, so B's setter runs too.
    std::set<uint32_t> changed;
    for (const std::shared_ptr<ParamHelper>& helper : mParams) {
        bool run = written.count(helper.get()) != 0;
        if (!run && helper->mSetter) {
            for (C2Param::Index dependency : helper->dependencyIndices()) {
                run = run || changed.count(dependency) != 0;
            }
        }
        if (!run) {
            continue;
        }
        // A parameter reached only through a dependency has no copy yet; it is taken now, before
        // its setter can alter the value.
        snapshot(helper.get());
        const C2Param* old = before[helper.get()].get();
        if (helper->mSetter) {
            C2R result = helper->mSetter(mayBlock == C2_MAY_BLOCK, old);
            // A failed setter sets the status but does not undo the write or stop the walk;
            // whatever value is left is compared and reported below.
            if (!result.isOk()) {
                fail(C2_BAD_VALUE);
            }
            result.retrieveFailures(failures);
        }
        C2Param* now = helper->value();
        if (now != nullptr &&
            (old == nullptr || *now != *old || changedInPlace.count(helper.get()) != 0)) {
            changed.insert(now->index());
            if (changes != nullptr) {
                // Listeners get their own copy, which later calls cannot alter.
                changes->emplace_back(C2Param::Copy(*now).release());
            }
        }
    }

    if (updateParams) {
        for (C2Param* param : params) {
            if (param == nullptr || param->size() < sizeof(C2Param)) {
                continue;
            }
            std::shared_ptr<ParamHelper> helper = find_l(param->index());
            C2Param* now = helper ? helper->value() : nullptr;
            // Parameters refused above are covered too, so a write to a read-only one gets the
            // current value back. The sizes must agree because the copy goes into the caller's
            // memory, and the live object itself needs no copy.
            if (now != nullptr && now != param && now->size() == param->size()) {
                memcpy(static_cast<void*>(param), now, now->size());
            }
        }
    }
    return status;
}

c2_status_t C2InterfaceHelper::query(
        const std::vector<C2Param*>& stackParams,
        const std::vector<C2Param::Index>& heapParamIndices, c2_blocking_t,
        std::vector<std::unique_ptr<C2Param>>* const heapParams) const {
    std::lock_guard<std::mutex> guard(mMutex);
    c2_status_t status = C2_OK;
    for (C2Param* param : stackParams) {
        if (param == nullptr) {
            continue;
        }
        if (param->size() < sizeof(C2Param)) {
            // Invalidating the blob shows the caller which entry failed, as the status covers the
            // whole call.
            param->invalidate();
            if (status == C2_OK) status = C2_BAD_INDEX;
            continue;
        }
        std::shared_ptr<ParamHelper> helper = find_l(param->index());
        C2Param* now = helper ? helper->value() : nullptr;
        if (now == nullptr) {
            param->invalidate();
            if (status == C2_OK) status = C2_BAD_INDEX;
        } else if (now->size() == param->size() ||
                   (helper->mFlexSize != 0 && now->size() < param->size())) {
            // A flexible value may be shorter than the caller's blob: 24 bytes go into a blob of
            // 64, and the copied header then gives the size as 24.
            memcpy(static_cast<void*>(param), now, now->size());
        } else {
            // The caller's memory cannot hold the value.
            param->invalidate();
            if (status == C2_OK) status = C2_NO_MEMORY;
        }
    }
    for (C2Param::Index index : heapParamIndices) {
        std::shared_ptr<ParamHelper> helper = find_l(index);
        if (!helper || helper->value() == nullptr) {
            // The empty entry keeps the results in step with the requested indices.
            if (heapParams != nullptr) heapParams->emplace_back(nullptr);
            if (status == C2_OK) status = C2_BAD_INDEX;
            continue;
        }
        if (heapParams != nullptr) {
            heapParams->push_back(C2Param::Copy(*helper->value()));
        }
    }
    return status;
}

c2_status_t C2InterfaceHelper::querySupportedParams(
        std::vector<std::shared_ptr<C2ParamDescriptor>>* const params) const {
    if (params == nullptr) {
        return C2_BAD_VALUE;
    }
    std::lock_guard<std::mutex> guard(mMutex);
    for (const std::shared_ptr<ParamHelper>& helper : mParams) {
        params->push_back(std::make_shared<C2ParamDescriptor>(helper->value()->index(),
                                                              helper->attrib(), helper->name(),
                                                              helper->dependencyIndices()));
    }
    return C2_OK;
}

c2_status_t C2InterfaceHelper::querySupportedValues(
        std::vector<C2FieldSupportedValuesQuery>& fields, c2_blocking_t) const {
    std::lock_guard<std::mutex> guard(mMutex);
    c2_status_t status = C2_OK;
    for (C2FieldSupportedValuesQuery& query : fields) {
        std::shared_ptr<ParamHelper> helper = find_l(query.field().index());
        const C2FieldSupportedValues* values =
                helper ? helper->fieldValues(query.field().offset(), query.field().size())
                       : nullptr;
        if (!helper) {
            query.status = C2_BAD_INDEX;
        } else if (values == nullptr) {
            query.status = C2_NOT_FOUND;
        } else {
            query.status = C2_OK;
            // Written on success only; after an error the query's values stay as they came in.
            query.values = *values;
        }
        // Once an entry has failed, the status no longer changes, so the first failure is
        // returned.
        if (status == C2_OK) status = query.status;
    }
    return status;
}
