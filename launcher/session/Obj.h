#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace cdll {

// Base of the session layer's objects: an intrusive reference count and, when asked for, a
// recursive lock. The creator holds the first reference; the last Release deletes the object,
// so instances must be created with new.
class Obj {
public:
    static constexpr unsigned kWithLock = 0x1;

    explicit Obj(unsigned flags);
    virtual ~Obj();
    Obj(const Obj&) = delete;
    Obj& operator=(const Obj&) = delete;

    void AddRef();
    void Release();
    std::int32_t RefCount() const { return m_refs.load(); }

    // Null for an object created without a lock.
    std::recursive_mutex* Lock() const { return m_lock.get(); }

private:
    std::atomic<std::int32_t> m_refs{1};
    std::unique_ptr<std::recursive_mutex> m_lock;
};

// Holds an object's lock for its own lifetime; does nothing for an object without a lock.
class ObjGuard {
public:
    explicit ObjGuard(const Obj& obj);
    ~ObjGuard();
    ObjGuard(const ObjGuard&) = delete;
    ObjGuard& operator=(const ObjGuard&) = delete;

private:
    std::recursive_mutex* m_lock;
};

} // namespace cdll
