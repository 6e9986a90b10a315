/*
 * Points standard error at a temporary file and puts the saved descriptor back on destruction.
 */
#include "tests/launcher/session/StderrCapture.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

StderrCapture::StderrCapture() {
    char name[] = "/tmp/session-stderr-XXXXXX";
    m_file = mkstemp(name);
    // The name goes at once, but the file lives until m_file is closed, so nothing is left behind.
    unlink(name);
    // Text buffered earlier must go to the old target, not into the capture.
    std::fflush(stderr);
    m_saved = dup(STDERR_FILENO);
    dup2(m_file, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
    close(m_file);
}

std::string StderrCapture::text() const {
    std::string out;
    char buffer[4096];
    off_t at = 0;
    ssize_t n = 0;
    // pread leaves the file offset alone. Standard error shares that offset, so moving it would
    // make later output land in the wrong place.
    while ((n = pread(m_file, buffer, sizeof buffer, at)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    return out;
}
