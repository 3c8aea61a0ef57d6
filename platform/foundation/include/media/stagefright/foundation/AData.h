// A tagged value that holds nothing or one value of the listed types.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace android {

template <typename... Ts>
struct AData {
    class Basic {
    public:
        Basic() = default;

        // Copies the held value into |out| when it is a T; false (|out| untouched) otherwise.
        template <typename T>
        bool find(T* out) const {
            static_assert(kIsListed<T>, "type not held by this AData");
            const T* held = std::get_if<T>(&mValue);
            if (held == nullptr || out == nullptr) return false;
            *out = *held;
            return true;
        }

        // Replaces the held value; always succeeds for a listed type.
        template <typename V, typename T = std::decay_t<V>>
        bool set(V&& value) {
            static_assert(kIsListed<T>, "type not held by this AData");
            mValue.template emplace<T>(std::forward<V>(value));
            return true;
        }

        template <typename T>
        bool contains() const {
            return std::holds_alternative<T>(mValue);
        }

        bool used() const { return !std::holds_alternative<std::monostate>(mValue); }

        // Empties the value; true when it held something.
        bool clear() {
            bool held = used();
            mValue = std::monostate{};
            return held;
        }

    private:
        template <typename T>
        static constexpr bool kIsListed = (std::is_same_v<T, Ts> || ...);

        std::variant<std::monostate, Ts...> mValue;
    };

    using Strict = Basic;
    using Relaxed = Basic;
};

}  // namespace android
