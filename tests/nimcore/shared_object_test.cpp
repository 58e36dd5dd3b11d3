/*
 * Tests CSharedObjectRef, the counting reference to a CSharedObject: when the object is destroyed,
 * how copies, moves, assignments and casts affect the count, and what using a null reference does.
 * Tracked reports its destruction to a counter in the test, which can still be read once the
 * object is gone. Later tests copy and release references from several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "drelm/nimcore/String.h"

using namespace nimcore;

namespace {

// Counts its own destruction, so tests see exactly when the last reference went.
struct Tracked : CSharedObject {
    explicit Tracked(int& destroyed) : destroyed(destroyed) {}
    ~Tracked() override { ++destroyed; }
    int value = 7;
    // Refers to the test's own variable, which must outlive the object.
    int& destroyed;
};
struct Derived : Tracked {
    using Tracked::Tracked;
};

// The reporter takes no arguments, so its count lives outside the tests.
std::atomic<int> nullReports{0};
void countNullReport() { ++nullReports; }

}  // namespace

TEST(SharedObjectRef, DestroysExactlyWhenTheLastReferenceGoes)
{
    int destroyed = 0;
    auto* raw = new Tracked(destroyed);
    EXPECT_EQ(raw->getRetainCount(), 0) << "a new object is unowned";
    {
        CSharedObjectRef<Tracked> a(raw);
        EXPECT_EQ(raw->getRetainCount(), 1);
        {
            CSharedObjectRef<Tracked> b = a;
            CSharedObjectRef<Tracked> c;
            c = b;
            EXPECT_EQ(raw->getRetainCount(), 3);
        }
        EXPECT_EQ(destroyed, 0);
        CSharedObjectRef<Tracked> moved = std::move(a);
        EXPECT_TRUE(a.isNull());
        // b and c are gone, and the move handed a's reference on without adding one: the count is
        // 1, not 2.
        EXPECT_EQ(raw->getRetainCount(), 1);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(SharedObjectRef, AssignmentReleasesTheOldObjectAndSurvivesSelfAssignment)
{
    int destroyedA = 0, destroyedB = 0;
    CSharedObjectRef<Tracked> ref(new Tracked(destroyedA));
    ref = new Tracked(destroyedB);
    EXPECT_EQ(destroyedA, 1);
    // Releasing the old object before retaining the new one would take the count to 0 and destroy
    // it here.
    ref = ref.get();  // the only reference, assigned its own object
    const auto& alias = ref;
    ref = alias;
    EXPECT_EQ(destroyedB, 0);
    EXPECT_EQ(ref->value, 7);
    ref = nullptr;
    EXPECT_EQ(destroyedB, 1);
}

TEST(SharedObjectRef, ConvertsAndDowncasts)
{
    int destroyed = 0;
    CSharedObjectRef<Derived> derived(new Derived(destroyed));
    CSharedObjectRef<Tracked> base = derived;
    EXPECT_EQ(base.get(), derived.get());
    EXPECT_EQ(base.dynamicCast<Derived>().get(), derived.get());
    // A cast to an unrelated class gives a null reference and does not throw.
    EXPECT_TRUE(base.dynamicCast<CString>().isNull());
    derived = nullptr;
    base = nullptr;
    EXPECT_EQ(destroyed, 1);
}

TEST(SharedObjectRef, UsingANullReferenceIsReportedAndThrows)
{
    // The setter returns the reporter it replaces, which is put back at the end for the tests that
    // follow.
    auto previous = CSharedObject::setNullRefReporter(&countNullReport);
    nullReports = 0;
    CSharedObjectRef<Tracked> null;
    EXPECT_FALSE(null);
    EXPECT_EQ(null.get(), nullptr);  // looking is not using
    EXPECT_EQ(nullReports, 0);
    // The throw comes from the arrow operator, before value is touched.
    EXPECT_THROW(null->value++, CNullPointerException);
    EXPECT_THROW((void)*null, CNullPointerException);
    EXPECT_EQ(nullReports, 2);
    CSharedObject::setNullRefReporter(previous);
}

TEST(SharedObjectRef, CountsStayExactAcrossThreads)
{
    int destroyed = 0;
    CSharedObjectRef<Tracked> shared(new Tracked(destroyed));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // Four threads make 80000 such copies in all; a single lost update would leave the
                // final count off 1.
                CSharedObjectRef<Tracked> copy = shared;
                (void)copy->value;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shared->getRetainCount(), 1);
    shared = nullptr;
    EXPECT_EQ(destroyed, 1);
}

TEST(SharedObjectRef, AdoptingANewObjectTakesItsFirstReference)
{
    int destroyed = 0;
    // A new object starts at 0, so adopting it must give exactly 1.
    CSharedObjectRef<Tracked> adopted = CSharedObjectRef<Tracked>::adoptNew(new Tracked(destroyed));
    EXPECT_EQ(adopted->getRetainCount(), 1);
    CSharedObjectRef<Tracked> copy = adopted;
    EXPECT_EQ(adopted->getRetainCount(), 2);
    adopted = nullptr;
    EXPECT_EQ(destroyed, 0);
    copy = nullptr;
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(CSharedObjectRef<Tracked>::adoptNew(nullptr).isNull());
}

// Whichever thread lets go last destroys the object, once, after every other
// thread's use of it: the sanitizer's run sees a missing order.
TEST(SharedObjectRef, ConcurrentLastReleasesDestroyOnceAfterEveryUse)
{
    for (int round = 0; round < 200; ++round) {
        int destroyed = 0;
        // The four slots are copies of one temporary, which is gone after this statement, leaving
        // a count of 4.
        std::vector<CSharedObjectRef<Tracked>> refs(4, CSharedObjectRef<Tracked>(new Tracked(destroyed)));
        std::atomic<bool> go{false};
        std::vector<int> seen(refs.size());
        std::vector<std::thread> threads;
        // Each thread takes its reference out of refs, so the last release happens on one of them
        // and not here. Each also writes its own element of seen, which needs no lock.
        for (size_t i = 0; i < refs.size(); ++i)
            threads.emplace_back([&go, &seen = seen[i], mine = std::move(refs[i])]() mutable {
                // Holds the threads back until all have been started, so that their releases are
                // more likely to overlap.
                while (!go.load(std::memory_order_acquire)) {
                }
                seen = mine->value;
                mine = nullptr;
            });
        go.store(true, std::memory_order_release);
        for (auto& t : threads)
            t.join();
        // A plain int is enough, because join orders the destroying thread's write before this
        // read.
        ASSERT_EQ(destroyed, 1) << "round " << round;
        EXPECT_EQ(seen, std::vector<int>(refs.size(), 7));
    }
}
