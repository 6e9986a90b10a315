/*
 * Keeps the shared agent name in a function-local static, built at first use.
 */
#include "common/HttpFetch.h"

namespace {

std::string& agentName() {
    static std::string name = "ORBEN_Launcher";
    return name;
}

} // namespace

void setHttpAgentName(const std::string& name) {
    agentName() = name;
}

const std::string& httpAgentName() {
    return agentName();
}
