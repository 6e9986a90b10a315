/* Stands in for a libcurl older than the programs need: it knows no CURLOPT_PROTOCOLS_STR, the
 * guard that keeps downloads to plain HTTP, and refuses it as such a libcurl does. It never
 * transfers anything; a request that goes on without the guard ends with a status of its own
 * (kTransferred) that no test expects. */
#include <curl/curl.h>

#include <stdlib.h>

#undef curl_easy_setopt
#undef curl_easy_getinfo

enum { kTransferred = 299 };

static int handle;

CURLcode curl_global_init(long flags) {
    (void)flags;
    return CURLE_OK;
}

CURL* curl_easy_init(void) {
    return &handle;
}

void curl_easy_cleanup(CURL* curl) {
    (void)curl;
}

void curl_easy_reset(CURL* curl) {
    (void)curl;
}

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    (void)curl;
    return option == CURLOPT_PROTOCOLS_STR ? CURLE_UNKNOWN_OPTION : CURLE_OK;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    (void)curl;
    (void)info;
    return CURLE_OK;
}

CURLcode curl_easy_perform(CURL* curl) {
    (void)curl;
    return (CURLcode)kTransferred;
}

const char* curl_easy_strerror(CURLcode code) {
    return code == CURLE_UNKNOWN_OPTION ? "An unknown option was passed in to libcurl"
                                        : "transferred without the guard";
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    (void)text;
    return list;
}

void curl_slist_free_all(struct curl_slist* list) {
    (void)list;
}
