// A failing readdir cannot be brought about from outside on Linux (the C
// library reads a removed directory as ended), so this binary puts its own
// readdir in front of the C library's: it forwards every call, and fails the
// one a test asks for.

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "FileTree.h"
#include "drelm/CFileEnumerator.h"
#include "drelm/nimcore/Exception.h"
#include "support/Process.h"

namespace {

std::atomic<bool> failNextRead{false};

}  // namespace

extern "C" struct dirent* readdir(DIR* stream)
{
    using Readdir = struct dirent* (*)(DIR*);
    static const auto real = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"));
    if (failNextRead.exchange(false)) {
        errno = EIO;
        return nullptr;
    }
    return real(stream);
}

namespace {

using namespace drelm;
using testing_support::openDescriptorCount;

// Counts the entries and makes the read after the first one fail.
class CFailingEnumerator : public CFileEnumerator {
public:
    using CFileEnumerator::CFileEnumerator;
    void notify(const CURLRef&) override
    {
        if (++reported == 1)
            failNextRead = true;
    }
    int reported = 0;
};

TEST(FileEnumeratorRead, AFailedReadIsAnErrorNotTheEndOfTheListing)
{
    files_test::FileTree tree;
    for (const char* name : {"one", "two", "three"})
        tree.directory(name);
    const size_t before = openDescriptorCount();
    nimcore::CSharedObjectRef<CFailingEnumerator> enumerator(
        new CFailingEnumerator(CURLRef(new CURL(nimcore::CSTR(tree.root().c_str()), true)), true));
    try {
        enumerator->run();
        FAIL() << "the walk reported success after losing the rest of the listing";
    } catch (const nimcore::CParamException& e) {
        EXPECT_EQ(std::string(e.getMessage()), "readdir(" + tree.root().string() + ") failed: Input/output error");
    }
    EXPECT_FALSE(failNextRead) << "the armed failure was never read";
    EXPECT_EQ(enumerator->reported, 1) << "a subdirectory was walked after the failure";
    EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
