/*
 * Points descriptor 2 at /dev/null, keeps a duplicate of the original, and gives std::cerr a
 * buffer that writes to that duplicate. The constructor makes the swap and the destructor undoes
 * it in reverse order; saved_ at -1 means there is nothing to undo.
 */
#include "decoder_noise.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <streambuf>

namespace velmo_cli {

// Unbuffered: every insertion is written at once, under a lock, to `fd`.
struct DecoderNoiseGuard::Buffer : std::streambuf {
    explicit Buffer(int fd) : fd(fd) {}
    int fd;
    std::mutex mutex;

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(mutex);
        std::streamsize done = 0;
        // write() may take only part: if it takes 4 of 10 bytes, the next round sends 6 from s +
        // 4.
        while (done < n) {
            const ssize_t w = ::write(fd, s + done, static_cast<size_t>(n - done));
            if (w <= 0) break;
            done += w;
        }
        return done;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
};

DecoderNoiseGuard::DecoderNoiseGuard() {
    // Pending text goes out before the descriptor changes, or it would end in /dev/null.
    std::fflush(stderr);
    std::cerr.flush();
    saved_ = ::dup(STDERR_FILENO);
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ < 0 || sink < 0 || ::dup2(sink, STDERR_FILENO) < 0) {
        // Nothing changes: the noise shows, the messages too.
        if (sink >= 0) ::close(sink);
        if (saved_ >= 0) ::close(saved_);
        saved_ = -1;
        return;
    }
    ::close(sink);
    ::fcntl(saved_, F_SETFD, FD_CLOEXEC);
    buffer_ = std::make_unique<Buffer>(saved_);
    previous_ = std::cerr.rdbuf(buffer_.get());
}

DecoderNoiseGuard::~DecoderNoiseGuard() {
    if (saved_ < 0) return;
    std::cerr.rdbuf(previous_);
    // Decoder text still held by stdio is dropped into /dev/null; flushed after the dup2 it would
    // show.
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
}

}  // namespace velmo_cli
