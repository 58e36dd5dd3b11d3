// The remote task's line reading against a plain model of line splitting. One
// child for the whole run, launched by the task itself, copies a FIFO to the
// task's output pipe unchanged (cat); each input's bytes and a closing line
// feed go through it. Every read must give the next piece of the stream: up to
// and including the next line feed, at most capacity - 1 bytes, NUL-terminated,
// its length counted up to its first NUL. A buffer that the caller still holds
// is never written again, and an unusable capacity is refused before any byte
// is taken.
//
// Input: two capacity bytes, a flags byte (bit 0: alternate the two
// capacities, bit 1: hold each line's buffer over the next read, bit 2: ask
// with an unusable capacity first), then the bytes.

#include <array>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "FuzzCheck.h"
#include "drelm/CRemoteTask.h"

namespace {

using fuzz::shown;

long capacityOf(uint8_t selector)
{
    constexpr std::array<long, 8> kLarge = { 256, 1000, 4096, 4097, 65535, 65536, 65537, 100000 };
    return selector < 200 ? 2 + selector : kLarge[(selector - 200) % kLarge.size()];
}

std::string pieceText(const nimcore::CBufferRef& buffer, size_t length)
{
    return std::string(static_cast<const char*>(buffer->getBufferPtr()), length);
}

// The task, its child and the FIFO between this process and the child.
class Feed {
public:
    Feed()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/drelm-read-fuzz-XXXXXX";
        FUZZ_CHECK(::mkdtemp(pattern.data()), "mkdtemp " + pattern + ": " + std::strerror(errno));
        _directory = pattern;
        _fifo = _directory + "/feed";
        FUZZ_CHECK(::mkfifo(_fifo.c_str(), 0600) == 0, "mkfifo " + _fifo + ": " + std::strerror(errno));
        // The launch script goes beside the FIFO, and so away with it.
        ::setenv("TMPDIR", _directory.c_str(), 1);
        // A read of ours may end while cat still writes; it must not kill the fuzzer.
        std::signal(SIGPIPE, SIG_IGN);

        _task = new drelm::CRemoteTask;
        _task->setCommand(nimcore::CSTR("exec cat"), nimcore::CSTR(_fifo.c_str()));
        _task->execute();
        openFIFO();
        synchronise();
    }

    ~Feed()
    {
        ::close(_fd);
        for (long size = 4096; _task->read(size); size = 4096) {
        }
        _task->waitForCompletion();
        ::unlink(_fifo.c_str());
        ::rmdir(_directory.c_str());
    }

    drelm::CRemoteTask& task() { return *_task; }

    void send(std::string_view bytes)
    {
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::write(_fd, bytes.data() + sent, bytes.size() - sent);
            FUZZ_CHECK(n > 0 || errno == EINTR, std::string("write to the FIFO: ") + std::strerror(errno));
            if (n > 0)
                sent += static_cast<size_t>(n);
        }
    }

private:
    // The child opens the FIFO for reading once it runs cat; until then there is no reader.
    void openFIFO()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((_fd = ::open(_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            FUZZ_CHECK(errno == ENXIO && std::chrono::steady_clock::now() < deadline,
                std::string("no reader on the FIFO: ") + std::strerror(errno));
            FUZZ_CHECK(_task->status() == 9999, "the child ended with " + std::to_string(_task->status()));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::fcntl(_fd, F_SETFL, ::fcntl(_fd, F_GETFL) & ~O_NONBLOCK);
    }

    // Whatever the login profile printed comes before the marker line.
    void synchronise()
    {
        const std::string marker = "drelm-read-fuzz-" + std::to_string(std::random_device()()) + "\n";
        send("\n" + marker);
        for (;;) {
            long size = 4096;
            const nimcore::CBufferRef line = _task->read(size);
            FUZZ_CHECK(line, "the output ended before the marker line");
            if (pieceText(line, static_cast<size_t>(size)) == marker)
                return;
        }
    }

    std::string _directory;
    std::string _fifo;
    int _fd = -1;
    drelm::CRemoteTaskRef _task;
};

Feed& feed()
{
    static Feed instance;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each input fits the FIFO and the pipe at once, so that writing it all before reading never blocks.
    if (size < 3 || size > 32 * 1024)
        return 0;
    const std::array<long, 2> capacities = { capacityOf(data[0]), capacityOf(data[1]) };
    const bool alternate = data[2] & 1, hold = data[2] & 2, unusableFirst = data[2] & 4;
    drelm::CRemoteTask& task = feed().task();

    std::string stream(fuzz::asText(data + 3, size - 3));
    stream += '\n';
    feed().send(stream);

    if (unusableFirst) {
        for (long unusable : { -1L, 0L, 1L, static_cast<long>(INT_MAX) + 1 }) {
            long asked = unusable;
            try {
                task.read(asked);
                fuzz::fail("unusable capacity", "a read with the capacity " + std::to_string(unusable) + " went through");
            } catch (const nimcore::CParamException&) {
            }
        }
    }

    nimcore::CBufferRef held;
    std::string heldPiece;
    for (size_t at = 0, count = 0; at < stream.size(); ++count) {
        const long capacity = capacities[alternate ? count % 2 : 0];
        const size_t end = std::min(stream.find('\n', at) + 1, at + static_cast<size_t>(capacity) - 1);
        const std::string_view piece = std::string_view(stream).substr(at, end - at);
        const long expectedLength = static_cast<long>(std::min(piece.find('\0'), piece.size()));

        long length = capacity;
        const nimcore::CBufferRef line = task.read(length);
        FUZZ_CHECK(line, "the output ended; expected " + shown(piece) + " at byte " + std::to_string(at));
        FUZZ_CHECK(line->getLength() == capacity && length == expectedLength,
            "capacity " + std::to_string(capacity) + ": a buffer of " + std::to_string(line->getLength()) + " with length "
                + std::to_string(length) + ", expected length " + std::to_string(expectedLength) + " for " + shown(piece));
        const std::string got = pieceText(line, piece.size() + 1);
        FUZZ_CHECK(got == std::string(piece) + '\0',
            "capacity " + std::to_string(capacity) + ": read " + shown(got) + ", expected " + shown(piece) + " and a NUL");
        if (held)
            FUZZ_CHECK(pieceText(held, heldPiece.size()) == heldPiece, "a held line's buffer was written again: " + shown(heldPiece));
        if (hold) {
            held = line;
            heldPiece = piece;
        }
        at = end;
    }
    return 0;
}
