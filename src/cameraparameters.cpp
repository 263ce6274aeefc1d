#include "cameraparameters.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <sstream>

#include <opencv2/calib3d.hpp>

#include "errors.h"
#include "io/regularfile.h"
#include "io/stagedwrite.h"
#include "io/storagefile.h"
#include "pose/renderermatrices.h"
#include "support/errors.h"

namespace velmo {

namespace {

// Name of this unit as diagnostics on standard error give it.
constexpr const char* kSourceName = "src/cameraparameters";

// A text line is at most this long (terminator included); longer lines are
// skipped whole so that they can never turn into a setting.
constexpr int kLineBufferSize = 1024;

// The element accesses of this class read the camera matrix as a 3x3 CV_32F
// matrix; anything else placed into the member directly is treated as not
// usable rather than read out of bounds.
bool isPinholeMatrix(const cv::Mat& m) { return m.rows == 3 && m.cols == 3 && m.type() == CV_32FC1; }

// Number of scalar values a matrix holds, whatever its shape and channels.
size_t valueCount(const cv::Mat& m) { return m.total() * m.channels(); }

// The distortion values in storage order as floats, row or column vector alike.
cv::Mat distortionValues(const cv::Mat& distortion) {
    cv::Mat values;
    distortion.convertTo(values, CV_32F);
    return values.isContinuous() ? values.reshape(1, 1) : values.clone().reshape(1, 1);
}

// Values of the text format as they are read; start as the reader's defaults.
struct TextSettings {
    float fx = 1, cx = 0, fy = 1, cy = 0;
    float k[4] = {0, 0, 0, 0};
    cv::Size size;
};

// A float that becomes an image dimension (truncated toward zero), or false
// when it has no int value (NaN, infinite or out of range).
bool toDimension(float value, int& out) {
    if (!(value > -2147483648.f && value < 2147483648.f)) return false;
    out = static_cast<int>(value);
    return true;
}

// Parses one line as "key = number"; stores a recognised key, ignores the rest.
void applySetting(const char* line, TextSettings& s) {
    char key[20];
    float value;
    // Width 19 keeps the key inside its field; a longer token matches no key.
    if (std::sscanf(line, "%19s = %f", key, &value) != 2) return;
    struct Key {
        const char* name;
        float* target;
    } const keys[] = {{"fx", &s.fx},   {"cx", &s.cx},   {"fy", &s.fy},   {"cy", &s.cy},
                      {"k1", &s.k[0]}, {"k2", &s.k[1]}, {"p1", &s.k[2]}, {"p2", &s.k[3]}};
    for (const Key& k : keys)
        if (std::strcmp(key, k.name) == 0) *k.target = value;
    if (std::strcmp(key, "width") == 0) toDimension(value, s.size.width);
    if (std::strcmp(key, "height") == 0) toDimension(value, s.size.height);
}

// A text parameter file is a dozen short lines; reading stops after this many
// bytes, so that an endless source (/dev/zero, a pipe) cannot hold the reader.
constexpr std::streamsize kMaxTextBytes = 1 << 20;

// Reads settings line by line until end of file or a stream error; false when
// the text goes on beyond kMaxTextBytes.
bool readSettings(std::istream& in, TextSettings& s) {
    char line[kLineBufferSize];
    std::streamsize consumed = 0;
    for (;;) {
        if (consumed > kMaxTextBytes) return false;
        in.getline(line, kLineBufferSize);
        consumed += in.gcount();
        if (in.bad()) return true;
        if (in.fail()) {
            if (in.eof()) return true;  // nothing left to read
            // The line does not fit: skip the rest of it and ignore it as a whole.
            in.clear();
            in.ignore(kMaxTextBytes - consumed + 1, '\n');
            consumed += in.gcount();
            continue;
        }
        applySetting(line, s);
        if (in.eof()) return true;  // last line without a final newline
    }
}

// The keys of a YAML/XML/JSON camera file as cv::FileStorage would read
// them: a missing int is 0 (a real is rounded), a missing matrix empty.
struct StoredCamera {
    int width = 0, height = 0;
    cv::Mat camera, distortion;
};

int storedInt(const storage::Node* n) {
    if (!n || n->kind == storage::Node::None) return 0;
    if (n->kind == storage::Node::Int) return n->integer;
    // cvRound of NaN or of a value beyond int range is undefined; such a size
    // is refused as a negative one.
    if (n->kind == storage::Node::Real && n->real > -2147483648.0 && n->real < 2147483647.0) return cvRound(n->real);
    return -1;
}

cv::Mat storedMatrix(const storage::Node* n) {
    return n && n->kind != storage::Node::None ? storage::readMatrix(*n) : cv::Mat();
}

StoredCamera readStoredCamera(const std::string& path) {
    try {
        storage::Presence presence;
        const storage::Node root = storage::readFile(path, presence);
        StoredCamera c;
        c.width = storedInt(root.find("image_width"));
        c.height = storedInt(root.find("image_height"));
        c.camera = storedMatrix(root.find("camera_matrix"));
        c.distortion = storedMatrix(root.find("distortion_coefficients"));
        return c;
    } catch (const storage::FileError& e) {
        VELMO_THROW(errors::BadCameraRecord, "File :" + path + " cannot be read: " + e.what(),
                    "CameraParameters::readFromXMLFile");
    }
}

}  // namespace

CameraParameters::CameraParameters() : CamSize(-1, -1) {}

CameraParameters::CameraParameters(cv::Mat cameraMatrix, cv::Mat distorsionCoeff, cv::Size size) : CamSize(-1, -1) {
    setParams(cameraMatrix, distorsionCoeff, size);
}

// Both copies get matrices of their own: the target's old matrices are
// released, never written through, so no one sharing them sees the change.
CameraParameters::CameraParameters(const CameraParameters& CI) {
    CI.CameraMatrix.copyTo(CameraMatrix);
    CI.Distorsion.copyTo(Distorsion);
    CamSize = CI.CamSize;
}

CameraParameters& CameraParameters::operator=(const CameraParameters& CI) {
    if (this == &CI) return *this;
    CameraMatrix = CI.CameraMatrix.clone();
    Distorsion = CI.Distorsion.clone();
    CamSize = CI.CamSize;
    return *this;
}

void CameraParameters::setParams(cv::Mat cameraMatrix, cv::Mat distorsionCoeff, cv::Size size) {
    // Both arguments are checked before anything is stored.
    if (cameraMatrix.rows != 3 || cameraMatrix.cols != 3)
        VELMO_THROW(errors::BadCameraMatrices, "invalid input cameraMatrix", "CameraParameters::setParams");
    if (distorsionCoeff.total() < 4 || distorsionCoeff.total() > 6)
        VELMO_THROW(errors::BadCameraMatrices, "invalid input distorsionCoeff", "CameraParameters::setParams");
    cameraMatrix.convertTo(CameraMatrix, CV_32F, 1, 0);
    distorsionCoeff.convertTo(Distorsion, CV_32F, 1, 0);
    CamSize = size;
}

bool CameraParameters::isValid() const {
    return CameraMatrix.rows != 0 && CameraMatrix.cols != 0 && Distorsion.rows != 0 && Distorsion.cols != 0 &&
           CamSize.width != -1 && CamSize.height != -1;
}

void CameraParameters::readFromFile(std::string path) {
    // Only a regular file is opened: a folder holds no text, and a FIFO or a
    // device would block in open() or never end. Read once, within the limit.
    std::istringstream file;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        VELMO_THROW(errors::CameraFileUnreadable, "could not open file:" + path, "CameraParameters::readFromFile");
    try {
        file.str(detail::readRegularFile(path, kMaxTextBytes + kLineBufferSize));
    } catch (const detail::FileOpenError& e) {
        VELMO_THROW(errors::CameraFileUnreadable,
                    "could not open file:" + path + (e.notRegular ? std::string(" (") + e.what() + ")" : ""),
                    "CameraParameters::readFromFile");
    } catch (const std::runtime_error& e) {
        VELMO_THROW(errors::CameraFileUnreadable, "could not read file:" + path + " (" + e.what() + ")",
                    "CameraParameters::readFromFile");
    }

    TextSettings s;
    s.size = CamSize;  // a dimension missing from the file keeps its value
    if (!readSettings(file, s))
        VELMO_THROW(errors::CameraFileUnreadable, "could not read file:" + path + " (longer than 1 MiB)",
                    "CameraParameters::readFromFile");

    CameraMatrix = cv::Mat::eye(3, 3, CV_32F);
    CameraMatrix.at<float>(0, 0) = s.fx;
    CameraMatrix.at<float>(0, 2) = s.cx;
    CameraMatrix.at<float>(1, 1) = s.fy;
    CameraMatrix.at<float>(1, 2) = s.cy;
    Distorsion = cv::Mat(4, 1, CV_32F, s.k).clone();
    CamSize = s.size;
}

void CameraParameters::saveToFile(std::string path, bool inXML) {
    if (!isValid()) VELMO_THROW(errors::CameraFileUnwritable, "invalid object", "CameraParameters::saveToFile");
    // Written staged and checked (io/stagedwrite.h): a failed write leaves an earlier file as it was.
    try {
        if (inXML)
            return detail::writeStorageStaged(path, [this](cv::FileStorage& fs) {
                fs << "image_width" << CamSize.width;
                fs << "image_height" << CamSize.height;
                fs << "camera_matrix" << CameraMatrix;
                fs << "distortion_coefficients" << Distorsion;
            });
        if (!isPinholeMatrix(CameraMatrix))
            VELMO_THROW(errors::CameraFileUnwritable, "invalid object", "CameraParameters::saveToFile");
        // k1 k2 p1 p2 are the first four values in storage order, so a row and
        // a column vector are written alike; a value the record lacks is 0,
        // as the reader assumes for an absent coefficient.
        const cv::Mat k = distortionValues(Distorsion);
        auto coefficient = [&k](int i) { return i < k.cols ? k.at<float>(0, i) : 0.f; };
        std::ostringstream file;
        file << "# Velmo 1.0 CameraParameters\n";
        file << "fx = " << CameraMatrix.at<float>(0, 0) << "\n";
        file << "cx = " << CameraMatrix.at<float>(0, 2) << "\n";
        file << "fy = " << CameraMatrix.at<float>(1, 1) << "\n";
        file << "cy = " << CameraMatrix.at<float>(1, 2) << "\n";
        file << "k1 = " << coefficient(0) << "\n";
        file << "k2 = " << coefficient(1) << "\n";
        file << "p1 = " << coefficient(2) << "\n";
        file << "p2 = " << coefficient(3) << "\n";
        file << "width = " << CamSize.width << "\n";
        file << "height = " << CamSize.height << "\n";
        detail::writeFileStaged(path, file.str(), false);
    } catch (const detail::StagedWriteError& e) {
        VELMO_THROW(errors::CameraFileUnwritable,
                    e.opening ? "could not open file:" + path : "could not write file:" + path + ": " + e.what(),
                    "CameraParameters::saveToFile");
    }
}

void CameraParameters::readFromXMLFile(std::string filePath) {
    // The file is parsed by storage::readFile, never by cv::FileStorage (see
    // storagefile.h); everything is checked before the record changes.
    const StoredCamera read = readStoredCamera(filePath);
    const auto fail = [&filePath](const std::string& what) {
        VELMO_THROW(errors::BadCameraRecord, "File :" + filePath + what, "CameraParameters::readFromXMLFile");
    };
    // A camera matrix must be 3x3 with one channel: every later use reads it so.
    if (read.camera.rows != 3 || read.camera.cols != 3 || read.camera.channels() != 1)
        fail(" does not contains valid camera matrix");
    // A missing width reads as 0, as cv::FileStorage reads a missing int.
    if (read.width < 0 || read.height <= 0) fail(" does not contains valid camera dimensions");
    if (valueCount(read.distortion) < 4) fail(" does not contains valid distortion_coefficients");

    cv::Mat camera;
    read.camera.convertTo(camera, CV_32F, 1, 0);
    // Five coefficients are kept; a four-coefficient file has no k3, which is
    // then 0 as in the text format. Values beyond the fifth are dropped.
    const cv::Mat values = distortionValues(read.distortion);
    cv::Mat distortion = cv::Mat::zeros(1, 5, CV_32F);
    for (int i = 0; i < 5 && i < values.cols; ++i) distortion.at<float>(0, i) = values.at<float>(0, i);
    // A value that is not finite (or a double beyond float range) would make
    // every projection of the record meaningless.
    if (!cv::checkRange(camera)) fail(" does not contains valid camera matrix (a value is not finite)");
    if (!cv::checkRange(distortion)) fail(" does not contains valid distortion_coefficients (a value is not finite)");

    CameraMatrix = camera;
    Distorsion = distortion;
    CamSize = cv::Size(read.width, read.height);
}

void CameraParameters::resize(cv::Size size) {
    // A calibration size without area (a file may leave the width 0) gives no
    // scale factor.
    if (!isValid() || !isPinholeMatrix(CameraMatrix) || CamSize.width <= 0 || CamSize.height <= 0)
        VELMO_THROW(errors::BadCameraRecord, "invalid object", "CameraParameters::resize");
    if (size == CamSize) return;
    const float AxFactor = static_cast<float>(size.width) / static_cast<float>(CamSize.width);
    const float AyFactor = static_cast<float>(size.height) / static_cast<float>(CamSize.height);
    CameraMatrix.at<float>(0, 0) *= AxFactor;
    CameraMatrix.at<float>(0, 2) *= AxFactor;
    CameraMatrix.at<float>(1, 1) *= AyFactor;
    CameraMatrix.at<float>(1, 2) *= AyFactor;
    // The record now describes the camera at `size`, so resizing to the same
    // size again changes nothing.
    CamSize = size;
}

// ---------------------------------------------------------------------------
// Projection matrices for renderers
// ---------------------------------------------------------------------------

void CameraParameters::glGetProjectionMatrix(cv::Size orgImgSize, cv::Size size, double proj_matrix[16], double gnear,
                                             double gfar, bool invert) const {
    // The matrix describes an ideal pinhole camera; distortion is only reported.
    if (!Distorsion.empty() && cv::countNonZero(Distorsion) != 0)
        std::cerr << "CameraParameters::glGetProjectionMatrix :: The camera has distortion coefficients " << kSourceName
                  << " " << __LINE__ << std::endl;
    if (!isValid() || !isPinholeMatrix(CameraMatrix))
        VELMO_THROW(errors::BadProjectionArgument, "invalid camera parameters",
                    "CameraParameters::glGetProjectionMatrix");
    // These would divide by zero and fill the matrix with infinities.
    if (orgImgSize.width == 0 || orgImgSize.height == 0 || size.width == 0 || size.height == 0)
        VELMO_THROW(errors::BadProjectionArgument, "invalid image size: a width or height is 0",
                    "CameraParameters::glGetProjectionMatrix");
    if (gnear == gfar)
        VELMO_THROW(errors::BadProjectionArgument, "invalid clipping range: gnear equals gfar",
                    "CameraParameters::glGetProjectionMatrix");

    const double Ax = static_cast<double>(size.width) / static_cast<double>(orgImgSize.width);
    const double Ay = static_cast<double>(size.height) / static_cast<double>(orgImgSize.height);
    const double _fx = CameraMatrix.at<float>(0, 0) * Ax;
    const double _cx = CameraMatrix.at<float>(0, 2) * Ax;
    const double _fy = CameraMatrix.at<float>(1, 1) * Ay;
    const double _cy = CameraMatrix.at<float>(1, 2) * Ay;
    double cparam[3][4] = {{_fx, 0, _cx, 0}, {0, _fy, _cy, 0}, {0, 0, 1, 0}};
    argConvGLcpara2(cparam, size.width, size.height, gnear, gfar, proj_matrix, invert);
}

void CameraParameters::OgreGetProjectionMatrix(cv::Size orgImgSize, cv::Size size, double proj_matrix[16], double gnear,
                                               double gfar, bool invert) const {
    double temp_matrix[16];
    glGetProjectionMatrix(orgImgSize, size, temp_matrix, gnear, gfar, invert);
    detail::glToOgreProjection(temp_matrix, proj_matrix);
}

void CameraParameters::argConvGLcpara2(double cparam[3][4], int width, int height, double gnear, double gfar, double* m,
                                       bool invert) {
    detail::clipMatrixOf(cparam, width, height, gnear, gfar, m, invert);
}

int CameraParameters::arParamDecompMat(double source[3][4], double cpara[3][4], double trans[3][4]) {
    return detail::decomposeProjection(source, cpara, trans);
}

double CameraParameters::norm(double a, double b, double c) { return std::sqrt(a * a + b * b + c * c); }

double CameraParameters::dot(double a1, double a2, double a3, double b1, double b2, double b3) {
    return a1 * b1 + a2 * b2 + a3 * b3;
}

// ---------------------------------------------------------------------------
// Rigid transforms
// ---------------------------------------------------------------------------

cv::Mat CameraParameters::getRTMatrix(const cv::Mat& R_, const cv::Mat& T_, int forceType) {
    return detail::rigidTransform(R_, T_, forceType);
}

cv::Point3f CameraParameters::getCameraLocation(cv::Mat Rvec, cv::Mat Tvec) {
    return detail::cameraLocation(Rvec, Tvec);
}

}  // namespace velmo
