#pragma once

#include <string>
#include <string_view>

// A password's bytes, overwritten when they are no longer needed, so that a copy does not
// linger in freed memory. Copies are explicit (assign) and every copy wipes itself.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text) { assign(text); }
    ~SecretText() { wipe(); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;

    void assign(std::string_view text);
    // Takes the text and wipes the source string.
    void take(std::string& text);
    void wipe();

    const std::string& str() const { return m_text; }
    bool empty() const { return m_text.empty(); }
    std::size_t size() const { return m_text.size(); }

private:
    std::string m_text;
};

// Overwrites the bytes of an ordinary string that held a secret and empties it.
void wipeString(std::string& text);
