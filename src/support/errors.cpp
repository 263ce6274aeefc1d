/*
 * Throws the library's cv::Exception out of line, so that the header needs no OpenCV include.
 */
#include "support/errors.h"

#include <opencv2/core.hpp>

namespace velmo {
namespace detail {

void throwError(int code, const std::string& message, const char* function, const char* file, int line) {
    throw cv::Exception(code, message, function, file, line);
}

}  // namespace detail
}  // namespace velmo
