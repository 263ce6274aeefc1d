#ifndef VELMO_CAMERAPARAMETERS_H
#define VELMO_CAMERAPARAMETERS_H

/// \file
/// CameraParameters, the camera record of the classic interface.

#include <string>

#include <opencv2/core.hpp>

namespace velmo {

/**
 * Intrinsics of a calibrated camera: the 3x3 camera matrix (CV_32F, fx at
 * (0,0), cx at (0,2), fy at (1,1), cy at (1,2), pixels), the distortion
 * coefficients (CV_32F, k1 k2 p1 p2 [k3]) and the image size they belong to.
 *
 * Copying copies the matrices. A record is valid when both matrices are
 * non-empty and CamSize is set. A call that fails leaves the record as it was.
 * Not safe for concurrent use while any thread changes it.
 */
class CameraParameters {
public:
    /// The 3x3 camera matrix (CV_32F, pixels); empty in an invalid record.
    cv::Mat CameraMatrix;
    /// The distortion coefficients (CV_32F, k1 k2 p1 p2 [k3] ...); empty in
    /// an invalid record.
    cv::Mat Distorsion;
    /// Width and height of the images the intrinsics belong to, pixels;
    /// (-1, -1) in an invalid record.
    cv::Size CamSize;

    /// An invalid record: empty matrices, CamSize (-1, -1).
    CameraParameters();
    /// As setParams; throws what setParams throws.
    CameraParameters(cv::Mat cameraMatrix, cv::Mat distorsionCoeff, cv::Size size);
    /// A record with copies of the matrices of `CI` (not shared with it).
    CameraParameters(const CameraParameters& CI);
    /// Takes copies of the matrices and the size of `CI`.
    CameraParameters& operator=(const CameraParameters& CI);

    /**
     * Stores a 3x3 camera matrix and a 4 to 6 element distortion vector (any
     * numeric type, converted to CV_32F) and the image size. Throws
     * cv::Exception code 9000 for a wrong shape.
     */
    void setParams(cv::Mat cameraMatrix, cv::Mat distorsionCoeff, cv::Size size);

    /// True when both matrices are non-empty and CamSize is set (neither
    /// side -1).
    bool isValid() const;

    /**
     * Reads the text format ("# Velmo 1.0 CameraParameters" and "key = value"
     * lines; other lines, and lines longer than 1023 characters, are ignored).
     * Absent keys give fx = fy = 1, cx = cy = 0, zero distortion (4x1) and
     * keep CamSize's component. Throws cv::Exception code 9005 when the file
     * cannot be opened, is a directory or goes on beyond 1 MiB (an endless
     * source such as /dev/zero); the record is then unchanged.
     */
    void readFromFile(std::string path);

    /// Writes the text format (inXML false: six significant digits, k1 k2 p1
    /// p2 as the first four coefficients in storage order) or the YAML/XML
    /// format (inXML true, chosen by the file name's extension). Throws
    /// cv::Exception code 9006 for an invalid record or a file that cannot be
    /// created.
    void saveToFile(std::string path, bool inXML = true);

    /**
     * Reads a YAML/XML file with image_width, image_height, camera_matrix and
     * distortion_coefficients; other keys are ignored. Distorsion becomes 1x5:
     * the first five coefficients, k3 = 0 for a four-coefficient file. YAML,
     * XML and JSON as cv::FileStorage writes them are read (".gz" names
     * decompressed), by parsers that stay within fixed time and memory on
     * any bytes; cv::FileStorage itself never parses the file. Throws
     * cv::Exception code 9007, with the path in the message, for a camera
     * matrix that is missing or not 3x3, a negative width, a missing or
     * non-positive image_height (a missing image_width reads as 0), fewer than
     * four coefficients, a value that is not finite, and a file that cannot be
     * parsed (larger than 16 MiB, a directory, damaged compressed data, not
     * YAML, XML or JSON); the record is then unchanged.
     */
    void readFromXMLFile(std::string filePath);

    /// Rescales the intrinsics to an image of `size` and sets CamSize to it;
    /// the distortion is kept. Throws cv::Exception code 9007 for an invalid
    /// record or a CamSize without area.
    void resize(cv::Size size);

    /**
     * OpenGL projection matrix (16 doubles, column-major) for drawing into an
     * image of `size` with a camera calibrated at `orgImgSize`. Distortion is
     * ignored (a warning goes to standard error when there is any).
     * invert false suits drawing into an OpenGL window (image top at the top);
     * invert true flips vertically, so that pixels read back bottom-up come out
     * in image row order. Throws cv::Exception code 9100 for invalid
     * parameters, a zero width or height, or gnear == gfar; nothing is
     * written then.
     */
    void glGetProjectionMatrix(cv::Size orgImgSize, cv::Size size, double proj_matrix[16], double gnear, double gfar,
                               bool invert = false) const;

    /// Ogre projection matrix (16 doubles, row-major), derived from the OpenGL one.
    void OgreGetProjectionMatrix(cv::Size orgImgSize, cv::Size size, double proj_matrix[16], double gnear, double gfar,
                                 bool invert = false) const;

    /**
     * The 4x4 rigid transform [R t; 0 0 0 1] of a rotation (3-element vector
     * or 3x3 matrix) and a translation (3 elements), CV_64F or CV_32F; with
     * forceType other than -1 the result is converted to that type. Empty for
     * a rotation of another type. Nine rotation values in a vector are read as
     * the matrix row by row. Throws cv::Exception when T_ does not hold three
     * values of R_'s depth.
     */
    static cv::Mat getRTMatrix(const cv::Mat& R_, const cv::Mat& T_, int forceType);

    /// The camera centre in marker coordinates, -R^T t, for a pose as Marker
    /// holds it (computed in CV_32F; Tvec 3x1 or 1x3 alike). Throws
    /// cv::Exception unless both hold three values.
    static cv::Point3f getCameraLocation(cv::Mat Rvec, cv::Mat Tvec);

private:
    static void argConvGLcpara2(double cparam[3][4], int width, int height, double gnear, double gfar, double* m,
                                bool invert);
    static int arParamDecompMat(double source[3][4], double cpara[3][4], double trans[3][4]);
    static double norm(double a, double b, double c);
    static double dot(double a1, double a2, double a3, double b1, double b2, double b3);
};

}  // namespace velmo

#endif
