// Reference counting, locks, throwable texts and the debug trace.
#include <gtest/gtest.h>

#include <thread>

#include "launcher/session/Exp.h"
#include "launcher/session/Obj.h"
#include "launcher/session/Trace.h"
#include "tests/launcher/session/StderrCapture.h"

namespace {

// The destructor reports through a pointer to the test's own bool, so the result can still be read
// once the object is gone. That bool must outlive the object.
class Counted : public cdll::Obj {
public:
    Counted(unsigned flags, bool* destroyed) : cdll::Obj(flags), m_destroyed(destroyed) {}
    ~Counted() override { *m_destroyed = true; }

private:
    bool* m_destroyed;
};

TEST(CdllObj, LastReleaseDestroysTheObject) {
    bool destroyed = false;
    auto* obj = new Counted(0, &destroyed);
    // A new object already carries its creator's reference. AddRef makes two, the first Release
    // leaves one, and the second destroys.
    EXPECT_EQ(obj->RefCount(), 1);
    obj->AddRef();
    obj->Release();
    EXPECT_FALSE(destroyed);
    obj->Release();
    EXPECT_TRUE(destroyed);
}

TEST(CdllObj, GuardLocksOnlyObjectsWithALock) {
    bool destroyed = false;
    auto* locked = new Counted(cdll::Obj::kWithLock, &destroyed);
    auto* unlocked = new Counted(0, &destroyed);
    ASSERT_NE(locked->Lock(), nullptr);
    EXPECT_EQ(unlocked->Lock(), nullptr);
    {
        cdll::ObjGuard guard(*locked);
        cdll::ObjGuard again(*locked); // recursive
        cdll::ObjGuard nothing(*unlocked);
        // Starts as true, so the check below passes only if the thread really stored a refusal.
        bool otherThreadGotIt = true;
        // The attempt needs a second thread because the lock is recursive: its owner would get it
        // again. The join makes the result ready to read.
        std::thread([&] {
            otherThreadGotIt = locked->Lock()->try_lock();
            if (otherThreadGotIt)
                locked->Lock()->unlock();
        }).join();
        EXPECT_FALSE(otherThreadGotIt);
    }
    EXPECT_TRUE(locked->Lock()->try_lock());
    locked->Lock()->unlock();
    locked->Release();
    unlocked->Release();
}

TEST(CdllThr, CopiesShareOneTextAndExpIsCaughtAsThr) {
    try {
        throw cdll::Exp(u"connect exp()!");
    } catch (const cdll::Thr& caught) {
        cdll::Thr copy = caught;
        // Compares addresses, not contents: a copy must refer to the same string object.
        EXPECT_EQ(&copy.Text(), &caught.Text());
        EXPECT_EQ(copy.Text(), u"connect exp()!");
        EXPECT_EQ(copy.Utf8(), "connect exp()!");
    }
    const cdll::Exp chinese("连接失败");
    EXPECT_EQ(chinese.Text(), u"连接失败");
    EXPECT_EQ(chinese.Utf8(), "连接失败");
}

TEST(Trace, WritesOneLinePerCallWithTheLevelPrefix) {
    StderrCapture capture;
    TraceError(u"CChannel not in pool");
    TraceWarning(u"Channel Not Found!");
    // Levels 3 and 0 both give the INFO prefix.
    Trace(3, u"ready");
    Trace(0, u"中文");
    EXPECT_EQ(capture.text(), "ERROR: CChannel not in pool\n"
                              "WARNING: Channel Not Found!\n"
                              "INFO: ready\n"
                              "INFO: 中文\n");
}

} // namespace
