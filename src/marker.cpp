#include "marker.h"

#include <cstdio>

#include <opencv2/imgproc.hpp>

namespace velmo {

namespace {
// Sentinel of every pose element of a record without a pose.
constexpr float kNoPose = -999999.0f;

cv::Mat unsetPose() { return cv::Mat(3, 1, CV_32FC1, cv::Scalar(kNoPose)); }
}  // namespace

Marker::Marker() : id(-1), ssize(-1), Rvec(unsetPose()), Tvec(unsetPose()) {}

Marker::Marker(const Marker& M) : std::vector<cv::Point2f>(M), id(M.id), ssize(M.ssize) {
    M.Rvec.copyTo(Rvec);
    M.Tvec.copyTo(Tvec);
}

Marker::Marker(const std::vector<cv::Point2f>& corners, int _id)
    : std::vector<cv::Point2f>(corners), id(_id), ssize(-1), Rvec(unsetPose()), Tvec(unsetPose()) {}

bool Marker::isValid() const { return id != -1 && size() == 4; }

cv::Point2f Marker::getCenter() const {
    cv::Point2f sum(0, 0);
    for (const auto& p : *this) {
        sum.x += p.x;
        sum.y += p.y;
    }
    return cv::Point2f(sum.x / size(), sum.y / size());
}

float Marker::getArea() const {
    if (size() != 4) return 0;
    const Marker& p = *this;
    cv::Point2f a = p[1] - p[0], b = p[3] - p[0];
    float area1 = std::fabs(a.x * b.y - a.y * b.x);
    cv::Point2f c = p[1] - p[2], d = p[3] - p[2];
    float area2 = std::fabs(c.x * d.y - c.y * d.x);
    return (area1 + area2) / 2.f;
}

float Marker::getPerimeter() const {
    if (size() != 4) return 0;
    float sum = 0;
    for (int i = 0; i < 4; ++i) sum += static_cast<float>(cv::norm((*this)[i] - (*this)[(i + 1) % 4]));
    return sum;
}

bool operator<(const Marker& M1, const Marker& M2) { return M1.id < M2.id; }

std::ostream& operator<<(std::ostream& str, const Marker& M) {
    str << M.id << "=";
    for (size_t i = 0; i < 4 && i < M.size(); ++i) str << "(" << M[i].x << "," << M[i].y << ") ";
    str << "Txyz=";
    for (int i = 0; i < 3; ++i) str << M.Tvec.ptr<float>(0)[i] << " ";
    str << "Rxyz=";
    for (int i = 0; i < 3; ++i) str << M.Rvec.ptr<float>(0)[i] << " ";
    return str;
}

void Marker::draw(cv::Mat& in, cv::Scalar color, int lineWidth, bool writeId) const {
    if (size() != 4) return;
    const Marker& p = *this;
    for (int i = 0; i < 4; ++i) cv::line(in, p[i], p[(i + 1) % 4], color, lineWidth, cv::LINE_AA, 0);

    // The marks on corners 0, 1 and 2 show the corner order.
    const cv::Scalar markColors[3] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}};
    const cv::Point2f half(2, 2);
    for (int i = 0; i < 3; ++i)
        cv::rectangle(in, p[i] - half, p[i] + half, markColors[i], lineWidth, cv::LINE_AA, 0);

    if (!writeId) return;
    char text[100];
    std::snprintf(text, sizeof(text), "id=%d", id);
    // The running sum is truncated after every corner, as the text origin
    // has always been computed; it differs from the rounded mean by design.
    cv::Point origin(0, 0);
    for (const auto& corner : p) {
        origin.x = static_cast<int>(origin.x + corner.x);
        origin.y = static_cast<int>(origin.y + corner.y);
    }
    origin.x = static_cast<int>(origin.x / 4.);
    origin.y = static_cast<int>(origin.y / 4.);
    cv::Scalar textColor(255 - color[0], 255 - color[1], 255 - color[2], 255);
    cv::putText(in, text, origin, cv::FONT_HERSHEY_SIMPLEX, 0.5, textColor, 2, cv::LINE_8, false);
}

}  // namespace velmo
