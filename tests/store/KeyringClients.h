#pragma once
// Other clients of the test keyring (secret-tool, dbus-send), to check what the
// store did from outside the library. Commands are made of the tests' fixed
// texts only, so nothing from outside reaches the shell.

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

namespace store_test {

// The output of `command`, standard error included.
inline std::string run(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> out(popen((command + " 2>&1").c_str(), "r"), pclose);
    if (!out)
        return "(" + command + " did not start)";
    std::string result;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, out.get())) > 0;)
        result.append(buffer, n);
    return result;
}

// What secret-tool, another client of the same keyring, prints.
inline std::string secretTool(const std::string& words)
{
    return run("secret-tool " + words);
}

inline const std::string kSecretService = "dbus-send --session --print-reply --dest=org.freedesktop.secrets ";
inline const std::string kDefaultCollection = "/org/freedesktop/secrets/aliases/default";

// The labels of the items in the collection that the alias "default" names.
inline std::string defaultCollectionLabels()
{
    const std::string items = run(kSecretService + kDefaultCollection
                                  + " org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection"
                                    " string:Items");
    std::string labels;
    std::istringstream lines(items);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("object path \"/org/freedesktop/secrets/collection/");
        if (at == std::string::npos)
            continue;
        const std::string path = line.substr(at + 13, line.rfind('"') - at - 13);
        // Paths hold only letters, digits, "_" and "/", so the shell sees them as one word.
        labels += run(kSecretService + path
                      + " org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Item string:Label");
    }
    return labels;
}

// Locks the default collection through the Secret Service's Lock method, as a
// screen lock or a keyring manager does; true once it reports itself locked.
inline bool lockDefaultCollection()
{
    run(kSecretService + "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock array:objpath:"
        + kDefaultCollection);
    return run(kSecretService + kDefaultCollection
               + " org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked")
               .find("boolean true")
        != std::string::npos;
}

// How many locked items SearchItems finds for a service and account (it lists
// locked items apart from unlocked ones, without unlocking anything).
inline int lockedItems(const std::string& service, const std::string& account)
{
    const std::string reply = run(kSecretService + "/org/freedesktop/secrets org.freedesktop.Secret.Service.SearchItems"
                                  + " dict:string:string:service," + service + ",account," + account);
    // The reply is two arrays, the unlocked items' paths, then the locked ones'.
    const size_t second = reply.find("array [", reply.find("array [") + 1);
    if (second == std::string::npos)
        return -1;
    int count = 0;
    for (size_t at = reply.find("object path", second); at != std::string::npos; at = reply.find("object path", at + 1))
        ++count;
    return count;
}

}  // namespace store_test
