#include "launcher/session/SecretText.h"

#include <cstring>

void wipeString(std::string& text) {
    if (!text.empty())
        explicit_bzero(text.data(), text.size());
    text.clear();
}

SecretText::SecretText(SecretText&& other) noexcept {
    take(other.m_text);
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other)
        take(other.m_text);
    return *this;
}

void SecretText::assign(std::string_view text) {
    wipe();
    // Reserving first keeps the bytes in one buffer: no reallocation leaves a copy behind.
    m_text.reserve(text.size());
    m_text.assign(text.data(), text.size());
}

void SecretText::take(std::string& text) {
    assign(text);
    wipeString(text);
}

void SecretText::wipe() {
    wipeString(m_text);
}
