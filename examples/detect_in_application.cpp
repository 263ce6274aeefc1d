// The README's example of velmo::Detector in an application: the markers of
// an image file, one line each.
//
//   build/examples/velmo_detect_in_application examples/markers.png
#include <iostream>

#include <opencv2/imgcodecs.hpp>

#include "detector.h"  // <velmo/detector.h> once installed

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " IMAGE\n";
        return 2;
    }
    const cv::Mat image = cv::imread(argv[1], cv::IMREAD_GRAYSCALE);
    if (image.empty()) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    velmo::DetectorOptions options;  // markers of 12 pixels and more, at any resolution
    options.threads = 1;             // this thread only: run one call per worker thread
    try {
        const velmo::Detector detector(options);  // checks every option
        for (const velmo::Detection& d : detector.detect(image)) {
            std::cout << "id " << d.id << " margin " << d.margin << " corners";
            for (const cv::Point2f& c : d.corners) std::cout << " " << c.x << "," << c.y;
            std::cout << "\n";
        }
    } catch (const cv::Exception& e) {
        std::cerr << e.err << "\n";  // names the bad option, or the image type
        return 1;
    }
    return 0;
}
