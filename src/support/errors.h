#ifndef VELMO_DETAIL_ERRORS_H
#define VELMO_DETAIL_ERRORS_H

#include <string>

namespace velmo {
namespace detail {

/// Throws the cv::Exception of a refused argument or state: `code`,
/// `message`, the operation that refused it as "Class::operation", and the
/// source file and line of the refusal (VELMO_THROW fills those in).
[[noreturn]] void throwError(int code, const std::string& message, const char* function, const char* file, int line);

}  // namespace detail
}  // namespace velmo

/// Throws cv::Exception(code, message, function) from the line where it stands.
#define VELMO_THROW(code, message, function) \
    ::velmo::detail::throwError((code), (message), (function), __FILE__, __LINE__)

#endif
