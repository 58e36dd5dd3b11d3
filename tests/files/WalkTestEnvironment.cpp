// What this test binary sets up before any test runs:
//  - one thread started and joined, so that a sanitizer's own thread, which
//    comes with the first, is there before the tests count threads;
//  - with DRELM_TEST_REFUSE_OPENAT2 set, openat2 refused with ENOSYS, as some
//    container filters do, so that the walks are tested on the road they take
//    without it: name by name from a directory kept open, and through "..".

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

class FirstThread : public ::testing::Environment {
public:
    void SetUp() override { std::thread([] {}).join(); }
};

class RefuseOpenat2 : public ::testing::Environment {
public:
    void SetUp() override
    {
        sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
        ASSERT_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0) << std::strerror(errno);
        ASSERT_EQ(prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter), 0) << std::strerror(errno);
        open_how how{};
        how.flags = O_RDONLY | O_DIRECTORY;
        ASSERT_EQ(syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how), -1);
        ASSERT_EQ(errno, ENOSYS);
    }
};

const bool firstThread = ::testing::AddGlobalTestEnvironment(new FirstThread) != nullptr;
const bool refused = std::getenv("DRELM_TEST_REFUSE_OPENAT2") != nullptr &&
                        ::testing::AddGlobalTestEnvironment(new RefuseOpenat2) != nullptr;

}  // namespace
