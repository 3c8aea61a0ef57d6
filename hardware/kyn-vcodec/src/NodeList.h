// The layout of the simulated nodes as the environment gives it.
#pragma once

#include <string>
#include <vector>

#include <kynvcodec/StandInDriver.h>

namespace kyn::vcodec_driver {

// Parses a comma-separated list of nodes: each entry is "N:driver" (/dev/videoN answers
// QUERYCAP with |driver|) or a bare "driver", which takes the number after the previous
// entry's. Malformed entries (a number past 255, one already taken, an empty or too long
// name) are skipped and described in |errors|.
std::vector<NodeSpec> parseNodeList(const std::string& text, std::vector<std::string>* errors);

// The nodes of KYN_VCODEC_NODES, or one encoder at /dev/video0 when it is unset or
// names no valid node. Malformed entries are reported on stderr.
std::vector<NodeSpec> nodesFromEnvironment();

}  // namespace kyn::vcodec_driver
