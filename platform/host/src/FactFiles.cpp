/*
 * Reads a fact file whole, in chunks until end of file, and strips the padding from the end of its
 * text.
 */
#include "FactFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "drelm/nimcore/UniqueFd.h"

namespace host {

int readFactFile(const std::filesystem::path& path, std::string& content)
{
    nimcore::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return errno;
    content.clear();
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        content.append(chunk, static_cast<size_t>(n));
    }
}

std::string trimFactText(std::string text)
{
    // The explicit length 5 keeps the NUL in the set, which a plain literal would end at. Text of
    // nothing but these characters becomes empty.
    const auto end = text.find_last_not_of(std::string_view(" \t\r\n\0", 5));
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

}  // namespace host
