#pragma once

#include <string>

// libcurl and the two dozen libraries it brings (TLS, Kerberos, LDAP, SSH, ...) cost a
// program's start tens of milliseconds before main() even runs: the loader maps them all and
// runs their initialisers. The programs therefore do not link libcurl; they load it when
// their first HTTP request is made. CurlOnDemand.cpp defines the libcurl functions the
// programs call, each forwarding to the library loaded then; its symbols stay inside the
// program, so libcurl's own calls never reach them.

// Why libcurl could not be loaded, or empty when it is loaded (or not yet asked for).
std::string curlLoadProblem();
