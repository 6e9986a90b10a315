/*
 * Builds a prefixed line in one shared buffer and sends it to the debug output as UTF-8. The lock
 * is held from the first write until the output call returns, so concurrent traces cannot mix
 * their text.
 */
#include "launcher/session/Trace.h"

#include <string>

#include "launcher/session/Obj.h"
#include "launcher/session/WideText.h"
#include "platform/DebugOutput.h"

namespace {

// Both live until the process ends, so that a trace from a late destructor still works.
cdll::Obj& traceLock() {
    static cdll::Obj* lock = new cdll::Obj(cdll::Obj::kWithLock);
    return *lock;
}

std::u16string& traceLine() {
    static std::u16string* line = new std::u16string;
    return *line;
}

} // namespace

void Trace(int level, std::u16string_view text) {
    cdll::ObjGuard guard(traceLock());
    // The buffer keeps the previous line between calls, so each branch below must assign its
    // prefix, not append it.
    std::u16string& line = traceLine();
    if (level == 1)
        line = u"ERROR: ";
    else if (level == 2)
        line = u"WARNING: ";
    else
        line = u"INFO: ";
    line += text;
    line += u'\n';
    debugOutput(utf16ToUtf8(line));
}

void TraceError(std::u16string_view text) {
    Trace(1, text);
}

void TraceWarning(std::u16string_view text) {
    Trace(2, text);
}
