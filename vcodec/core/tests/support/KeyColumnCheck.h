// Holds the store an engine built against that engine's column of the key table: every value
// of the column is registered with its byte size, and nothing else is. The store ignores keys
// it lacks, so a misspelt or missing key would otherwise fail silently.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <vcodec/Config.h>
#include <vcodec/ConfigKeys.h>

namespace vcodec::test {

inline ::testing::AssertionResult registersKeyColumn(const vcodec::Config& config,
                                                     uint32_t engineColumns) {
    std::map<std::string, uint32_t> expected;
    for (const auto& entry : vcodec::configKeyColumn(engineColumns)) {
        expected.emplace(entry.name, entry.bytes);
    }
    std::set<std::string> faults;  // ordered, whatever the store's order
    for (const auto& [name, value] : config.values()) {
        auto it = expected.find(name);
        if (it == expected.end()) {
            faults.insert("not in the key table: " + name);
            continue;
        }
        if (value->size() != it->second) {
            faults.insert(name + ": " + std::to_string(value->size()) + " bytes, the table says " +
                          std::to_string(it->second));
        }
        expected.erase(it);
    }
    for (const auto& entry : expected) faults.insert("not registered: " + entry.first);
    if (faults.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const auto& fault : faults) failure << "\n  " << fault;
    return failure;
}

}  // namespace vcodec::test
