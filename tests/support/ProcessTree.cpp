#include "tests/support/ProcessTree.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;

std::vector<long> descendantsOf(long root) {
    std::vector<std::pair<long, long>> parents; // (pid, parent)
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string state;
        long parent = 0;
        fields >> state >> parent;
        parents.emplace_back(std::atol(entry.path().filename().c_str()), parent);
    }
    std::vector<long> found{root};
    for (std::size_t next = 0; next < found.size(); ++next)
        for (const auto& [pid, parent] : parents)
            if (parent == found[next])
                found.push_back(pid);
    found.erase(found.begin());
    return found;
}

bool processRuns(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    return std::getline(stat, line) && line.find(") Z ") == std::string::npos;
}

std::string programOf(long pid) {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string() : program.string();
}
