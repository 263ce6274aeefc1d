// Entry functions of the fuzz targets. Each takes arbitrary bytes, drives one
// part of the library with them and returns 0; errors the library documents
// (cv::Exception) are expected and swallowed, anything else (a crash, another
// exception, a sanitizer report, a hang) is a finding.
//
// The libFuzzer programs (fuzz_<name>.cpp) call them, and so does the test
// that replays fuzz/regressions/<name>/ in the ordinary suite.
#ifndef VELMO_FUZZ_ENTRIES_H
#define VELMO_FUZZ_ENTRIES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmo_fuzz {

using Entry = int (*)(const uint8_t* data, size_t size);

/// MarkerDetector::detect on an image whose size, type, pixels, settings and
/// camera come from the bytes (layout in fuzz_entries.cpp).
int detectClassic(const uint8_t* data, size_t size);
/// velmo::Detector::detect, options and image from the bytes.
int detectWithDetector(const uint8_t* data, size_t size);
/// CameraParameters::readFromFile on a file holding the bytes.
int readTextCamera(const uint8_t* data, size_t size);
/// CameraParameters::readFromXMLFile; the first byte picks the file name's
/// extension (.yml, .xml, .json, .yml.gz), the rest is the file.
int readStoredCamera(const uint8_t* data, size_t size);
/// velmo::readCameraFile (ROS, Kalibr, COLMAP and OpenCV layouts), file name
/// chosen as for readStoredCamera: every camera read passes Camera::check, an
/// error names the file.
int readCameraFile(const uint8_t* data, size_t size);
/// BoardConfiguration::readFromFile, file name chosen as for readStoredCamera.
int readBoardLayout(const uint8_t* data, size_t size);
/// velmo::Camera::fromFile, file name chosen as for readStoredCamera.
int readCamera(const uint8_t* data, size_t size);
/// The image guard's header readers (velmo_app::imageSizeFromHeader,
/// oversizeReason and cutShortReason) on a file holding the bytes.
int readImageHeader(const uint8_t* data, size_t size);
/// The velmo tool's command line (velmo_cli::CommandLine::parse) on the
/// arguments the bytes hold, separated by NUL bytes; for `velmo detect`, also
/// the detector options it makes. No command is run.
int parseArguments(const uint8_t* data, size_t size);
/// FiducidalMarkers::detect on a view whose size and type come from the bytes.
int identifyView(const uint8_t* data, size_t size);

struct Target {
    const char* name;
    Entry entry;
};
/// Every target, by the name of its folder under fuzz/regressions and fuzz/corpus.
const std::vector<Target>& targets();

}  // namespace velmo_fuzz

#endif
