#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "refcounted.h"

namespace refcounted_test {

namespace {
struct Tracked : Refcounted {
    explicit Tracked(int* deletions) : deletions(deletions) {}
    ~Tracked() override { ++*deletions; }
    int* deletions;
};
}  // namespace

TEST(Refcounted, CountStartsAtZeroAndTheReleaseReachingZeroDeletes) {
    int deletions = 0;
    Tracked* t = new Tracked(&deletions);
    EXPECT_EQ(t->getRefCount(), 0);
    EXPECT_EQ(t->addRef(), 1);
    EXPECT_EQ(t->addRef(), 2);
    EXPECT_EQ(t->release(), 1);
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(t->release(), 0);
    EXPECT_EQ(deletions, 1);
}

TEST(Refcounted, ConcurrentReleasesDeleteExactlyOnce) {
    int deletions = 0;
    Tracked* t = new Tracked(&deletions);
    const int kThreads = 4, kRefs = 5000;
    for (int i = 0; i < kThreads * kRefs; ++i) t->addRef();
    std::atomic<int> zeros{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < kRefs; ++j)
                if (t->release() == 0) ++zeros;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(zeros.load(), 1);
    EXPECT_EQ(deletions, 1);
}

TEST(KwCmnPointer, AssignmentCopyAndDestructionKeepTheCount) {
    int deletions = 0;
    Tracked* t = new Tracked(&deletions);
    {
        KwCmnPointer<Tracked> a;
        a = t;
        EXPECT_EQ(t->getRefCount(), 1);
        a = t;  // the same pointer again changes nothing
        EXPECT_EQ(t->getRefCount(), 1);
        {
            KwCmnPointer<Tracked> b(a);
            EXPECT_EQ(t->getRefCount(), 2);
        }
        EXPECT_EQ(t->getRefCount(), 1);
        a = nullptr;
        EXPECT_TRUE(a.isNull());
        EXPECT_EQ(deletions, 1);
    }
    EXPECT_EQ(deletions, 1);
}

TEST(KwCmnPointer, ReassigningFromAHolderOwnedByTheOldObjectIsSafe) {
    // The old object holds the only other reference to the new one: the new
    // reference must be taken before the old object goes away.
    struct Node : Refcounted {
        KwCmnPointer<Node> next;
    };
    KwCmnPointer<Node> head(new Node);
    head->next = new Node;
    Node* second = head->next;
    head = second;  // releases the first node, which releases its hold on `second`
    EXPECT_EQ(head.get(), second);
    EXPECT_EQ(second->getRefCount(), 1);
}

namespace {
// An object whose destructor reads the holder that is destroying it, as a node
// freed with the address space root at process exit asks for the root again.
struct LooksBack;
KwCmnPointer<LooksBack>* g_holder = nullptr;
struct LooksBack : Refcounted {
    bool* sawItself;
    explicit LooksBack(bool* seen) : sawItself(seen) {}
    ~LooksBack() override {
        KwCmnPointer<LooksBack> again = *g_holder;  // a new reference would delete twice
        *sawItself = !again.isNull();
    }
};
}  // namespace

TEST(KwCmnPointer, AnObjectFreedByItsHolderFindsTheHolderEmpty) {
    bool sawItself = true;
    {
        alignas(KwCmnPointer<LooksBack>) unsigned char storage[sizeof(KwCmnPointer<LooksBack>)];
        g_holder = new (storage) KwCmnPointer<LooksBack>(new LooksBack(&sawItself));
        g_holder->~KwCmnPointer<LooksBack>();
        g_holder = nullptr;
    }
    EXPECT_FALSE(sawItself);
}

TEST(KwCmnPointer, MovesHandTheReferenceOverAndEmptyTheSource) {
    int deletions = 0;
    Tracked* t = new Tracked(&deletions);
    Tracked* u = new Tracked(&deletions);
    {
        KwCmnPointer<Tracked> a(t);
        KwCmnPointer<Tracked> b(std::move(a));
        EXPECT_TRUE(a.isNull());
        EXPECT_EQ(b.get(), t);
        EXPECT_EQ(t->getRefCount(), 1);

        KwCmnPointer<Tracked> c(u);
        c = std::move(b);  // releases u, the only holder of it
        EXPECT_EQ(deletions, 1);
        EXPECT_TRUE(b.isNull());
        EXPECT_EQ(c.get(), t);
        EXPECT_EQ(t->getRefCount(), 1);

        KwCmnPointer<Tracked> d(t);  // two holders of the same object
        c = std::move(d);
        EXPECT_TRUE(d.isNull());
        EXPECT_EQ(t->getRefCount(), 1);

        KwCmnPointer<Tracked>& self = c;
        c = std::move(self);
        EXPECT_EQ(c.get(), t);
        EXPECT_EQ(t->getRefCount(), 1);

        // A growing vector moves its holders: the count stays the holders' count.
        std::vector<KwCmnPointer<Tracked>> many;
        for (int i = 0; i < 100; ++i) many.push_back(c);
        EXPECT_EQ(t->getRefCount(), 101);
    }
    EXPECT_EQ(deletions, 2);
}

TEST(KwCmnPointer, MoveAssignmentReleasingTheSourcesOwnerIsSafe) {
    // The source holder lives inside the object the target releases: the
    // target must have taken the reference before that object goes.
    struct Node : Refcounted {
        KwCmnPointer<Node> next;
    };
    KwCmnPointer<Node> head(new Node);
    head->next = new Node;
    Node* second = head->next;
    head = std::move(head->next);
    EXPECT_EQ(head.get(), second);
    EXPECT_EQ(second->getRefCount(), 1);
}

}  // namespace refcounted_test
