#include "common/CurlOnDemand.h"

#include <curl/curl.h>

#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>

// The type-checking macros of curl.h stand in the way of defining the functions themselves.
#undef curl_easy_setopt
#undef curl_easy_getinfo

namespace {

// The library the programs are built against (libcurl4 on Debian, OpenSSL flavour).
constexpr const char* kCurlLibrary = "libcurl.so.4";

struct CurlFunctions {
    CURLcode (*globalInit)(long) = nullptr;
    CURL* (*easyInit)() = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
    void (*easyReset)(CURL*) = nullptr;
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    CURLcode (*easyPerform)(CURL*) = nullptr;
    CURLcode (*easyPause)(CURL*, int) = nullptr;
    const char* (*easyStrerror)(CURLcode) = nullptr;
    curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
    void (*slistFreeAll)(curl_slist*) = nullptr;
};

std::string& loadProblem() {
    static std::string problem;
    return problem;
}

template <typename Function> bool resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function)
        loadProblem() = std::string(kCurlLibrary) + " lacks " + name;
    return function != nullptr;
}

// Loaded once, on the first call of any libcurl function; null when it cannot be loaded.
const CurlFunctions* curl() {
    static CurlFunctions functions;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* error = ::dlerror();
            loadProblem() = std::string("cannot load ") + kCurlLibrary + ": " +
                            (error ? error : "unknown error") + " (install the package libcurl4)";
            std::fprintf(stderr, "%s\n", loadProblem().c_str());
            return;
        }
        CurlFunctions f;
        loaded = resolve(library, "curl_global_init", f.globalInit) &&
                 resolve(library, "curl_easy_init", f.easyInit) &&
                 resolve(library, "curl_easy_cleanup", f.easyCleanup) &&
                 resolve(library, "curl_easy_reset", f.easyReset) &&
                 resolve(library, "curl_easy_setopt", f.easySetopt) &&
                 resolve(library, "curl_easy_getinfo", f.easyGetinfo) &&
                 resolve(library, "curl_easy_perform", f.easyPerform) &&
                 resolve(library, "curl_easy_pause", f.easyPause) &&
                 resolve(library, "curl_easy_strerror", f.easyStrerror) &&
                 resolve(library, "curl_slist_append", f.slistAppend) &&
                 resolve(library, "curl_slist_free_all", f.slistFreeAll);
        if (loaded)
            functions = f;
        else
            std::fprintf(stderr, "%s\n", loadProblem().c_str());
    });
    return loaded ? &functions : nullptr;
}

} // namespace

std::string curlLoadProblem() {
    curl();
    return loadProblem();
}

extern "C" {

CURLcode curl_global_init(long flags) {
    const CurlFunctions* f = curl();
    return f ? f->globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
    const CurlFunctions* f = curl();
    return f ? f->easyInit() : nullptr;
}

// The functions below are only reached with a handle, so the library is loaded.
void curl_easy_cleanup(CURL* handle) {
    curl()->easyCleanup(handle);
}

void curl_easy_reset(CURL* handle) {
    curl()->easyReset(handle);
}

// curl.h declares these two with an enum before the "...". The enum promotes to the integer
// type it is stored as, so va_start is sound; clang warns about every enum there all the same.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// libcurl reads its one variable argument by the option's type range; so does this.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = curl()->easySetopt(handle, option, va_arg(arguments, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        result = curl()->easySetopt(handle, option, va_arg(arguments, curl_off_t));
    else
        result = curl()->easySetopt(handle, option, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    va_list arguments;
    va_start(arguments, info);
    void* answer = va_arg(arguments, void*);
    va_end(arguments);
    return curl()->easyGetinfo(handle, info, answer);
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

CURLcode curl_easy_perform(CURL* handle) {
    return curl()->easyPerform(handle);
}

CURLcode curl_easy_pause(CURL* handle, int bitmask) {
    return curl()->easyPause(handle, bitmask);
}

const char* curl_easy_strerror(CURLcode code) {
    const CurlFunctions* f = curl();
    return f ? f->easyStrerror(code) : "libcurl is not available";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    const CurlFunctions* f = curl();
    return f ? f->slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (list)
        curl()->slistFreeAll(list);
}

} // extern "C"
