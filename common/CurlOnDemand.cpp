/*
 * Loads libcurl with dlopen, looks up the table's functions by name and hands out the finished
 * table. Both public functions go through loadedCurl(), which does this work once and keeps the
 * outcome, good or bad, for the rest of the process. A failure is printed to stderr once and stays
 * readable as a text.
 */
#include "common/CurlOnDemand.h"

#include <cstdio>
#include <dlfcn.h>
#include <mutex>

namespace {

// The library the programs are built against (libcurl4 on Debian, OpenSSL flavour).
constexpr const char* kCurlLibrary = "libcurl.so.4";

struct LoadedCurl {
    CurlFunctions functions{};
    bool loaded = false;
    std::string problem;
};

template <typename Function>
bool resolve(void* library, const char* name, Function& function, std::string& problem) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function)
        problem = std::string(kCurlLibrary) + " lacks " + name +
                  " (install the package libcurl4 in a newer version)";
    return function != nullptr;
}

LoadedCurl loadCurl() {
    LoadedCurl curl;
    // RTLD_NOW makes a library with unresolved functions fail here instead of in the middle of a
    // request, and RTLD_LOCAL keeps its names out of the lookups of libraries loaded later. The
    // handle stays open, since the table's pointers lead into the library.
    void* library = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* error = ::dlerror();
        curl.problem = std::string("cannot load ") + kCurlLibrary + ": " +
                       (error ? error : "unknown error") + " (install the package libcurl4)";
        return curl;
    }
    CurlFunctions& f = curl.functions;
    std::string& problem = curl.problem;
    // The chain stops at the first missing name, so the problem names that one and later pointers
    // stay null. The table is not handed out then.
    curl.loaded = resolve(library, "curl_global_init", f.globalInit, problem) &&
                  resolve(library, "curl_easy_init", f.easyInit, problem) &&
                  resolve(library, "curl_easy_cleanup", f.easyCleanup, problem) &&
                  resolve(library, "curl_easy_reset", f.easyReset, problem) &&
                  resolve(library, "curl_easy_setopt", f.easySetopt, problem) &&
                  resolve(library, "curl_easy_getinfo", f.easyGetinfo, problem) &&
                  resolve(library, "curl_easy_perform", f.easyPerform, problem) &&
                  resolve(library, "curl_easy_strerror", f.easyStrerror, problem) &&
                  resolve(library, "curl_slist_append", f.slistAppend, problem) &&
                  resolve(library, "curl_slist_free_all", f.slistFreeAll, problem);
    // libcurl's global set-up is not thread-safe in every build: it runs here, once, before
    // any handle exists.
    if (curl.loaded && f.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        curl.loaded = false;
        problem = std::string(kCurlLibrary) + " could not set itself up (curl_global_init)";
    }
    return curl;
}

// Loaded once, whichever thread asks first; the others wait for it.
const LoadedCurl& loadedCurl() {
    static LoadedCurl curl;
    static std::once_flag once;
    std::call_once(once, [] {
        curl = loadCurl();
        if (!curl.loaded)
            std::fprintf(stderr, "%s\n", curl.problem.c_str());
    });
    return curl;
}

} // namespace

// The pointer stays valid until exit, as the table is static. A failed load is not tried again:
// later calls also return null.
const CurlFunctions* curlFunctions() {
    const LoadedCurl& curl = loadedCurl();
    return curl.loaded ? &curl.functions : nullptr;
}

std::string curlLoadProblem() {
    return loadedCurl().problem;
}
