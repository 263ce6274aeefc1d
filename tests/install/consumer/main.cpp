// An outside program: includes the installed headers and detects a marker
// drawn by its own hand.
#include <iostream>

#include <opencv2/imgproc.hpp>
#include <velmo/markerdetector.h>
#include <velmo/velmofidmarkers.h>

int main() {
    cv::Mat view(56, 56, CV_8UC1, cv::Scalar(0));
    cv::Mat bits = velmo::FiducidalMarkers::getMarkerMat(341);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            if (bits.at<uchar>(y, x)) view(cv::Rect((x + 1) * 8, (y + 1) * 8, 8, 8)).setTo(255);
    int rotations = 0;
    std::cout << "consumer ok " << velmo::FiducidalMarkers::detect(view, rotations) << std::endl;
    velmo::MarkerDetector detector;  // links the detector unit too
    return detector.getWarpSize() == 56 ? 0 : 1;
}
