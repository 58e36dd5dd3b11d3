// A task destroyed while its child runs or while the reaper reports its end.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "drelmcore/TaskTestSupport.h"

using namespace drelmtest;

TEST(ConcurrentTaskLifetime, DestroyingATaskWhoseChildRunsIsSafeAndTheChildIsStillReaped)
{
    std::atomic<int> reports{0};
    Pipe in;
    auto task = std::make_unique<RecordingTask>("/bin/cat");
    task->stdinFd = in.readEnd;
    task->onExitAction = [&](int) { ++reports; };
    ASSERT_EQ(task->launch(), 0) << std::strerror(errno);
    pid_t child = task->pid();
    task.reset();
    EXPECT_EQ(probeChild(child), ChildState::running) << "the destructor must not wait for the child";
    in.closeWrite();  // cat ends
    EXPECT_TRUE(eventually([&] { return probeChild(child) == ChildState::gone; })) << "left as a zombie";
    EXPECT_EQ(reports, 0) << "on_exit() was called on a destroyed task";
}

namespace {

// Drops itself inside on_exit(), as a task whose last reference goes there does.
class SelfDeletingTask : public drelm::CTask {
public:
    explicit SelfDeletingTask(std::atomic<bool>& deleted) : CTask("/bin/true", nullptr, nullptr, nullptr), _deleted(deleted) {}
    ~SelfDeletingTask() override { forgetChild(); }

protected:
    void on_exit(int) override
    {
        std::atomic<bool>& deleted = _deleted;
        delete this;
        deleted = true;
    }

private:
    std::atomic<bool>& _deleted;
};

// on_exit() blocks until released; the destructor notes whether it had returned
// by the time forgetChild() let the destruction go on.
struct BlockingFlags {
    std::atomic<bool> entered{false}, release{false}, returned{false}, returnedAtForget{false};
};

class BlockingTask : public drelm::CTask {
public:
    explicit BlockingTask(BlockingFlags& flags) : CTask("/bin/true", nullptr, nullptr, nullptr), _flags(flags) {}
    ~BlockingTask() override
    {
        forgetChild();
        _flags.returnedAtForget = _flags.returned.load();
    }

protected:
    void on_exit(int) override
    {
        _flags.entered = true;
        eventually([&] { return _flags.release.load(); });
        _flags.returned = true;
    }

private:
    BlockingFlags& _flags;
};

}  // namespace

TEST(ConcurrentTaskLifetime, ATaskMayBeDestroyedInsideItsOwnOnExit)
{
    std::atomic<bool> deleted{false};
    auto* task = new SelfDeletingTask(deleted);
    ASSERT_EQ(task->launch(), 0) << std::strerror(errno);
    ASSERT_TRUE(eventually([&] { return deleted.load(); }));
    // The reaper goes on (and touched nothing of the deleted task, which the sanitizers check).
    RecordingTask next("/bin/true");
    ASSERT_EQ(next.launch(), 0);
    EXPECT_TRUE(next.waitForExit());
}

TEST(ConcurrentTaskLifetime, DestructionWaitsForAnOnExitInProgressOnAnotherThread)
{
    BlockingFlags flags;
    auto* task = new BlockingTask(flags);
    ASSERT_EQ(task->launch(), 0) << std::strerror(errno);
    ASSERT_TRUE(eventually([&] { return flags.entered.load(); }));
    std::thread destroyer([task] { delete task; });
    std::this_thread::sleep_for(50ms);  // lets the destructor reach its wait
    flags.release = true;
    destroyer.join();
    EXPECT_TRUE(flags.returnedAtForget) << "the destructor went on while on_exit() still ran";
}
