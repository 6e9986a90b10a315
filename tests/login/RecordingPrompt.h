#pragma once

// The one recording prompt lives with the shared test support; this name stays until the
// last test that includes it from here has moved over.
#include "tests/support/RecordingPrompt.h"
