#pragma once

#include <curl/curl.h>

#include <string>

// libcurl and the two dozen libraries it brings (TLS, Kerberos, LDAP, SSH, ...) cost a
// program's start tens of milliseconds before main() even runs: the loader maps them all and
// runs their initialisers. The programs therefore do not link libcurl; they load it when
// their first HTTP request is made and call it through this table of the functions they use.
// curl.h is read for its types and constants only: no libcurl name is defined or called in
// the programs, so none can clash with the library's own or bind to it by accident.
struct CurlFunctions {
    CURLcode (*globalInit)(long flags);
    CURL* (*easyInit)();
    void (*easyCleanup)(CURL* handle);
    void (*easyReset)(CURL* handle);
    // Variadic in libcurl: HttpGet.cpp's RequestOptions passes each option the one type
    // libcurl reads it as, and checks the answer.
    CURLcode (*easySetopt)(CURL* handle, CURLoption option, ...);
    // Variadic too; every information the programs ask for is answered through a pointer.
    CURLcode (*easyGetinfo)(CURL* handle, CURLINFO info, ...);
    CURLcode (*easyPerform)(CURL* handle);
    const char* (*easyStrerror)(CURLcode code);
    curl_slist* (*slistAppend)(curl_slist* list, const char* text);
    void (*slistFreeAll)(curl_slist* list);
};

// The oldest libcurl that takes every option a request sets, each added in (or, for
// BUFFERSIZE, grown to our size in) the version named: PROTOCOLS_STR 7.85.0, CONNECT_TIME_T
// (information) 7.61.0, BUFFERSIZE of 512 KiB 7.53.0, XFERINFOFUNCTION and XFERINFODATA
// 7.32.0, ALREADY_CONNECTED from SOCKOPTFUNCTION 7.21.5, OPENSOCKETFUNCTION 7.17.1,
// SOCKOPTFUNCTION 7.16.0, POSTFIELDSIZE_LARGE 7.11.1, RESPONSE_CODE (information) 7.10.8,
// NOSIGNAL and BUFFERSIZE itself 7.10; the others are older. The package depends on it
// (packaging/CMakeLists.txt reads it from here); an older libcurl fails each request with
// the option it refused.
inline constexpr const char* kOldestCurlVersion = "7.85.0";

// The library, loaded and initialised on the first call from any thread; null when it
// cannot be loaded, and curlLoadProblem() then says why.
const CurlFunctions* curlFunctions();

// Why libcurl could not be loaded, or empty when it is loaded. Loads it when not yet asked
// for, so a program may call it early to load the library beside other work.
std::string curlLoadProblem();
