// The AprilTag library's detector as a benchmark peer on the same images:
// how many tags it reports where none is. Built only when the library is
// found (VELMO_HAVE_APRILTAG); never part of velmo itself.
#ifndef VELMO_ACCURACY_APRILTAGPEER_H
#define VELMO_ACCURACY_APRILTAGPEER_H

#include <memory>

#include <opencv2/core.hpp>

namespace velmo_accuracy {

/// True when the accuracy programs were built with the AprilTag library.
bool aprilTagAvailable();

/// One AprilTag detector (one thread inside, the library's other defaults:
/// decimation 2, 2 bits corrected) for one family. Not shared between threads.
class AprilTagPeer {
public:
    enum class Family { Tag36h11, Tag25h9 };
    explicit AprilTagPeer(Family family);
    ~AprilTagPeer();
    AprilTagPeer(const AprilTagPeer&) = delete;
    AprilTagPeer& operator=(const AprilTagPeer&) = delete;

    /// Tags it reports in the 8-bit grey `grey`; -1 without the library.
    int count(const cv::Mat& grey) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velmo_accuracy

#endif
