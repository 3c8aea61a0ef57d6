#pragma once

// The encoder features by key: one creator per feature, each making its feature on first demand
// and keeping it. The map is filled when the extension is made and only read afterwards, so it
// takes no lock; creators keep their features in byte-wise key order, the order in which the
// extension visits them.

#include <map>
#include <memory>
#include <string>

#include "C2KynVenc.h"
#include "C2KynVencFeatureBase.h"

namespace android {

namespace c2kynfeature {

// Keys of the features, also the keys of their switch parameters.
constexpr char kKeySvr[] = "kyn.ext.venc.svr";
constexpr char kKeyVilte[] = "kyn.ext.venc.vilte";
constexpr char kKeySmvr[] = "kyn.ext.venc.smvr";
constexpr char kKeyHfvr[] = "kyn.ext.venc.hfvr";
constexpr char kKeyHdr[] = "kyn.ext.venc.hdr";
constexpr char kKeyWfd[] = "kyn.ext.venc.wfd";
constexpr char kKeyHeif[] = "kyn.ext.venc.heif";
constexpr char kKeyWechat[] = "kyn.ext.venc.wechat";
constexpr char kKeyHighquality[] = "kyn.ext.venc.highquality";
constexpr char kKeyQpmap[] = "kyn.ext.venc.qpmap";
constexpr char kKeyFrameLevelQp[] = "kyn.ext.venc.frame.level.qp";

}  // namespace c2kynfeature

class C2KynVencFeatureFactory {
public:
    // Makes and keeps the feature of one key. Always owned by a std::shared_ptr.
    class Creator : public std::enable_shared_from_this<Creator> {
    public:
        explicit Creator(const std::shared_ptr<C2KynVencFeatureFactory>& factory)
            : mFactory(factory) {}
        virtual ~Creator() = default;
        Creator(const Creator&) = delete;
        Creator& operator=(const Creator&) = delete;

        // The feature, made on the first call; the same object on every later one.
        virtual std::shared_ptr<C2KynVenc::FeatureBase> obtain() = 0;
        // The feature, empty until obtain() made it.
        virtual std::shared_ptr<C2KynVenc::FeatureBase> get() = 0;

        // Registers this creator under |key| in its factory; does nothing once the factory is
        // gone (the creator does not keep it alive).
        void registerObject(const std::string& key);

    private:
        std::weak_ptr<C2KynVencFeatureFactory> mFactory;
    };

    template <typename T>
    class CreatorImpl : public Creator {
    public:
        explicit CreatorImpl(const std::shared_ptr<C2KynVencFeatureFactory>& factory)
            : Creator(factory) {}

        std::shared_ptr<C2KynVenc::FeatureBase> obtain() override {
            if (!mFeature) mFeature = std::make_shared<T>();
            return mFeature;
        }
        std::shared_ptr<C2KynVenc::FeatureBase> get() override { return mFeature; }

    private:
        std::shared_ptr<T> mFeature;
    };

    using Creators = std::map<std::string, std::shared_ptr<Creator>>;

    virtual ~C2KynVencFeatureFactory() = default;

    // Stores |creator| under |key|, replacing the one stored before.
    void registerObject(const std::string& key, std::shared_ptr<Creator> creator);
    // The feature of |key| (made on first demand); empty when no creator has that key.
    std::shared_ptr<C2KynVenc::FeatureBase> obtain(const std::string& key);
    // Every creator, in key order.
    const Creators& creators() const { return mCreators; }

private:
    Creators mCreators;
};

}  // namespace android
