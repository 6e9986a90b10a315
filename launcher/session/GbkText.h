#pragma once

#include <string>
#include <string_view>

// The billing request carries user name and password in GBK. A character GBK lacks would be
// sent as "?", and two different names would then meet in one account, so such text is
// refused before anything is sent.
bool isWritableInGbk(std::string_view utf8);

// GBK bytes of text that isWritableInGbk accepted.
std::string toGbk(std::string_view utf8);
