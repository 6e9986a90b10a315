#pragma once

#include <atomic>
#include <optional>
#include <string>

// The index of deltas (common/DeltaIndex.h) as the server gave it, or why there is none: the
// one request for it, whether the run sends it as it starts or when the list is in.
struct DeltaIndexText {
    std::optional<std::string> text;
    std::string problem;
};
// Asks `url` for the index; `cancel`, when raised, ends the request.
DeltaIndexText fetchDeltaIndexText(const std::string& url,
                                   const std::atomic<bool>* cancel = nullptr);
