// velmo_detector: finds markers in one image or in the frames of a camera.
//   velmo_detector [-c <camera index> | -f <image> | -fd <image>]
#include <iostream>

#include "detector_program.h"

int main(int argc, char** argv) {
    velmo_app::Gui gui;
    return velmo_app::runDetectorProgram(argc, argv, std::cout, velmo_app::openCameraByIndex, gui);
}
