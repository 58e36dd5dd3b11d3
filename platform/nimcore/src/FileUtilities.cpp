#include "drelm/nimcore/FileUtilities.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>

#include "drelm/nimcore/Exception.h"

namespace nimcore {
namespace {

constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kRandomCharacters = 16; // 62^16, about 95 bits
constexpr int kAttempts = 100;

void fillRandom(unsigned char* bytes, size_t size)
{
    size_t filled = 0;
    while (filled < size) {
        ssize_t count = ::getrandom(bytes + filled, size - filled, 0);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwSystem(kSystemCallExceptionType, errno, "getrandom failed: %s", std::strerror(errno));
        }
        filled += static_cast<size_t>(count);
    }
}

std::string randomText()
{
    constexpr unsigned kLetters = sizeof kAlphabet - 1;
    // Bytes at or above the last multiple of kLetters would favour the first letters.
    constexpr unsigned kLimit = 256 / kLetters * kLetters;
    std::string text;
    unsigned char bytes[kRandomCharacters * 2];
    while (text.size() < kRandomCharacters) {
        fillRandom(bytes, sizeof bytes);
        for (unsigned char byte : bytes)
            if (byte < kLimit && text.size() < kRandomCharacters)
                text += kAlphabet[byte % kLetters];
    }
    return text;
}

} // namespace

CStringRef FileUtilities::generateTemporaryFileName(const char* directory, const char* prefix)
{
    std::string base;
    if (directory && *directory)
        base = directory;
    else if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp)
        base = tmp;
    else
        base = "/tmp";
    if (base.back() != '/')
        base += '/';
    base += prefix ? prefix : "nimcore-";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string path = base + randomText();
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT)
            return CStringRef(new CString(std::move(path)));
    }
    throwSystem(
        kSystemCallExceptionType, EEXIST, "no free temporary name under %s after %d attempts", base.c_str(), kAttempts);
}

} // namespace nimcore
