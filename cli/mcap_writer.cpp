/*
 * Writes a recording front to back, with the indexes a reader needs to find messages without
 * scanning it. All bytes go through put(), which advances offset_ and the running CRC, so whatever
 * is indexed must note offset_ before its record is put. write() gathers message records in
 * memory; closeChunk() sends them out once enough have come, or before a schema, channel or
 * metadata record. Meanwhile the records and positions for the summary collect in members, and
 * finish(), called once after the last write, writes them and gives a temporary file its final
 * name.
 */
#include "mcap_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <lz4frame.h>
#include <zlib.h>
#include <zstd.h>

namespace velmo_cli {

namespace {

const std::string kMagic("\x89MCAP0\r\n", 8);

enum Opcode : uint8_t {
    kHeader = 0x01,
    kFooter = 0x02,
    kSchema = 0x03,
    kChannel = 0x04,
    kMessage = 0x05,
    kChunk = 0x06,
    kMessageIndex = 0x07,
    kChunkIndex = 0x08,
    kStatistics = 0x0B,
    kMetadata = 0x0C,
    kMetadataIndex = 0x0D,
    kSummaryOffset = 0x0E,
    kDataEnd = 0x0F,
};

// Little-endian fields, as every MCAP record has them.
struct Fields {
    std::string bytes;

    Fields& u8(uint8_t v) {
        bytes += static_cast<char>(v);
        return *this;
    }
    Fields& u16(uint16_t v) { return little(v, 2); }
    Fields& u32(uint32_t v) { return little(v, 4); }
    Fields& u64(uint64_t v) { return little(v, 8); }
    Fields& text(const std::string& s) {  // string and bytes: a 32-bit length, then the bytes
        u32(static_cast<uint32_t>(s.size()));
        bytes += s;
        return *this;
    }
    Fields& prefixed(const Fields& inner) { return text(inner.bytes); }  // arrays and maps: their byte length first
    Fields& raw(const std::string& s) {
        bytes += s;
        return *this;
    }

private:
    Fields& little(uint64_t v, int n) {
        // Shifts instead of copying memory, so the bytes are the same on any host: 0x0102 in two
        // bytes gives 02 01.
        for (int i = 0; i < n; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
        return *this;
    }
};

std::string record(Opcode op, const Fields& body) {
    Fields r;
    r.u8(op).u64(body.bytes.size()).raw(body.bytes);
    return r.bytes;
}

Fields stringMap(const std::map<std::string, std::string>& values) {
    Fields m;
    for (const auto& [key, value] : values) m.text(key).text(value);
    return m;
}

// Passing the last result as start continues a CRC over the next piece, as if both were one
// string; 0 starts a new one.
uint32_t crc(uint32_t start, const std::string& bytes) {
    return static_cast<uint32_t>(
        ::crc32(start, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string zstdFrame(const std::string& in) {
    // The bound covers the worst case, so one call is enough even when the data does not shrink;
    // the string is cut to the true size afterwards.
    std::string out(ZSTD_compressBound(in.size()), '\0');
    const size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), ZSTD_CLEVEL_DEFAULT);
    if (ZSTD_isError(n)) throw McapWriteError(std::string("zstd compression failed: ") + ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}

std::string lz4Frame(const std::string& in) {
    LZ4F_preferences_t prefs;
    std::memset(&prefs, 0, sizeof prefs);
    // Puts the uncompressed size in the frame header. The bound below is asked with the same
    // preferences, as they affect the frame's size.
    prefs.frameInfo.contentSize = in.size();
    std::string out(LZ4F_compressFrameBound(in.size(), &prefs), '\0');
    const size_t n = LZ4F_compressFrame(out.data(), out.size(), in.data(), in.size(), &prefs);
    if (LZ4F_isError(n)) throw McapWriteError(std::string("lz4 compression failed: ") + LZ4F_getErrorName(n));
    out.resize(n);
    return out;
}

const char* compressionName(McapCompression c) {
    switch (c) {
        case McapCompression::Zstd:
            return "zstd";
        case McapCompression::Lz4:
            return "lz4";
        case McapCompression::None:
            break;
    }
    return "";
}

// A temporary file beside `path`, with the permissions a new file gets.
std::FILE* openTemporary(const std::string& path, std::string& tempPath) {
    const std::filesystem::path target(path);
    // The same folder keeps the rename in finish() within one file system, where it replaces the
    // target in one step. "logs/run.mcap" is first written as "logs/.run.mcap.partial-" and six
    // characters chosen by mkstemp.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string name = (folder / ("." + target.filename().string() + ".partial-XXXXXX")).string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return nullptr;
    // mkstemp creates the file for its owner alone (0600), and the umask can only be read by
    // setting it, so it is set and put back. With a mask of 022 the file gets 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        ::close(fd);
        ::unlink(name.c_str());
        return nullptr;
    }
    // Set on success alone, since a non-empty tempPath_ tells the writer that there is a file to
    // remove or rename.
    tempPath = name;
    return f;
}

}  // namespace

McapCompression mcapCompression(const std::string& name) {
    if (name == "zstd") return McapCompression::Zstd;
    if (name == "lz4") return McapCompression::Lz4;
    if (name == "none") return McapCompression::None;
    throw std::invalid_argument("unknown MCAP compression " + name + " (zstd, lz4 or none)");
}

McapWriter::McapWriter(const std::string& path, McapCompression compression, const std::string& library,
                       size_t chunkBytes)
    : path_(path), compression_(compression), chunkBytes_(chunkBytes) {
    struct stat info {};
    const bool exists = path != "-" && ::stat(path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) throw McapWriteError("cannot write " + path + ": it is a folder");
    if (path == "-") {
        file_ = stdout;
    } else if (exists && !S_ISREG(info.st_mode)) {  // a device or a pipe: nothing to rename
        file_ = std::fopen(path.c_str(), "wb");
        ownsFile_ = file_ != nullptr;
    } else {
        file_ = openTemporary(path, tempPath_);
        ownsFile_ = file_ != nullptr;
    }
    if (!file_) throw McapWriteError("cannot write " + path + ": " + std::strerror(errno));
    put(kMagic);
    put(record(kHeader, Fields().text("").text(library)));
}

McapWriter::~McapWriter() {
    // finish() sets file_ to null when it closes the file, so nothing is closed twice here. If a
    // step of finish() threw, finished_ is still false and the temporary file goes.
    if (ownsFile_ && file_) std::fclose(file_);
    if (!finished_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
}

void McapWriter::fail(const std::string& reason) { throw McapWriteError("cannot write " + path_ + ": " + reason); }

void McapWriter::put(const std::string& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail(std::strerror(errno));
    offset_ += bytes.size();
    dataCrc_ = crc(dataCrc_, bytes);
}

uint16_t McapWriter::addSchema(const std::string& name, const std::string& encoding, const std::string& data) {
    closeChunk();  // schemas and channels stand outside the chunks, before the messages that use them
    // Ids start at 1 because MCAP reserves schema 0 for channels without a schema. The record is
    // kept to be repeated unchanged in the summary.
    const auto id = static_cast<uint16_t>(schemaRecords_.size() + 1);
    schemaRecords_.push_back(record(kSchema, Fields().u16(id).text(name).text(encoding).text(data)));
    put(schemaRecords_.back());
    return id;
}

uint16_t McapWriter::addChannel(uint16_t schema, const std::string& topic, const std::string& messageEncoding,
                                const std::map<std::string, std::string>& metadata) {
    closeChunk();
    const auto id = static_cast<uint16_t>(channelRecords_.size());
    channelRecords_.push_back(
        record(kChannel, Fields().u16(id).u16(schema).text(topic).text(messageEncoding).prefixed(stringMap(metadata))));
    put(channelRecords_.back());
    return id;
}

void McapWriter::addMetadata(const std::string& name, const std::map<std::string, std::string>& values) {
    closeChunk();
    const std::string r = record(kMetadata, Fields().text(name).prefixed(stringMap(values)));
    metadata_.push_back({offset_, r.size(), name});
    put(r);
}

void McapWriter::write(uint16_t channel, uint64_t logTime, uint64_t publishTime, const std::string& data) {
    if (channel >= channelRecords_.size()) throw std::invalid_argument("MCAP message on an unknown channel");
    // An empty chunk_ marks a new chunk, so its times start from this message rather than from the
    // previous chunk's.
    if (chunk_.empty()) chunkStart_ = chunkEnd_ = logTime;
    chunkStart_ = std::min(chunkStart_, logTime);
    chunkEnd_ = std::max(chunkEnd_, logTime);
    // The position is within the uncompressed records and must be taken before the append. A
    // message record is 31 bytes plus its data (1 + 8 for opcode and length, 2 + 4 + 8 + 8 for the
    // fields): after a first message of 100 bytes, the second stands at 131.
    chunkMessages_[channel].emplace_back(logTime, chunk_.size());
    chunk_ +=
        record(kMessage, Fields().u16(channel).u32(sequences_[channel]++).u64(logTime).u64(publishTime).raw(data));
    // These times span the whole file, so the first message is told by messageCount_, which must
    // not be raised before them.
    firstTime_ = messageCount_ == 0 ? logTime : std::min(firstTime_, logTime);
    lastTime_ = messageCount_ == 0 ? logTime : std::max(lastTime_, logTime);
    ++messageCount_;
    ++channelCounts_[channel];
    // Tested after the append, so a chunk can exceed chunkBytes_ by part of a message, and a
    // message larger than the limit is not split.
    if (chunk_.size() >= chunkBytes_) closeChunk();
}

std::string McapWriter::compress(const std::string& records) const {
    switch (compression_) {
        case McapCompression::Zstd:
            return zstdFrame(records);
        case McapCompression::Lz4:
            return lz4Frame(records);
        case McapCompression::None:
            break;
    }
    return records;
}

// The open chunk goes out compressed, followed by one message index per
// channel in it.
void McapWriter::closeChunk() {
    if (chunk_.empty()) return;
    ChunkIndex index;
    index.start = chunkStart_;
    index.end = chunkEnd_;
    index.offset = offset_;
    index.uncompressedSize = chunk_.size();
    const std::string packed = compress(chunk_);
    index.compressedSize = packed.size();
    Fields body;
    body.u64(chunkStart_).u64(chunkEnd_).u64(chunk_.size()).u32(crc(0, chunk_)).text(compressionName(compression_));
    body.u64(packed.size()).raw(packed);
    const std::string chunkRecord = record(kChunk, body);
    index.length = chunkRecord.size();
    put(chunkRecord);
    const uint64_t indexStart = offset_;
    for (auto& [channel, entries] : chunkMessages_) {
        // Messages may be written out of time order, while the index is sorted by log time; the
        // stable sort keeps those of equal time as written.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        Fields list;
        for (const auto& [time, at] : entries) list.u64(time).u64(at);
        index.indexOffsets[channel] = offset_;
        put(record(kMessageIndex, Fields().u16(channel).prefixed(list)));
    }
    index.indexLength = offset_ - indexStart;
    chunks_.push_back(index);
    chunk_.clear();
    chunkMessages_.clear();
}

void McapWriter::finish() {
    closeChunk();
    // The argument is evaluated before put() runs, so the CRC covers everything from the first
    // magic up to this record, but not the record itself.
    put(record(kDataEnd, Fields().u32(dataCrc_)));

    // The summary: one group of records per kind, each found again through a summary offset.
    const uint64_t summaryStart = offset_;
    uint32_t summaryCrc = 0;
    std::vector<std::string> offsets;
    auto group = [&](Opcode op, const std::vector<std::string>& records) {
        if (records.empty()) return;
        const uint64_t start = offset_;
        for (const std::string& r : records) {
            put(r);
            summaryCrc = crc(summaryCrc, r);
        }
        // Held back until the groups are written, as the offset records form a section of their
        // own after them.
        offsets.push_back(record(kSummaryOffset, Fields().u8(op).u64(start).u64(offset_ - start)));
    };
    group(kSchema, schemaRecords_);
    group(kChannel, channelRecords_);
    Fields counts;
    for (const auto& [channel, n] : channelCounts_) counts.u16(channel).u64(n);
    Fields stats;
    stats.u64(messageCount_).u16(static_cast<uint16_t>(schemaRecords_.size()));
    stats.u32(static_cast<uint32_t>(channelRecords_.size())).u32(0).u32(static_cast<uint32_t>(metadata_.size()));
    stats.u32(static_cast<uint32_t>(chunks_.size())).u64(firstTime_).u64(lastTime_).prefixed(counts);
    group(kStatistics, {record(kStatistics, stats)});
    std::vector<std::string> chunkIndexes;
    for (const ChunkIndex& c : chunks_) {
        Fields offsetsOfIndexes;
        for (const auto& [channel, at] : c.indexOffsets) offsetsOfIndexes.u16(channel).u64(at);
        Fields body;
        body.u64(c.start).u64(c.end).u64(c.offset).u64(c.length).prefixed(offsetsOfIndexes).u64(c.indexLength);
        body.text(compressionName(compression_)).u64(c.compressedSize).u64(c.uncompressedSize);
        chunkIndexes.push_back(record(kChunkIndex, body));
    }
    group(kChunkIndex, chunkIndexes);
    std::vector<std::string> metadataIndexes;
    for (const MetadataIndex& m : metadata_)
        metadataIndexes.push_back(record(kMetadataIndex, Fields().u64(m.offset).u64(m.length).text(m.name)));
    group(kMetadataIndex, metadataIndexes);

    const uint64_t summaryOffsetStart = offset_;
    for (const std::string& r : offsets) {
        put(r);
        summaryCrc = crc(summaryCrc, r);
    }
    // The footer's CRC covers the summary and the footer up to the CRC itself.
    Fields footer;
    // Built by hand instead of through record(), because the CRC must cover the opcode, the length
    // and both offsets before it can be appended itself. The length, 20, already counts the CRC's
    // 4 bytes.
    footer.u8(kFooter).u64(8 + 8 + 4).u64(summaryStart).u64(summaryOffsetStart);
    summaryCrc = crc(summaryCrc, footer.bytes);
    footer.u32(summaryCrc);
    put(footer.bytes);
    put(kMagic);

    // fflush hands stdio's buffer to the system and fsync brings it to the disk; both come before
    // the rename, so the final name is given only to data already stored. Pipes and devices skip
    // the fsync.
    if (std::fflush(file_) != 0) fail(std::strerror(errno));
    if (!tempPath_.empty() && ::fsync(::fileno(file_)) != 0) fail(std::strerror(errno));
    if (ownsFile_) {
        const int closed = std::fclose(file_);
        // Cleared before the check, since the stream is gone even when fclose reports an error and
        // the destructor must not close it again.
        file_ = nullptr;
        if (closed != 0) fail(std::strerror(errno));
    }
    if (!tempPath_.empty() && std::rename(tempPath_.c_str(), path_.c_str()) != 0) fail(std::strerror(errno));
    finished_ = true;
}

}  // namespace velmo_cli
