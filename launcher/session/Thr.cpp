/*
 * Every copy of a thrown text holds one reference to the shared body and gives it back in its
 * destructor.
 */
#include "launcher/session/Thr.h"

#include "launcher/session/WideText.h"

namespace cdll {

Thr::Thr(std::u16string text) : m_imp(new _imp_Thr(std::move(text))) {}

Thr::Thr(std::string_view utf8) : Thr(utf8ToUtf16(utf8)) {}

Thr::Thr(const Thr& other) : m_imp(other.m_imp) {
    m_imp->AddRef();
}

Thr& Thr::operator=(const Thr& other) {
    if (m_imp != other.m_imp) {
        // The new body gains its reference before the old one is released; self-assignment never
        // gets here.
        other.m_imp->AddRef();
        m_imp->Release();
        m_imp = other.m_imp;
    }
    return *this;
}

Thr::~Thr() {
    m_imp->Release();
}

std::string Thr::Utf8() const {
    return utf16ToUtf8(Text());
}

} // namespace cdll
