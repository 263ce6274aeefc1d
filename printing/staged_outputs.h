// Output files that appear all together or not at all: each is written to a
// temporary file in its own folder, every write and close is checked, and
// only when all of them are complete are they renamed into place. A run that
// fails leaves whatever was there before.
#ifndef VELMO_TOOLS_STAGED_OUTPUTS_H
#define VELMO_TOOLS_STAGED_OUTPUTS_H

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velmo_tools {

class StagedOutputs {
public:
    StagedOutputs() = default;
    StagedOutputs(const StagedOutputs&) = delete;
    StagedOutputs& operator=(const StagedOutputs&) = delete;
    /// Removes the temporary files of a set that was not committed.
    ~StagedOutputs();

    /// Stages `bytes` for `path`. Throws std::runtime_error "cannot write <path>: <reason>".
    void addBytes(const std::string& path, const std::string& bytes);
    /// Stages `image` encoded in the format of path's extension.
    void addImage(const std::string& path, const cv::Mat& image);
    /// Stages a file that `writer` writes by name (a temporary name with the
    /// same extension); `check` then reads it back and throws when it is not
    /// complete. Errors name `what` ("board file") and the path.
    void addWrittenFile(const std::string& path, const std::string& what,
                        const std::function<void(const std::string& tempPath)>& writer,
                        const std::function<void(const std::string& tempPath)>& check);

    /// Renames every staged file into place. Throws std::runtime_error when a
    /// rename fails; the files renamed before it stay renamed.
    void commit();

private:
    struct Staged {
        std::string temp, target;
    };
    std::string createTemp(const std::string& path, int& fd);
    std::vector<Staged> staged_;
};

}  // namespace velmo_tools

#endif
