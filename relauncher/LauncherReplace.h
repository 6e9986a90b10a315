#pragma once

#include <string>

// Puts a copy of `source` in place of `target` without a moment in which `target` is
// missing or half written: the copy is made beside `target` under a temporary name, given
// `target`'s permissions (0755 when there was no target; execute wherever read is allowed),
// flushed to disk and renamed over
// it. On failure `target` is untouched, the temporary copy is gone and `error` says why.
bool replaceFileAtomically(const std::string& source, const std::string& target,
                           std::string* error = nullptr);
