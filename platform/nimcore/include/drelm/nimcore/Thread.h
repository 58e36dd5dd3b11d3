#pragma once
// Threads that call runOnce() again and again, pausing between calls.
//
// CThread is the loop and its state; CPThread puts the loop on a std::thread.
// The running thread holds no reference to its own object: whoever holds the
// last reference decides when the object goes.
//
// A class that overrides runOnce() must stop the thread in its own destructor,
// before its members and its runOnce() go away:
//
//     ~CMyThread() override { sleepUntilThreadExits(true, 10); }
//
// CPThread's destructor asks the loop to exit and joins it as well, but by then
// the derived part is already destroyed.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "drelm/nimcore/Export.h"
#include "drelm/nimcore/SharedObject.h"

namespace nimcore {

class DRELM_EXPORT CThread : public CSharedObject {
public:
    CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    ~CThread() override;

    // The virtual operations stand in this order: createThread, runOnce, getPriority, setPriority.
protected:
    // Starts a platform thread running threadBody(). Called by run().
    virtual void createThread() = 0;
    // One turn of the loop, on the thread. An exception ends the loop and is
    // kept for getException().
    virtual void runOnce() = 0;

public:
    virtual int getPriority() const = 0;
    virtual void setPriority(int priority) = 0;

    // Starts the loop and returns at once: runOnce(), then a pause of `interval`
    // seconds (finite, >= 0), until exit(). CParamException when the loop is
    // still running or the interval is not usable. May be called again once the
    // loop has ended.
    void run(double interval);
    // Asks the loop to end; wakes it at once if it is pausing. A runOnce() under
    // way finishes first.
    void exit() noexcept;
    // True from run() until the loop has ended.
    bool isThreadRunning() const;
    // True after exit(), until the next run().
    bool isThreadExiting() const;
    // Returns once the loop has ended (at once if it never started). With
    // `exitFirst` it calls exit() first. `pollMilliseconds` (> 0) is the longest
    // the caller sleeps between two looks at the loop; the loop's end also wakes
    // it at once. Called on the thread itself, which cannot wait for its own
    // end, it returns after the exit() (if asked for).
    void sleepUntilThreadExits(bool exitFirst, int pollMilliseconds);
    // The exception that ended the last loop, or null.
    std::exception_ptr getException() const;

protected:
    // What the platform thread must run. It owns the loop's state, not the
    // object, so the object may be released during runOnce() on the thread itself.
    std::function<void()> threadBody();

private:
    struct CState;
    static void loop(const std::shared_ptr<CState>& state, CThread* self);

    std::shared_ptr<CState> _state;
};

class DRELM_EXPORT CPThread : public CThread {
public:
    CPThread();
    // Exits and joins; detaches instead when the last reference is dropped on the thread itself.
    ~CPThread() override;

protected:
    void createThread() override;

public:
    // The static priority under the thread's scheduling policy (0 is the only
    // one for normal time-shared threads). Set on a running thread it applies at
    // once; it is kept and applied to every later start.
    int getPriority() const override;
    void setPriority(int priority) override;

private:
    // Applies `priority` to the running thread; one that has already ended is left alone.
    void applyPriority(int priority);

    mutable std::mutex _threadMutex;  // guards _thread and _priority
    mutable std::thread _thread;      // mutable: native_handle() is not const
    std::optional<int> _priority;
};

using CThreadRef = CSharedObjectRef<CThread>;

}  // namespace nimcore
