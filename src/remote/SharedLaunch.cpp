// The launch of a task whose connection is shared (setConnectionSharing).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "ControlDirectory.h"
#include "SharedConnections.h"
#include "drelm/CRemoteTask.h"

namespace drelm {

namespace {

// The connection's login lock, once another task's login leaves it; not taken
// when `deadline` passes first or closeTerminal() was called since `closes`.
std::unique_lock<std::timed_mutex> lockLogin(std::timed_mutex& login, std::chrono::steady_clock::time_point deadline,
                                             const std::atomic<unsigned>& closeCalls, unsigned closes)
{
    using namespace std::chrono_literals;
    std::unique_lock lock(login, std::defer_lock);
    for (auto now = std::chrono::steady_clock::now(); now < deadline && closeCalls.load() == closes;
         now = std::chrono::steady_clock::now())
        if (lock.try_lock_until(std::min(deadline, now + 50ms)))
            break;
    return lock;
}

}  // namespace

void CRemoteTask::executeShared()
{
    // A child still running holds its session: this launch fails as busy, as any would.
    if (_sharedSession.load())
        return launchOrThrow();
    remote::SharedConnection* connection = &remote::takeSession(_user->view(), _host->view());
    _sharedSession.store(&connection->sessions);
    _sharedSocket = connection->socket;
    struct ScriptWritten {
        std::string& socket;
        std::chrono::steady_clock::time_point& deadline;
        ~ScriptWritten()
        {
            socket.clear();
            deadline = {};
        }
    } written { _sharedSocket, _loginDeadline };
    // One time limit for the wait for another task's login and this one's own: a server
    // that never answers must not make the k-th waiting task take k limits.
    _loginDeadline = loginDeadline();
    const unsigned closes = _closeCalls.load();
    for (bool retried = false;; retried = true) {
        // Tasks that find no master wait here while one of them logs in and leaves it.
        std::unique_lock login = lockLogin(connection->login, _loginDeadline, _closeCalls, closes);
        if (!login.owns_lock())
            failLogin();
        const bool overMaster = remote::masterAnswers(connection->socket);
        const std::optional<remote::SocketIdentity> master = remote::socketIdentity(connection->socket);
        if (overMaster)
            login.unlock();
        try {
            launchOrThrow();
        } catch (const nimcore::CException& e) {
            // A master that takes sessions but cannot run them (stopped, or its server
            // went away unnoticed) gives no marker: it is replaced by a fresh login, once.
            const bool replace = overMaster && !retried && e.getType() == nimcore::kLaunchExceptionType
                && e.getError() == kLoginFailed;
            if (!replace) {
                endSharedSession();
                throw;
            }
            std::unique_lock ending = lockLogin(connection->login, loginDeadline(), _closeCalls, closes);
            if (!ending.owns_lock())
                failLogin();
            // Another task that failed over the same master may have replaced it meanwhile:
            // this one then goes to the new one.
            if (remote::socketIdentity(connection->socket) == master) {
                // One that answers keeps the sessions it runs for others: the failure was this one's own.
                if (remote::masterResponds(*connection)) {
                    endSharedSession();
                    throw;
                }
                remote::stopMaster(*connection);
            }
            // The fresh login gets a time of its own, counted from here.
            _loginDeadline = loginDeadline();
            // The failed launch's end gave the session back, and others may have filled the
            // master since: the session is taken again where there is room.
            if (!_sharedSession.load()) {
                connection = &remote::takeSession(_user->view(), _host->view());
                _sharedSession.store(&connection->sessions);
                _sharedSocket = connection->socket;
            }
            continue;
        } catch (...) {
            endSharedSession();
            throw;
        }
        if (!overMaster && remote::masterAnswers(connection->socket))
            remote::masterStartedHere(*connection);
        return;
    }
}

void CRemoteTask::failLogin()
{
    endSharedSession();
    nimcore::throwSystem(nimcore::kLaunchExceptionType, kLoginFailed, "failed to launch'");
}

void CRemoteTask::endSharedSession() noexcept
{
    if (std::atomic<int>* sessions = _sharedSession.exchange(nullptr))
        --*sessions;
}

} // namespace drelm
