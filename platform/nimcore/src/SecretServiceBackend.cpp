// Items in the user's keyring through the Secret Service D-Bus API (libsecret).

#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "drelm/nimcore/PasswordUtilities.h"

namespace nimcore {
namespace {

// Attributes of our own, so that items of other programs never match.
const SecretSchema kSchema = {
    "org.drelm.DrelmUtil.Password",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

constexpr const char* kHowToProvide
    = "run inside a login session whose keyring serves org.freedesktop.secrets, or start a session bus "
      "with one (dbus-run-session, then gnome-keyring-daemon --unlock --components=secrets), "
      "or pick the memory store";

constexpr const char* kHowToUnlock
    = "the keyring is locked; unlock it (log in to the desktop session again, or unlock the login keyring in the "
      "keyring manager), then try again";

struct Error {
    GError* error = nullptr;
    ~Error()
    {
        if (error)
            g_error_free(error);
    }
};

void freeValue(SecretValue* value)
{
    secret_value_unref(value);
}
using Value = CSharedCFRef<SecretValue, freeValue>;

// Without a bus address GLib would try to autolaunch a bus (and wait for it):
// fail at once instead. The runtime-directory socket is the one GLib itself uses.
void requireSessionBus()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat st;
        const std::string bus = std::string(runtime) + "/bus";
        if (stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == getuid())
            return;
    }
    throwParam("no Secret Service can be reached: there is no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is "
               "not set and $XDG_RUNTIME_DIR/bus does not exist); %s",
               kHowToProvide);
}

[[noreturn]] void fail(const char* what, std::string_view service, std::string_view account, const GError* error)
{
    const bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
    const bool locked = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
    const char* advice = unreachable ? kHowToProvide : locked ? kHowToUnlock : nullptr;
    throwParam("Secret Service: couldn't %s the password of %s %s: %s%s%s", what, std::string(service).c_str(),
               std::string(account).c_str(), error->message, advice ? "; " : "", advice ? advice : "");
}

[[noreturn]] void failLocked(const char* what, std::string_view service, std::string_view account)
{
    throwParam("Secret Service: couldn't %s the password of %s %s: %s", what, std::string(service).c_str(),
               std::string(account).c_str(), kHowToUnlock);
}

template <class T>
void freeObject(T* object)
{
    g_object_unref(object);
}

void freeItems(GList* items)
{
    g_list_free_full(items, g_object_unref);
}

void freeAttributes(GHashTable* attributes)
{
    g_hash_table_unref(attributes);
}

// A locked keyring answers a lookup with nothing and a removal with "nothing
// removed", as if no item were stored: tell the two apart before a caller acts
// on a password it wrongly thinks is gone. Locked is an item of ours in a
// locked collection, or a locked collection where new items go, since what a
// locked collection holds may be hidden.
void requireUnlocked(const char* what, std::string_view service, std::string_view account)
{
    const std::string s(service), a(account);
    Error e;
    const CSharedCFRef<SecretService, freeObject<SecretService>> secrets(
        secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e.error));
    if (!secrets)
        fail(what, service, account, e.error);
    const CSharedCFRef<GHashTable, freeAttributes> attributes(
        secret_attributes_build(&kSchema, "service", s.c_str(), "account", a.c_str(), nullptr));
    const CSharedCFRef<GList, freeItems> items(
        secret_service_search_sync(secrets.get(), &kSchema, attributes.get(), SECRET_SEARCH_ALL, nullptr, &e.error));
    if (e.error)
        fail(what, service, account, e.error);
    for (const GList* item = items.get(); item; item = item->next)
        if (secret_item_get_locked(static_cast<SecretItem*>(item->data)))
            failLocked(what, service, account);
    const CSharedCFRef<SecretCollection, freeObject<SecretCollection>> collection(secret_collection_for_alias_sync(
        secrets.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e.error));
    if (e.error)
        fail(what, service, account, e.error);
    if (collection && secret_collection_get_locked(collection.get()))
        failLocked(what, service, account);
}

class SecretServiceBackend final : public CPasswordBackend {
public:
    void store(std::string_view service, std::string_view account, std::string_view password,
               bool persistent) override
    {
        requireSessionBus();
        const std::string s(service), a(account);
        const std::string label = "DrelmUtil " + s + " " + a;
        // libsecret copies the bytes into memory of its own that it wipes.
        Value value(secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
        Error e;
        if (!secret_password_store_binary_sync(&kSchema, persistent ? SECRET_COLLECTION_DEFAULT : SECRET_COLLECTION_SESSION,
                                               label.c_str(), value.get(), nullptr, &e.error, "service", s.c_str(),
                                               "account", a.c_str(), nullptr))
            fail("store", service, account, e.error);
    }

    CStringRef lookup(std::string_view service, std::string_view account) override
    {
        requireSessionBus();
        const std::string s(service), a(account);
        Error e;
        Value value(secret_password_lookup_binary_sync(&kSchema, nullptr, &e.error, "service", s.c_str(), "account",
                                                       a.c_str(), nullptr));
        if (e.error)
            fail("read", service, account, e.error);
        if (!value) {
            requireUnlocked("read", service, account);
            return {};
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return CStringRef(new CString(std::string_view(bytes, length)));
    }

    void remove(std::string_view service, std::string_view account) override
    {
        requireSessionBus();
        requireUnlocked("remove", service, account);
        const std::string s(service), a(account);
        Error e;
        // False without an error: nothing was stored, which is no failure.
        if (!secret_password_clear_sync(&kSchema, nullptr, &e.error, "service", s.c_str(), "account", a.c_str(),
                                        nullptr)
            && e.error)
            fail("remove", service, account, e.error);
    }
};

}  // namespace

std::shared_ptr<CPasswordBackend> PasswordUtilities::makeSecretServiceBackend()
{
    return std::make_shared<SecretServiceBackend>();
}

}  // namespace nimcore
