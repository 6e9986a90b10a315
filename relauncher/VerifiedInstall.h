#pragma once

#include "common/InstallOpenFile.h"
#include "platform/AtomicFile.h"

#include <string>

// Puts the unpacked launcher at `source` in place of `target` (AtomicFile: all at once, or
// not at all). The source is opened once, without following a link, and its bytes are
// digested as they are copied beside the target, so what is installed is exactly what was
// compared with `expectedDigest`: a file swapped under the source's name after an earlier
// check is refused, never installed. The source is removed either way.
InstallOutcome installVerifiedCopy(const std::string& source, const std::string& target,
                                   const std::string& expectedDigest,
                                   const AtomicFileOptions& options, std::string* error);
