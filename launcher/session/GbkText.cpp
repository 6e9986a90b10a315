#include "launcher/session/GbkText.h"

#include "launcher/session/SecretText.h"
#include "platform/Gbk.h"

bool isWritableInGbk(std::string_view utf8) {
    // The conversion turns what it cannot write into '?', so only text that survives the
    // round trip unchanged is writable (a '?' typed by the player survives as itself).
    std::string gbk = utf8ToGbk(utf8);
    std::string back = gbkToUtf8(gbk);
    const bool same = back == utf8;
    // The text may be a password: leave no copies behind.
    wipeString(gbk);
    wipeString(back);
    return same;
}

std::string toGbk(std::string_view utf8) {
    return utf8ToGbk(utf8);
}
