// The launch of a task whose connection is shared (setConnectionSharing).
#include <mutex>

#include "ControlDirectory.h"
#include "SharedConnections.h"
#include "drelm/CRemoteTask.h"

namespace drelm {

void CRemoteTask::executeShared()
{
    const std::string socket = remote::sharedSocketPath(_user->view(), _host->view());
    remote::SharedConnection& connection = remote::sharedConnection(socket, _user->view(), _host->view());
    for (bool retried = false;; retried = true) {
        // Tasks that find no master wait here while one of them logs in and leaves it.
        std::unique_lock login(connection.login);
        const bool overMaster = remote::masterAnswers(socket);
        if (overMaster)
            login.unlock();
        try {
            launchOrThrow();
        } catch (const nimcore::CException& e) {
            // A master that takes sessions but cannot run them (its server went away
            // unnoticed) gives no marker: it is replaced by a fresh login, once.
            if (!overMaster || retried || e.getType() != nimcore::kLaunchExceptionType || e.getError() != kLoginFailed)
                throw;
            std::lock_guard ending(connection.login);
            remote::endMaster(connection);
            continue;
        }
        if (!overMaster && remote::masterAnswers(socket))
            remote::masterStartedHere(connection);
        return;
    }
}

} // namespace drelm
