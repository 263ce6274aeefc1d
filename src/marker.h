#ifndef VELMO_MARKER_H
#define VELMO_MARKER_H

/// \file
/// Marker, one detected marker of the classic interface.

#include <iostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velmo {

class CameraParameters;

/**
 * One detected marker: its four image corners, its id and, once a pose has
 * been computed, its side length and its pose relative to the camera.
 *
 * The base vector holds the corners (pixels, x right, y down). After detection
 * they run clockwise in the image, starting at the marker's reference corner
 * (the top-left corner of the marker as it is printed).
 *
 * Copying: the copy constructor gives the new record its own copies of Rvec
 * and Tvec, while assignment shares them (cv::Mat reference counting), so an
 * in-place write into one record's pose is seen by records assigned from it.
 *
 * Thread safety: const members may be called from several threads at once;
 * anything that changes the record needs exclusive access.
 */
class Marker : public std::vector<cv::Point2f> {
public:
    /// Marker id (0 to 1023); -1 when the record carries no id.
    int id;
    /// Side length used for the pose, in the unit of Tvec; -1 when not set.
    float ssize;
    /// Rotation (axis-angle, 3x1 CV_32F); every element -999999 when no pose is set.
    cv::Mat Rvec;
    /// Translation of the marker centre in the camera frame (3x1 CV_32F);
    /// every element -999999 when no pose is set.
    cv::Mat Tvec;

    /// An empty record: no corners, id -1, no pose.
    Marker();
    /// A record with the corners, id and size of `M` and its own copies of
    /// Rvec and Tvec.
    Marker(const Marker& M);
    /// A record of the given corners (pixels) and id, without a pose.
    Marker(const std::vector<cv::Point2f>& corners, int _id = -1);
    /// Takes the corners, id and size of `M`, sharing its Rvec and Tvec.
    Marker& operator=(const Marker& M) = default;
    ~Marker() = default;

    /// True when the id is not -1 and the record holds exactly four corners.
    bool isValid() const;

    /**
     * Computes the pose from the corners with cv::solvePnP and stores it in
     * Rvec, Tvec and ssize; then writes the record's text form to standard
     * output as one line in one write, so that lines from several threads
     * never interleave. The marker frame has its origin at the marker centre and the
     * marker in the plane Z = 0; corner 0 is (-s/2, -s/2, 0), corner 1
     * (-s/2, s/2, 0), corner 2 (s/2, s/2, 0), corner 3 (s/2, -s/2, 0).
     * With setYPerpendicular the frame is turned +90 degrees about its X axis.
     *
     * Throws cv::Exception code 9004 (before changing anything) for invalid
     * camera parameters, an invalid marker, a size <= 0 or an empty camera matrix.
     */
    void calculateExtrinsics(float markerSize, const CameraParameters& CP, bool setYPerpendicular = false);
    /// As above with a camera matrix (3x3) and distortion coefficients (none
    /// when empty) given apart; markerSizeMeters is the side, in the unit
    /// Tvec is to have. Throws cv::Exception code 9004 (before changing
    /// anything) for an invalid marker, a size <= 0 or an empty camera matrix.
    void calculateExtrinsics(float markerSizeMeters, cv::Mat camMatrix, cv::Mat distCoeff = cv::Mat(),
                             bool setYPerpendicular = false);

    /**
     * OpenGL model-view matrix (16 doubles, column-major) of the pose, with
     * the third row negated for OpenGL's camera looking down -Z; pairs with
     * CameraParameters::glGetProjectionMatrix. Throws cv::Exception code 9003
     * when no pose is set (an element is -999999, or Rvec or Tvec is not three
     * CV_32F values); nothing is written then.
     */
    void glGetModelViewMatrix(double modelview_matrix[16]) const;

    /**
     * Ogre scene-node pose: position (x, y, z) and unit quaternion
     * (w, x, y, z): the pose turned half a turn about the camera's Z axis;
     * pairs with CameraParameters::OgreGetProjectionMatrix. Throws
     * cv::Exception code 9003 when no pose is set; nothing is written then.
     */
    void OgreGetPoseParameters(double position[3], double orientation[4]) const;

    /// Mean of the corners. The record must hold at least one corner.
    cv::Point2f getCenter() const;

    /// Area of the quadrilateral (sum of the triangles p0-p1-p3 and p2-p1-p3).
    /// Returns 0 when the record does not hold exactly four corners.
    float getArea() const;

    /// Sum of the four side lengths. Returns 0 when the record does not hold
    /// exactly four corners.
    float getPerimeter() const;

    /**
     * Draws the outline in `color` with `lineWidth`, small squares on corners
     * 0 (red), 1 (green) and 2 (blue) and, with writeId, "id=<id>" in the
     * complementary colour near the centre. Draws nothing unless the record
     * holds exactly four corners, each finite and within 2^28 px of the
     * origin in x and y (no image is that large; beyond it the int pixel
     * arithmetic of drawing would overflow).
     */
    void draw(cv::Mat& in, cv::Scalar color, int lineWidth = 1, bool writeId = true) const;

    /// Order by id, the order in which detection returns its list.
    friend bool operator<(const Marker& M1, const Marker& M2);

    /// Text form: "<id>=(x,y) (x,y) (x,y) (x,y) Txyz=t0 t1 t2 Rxyz=r0 r1 r2 ".
    /// Fewer corners print fewer pairs. Tvec and Rvec print their first three
    /// values as floats whatever their type or shape, fewer when they hold
    /// fewer (none for an empty one).
    friend std::ostream& operator<<(std::ostream& str, const Marker& M);

private:
    /// Turns the frame described by `rotation` by +90 degrees about its own X axis.
    void rotateXAxis(cv::Mat& rotation);
};

/// True when M1's id is below M2's (see Marker's friend of the same name).
bool operator<(const Marker& M1, const Marker& M2);
std::ostream& operator<<(std::ostream& str, const Marker& M);

/// Writes "<cad> <x> <y> <z>" and an end of line to standard output.
void print(cv::Point3f p, std::string cad);

}  // namespace velmo

#endif
