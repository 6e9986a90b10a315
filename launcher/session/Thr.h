#pragma once

#include <string>
#include <string_view>

#include "launcher/session/Obj.h"

namespace cdll {

// A text that can be thrown. Copies share one reference-counted body, so throwing and
// catching by value never copies the text itself.
class Thr {
public:
    class _imp_Thr : public Obj {
    public:
        explicit _imp_Thr(std::u16string text) : Obj(0), m_text(std::move(text)) {}
        const std::u16string& Text() const { return m_text; }

    private:
        std::u16string m_text;
    };

    explicit Thr(std::u16string text);
    explicit Thr(std::string_view utf8);
    Thr(const Thr& other);
    Thr& operator=(const Thr& other);
    virtual ~Thr();

    const std::u16string& Text() const { return m_imp->Text(); }
    std::string Utf8() const;

private:
    _imp_Thr* m_imp;
};

} // namespace cdll
