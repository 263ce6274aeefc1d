// A small writer of MCAP files, the log format of ROS 2 bags and of
// Foxglove: schemas and channels, then messages gathered into compressed
// chunks (zstd, lz4 or none) each followed by its message indexes, then a
// summary section (schemas, channels, statistics, chunk and metadata
// indexes) with its offsets, and the footer. Readers can seek by log time.
//
// A regular file is written under a temporary name in the same folder and
// renamed to its own name only once the footer is on the disk: a run that
// fails or is killed leaves no file under that name (and an older file
// there stays as it was). A device or pipe (-, /dev/stdout) is written
// straight, and a failure there never reaches the footer, which is what a
// reader takes for a complete recording.
#ifndef VELMO_CLI_MCAP_WRITER_H
#define VELMO_CLI_MCAP_WRITER_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmo_cli {

enum class McapCompression { None, Zstd, Lz4 };

/// The compression named "none", "zstd" or "lz4"; throws std::invalid_argument otherwise.
McapCompression mcapCompression(const std::string& name);

/// A write that failed; what() names the file and the reason.
struct McapWriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class McapWriter {
public:
    /// Opens `path` ("-" for standard output) and writes the magic and the
    /// header record. Throws McapWriteError.
    McapWriter(const std::string& path, McapCompression compression, const std::string& library,
               size_t chunkBytes = 1 << 20);
    /// Without finish(): the temporary file is removed.
    ~McapWriter();
    McapWriter(const McapWriter&) = delete;
    McapWriter& operator=(const McapWriter&) = delete;

    /// Returns the new schema's id (from 1).
    uint16_t addSchema(const std::string& name, const std::string& encoding, const std::string& data);
    /// Returns the new channel's id (from 0).
    uint16_t addChannel(uint16_t schema, const std::string& topic, const std::string& messageEncoding,
                        const std::map<std::string, std::string>& metadata = {});
    void addMetadata(const std::string& name, const std::map<std::string, std::string>& values);

    /// Times are nanoseconds. Throws McapWriteError.
    void write(uint16_t channel, uint64_t logTime, uint64_t publishTime, const std::string& data);

    /// Writes the last chunk, the summary and the footer, flushes to the
    /// disk and gives the file its name. Throws McapWriteError.
    void finish();

private:
    struct ChunkIndex {
        uint64_t start = 0, end = 0, offset = 0, length = 0, indexLength = 0, compressedSize = 0, uncompressedSize = 0;
        std::map<uint16_t, uint64_t> indexOffsets;
    };
    struct MetadataIndex {
        uint64_t offset = 0, length = 0;
        std::string name;
    };

    void put(const std::string& bytes);
    void closeChunk();
    std::string compress(const std::string& records) const;
    void fail(const std::string& reason);

    std::string path_, tempPath_;
    std::FILE* file_ = nullptr;
    bool ownsFile_ = false, finished_ = false;
    McapCompression compression_;
    size_t chunkBytes_;
    uint64_t offset_ = 0;   // bytes written so far
    uint32_t dataCrc_ = 0;  // of every byte written so far

    std::vector<std::string> schemaRecords_, channelRecords_;
    std::vector<ChunkIndex> chunks_;
    std::vector<MetadataIndex> metadata_;

    // The open chunk: its records, start and end times and per channel the
    // (log time, offset in the records) of its messages.
    std::string chunk_;
    uint64_t chunkStart_ = 0, chunkEnd_ = 0;
    std::map<uint16_t, std::vector<std::pair<uint64_t, uint64_t>>> chunkMessages_;

    std::map<uint16_t, uint64_t> channelCounts_;
    std::map<uint16_t, uint32_t> sequences_;
    uint64_t messageCount_ = 0, firstTime_ = 0, lastTime_ = 0;
};

}  // namespace velmo_cli

#endif
