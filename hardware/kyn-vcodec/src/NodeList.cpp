/*
 * Turns a comma-separated list of nodes, each "name" or "number:name", into node specs.
 * nodesFromEnvironment reads the list from KYN_VCODEC_NODES, prints each entry parseNodeList
 * rejected and falls back to one default node when none is left.
 */
#include "NodeList.h"

#include <cstdio>
#include <cstdlib>
#include <set>

namespace kyn::vcodec_driver {
namespace {

constexpr size_t kMaxDriverName = 15;  // v4l2_capability.driver holds 16 bytes with its terminator

bool parseNumber(const std::string& s, int* out) {
    // Three digits at most keep n far from overflow; 256 to 999 are refused at the end.
    if (s.empty() || s.size() > 3) return false;
    int n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    *out = n;
    return n <= 255;
}

}  // namespace

std::vector<NodeSpec> parseNodeList(const std::string& text, std::vector<std::string>* errors) {
    std::vector<NodeSpec> nodes;
    std::set<int> taken;
    int next = 0;
    size_t start = 0;
    // A start equal to the size still gives a pass, with an empty entry that is skipped, as after
    // a trailing comma.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        NodeSpec spec;
        const size_t colon = entry.find(':');
        // An entry without a number follows the last accepted one: "a,3:b,c" gives 0, 3 and 4.
        spec.index = next;
        spec.driver = entry;
        if (colon != std::string::npos) {
            spec.driver = entry.substr(colon + 1);
            if (!parseNumber(entry.substr(0, colon), &spec.index)) {
                errors->push_back("bad node number in '" + entry + "'");
                continue;
            }
        }
        if (spec.driver.empty() || spec.driver.size() > kMaxDriverName) {
            errors->push_back("bad driver name in '" + entry + "'");
            continue;
        }
        // The range is tested again because next may reach 256 after an entry numbered 255. The
        // first entry to claim a number keeps it.
        if (spec.index > 255 || !taken.insert(spec.index).second) {
            errors->push_back("node number taken or past 255 in '" + entry + "'");
            continue;
        }
        next = spec.index + 1;
        nodes.push_back(spec);
    }
    return nodes;
}

std::vector<NodeSpec> nodesFromEnvironment() {
    const char* text = getenv("KYN_VCODEC_NODES");
    if (!text || !*text) return {NodeSpec{}};
    std::vector<std::string> errors;
    std::vector<NodeSpec> nodes = parseNodeList(text, &errors);
    for (const auto& e : errors)
        fprintf(stderr, "kyn-vcodec: KYN_VCODEC_NODES: %s, skipped\n", e.c_str());
    if (nodes.empty()) {
        fprintf(stderr, "kyn-vcodec: KYN_VCODEC_NODES names no node, using /dev/video0\n");
        return {NodeSpec{}};
    }
    return nodes;
}

}  // namespace kyn::vcodec_driver
