/*
 * Counts the tags that an AprilTag detector reports in one grey image, in two builds chosen by
 * VELMO_HAVE_APRILTAG. With the library, the constructor creates a family and a detector and joins
 * them, count() runs that detector, and the destructor releases both. Without it, State is empty
 * and count() returns -1, so callers compile unchanged and can ask aprilTagAvailable() first.
 */
#include "apriltagpeer.h"

#ifdef VELMO_HAVE_APRILTAG
#include <apriltag/apriltag.h>
#include <apriltag/tag25h9.h>
#include <apriltag/tag36h11.h>
#endif

namespace velmo_accuracy {

#ifdef VELMO_HAVE_APRILTAG

bool aprilTagAvailable() { return true; }

struct AprilTagPeer::State {
    AprilTagPeer::Family family;
    apriltag_family_t* tags = nullptr;
    apriltag_detector_t* detector = nullptr;
};

AprilTagPeer::AprilTagPeer(Family family) : state_(new State{family}) {
    state_->tags = family == Family::Tag36h11 ? tag36h11_create() : tag25h9_create();
    state_->detector = apriltag_detector_create();
    state_->detector->nthreads = 1;
    apriltag_detector_add_family(state_->detector, state_->tags);
}

// The detector goes first because it still refers to the family, which it does not own; each
// family needs its own destroy function.
AprilTagPeer::~AprilTagPeer() {
    apriltag_detector_destroy(state_->detector);
    if (state_->family == Family::Tag36h11)
        tag36h11_destroy(state_->tags);
    else
        tag25h9_destroy(state_->tags);
}

int AprilTagPeer::count(const cv::Mat& grey) const {
    CV_Assert(grey.type() == CV_8UC1);
    // A cropped view has gaps between its rows and is copied into a packed image. The view below
    // only borrows the pixels, so `image` must outlive the detect call.
    cv::Mat image = grey.isContinuous() ? grey : grey.clone();
    image_u8_t view{image.cols, image.rows, static_cast<int32_t>(image.step[0]), image.data};
    zarray_t* found = apriltag_detector_detect(state_->detector, &view);
    const int n = zarray_size(found);
    apriltag_detections_destroy(found);
    return n;
}

#else

bool aprilTagAvailable() { return false; }

struct AprilTagPeer::State {};

AprilTagPeer::AprilTagPeer(Family) {}

AprilTagPeer::~AprilTagPeer() = default;

int AprilTagPeer::count(const cv::Mat&) const { return -1; }

#endif

}  // namespace velmo_accuracy
