// The README's example of velmo::Tracker: the markers of a video, one line
// per marker and frame, with their tracks.
//
//   build/examples/velmo_track_video VIDEO
#include <iostream>

#include <opencv2/videoio.hpp>

#include "tracker.h"  // <velmo/tracker.h> once installed

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: velmo_track_video VIDEO\n";
        return 2;
    }
    cv::VideoCapture video(argv[1]);
    if (!video.isOpened()) {
        std::cerr << "cannot open " << argv[1] << "\n";
        return 1;
    }
    velmo::TrackerOptions tracking;  // a whole-frame search at least every 30 frames
    velmo::Tracker tracker(velmo::DetectorOptions(), tracking);
    cv::Mat frame;
    try {
        while (video.read(frame)) {
            const double time = video.get(cv::CAP_PROP_POS_MSEC) / 1000;
            for (const velmo::TrackedMarker& m : tracker.track(frame, time))
                std::cout << time << " id " << m.id << " track " << m.track << " age " << m.age
                          << (m.foundBy == velmo::FoundBy::FullSearch ? " full search" : " near prediction") << "\n";
        }
    } catch (const cv::Exception& e) {
        std::cerr << e.err << "\n";  // e.g. a frame time that steps back
        return 1;
    }
}
