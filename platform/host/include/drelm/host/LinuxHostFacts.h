#pragma once
// The facts as Linux keeps them, read from files below a root directory ("/"
// for the machine itself, a fixture tree in tests):
//   hardware UUID     sys/class/dmi/id/product_uuid, etc/machine-id, var/lib/dbus/machine-id
//   model identifier  sys/class/dmi/id/product_name, sys/firmware/devicetree/base/model
//   computer name     PRETTY_HOSTNAME of etc/machine-info
//   local host name   gethostname() up to the first full stop (not below the root)
//   "en0" address     sys/class/net/en0, else the Ethernet interface with a device
//                     and the lowest index

#include <filesystem>

#include "drelm/nimcore/Export.h"
#include "drelm/host/HostFacts.h"

namespace host {

class DRELM_EXPORT LinuxHostFacts final : public HostFacts {
public:
    explicit LinuxHostFacts(std::filesystem::path root = "/");

    int hardwareUUID(UUIDBytes& bytes) const override;
    int modelIdentifier(std::string& model) const override;
    std::optional<std::string> computerName() const override;
    std::optional<std::string> localHostName() const override;
    HardwareAddress en0HardwareAddress() const override;

private:
    std::filesystem::path _root;
};

// The value of `key` in the text of an environment-style file (KEY=VALUE lines,
// "#" comments, values optionally in single or double quotes with backslash
// escapes); none when the key is absent.
DRELM_EXPORT std::optional<std::string> environmentFileValue(const std::string& text, const std::string& key);

}  // namespace host
