/*
 * Exercises C2InterfaceHelper by declaring small Codec2 interfaces, writing to them through config
 * and comparing stored values, statuses and failure lists with what is expected. Setters are
 * static functions, so those of TestIntf report their runs in one process-wide log, while
 * EncoderLikeIntf's size setter reaches its object through a constant parameter holding the
 * object's address. A write goes from the client's parameter to that parameter's setter, then to
 * the setters of parameters that depend on it, in declaration order. Fixture tests start from a
 * newly built interface and an empty log; the plain TESTs build their own objects.
 */
#include <C2Config.h>
#include <SimpleC2Interface.h>
#include <util/C2InterfaceHelper.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <thread>
#include <string>
#include <vector>

namespace {

using android::SimpleC2Interface;

// The log outlives a single test because it is a function-local static, so a test that compares it
// must have it cleared first. It has no lock of its own: the threaded test stays within that limit
// because config, and with it the setters, runs on the writer thread alone.
std::vector<std::string>& SetterCalls() {
    static std::vector<std::string> calls;
    return calls;
}

// A small interface whose setters record their runs: a size with a previous-value setter that
// restores a refused width, a strict frame rate, non-strict quality and sync request, a strict
// mode, a pipeline delay calculated from size and frame rate, a flexible GOP with an input delay
// calculated from it, and a constant.
struct TestIntf : public C2InterfaceHelper {
    // Strict for the width, lenient for the height: an unsupported width is reported and replaced
    // by the old one, while the height passes through unchecked. Starting from 320x240, a request
    // for 1000x720 ends as 320x720 with one BAD_VALUE.
    static C2R SizeSetter(bool, const C2P<C2StreamPictureSizeInfo::input>& old,
                          C2P<C2StreamPictureSizeInfo::input>& me) {
        SetterCalls().push_back("size");
        C2R res = C2R::Ok();
        if (!me.F(me.v.width).supportsAtAll(me.v.width)) {
            res = res.plus(C2SettingResultBuilder::BadValue(me.F(me.v.width)));
            // Reporting the failure does not undo the write, since the value the setter leaves
            // behind is what gets stored. Without this line the refused width would stay in
            // effect.
            me.set().width = old.v.width;
        }
        return res;
    }
    // Takes its dependencies in the order they are passed to calculatedAs, the size first and then
    // the frame rate.
    static C2R DelaySetter(bool, C2P<C2ActualPipelineDelayTuning>& me,
                           const C2P<C2StreamPictureSizeInfo::input>& size,
                           const C2P<C2StreamFrameRateInfo::output>& rate) {
        SetterCalls().push_back("delay");
        // Samples per second decide the delay: above 1000000 it is 1, otherwise 8. The rate is
        // truncated to a whole number first, so 320 * 240 * 30 = 2304000 gives 1, while a rate
        // below 1 counts as 0 and gives 8.
        me.set().value = size.v.width * size.v.height * uint32_t(rate.v.value) > 1000000 ? 1 : 8;
        return C2R::Ok();
    }
    // Accepts whatever layers the client sends and just logs the run, which lets a test see that
    // the GOP was written before the input delay was derived.
    static C2R GopSetter(bool, C2P<C2StreamGopTuning::output>&) {
        SetterCalls().push_back("gop");
        return C2R::Ok();
    }
    // The delay is the number of GOP layers: an empty GOP gives 0 and a single P-frame layer gives
    // 1, whatever the count stored inside that layer.
    static C2R InputDelaySetter(bool, C2P<C2PortActualDelayTuning::input>& me,
                                const C2P<C2StreamGopTuning::output>& gop) {
        SetterCalls().push_back("input-delay");
        me.set().value = uint32_t(gop.v.flexCount());
        return C2R::Ok();
    }

    // The order of the addParameter calls is part of what is tested. Setters run in this order,
    // change lists follow it, and the descriptor checks look parameters up by position (0 usage, 1
    // size, 3 delay), so inserting or moving a declaration means updating those tests.
    explicit TestIntf(const std::shared_ptr<C2ReflectorHelper>& reflector)
        : C2InterfaceHelper(reflector) {
        // A constant has neither fields nor a setter; a client write to it is answered with
        // READ_ONLY and the value stays 0x1234.
        addParameter(DefineParam(mUsage, "input.buffers.usage")
                             .withConstValue(new C2StreamUsageTuning::input(0u, 0x1234u))
                             .build());
        // Widths run from 16 to 1920 in steps of 16 counted from the minimum, so 1920 is allowed
        // and 1000 is not, as (1000 - 16) / 16 is 61.5.
        addParameter(DefineParam(mSize, "raw.size")
                             .withDefault(new C2StreamPictureSizeInfo::input(0u, 320, 240))
                             .withFields({C2F(mSize, width).inRange(16, 1920, 16),
                                          C2F(mSize, height).any()})
                             .withSetter(SizeSetter)
                             .build());
        // The bound is exclusive: 0 is refused, yet the smallest positive float is accepted. The
        // library's setter writes nothing to the log, so a frame rate change shows up there just
        // through the delay it triggers.
        addParameter(DefineParam(mFrameRate, "coded.frame-rate")
                             .withDefault(new C2StreamFrameRateInfo::output(0u, 30.f))
                             .withFields({C2F(mFrameRate, value).greaterThan(0.f)})
                             .withSetter(android::Setter<
                                         C2StreamFrameRateInfo::output>::StrictValueWithNoDeps)
                             .build());
        // The default 0 is a value DelaySetter cannot produce, as it yields 1 or 8. That makes it
        // easy to tell whether the calculation has run. No fields are declared, so a query for
        // supported values finds none.
        addParameter(DefineParam(mDelay, "algo.delay")
                             .withDefault(new C2ActualPipelineDelayTuning(0u))
                             .calculatedAs(DelaySetter, mSize, mFrameRate)
                             .build());
        // Non-strict: a value outside 0 to 100 is moved to the nearest bound and the write still
        // succeeds, so 150 is stored as 100 with C2_OK.
        addParameter(DefineParam(mQuality, "algo.quality")
                             .withDefault(new C2StreamQualityTuning::output(0u, 80u))
                             .withFields({C2F(mQuality, value).inRange(0, 100)})
                             .withSetter(android::Setter<
                                         C2StreamQualityTuning::output>::NonStrictValueWithNoDeps)
                             .build());
        // The allowed modes are listed one by one because they are not treated as a range: 5 is
        // refused although the higher value 7 is accepted.
        addParameter(DefineParam(mMode, "algo.bitrate-mode")
                             .withDefault(new C2StreamBitrateModeTuning::output(
                                     0u, C2Config::BITRATE_VARIABLE))
                             .withFields({C2F(mMode, value)
                                                  .oneOf({C2Config::BITRATE_CONST_SKIP_ALLOWED,
                                                          C2Config::BITRATE_CONST,
                                                          C2Config::BITRATE_VARIABLE_SKIP_ALLOWED,
                                                          C2Config::BITRATE_VARIABLE,
                                                          C2Config::BITRATE_IGNORE})})
                             .withSetter(android::Setter<
                                         C2StreamBitrateModeTuning::output>::StrictValueWithNoDeps)
                             .build());
        addParameter(DefineParam(mSync, "coding.request-sync-frame")
                             .withDefault(new C2StreamRequestSyncFrameTuning::output(0u, C2_FALSE))
                             .withFields({C2F(mSync, value).oneOf({C2_FALSE, C2_TRUE})})
                             .withSetter(android::Setter<C2StreamRequestSyncFrameTuning::output>::
                                                 NonStrictValueWithNoDeps)
                             .build());
        // The first argument of AllocShared is the number of elements and the second the stream,
        // so the default GOP has no layers. The fields are still named through values[0], which
        // serves as the pattern for elements that arrive later.
        addParameter(DefineParam(mGop, "coding.gop")
                             .withDefault(C2StreamGopTuning::output::AllocShared(0u, 0u))
                             .withFields({C2F(mGop, m.values[0].type_).any(),
                                          C2F(mGop, m.values[0].count).any()})
                             .withSetter(GopSetter)
                             .build());
        // The default 5 lies outside the declared 0 to 1 on purpose for the test of defaults,
        // which expects it to be kept until the GOP changes.
        addParameter(DefineParam(mInputDelay, "input.delay")
                             .withDefault(new C2PortActualDelayTuning::input(5u))
                             .withFields({C2F(mInputDelay, value).inRange(0, 1)})
                             .calculatedAs(InputDelaySetter, mGop)
                             .build());
    }

    std::shared_ptr<C2StreamUsageTuning::input> mUsage;
    // Points at the live value, which config updates in place because its size is fixed. A copy of
    // this pointer therefore keeps following the parameter.
    std::shared_ptr<C2StreamPictureSizeInfo::input> mSize;
    std::shared_ptr<C2StreamFrameRateInfo::output> mFrameRate;
    std::shared_ptr<C2ActualPipelineDelayTuning> mDelay;
    std::shared_ptr<C2StreamQualityTuning::output> mQuality;
    std::shared_ptr<C2StreamBitrateModeTuning::output> mMode;
    std::shared_ptr<C2StreamRequestSyncFrameTuning::output> mSync;
    // May point at a different object after config. A GOP that gains layers no longer fits its old
    // allocation, so a copy of this pointer taken earlier goes on showing the old value.
    std::shared_ptr<C2StreamGopTuning::output> mGop;
    std::shared_ptr<C2PortActualDelayTuning::input> mInputDelay;
};

// googletest builds a new fixture for each test, so changes to the interface do not carry over
// from one to the next. The setter log is static and would carry over, which is why SetUp empties
// it once the members have been constructed.
class C2InterfaceHelperTest : public ::testing::Test {
protected:
    void SetUp() override { SetterCalls().clear(); }

    // Sends the parameters through the SimpleC2Interface wrapper. Failures are cleared first so
    // that mFailures describes the latest call. The pointers are not owned here, and config writes
    // the values in effect back into the objects they point to.
    c2_status_t config(std::vector<C2Param*> params) {
        mFailures.clear();
        return mIntf.config_vb(params, C2_MAY_BLOCK, &mFailures);
    }

    // These members are initialised in the order they are declared: the reflector is needed to
    // build the implementation, and the implementation to build the interface. Reordering them
    // would hand over empty pointers.
    std::shared_ptr<C2ReflectorHelper> mReflector = std::make_shared<C2ReflectorHelper>();
    std::shared_ptr<TestIntf> mImpl = std::make_shared<TestIntf>(mReflector);
    SimpleC2Interface<TestIntf> mIntf{"c2.test.encoder", 7, mImpl};
    std::vector<std::unique_ptr<C2SettingResult>> mFailures;
};

TEST_F(C2InterfaceHelperTest, DefaultsAreNotValidatedAndSettersDoNotRunOnDeclaration) {
    EXPECT_TRUE(SetterCalls().empty());
    C2ActualPipelineDelayTuning delay;
    C2StreamFrameRateInfo::output rate;
    C2PortActualDelayTuning::input inputDelay;
    // With an empty index list there is nothing to return on the heap, so the last argument can be
    // null; the results are written into the three stack objects.
    EXPECT_EQ(mIntf.query_vb({&delay, &rate, &inputDelay}, {}, C2_DONT_BLOCK, nullptr), C2_OK);
    // Running DelaySetter on the defaults would have given 1, since 320 * 240 * 30 is over the
    // threshold, so 0 can come just from the declaration.
    EXPECT_EQ(delay.value, 0u) << "the calculated default stands until a dependency changes";
    EXPECT_EQ(inputDelay.value, 5u) << "a default outside the declared range is kept";
    EXPECT_FLOAT_EQ(rate.value, 30.f);
    EXPECT_EQ(mIntf.getName(), "c2.test.encoder");
    EXPECT_EQ(mIntf.getId(), 7u);
}

TEST_F(C2InterfaceHelperTest, DependantsRunAfterTheirDependenciesInDeclarationOrder) {
    // The list names the frame rate before the size; setters still run in declaration order.
    C2StreamFrameRateInfo::output rate(0u, 60.f);
    C2StreamPictureSizeInfo::input size(0u, 1920, 1080);
    EXPECT_EQ(config({&rate, &size}), C2_OK);
    // Both dependencies of the delay changed, yet its setter ran once, after both writes. The
    // frame rate's own setter does not log, which is why it is missing from this list.
    EXPECT_EQ(SetterCalls(), (std::vector<std::string>{"size", "delay"}));
    // 1920 * 1080 * 60 = 124416000 is well above 1000000, hence the short delay.
    EXPECT_EQ(mImpl->mDelay->value, 1u);

    // A write that changes nothing the delay depends on does not re-run it.
    SetterCalls().clear();
    C2StreamQualityTuning::output quality(0u, 50u);
    EXPECT_EQ(config({&quality}), C2_OK);
    EXPECT_TRUE(SetterCalls().empty());

    // Writing the same size runs its setter but, with no change, not the delay's.
    SetterCalls().clear();
    // The object still holds 1920x1080, which the first call stored, so the write reaches
    // SizeSetter without altering the value.
    EXPECT_EQ(config({&size}), C2_OK);
    EXPECT_EQ(SetterCalls(), (std::vector<std::string>{"size"}));
}

TEST_F(C2InterfaceHelperTest, ConstantAndCalculatedParametersRefuseClientWrites) {
    C2StreamUsageTuning::input usage(0u, 0xBADu);
    C2ActualPipelineDelayTuning delay(5u);
    C2PortActualDelayTuning::input inputDelay(1u);
    // One refused parameter does not stop the others from being examined: the call reports a
    // single status, and the failure list holds an entry for each of the three.
    EXPECT_EQ(config({&usage, &delay, &inputDelay}), C2_BAD_VALUE);
    ASSERT_EQ(mFailures.size(), 3u);
    for (const std::unique_ptr<C2SettingResult>& failure : mFailures) {
        EXPECT_EQ(failure->failure, C2SettingResult::READ_ONLY);
    }
    EXPECT_EQ(mImpl->mUsage->value, 0x1234u);
    // The client asked for 5, and 0 is the untouched default, so the refusal neither stored the
    // value nor triggered a calculation.
    EXPECT_EQ(mImpl->mDelay->value, 0u);
    EXPECT_EQ(usage.value, 0x1234u) << "the client sees the value in effect";
    EXPECT_TRUE(SetterCalls().empty());

    std::vector<std::shared_ptr<C2ParamDescriptor>> descriptors;
    ASSERT_EQ(mIntf.querySupportedParams_nb(&descriptors), C2_OK);
    // One descriptor per addParameter call in TestIntf, in the order of those calls. The positions
    // used below depend on that.
    ASSERT_EQ(descriptors.size(), 9u);
    EXPECT_EQ(descriptors[0]->name(), "input.buffers.usage");
    EXPECT_TRUE(descriptors[0]->isConst());
    EXPECT_TRUE(descriptors[1]->isStrict()) << "a setter with the previous value";
    EXPECT_FALSE(descriptors[1]->isReadOnly());
    EXPECT_TRUE(descriptors[3]->isReadOnly());
    // Dependencies are reported as parameter indices, in the order they were given to
    // calculatedAs.
    EXPECT_EQ(descriptors[3]->dependencies(),
              (std::vector<C2Param::Index>{C2StreamPictureSizeInfo::input::PARAM_TYPE,
                                           C2StreamFrameRateInfo::output::PARAM_TYPE}));
}

TEST_F(C2InterfaceHelperTest, FixedSizeValuesChangeInPlaceAndGrowingFlexibleOnesAreReplaced) {
    std::shared_ptr<C2StreamPictureSizeInfo::input> held = mImpl->mSize;
    // Besides recording the address, this copy keeps the old GOP alive. If it were freed, a new
    // GOP might be allocated at the same address and the comparison of pointers below would mean
    // nothing.
    std::shared_ptr<C2StreamGopTuning::output> heldGop = mImpl->mGop;

    C2StreamPictureSizeInfo::input size(0u, 640, 480);
    std::unique_ptr<C2StreamGopTuning::output> gop =
            C2StreamGopTuning::output::AllocUnique({C2GopLayerStruct(C2Config::P_FRAME, 29)}, 0u);
    std::vector<std::shared_ptr<C2Param>> changes;
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    // Calls the helper directly rather than through the fixture's config, because the list of
    // changed parameters is an extra output that the wrapper call there does not take.
    EXPECT_EQ(mImpl->config({&size, gop.get()}, C2_MAY_BLOCK, &failures, true, &changes), C2_OK);

    EXPECT_EQ(held.get(), mImpl->mSize.get());
    EXPECT_EQ(held->width, 640u) << "a holder of the pointer sees the change";
    ASSERT_NE(mImpl->mGop.get(), heldGop.get());
    EXPECT_EQ(heldGop->flexCount(), 0u) << "the old object is left as it was";
    ASSERT_EQ(mImpl->mGop->flexCount(), 1u);
    EXPECT_EQ(mImpl->mGop->m.values[0].count, 29u);
    // Was 5 by default. One layer arrived, so InputDelaySetter stored 1; the layer's count of 29
    // plays no part.
    EXPECT_EQ(mImpl->mInputDelay->value, 1u) << "calculated from the new GOP";

    std::vector<uint32_t> changed;
    for (const std::shared_ptr<C2Param>& change : changes) changed.push_back(change->index());
    // The list includes derived parameters as well as those the client wrote. The delay appears
    // because 640 * 480 * 30 = 9216000 moves it from 0 to 1, the input delay because it goes from
    // 5 to 1, and the order is that of the declarations. The stream parameters are on stream 0, so
    // their index equals the plain PARAM_TYPE.
    EXPECT_EQ(changed, (std::vector<uint32_t>{C2StreamPictureSizeInfo::input::PARAM_TYPE,
                                              C2ActualPipelineDelayTuning::PARAM_TYPE,
                                              C2StreamGopTuning::output::PARAM_TYPE,
                                              C2PortActualDelayTuning::input::PARAM_TYPE}));

    // A flexible value comes back whole as a heap parameter, and only into a stack one that can
    // hold it.
    std::vector<std::unique_ptr<C2Param>> heap;
    // Room for zero layers, while the stored GOP has one. release() passes ownership to the raw
    // pointer, so the delete below is needed once the checks are done.
    C2StreamGopTuning::output* tooSmall = C2StreamGopTuning::output::AllocUnique(0u, 0u).release();
    // The same value is asked for twice, into the caller's object and as a heap copy. The first
    // cannot hold it, which sets the status, but the heap copy is still delivered.
    EXPECT_EQ(mIntf.query_vb({tooSmall}, {C2StreamGopTuning::output::PARAM_TYPE}, C2_DONT_BLOCK,
                             &heap),
              C2_NO_MEMORY);
    // A parameter converts to false once it has been invalidated; that is how a caller tells which
    // of its objects was not filled when the status covers several.
    EXPECT_FALSE(*tooSmall);
    delete tooSmall;
    ASSERT_EQ(heap.size(), 1u);
    ASSERT_NE(heap[0], nullptr);
    EXPECT_EQ(C2StreamGopTuning::output::From(heap[0].get())->m.values[0].type_, C2Config::P_FRAME);
}

TEST_F(C2InterfaceHelperTest, ASettersValueIsKeptWhenItReportsFailures) {
    // 1000 is off the 16-step grid: the width is restored, the height is taken.
    C2StreamPictureSizeInfo::input size(0u, 1000, 720);
    // A status other than C2_OK does not mean nothing happened: the supported half of the write is
    // applied, as the height below shows.
    EXPECT_EQ(config({&size}), C2_BAD_VALUE);
    ASSERT_EQ(mFailures.size(), 1u);
    EXPECT_EQ(mFailures[0]->failure, C2SettingResult::BAD_VALUE);
    // The failure names the field, not just the parameter, so a client can tell that the width was
    // refused and not the height.
    EXPECT_EQ(mFailures[0]->field.paramOrField,
              C2ParamField(&size, &C2StreamPictureSizeInfo::input::width));
    EXPECT_EQ(mImpl->mSize->width, 320u);
    EXPECT_EQ(mImpl->mSize->height, 720u);
    // The client's own object is rewritten with the result, so it reads 320 here and no longer the
    // 1000 it was sent with.
    EXPECT_EQ(size.width, 320u);
    // 320 * 720 * 30 = 6912000, above the threshold, so the delay moves from its default 0 to 1.
    EXPECT_EQ(mImpl->mDelay->value, 1u) << "the height changed, so the delay was recalculated";
}

TEST_F(C2InterfaceHelperTest, StrictSettersRefuseAndNonStrictOnesClamp) {
    // One write and its expected outcome. read is a function and not a value because it has to
    // look at the interface after config has run, and it converts to uint32_t so that parameters
    // of different types share one comparison.
    struct Case {
        const char* what;
        std::function<C2Param*()> make;
        c2_status_t status;
        std::function<uint32_t()> read;
        uint32_t expected;
    };
    C2StreamFrameRateInfo::output zeroRate(0u, 0.f);
    // FLT_MIN is the smallest positive normalised float, the closest such value to the excluded
    // bound of 0.
    C2StreamFrameRateInfo::output tinyRate(0u, FLT_MIN);
    C2StreamBitrateModeTuning::output badMode(0u, C2Config::bitrate_mode_t(5));
    C2StreamBitrateModeTuning::output ignore(0u, C2Config::BITRATE_IGNORE);
    C2StreamQualityTuning::output loud(0u, 150u);
    // Outside the two listed values. The non-strict setter settles on the nearest one, which turns
    // 7 into C2_TRUE.
    C2StreamRequestSyncFrameTuning::output sync(0u, c2_bool_t(7));
    // The rows share one interface and depend on their order: a refusal is checked against the
    // default still being in place, so the refused frame rate and bitrate mode come before the
    // accepted ones. The tiny rate would truncate to 0 as an integer, so its row reads 1 when the
    // stored rate lies between 0 and 1.
    const Case cases[] = {
            {"frame rate 0 refused", [&] { return &zeroRate; }, C2_BAD_VALUE,
             [&] { return uint32_t(mImpl->mFrameRate->value); }, 30},
            {"tiny positive frame rate taken", [&] { return &tinyRate; }, C2_OK,
             [&] { return uint32_t(mImpl->mFrameRate->value > 0 && mImpl->mFrameRate->value < 1); },
             1},
            {"bitrate mode 5 refused", [&] { return &badMode; }, C2_BAD_VALUE,
             [&] { return uint32_t(mImpl->mMode->value); }, C2Config::BITRATE_VARIABLE},
            {"bitrate mode 7 taken", [&] { return &ignore; }, C2_OK,
             [&] { return uint32_t(mImpl->mMode->value); }, C2Config::BITRATE_IGNORE},
            {"quality 150 clamped", [&] { return &loud; }, C2_OK,
             [&] { return mImpl->mQuality->value; }, 100},
            {"sync request 7 clamped", [&] { return &sync; }, C2_OK,
             [&] { return uint32_t(c2_bool_t(mImpl->mSync->value)); }, C2_TRUE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(config({c.make()}), c.status) << c.what;
        EXPECT_EQ(c.read(), c.expected) << c.what;
        // A clamped value counts as success, so just the refused rows are expected to leave a
        // failure.
        if (c.status != C2_OK) {
            ASSERT_EQ(mFailures.size(), 1u) << c.what;
            EXPECT_EQ(mFailures[0]->failure, C2SettingResult::BAD_VALUE) << c.what;
        }
    }
}

TEST_F(C2InterfaceHelperTest, MalformedClientParametersGetSettingResultsNotCrashes) {
    // A parameter of a known index but the wrong size, one of an unknown index, one of another
    // stream, and a header that claims less than a header.
    uint8_t wrongSize[sizeof(C2StreamPictureSizeInfo::input) + 4] = {};
    C2StreamPictureSizeInfo::input size(0u, 64, 64);
    memcpy(wrongSize, &size, sizeof(size));
    // The first word of a parameter's header is its size. Overwriting it makes the header agree
    // with the longer buffer, so C2Param::From accepts the bytes and the mismatch is left for
    // config to find.
    uint32_t biggerSize = sizeof(wrongSize);
    memcpy(wrongSize, &biggerSize, sizeof(biggerSize));
    C2Param* wrong = C2Param::From(wrongSize, sizeof(wrongSize));
    ASSERT_NE(wrong, nullptr);

    // TestIntf declares the picture size for input on stream 0. The output direction and, below,
    // stream 2 are different indices, so both are unknown to it.
    C2StreamPictureSizeInfo::output unknown(0u, 64, 64);
    C2StreamPictureSizeInfo::input otherStream(2u, 64, 64);
    // A flexible GOP whose array part is not a whole element.
    uint8_t ragged[sizeof(C2StreamGopTuning::output) + 3] = {};
    std::unique_ptr<C2StreamGopTuning::output> gop = C2StreamGopTuning::output::AllocUnique(0u, 0u);
    memcpy(ragged, gop.get(), gop->size());
    // Three bytes follow the fixed part, fewer than a layer structure takes, so no whole number of
    // layers matches the claimed size.
    uint32_t raggedSize = sizeof(ragged);
    memcpy(ragged, &raggedSize, sizeof(raggedSize));

    EXPECT_NE(
            config({wrong, &unknown, &otherStream, C2Param::From(ragged, sizeof(ragged)), nullptr}),
            C2_OK);
    // Five entries were passed and four results come back, in the order of the list: the null
    // pointer at the end adds none. Wrong sizes are BAD_TYPE, undeclared indices BAD_INDEX.
    ASSERT_EQ(mFailures.size(), 4u);
    EXPECT_EQ(mFailures[0]->failure, C2SettingResult::BAD_TYPE);
    EXPECT_EQ(mFailures[1]->failure, C2SettingResult::BAD_INDEX);
    EXPECT_EQ(mFailures[2]->failure, C2SettingResult::BAD_INDEX);
    EXPECT_EQ(mFailures[3]->failure, C2SettingResult::BAD_TYPE);
    // The width, the GOP and the empty log together show that none of the malformed values reached
    // a setter or the stored state.
    EXPECT_EQ(mImpl->mSize->width, 320u);
    EXPECT_EQ(mImpl->mGop->flexCount(), 0u);
    EXPECT_TRUE(SetterCalls().empty());

    // Queries: an unknown index invalidates the stack parameter and gives no heap copy.
    std::vector<std::unique_ptr<C2Param>> heap;
    EXPECT_EQ(mIntf.query_vb({&unknown}, {C2Param::Index(0xD2001800)}, C2_DONT_BLOCK, &heap),
              C2_BAD_INDEX);
    EXPECT_FALSE(unknown);
    // The unknown index still takes up a place in the result, as a null entry, so positions in
    // heap match those in the list of requested indices.
    ASSERT_EQ(heap.size(), 1u);
    EXPECT_EQ(heap[0], nullptr);
}

TEST_F(C2InterfaceHelperTest, SupportedValuesAndReflectedStructures) {
    std::vector<C2FieldSupportedValuesQuery> queries = {
            C2FieldSupportedValuesQuery::Possible(
                    C2ParamField(mImpl->mSize.get(), &C2StreamPictureSizeInfo::input::width)),
            C2FieldSupportedValuesQuery::Current(
                    C2ParamField(mImpl->mMode.get(), &C2StreamBitrateModeTuning::output::value)),
            C2FieldSupportedValuesQuery::Possible(
                    C2ParamField(mImpl->mDelay.get(), &C2ActualPipelineDelayTuning::value)),
            C2FieldSupportedValuesQuery::Possible(C2ParamField(C2Param::Index(0xD2001800), 8, 4)),
    };
    // The combined status is not C2_OK as soon as some query fails, but the others are answered
    // all the same. A caller has to read the status of each query.
    EXPECT_NE(mIntf.querySupportedValues_vb(queries, C2_DONT_BLOCK), C2_OK);
    EXPECT_EQ(queries[0].status, C2_OK);
    EXPECT_EQ(queries[0].values.type, C2FieldSupportedValues::RANGE);
    EXPECT_EQ(queries[0].values.range.min.u32, 16u);
    EXPECT_EQ(queries[0].values.range.step.u32, 16u);
    EXPECT_EQ(queries[1].status, C2_OK);
    // The five bitrate modes listed in the constructor of TestIntf.
    EXPECT_EQ(queries[1].values.values.size(), 5u);
    EXPECT_EQ(queries[2].status, C2_NOT_FOUND) << "no values were declared";
    EXPECT_EQ(queries[3].status, C2_BAD_INDEX);

    std::unique_ptr<C2StructDescriptor> size =
            mReflector->describe(C2StreamPictureSizeInfo::CORE_INDEX);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->numFields(), 2u);
    std::unique_ptr<C2StructDescriptor> gop = mReflector->describe(C2StreamGopTuning::CORE_INDEX);
    ASSERT_NE(gop, nullptr);
    // The GOP's elements are a sub-structure, described too.
    uint32_t layer = gop->fields()[0].type() & C2Param::CoreIndex::CORE_MASK;
    std::unique_ptr<C2StructDescriptor> layerDescriptor = mReflector->describe(layer);
    ASSERT_NE(layerDescriptor, nullptr);
    EXPECT_EQ(layerDescriptor->fields()[1].name(), "count");
    // A core index that was not described yields null and not an empty descriptor, so callers have
    // to check before using the result.
    EXPECT_EQ(mReflector->describe(0x7777), nullptr);
}

TEST_F(C2InterfaceHelperTest, AParameterBuiltForOneHelperCanBeAddedToAnotherSharingItsMember) {
    // Adds no parameters of its own. The inherited constructor is enough, since the parameters are
    // added from outside.
    struct Other : public C2InterfaceHelper {
        using C2InterfaceHelper::C2InterfaceHelper;
    };
    Other other(mReflector);
    std::shared_ptr<C2StreamQualityTuning::output> quality;
    // build() returns the declaration as a shared object without registering it; other is used
    // just to create it. Adding that object to two helpers makes them share the one value behind
    // quality.
    std::shared_ptr<C2InterfaceHelper::ParamHelper> helper =
            other.DefineParam(quality, "algo.quality")
                    .withDefault(new C2StreamQualityTuning::output(0u, 10u))
                    .withFields({C2F(quality, value).inRange(0, 20)})
                    .withSetter(android::Setter<
                                C2StreamQualityTuning::output>::NonStrictValueWithNoDeps)
                    .build();
    Other first(mReflector);
    Other second(mReflector);
    ASSERT_EQ(first.addParameter(helper), C2_OK);
    ASSERT_EQ(second.addParameter(helper), C2_OK);
    // A second addition to the same helper is refused, while adding it to a different helper was
    // fine: duplicates are judged per helper.
    EXPECT_EQ(second.addParameter(helper), C2_DUPLICATE);

    C2StreamQualityTuning::output update(0u, 15u);
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    EXPECT_EQ(first.config({&update}, C2_MAY_BLOCK, &failures), C2_OK);
    EXPECT_EQ(quality->value, 15u);
    C2StreamQualityTuning::output seen(0u, 0u);
    // The write went through first and the read goes through second, so seeing 15 instead of the
    // default 10 shows that they share the value.
    EXPECT_EQ(second.query({&seen}, {}, C2_DONT_BLOCK, nullptr), C2_OK);
    EXPECT_EQ(seen.value, 15u);
}

TEST_F(C2InterfaceHelperTest, BaseParamsDescribeTheComponent) {
    SimpleC2Interface<void>::BaseParams base(mReflector, "c2.test.avc.encoder",
                                             C2Component::KIND_ENCODER, C2Component::DOMAIN_VIDEO,
                                             "video/avc");
    base.noPrivateBuffers();
    base.noInputReferences();
    base.noOutputReferences();
    // Left null by BaseParams, so code that uses these members must declare the parameters first.
    EXPECT_EQ(base.mAttrib, nullptr) << "left to the component";
    EXPECT_EQ(base.mActualInputDelay, nullptr);

    std::vector<std::unique_ptr<C2Param>> heap;
    C2ComponentKindSetting kind;
    C2ComponentDomainSetting domain;
    // The kind and domain are fixed in size and can be filled on the stack. The name, media type
    // and pool list vary in length, so they are requested by index and come back on the heap in
    // the order asked for.
    EXPECT_EQ(base.query({&kind, &domain},
                         {C2ComponentNameSetting::PARAM_TYPE,
                          C2PortMediaTypeSetting::output::PARAM_TYPE,
                          C2PortBlockPoolsTuning::output::PARAM_TYPE},
                         C2_DONT_BLOCK, &heap),
              C2_OK);
    C2StreamBufferTypeSetting::input inputType;
    C2StreamBufferTypeSetting::output outputType;
    EXPECT_EQ(base.query({&inputType, &outputType}, {}, C2_DONT_BLOCK, nullptr), C2_OK);
    // For a video encoder raw pictures go in and a byte stream comes out, so the input is graphic
    // and the output linear.
    EXPECT_EQ(inputType.value, C2BufferData::GRAPHIC);
    EXPECT_EQ(outputType.value, C2BufferData::LINEAR);
    EXPECT_EQ(kind.value, C2Component::KIND_ENCODER);
    EXPECT_EQ(domain.value, C2Component::DOMAIN_VIDEO);
    ASSERT_EQ(heap.size(), 3u);
    EXPECT_STREQ(C2ComponentNameSetting::From(heap[0].get())->m.value, "c2.test.avc.encoder");
    EXPECT_STREQ(C2PortMediaTypeSetting::output::From(heap[1].get())->m.value, "video/avc");
    EXPECT_EQ(C2PortBlockPoolsTuning::output::From(heap[2].get())->flexCount(), 0u);

    std::unique_ptr<C2PortBlockPoolsTuning::output> pools =
            C2PortBlockPoolsTuning::output::AllocUnique({7ull});
    // The count of 4 covers the three letters and the terminating zero. After release() the test
    // owns the object and deletes it once config has returned.
    C2ComponentNameSetting* renamed = C2ComponentNameSetting::AllocUnique(4, "abc").release();
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    // One call mixes a write that is allowed with one that is not: the pool list is stored even
    // though the name is refused and the status is C2_BAD_VALUE.
    EXPECT_EQ(base.config({pools.get(), renamed}, C2_MAY_BLOCK, &failures), C2_BAD_VALUE);
    delete renamed;
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]->failure, C2SettingResult::READ_ONLY);
    ASSERT_EQ(base.mOutputPoolIds->flexCount(), 1u);
    EXPECT_EQ(base.mOutputPoolIds->m.values[0], 7u);
}

}  // namespace

namespace {

// The names matter: the Codec2 macros below build the constant's name by putting kParamIndex in
// front of their argument, so renaming one side breaks the build.
enum : uint32_t { kParamIndexTestRotation = 0x8003, kParamIndexTestQpmap = 0xE012 };

struct C2TestRotationStruct {
    int32_t flip;
    int32_t value;

    C2TestRotationStruct(int32_t flip_ = 0, int32_t value_ = 0) : flip(flip_), value(value_) {}

    DEFINE_AND_DESCRIBE_C2STRUCT(TestRotation)
    C2FIELD(flip, "flip")
    C2FIELD(value, "value")
};

// Fixed fields followed by an array whose length is chosen at allocation. The first constructor
// argument is the element count, which the constructor has no use for. AllocUnique(3, 0u, 1u, 30)
// therefore means three bytes of data, stream 0, featureOn 1 and frameLevelQp 30.
struct C2TestQpmapStruct {
    uint32_t featureOn;
    int32_t frameLevelQp;
    uint8_t data[];

    C2TestQpmapStruct(size_t, uint32_t on = 0, int32_t qp = -1) : featureOn(on), frameLevelQp(qp) {}

    // The fields are listed in the order of the members, with the flexible array last; the
    // reflector test relies on data being the field at position 2.
    DEFINE_AND_DESCRIBE_FLEX_C2STRUCT(TestQpmap, data)
    C2FIELD(featureOn, "feature-on")
    C2FIELD(frameLevelQp, "frame-level-qp")
    C2FIELD(data, "data")
};

// The rotation parameter gets an index of its own, 0xA00F, which differs from the core index
// 0x8003 of its structure. The QP map uses the same number for both.
typedef C2StreamParam<C2Info, C2TestRotationStruct, 0xA00F, void>::output C2StreamTestRotationInfo;
typedef C2StreamParam<C2Tuning, C2TestQpmapStruct, kParamIndexTestQpmap, void>::input
        C2StreamTestQpmapTuning;
// Carries an object's address as a plain number, which needs unsigned long to be as wide as a
// pointer, as it is on Android.
typedef C2GlobalParam<C2Info, C2SimpleValueStruct<unsigned long>, 0xA009, void> C2TestThizInfo;

// Declarations in the forms an encoder interface uses: a previous-value setter with
// dependencies that reaches its object through a constant, a setter with a dependency that
// mirrors another parameter, field values taken at run time, and flexible fields declared on
// their first element.
struct EncoderLikeIntf : public C2InterfaceHelper {
    // Checks the height, then derives the output size from the result and the rotation. The
    // arguments after me follow the order of the dependencies in withSetter. Because the rotation
    // is one of them, a change of rotation alone also runs this setter and refreshes the output
    // size.
    static C2R SizeSetter(bool, const C2P<C2StreamPictureSizeInfo::input>& old,
                          C2P<C2StreamPictureSizeInfo::input>& me, const C2P<C2TestThizInfo>& thiz,
                          const C2P<C2StreamTestRotationInfo>& rotation) {
        // A static setter has no this, so the object is recovered from the constant. That holds as
        // long as the constant cannot be changed by a client and the object stays where it was
        // constructed.
        EncoderLikeIntf* self = reinterpret_cast<EncoderLikeIntf*>(thiz.v.value);
        C2R res = C2R::Ok();
        if (!me.F(me.v.height).supportsAtAll(me.v.height)) {
            res = res.plus(C2SettingResultBuilder::BadValue(me.F(me.v.height)));
            me.set().height = old.v.height;
        }
        // Comes after the height check so that a refused height does not reach the output size. A
        // quarter turn exchanges the sides: 640x480 at 270 degrees becomes 480x640, while 0 and
        // 180 leave it as it is.
        bool swap = rotation.v.value == 90 || rotation.v.value == 270;
        self->mOutputSize.width = swap ? me.v.height : me.v.width;
        self->mOutputSize.height = swap ? me.v.width : me.v.height;
        return res;
    }
    // Range and primaries come from the raw colour whatever the client wrote, with no failure
    // reported; transfer and matrix keep the client's values.
    static C2R CodedColorSetter(bool, C2P<C2StreamColorAspectsInfo::output>& me,
                                const C2P<C2StreamColorAspectsInfo::input>& raw) {
        me.set().range = raw.v.range;
        me.set().primaries = raw.v.primaries;
        return C2R::Ok();
    }
    // Looks at the maximum of the first element alone and replaces an unsupported one with 51
    // without reporting a failure. The element count is tested first because an empty list has no
    // values[0] to read.
    static C2R QpSetter(bool, C2P<C2StreamPictureQuantizationTuning::output>& me) {
        if (me.v.flexCount() > 0 &&
            !me.F(me.v.m.values[0].max).supportsAtAll(me.v.m.values[0].max)) {
            me.set().m.values[0].max = 51;
        }
        return C2R::Ok();
    }
    static C2R QpmapSetter(bool, const C2P<C2StreamTestQpmapTuning>&,
                           C2P<C2StreamTestQpmapTuning>& me, const C2P<C2TestThizInfo>&) {
        // Bytes are checked one at a time, and an unsupported one becomes 0 and not the nearest
        // bound: {20, 60, 50} turns into {20, 0, 50} with the declared range of 0 to 50.
        for (size_t i = 0; i < me.v.flexCount(); ++i) {
            if (!me.F(me.v.m.data[i]).supportsAtAll(me.v.m.data[i])) me.set().m.data[i] = 0;
        }
        return C2R::Ok();
    }

    // The height range and the pixel formats come from the caller, so the same class can declare
    // different limits for each object.
    EncoderLikeIntf(const std::shared_ptr<C2ReflectorHelper>& reflector, uint32_t minHeight,
                    uint32_t maxHeight, const std::vector<uint32_t>& formats)
        : C2InterfaceHelper(reflector) {
        // Stores the address of this object, so a copied or moved instance would have setters
        // writing to the original. It is declared ahead of the size and the QP map, whose setters
        // depend on it.
        addParameter(
                DefineParam(mThiz, "kyn.intfimpl.thiz")
                        .withConstValue(new C2TestThizInfo(reinterpret_cast<unsigned long>(this)))
                        .build());
        addParameter(
                DefineParam(mRotation, "kyn.venc.rotation.config")
                        .withDefault(new C2StreamTestRotationInfo(0u, 0, 0))
                        .withFields({C2F(mRotation, flip).oneOf({0, 1}),
                                     C2F(mRotation, value).oneOf({0, 90, 180, 270})})
                        .withSetter(
                                android::Setter<C2StreamTestRotationInfo>::StrictValueWithNoDeps)
                        .build());
        addParameter(DefineParam(mSize, "raw.size")
                             .withDefault(new C2StreamPictureSizeInfo::input(0u, 320, 240))
                             .withFields({C2F(mSize, width).inRange(2, 4096, 2),
                                          C2F(mSize, height).inRange(minHeight, maxHeight, 2)})
                             .withSetter(SizeSetter, mThiz, mRotation)
                             .build());
        addParameter(DefineParam(mPixelFormat, "raw.pixel-format")
                             .withDefault(new C2StreamPixelFormatInfo::input(0u, 0x32315659))
                             .withFields({C2F(mPixelFormat, value).oneOf(formats)})
                             .withSetter(android::Setter<
                                         C2StreamPixelFormatInfo::input>::StrictValueWithNoDeps)
                             .build());
        // Has no setter but remains writable, unlike a constant: the client's values are taken
        // over and passed on to the coded colour.
        addParameter(DefineParam(mRawColor, "raw.color")
                             .withDefault(new C2StreamColorAspectsInfo::input(0u))
                             .withFields({C2F(mRawColor, range).inRange(0, 255)})
                             .build());
        addParameter(DefineParam(mCodedColor, "coded.vui.color")
                             .withDefault(new C2StreamColorAspectsInfo::output(
                                     0u, C2Color::RANGE_LIMITED, C2Color::PRIMARIES_UNSPECIFIED,
                                     C2Color::TRANSFER_UNSPECIFIED, C2Color::MATRIX_UNSPECIFIED))
                             .withFields({C2F(mCodedColor, range).inRange(0, 255)})
                             .withSetter(CodedColorSetter, mRawColor)
                             .build());
        // The default element has -1 for both minimum and maximum, outside the declared 0 to 51,
        // which is possible because defaults are not validated. The ranges named on values[0]
        // apply to the elements a client sends.
        addParameter(DefineParam(mQp, "coding.qp")
                             .withDefault(C2StreamPictureQuantizationTuning::output::AllocShared(
                                     {C2PictureQuantizationStruct(0, -1, -1)}, 0u))
                             .withFields({C2F(mQp, m.values[0].min).inRange(0, 51),
                                          C2F(mQp, m.values[0].max).inRange(0, 51)})
                             .withSetter(QpSetter)
                             .build());
        addParameter(DefineParam(mQpmap, "kyn.ext.venc.qpmap")
                             .withDefault(C2StreamTestQpmapTuning::AllocShared(0u, 0u, 0u, -1))
                             .withFields({C2F(mQpmap, m.featureOn).inRange(0, 2),
                                          C2F(mQpmap, m.data[0]).inRange(0, 50)})
                             .withSetter(QpmapSetter, mThiz)
                             .build());
    }

    std::shared_ptr<C2TestThizInfo> mThiz;
    std::shared_ptr<C2StreamTestRotationInfo> mRotation;
    std::shared_ptr<C2StreamPictureSizeInfo::input> mSize;
    std::shared_ptr<C2StreamPixelFormatInfo::input> mPixelFormat;
    std::shared_ptr<C2StreamColorAspectsInfo::input> mRawColor;
    std::shared_ptr<C2StreamColorAspectsInfo::output> mCodedColor;
    std::shared_ptr<C2StreamPictureQuantizationTuning::output> mQp;
    std::shared_ptr<C2StreamTestQpmapTuning> mQpmap;
    // An ordinary member and not a declared parameter, so clients cannot query it. SizeSetter
    // keeps it up to date; the initial 320x240 matches the default size without rotation.
    C2StreamPictureSizeInfo::output mOutputSize{0u, 320, 240};
};

TEST(C2InterfaceHelperEncoderFormsTest, SettersWithDependenciesAndRunTimeFields) {
    auto reflector = std::make_shared<C2ReflectorHelper>();
    EncoderLikeIntf intf(reflector, 96, 1080, {0x23, 0x32315659, 0x22});
    std::vector<std::unique_ptr<C2SettingResult>> failures;

    // The size setter sees the rotation as it stands after this call's writes.
    C2StreamTestRotationInfo rotation(0u, 0, 270);
    C2StreamPictureSizeInfo::input size(0u, 640, 480);
    EXPECT_EQ(intf.config({&rotation, &size}, C2_MAY_BLOCK, &failures), C2_OK);
    // The sides are exchanged although both values arrived in the same call, which shows that the
    // rotation was stored before the size setter read it.
    EXPECT_EQ(intf.mOutputSize.width, 480u);
    EXPECT_EQ(intf.mOutputSize.height, 640u);

    // Changing only the rotation re-runs the size setter, a dependant.
    C2StreamTestRotationInfo upright(0u, 0, 180);
    EXPECT_EQ(intf.config({&upright}, C2_MAY_BLOCK, &failures), C2_OK);
    // The size was not sent again: SizeSetter worked from the stored 640x480, and 180 degrees does
    // not exchange the sides.
    EXPECT_EQ(intf.mOutputSize.width, 640u);

    // Strict refusals: a rotation of 45, a height outside the run-time range, an unlisted format.
    C2StreamTestRotationInfo slanted(0u, 0, 45);
    C2StreamPictureSizeInfo::input tall(0u, 1080, 1920);
    C2StreamPixelFormatInfo::input format(0u, 0x1);
    EXPECT_EQ(intf.config({&slanted, &tall, &format}, C2_MAY_BLOCK, &failures), C2_BAD_VALUE);
    EXPECT_EQ(failures.size(), 3u);
    EXPECT_EQ(intf.mRotation->value, 180);
    // The width of 1080 is taken while the height of 1920, above this object's maximum of 1080,
    // falls back to the 480 stored before. The refused rotation stays at 180.
    EXPECT_EQ(intf.mSize->width, 1080u);
    EXPECT_EQ(intf.mSize->height, 480u);
    EXPECT_EQ(intf.mPixelFormat->value, 0x32315659u);

    // The constant that leads setters to their object cannot be redirected.
    C2TestThizInfo redirect(0xDEADul);
    // The same vector serves several calls, so the three refusals from above are removed first.
    failures.clear();
    EXPECT_EQ(intf.config({&redirect}, C2_MAY_BLOCK, &failures), C2_BAD_VALUE);
    EXPECT_EQ(intf.mThiz->value, reinterpret_cast<unsigned long>(&intf));

    // The coded colour mirrors the raw colour whenever either changes.
    C2StreamColorAspectsInfo::input raw(0u, C2Color::RANGE_FULL, C2Color::PRIMARIES_BT709,
                                        C2Color::TRANSFER_UNSPECIFIED, C2Color::MATRIX_UNSPECIFIED);
    EXPECT_EQ(intf.config({&raw}, C2_MAY_BLOCK, &failures), C2_OK);
    EXPECT_EQ(intf.mCodedColor->range, C2Color::RANGE_FULL);
    C2StreamColorAspectsInfo::output coded(0u, C2Color::RANGE_LIMITED, C2Color::PRIMARIES_BT2020,
                                           C2Color::TRANSFER_UNSPECIFIED,
                                           C2Color::MATRIX_UNSPECIFIED);
    // The call succeeds although neither of the client's two differing values survives: the setter
    // puts back full range and BT709 from the raw colour.
    EXPECT_EQ(intf.config({&coded}, C2_MAY_BLOCK, &failures), C2_OK);
    EXPECT_EQ(intf.mCodedColor->range, C2Color::RANGE_FULL);
    EXPECT_EQ(intf.mCodedColor->primaries, C2Color::PRIMARIES_BT709);

    // Flexible fields are checked on every element against the first element's declaration.
    std::unique_ptr<C2StreamPictureQuantizationTuning::output> qp =
            C2StreamPictureQuantizationTuning::output::AllocUnique(
                    {C2PictureQuantizationStruct(0, 10, 70)}, 0u);
    std::unique_ptr<C2StreamTestQpmapTuning> map =
            C2StreamTestQpmapTuning::AllocUnique(3, 0u, 1u, 30);
    map->m.data[0] = 20;
    map->m.data[1] = 60;
    map->m.data[2] = 50;
    EXPECT_EQ(intf.config({qp.get(), map.get()}, C2_MAY_BLOCK, &failures), C2_OK);
    // 70 is beyond the declared maximum, so QpSetter stored 51.
    EXPECT_EQ(intf.mQp->m.values[0].max, 51);
    // The map had no elements by default and now has three, so mQpmap is read again here rather
    // than through a pointer taken earlier.
    ASSERT_EQ(intf.mQpmap->flexCount(), 3u);
    EXPECT_EQ(intf.mQpmap->m.data[0], 20);
    EXPECT_EQ(intf.mQpmap->m.data[1], 0);
    EXPECT_EQ(intf.mQpmap->m.data[2], 50);
    EXPECT_EQ(map->m.data[1], 0) << "the client's blob was updated in place";

    // A vendor flexible structure and its sub-structures reach the reflector.
    std::unique_ptr<C2StructDescriptor> described =
            reflector->describe(C2StreamTestQpmapTuning::CORE_INDEX);
    ASSERT_NE(described, nullptr);
    EXPECT_EQ(described->fields()[2].name(), "data");
    // An extent of 0 marks a flexible array, whose length is not part of the structure's
    // description.
    EXPECT_EQ(described->fields()[2].extent(), 0u);
}

TEST(C2FieldSupportedValuesHelperTest, SupportsAndClamps) {
    struct Case {
        C2FieldSupportedValues values;
        int32_t value;
        bool supported;
        int32_t clamped;
    };
    // In the stepped range 1003 goes down to 992, which is 16 + 61 * 16, even though 1008 is
    // nearer. A step of 0 accepts whatever lies between the bounds. In the rows that start with
    // true the values are flags: 5 combines 1 and 4 and is supported, 2 is not and clamp returns
    // it unchanged, as it does when no values are given.
    const Case cases[] = {
            {C2FieldSupportedValues(int32_t(16), int32_t(1920), int32_t(16)), 1003, false, 992},
            {C2FieldSupportedValues(int32_t(16), int32_t(1920), int32_t(16)), 2000, false, 1920},
            {C2FieldSupportedValues(int32_t(16), int32_t(1920), int32_t(16)), -5, false, 16},
            {C2FieldSupportedValues(int32_t(0), int32_t(10), int32_t(0)), 7, true, 7},
            {C2FieldSupportedValues(false, {int32_t(0), int32_t(90), int32_t(180)}), 100, false,
             90},
            {C2FieldSupportedValues(false, {int32_t(0), int32_t(90), int32_t(180)}), 180, true,
             180},
            {C2FieldSupportedValues(true, {int32_t(1), int32_t(4)}), 5, true, 5},
            {C2FieldSupportedValues(true, {int32_t(1), int32_t(4)}), 2, false, 2},
            {C2FieldSupportedValues(), 1, false, 1},
    };
    for (const Case& c : cases) {
        C2FieldSupportedValuesHelper<int32_t> helper(c.values);
        EXPECT_EQ(helper.supports(c.value), c.supported) << c.value;
        EXPECT_EQ(helper.clamp(c.value), c.clamped) << c.value;
    }
    // A range that spans the whole float type is treated as no restriction at all, which is why
    // NaN passes here but fails against 0 to 1 below.
    C2FieldSupportedValues anyFloat(std::numeric_limits<float>::lowest(),
                                    std::numeric_limits<float>::max(), 0.f);
    EXPECT_TRUE(C2FieldSupportedValuesHelper<float>(anyFloat).supports(NAN))
            << "any value includes NaN";
    C2FieldSupportedValues unit(0.f, 1.f, 0.f);
    EXPECT_FALSE(C2FieldSupportedValuesHelper<float>(unit).supports(NAN));
    EXPECT_FLOAT_EQ(C2FieldSupportedValuesHelper<float>(unit).clamp(1.5f), 1.f);
}

}  // namespace

namespace {

// Config and query take the helper's lock: a reader never sees half of a write.
TEST(C2InterfaceHelperThreadsTest, QueriesNeverSeeAHalfWrittenValue) {
    auto reflector = std::make_shared<C2ReflectorHelper>();
    auto impl = std::make_shared<TestIntf>(reflector);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint32_t i = 1; i <= 2000; ++i) {
            // Width and height are always equal and on the 16-step grid, from 16 to 1600, so
            // SizeSetter accepts them as they are. The reader can then recognise a half-written
            // value by its unequal sides.
            C2StreamPictureSizeInfo::input size(0u, 16 * (i % 100 + 1), 16 * (i % 100 + 1));
            std::vector<std::unique_ptr<C2SettingResult>> failures;
            impl->config({&size}, C2_MAY_BLOCK, &failures);
        }
        done = true;
    });
    // Touched by the reading thread alone, so unlike done it need not be atomic.
    size_t torn = 0;
    while (!done) {
        C2StreamPictureSizeInfo::input size;
        impl->query({&size}, {}, C2_DONT_BLOCK, nullptr);
        // The default 320x240 is the one legitimate value with unequal sides, seen until the first
        // write lands.
        torn += size.width != size.height && !(size.width == 320 && size.height == 240);
        // Reading the members directly goes around query, so the helper's mutex must be held by
        // hand. The lock ends with the loop body, before the next query takes the same mutex.
        std::unique_lock<std::mutex> held = impl->lock();
        torn += impl->mSize->width != impl->mSize->height && impl->mSize->width != 320;
    }
    // Needed before the thread object is destroyed, since destroying a joinable std::thread ends
    // the program.
    writer.join();
    EXPECT_EQ(torn, 0u);
}

}  // namespace

namespace {

// A caller holding the live object may pass it back to config: its setter still runs and its
// dependants follow.
TEST(C2InterfaceHelperLiveObjectTest, TheLiveObjectItselfCanBeConfigured) {
    // Cleared by hand because a plain TEST has no fixture to do it, and earlier tests leave their
    // entries in the log.
    SetterCalls().clear();
    auto impl = std::make_shared<TestIntf>(std::make_shared<C2ReflectorHelper>());
    // Writing straight into the live object runs no setter, so the delay stays stale until config
    // is called below. No lock is taken, which is acceptable as no other thread uses this
    // interface.
    impl->mSize->width = 1280;
    impl->mSize->height = 720;
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    // The parameter passed in and the stored one are the same object, so comparing them would show
    // no change; the setters are expected to run regardless.
    EXPECT_EQ(impl->config({impl->mSize.get()}, C2_MAY_BLOCK, &failures), C2_OK);
    EXPECT_EQ(SetterCalls(), (std::vector<std::string>{"size", "delay"}));
    EXPECT_EQ(impl->mSize->width, 1280u);
    // 1280 * 720 * 30 = 27648000 exceeds the threshold, so the delay leaves its default of 0.
    EXPECT_EQ(impl->mDelay->value, 1u);
}

}  // namespace
