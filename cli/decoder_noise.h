// Keeps what image and video decoders print by themselves ("libpng error:
// Read Error", "Corrupt JPEG data: ...", FFmpeg's warnings) off standard
// error, where the tool reports each failure once, in its own words.
#ifndef VELMO_CLI_DECODER_NOISE_H
#define VELMO_CLI_DECODER_NOISE_H

#include <iosfwd>
#include <memory>

namespace velmo_cli {

/// While alive, file descriptor 2 (which the decoders write to) goes to
/// /dev/null and std::cerr writes to the standard error the tool was given,
/// one whole write per insertion, safe from several threads. Restores both
/// when destroyed, so that what is printed at exit (sanitizer reports) shows.
class DecoderNoiseGuard {
public:
    DecoderNoiseGuard();
    ~DecoderNoiseGuard();
    DecoderNoiseGuard(const DecoderNoiseGuard&) = delete;
    DecoderNoiseGuard& operator=(const DecoderNoiseGuard&) = delete;

private:
    struct Buffer;
    int saved_ = -1;
    std::unique_ptr<Buffer> buffer_;
    std::streambuf* previous_ = nullptr;
};

}  // namespace velmo_cli

#endif
