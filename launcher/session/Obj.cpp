/*
 * Counts the references to heap objects and locks one for the length of a scope.
 */
#include "launcher/session/Obj.h"

namespace cdll {

Obj::Obj(unsigned flags) {
    if (flags & kWithLock)
        m_lock = std::make_unique<std::recursive_mutex>();
}

Obj::~Obj() = default;

void Obj::AddRef() {
    m_refs.fetch_add(1);
}

void Obj::Release() {
    // fetch_sub returns the count before the subtraction, so 1 means that this call gave up the
    // last reference.
    if (m_refs.fetch_sub(1) == 1)
        delete this;
}

ObjGuard::ObjGuard(const Obj& obj) : m_lock(obj.Lock()) {
    if (m_lock)
        m_lock->lock();
}

ObjGuard::~ObjGuard() {
    if (m_lock)
        m_lock->unlock();
}

} // namespace cdll
