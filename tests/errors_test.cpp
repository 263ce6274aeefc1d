// The library's one way of raising an error: VELMO_THROW.
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "support/errors.h"

namespace {

TEST(Errors, CarriesCodeMessageFunctionAndTheLineThatRaisedIt) {
    int line = 0;
    try {
        // The throw must stay on the very next line: a blank line or comment put between the two
        // makes the line check in the handler fail. `line` is declared outside the try so that the
        // handler can read it.
        line = __LINE__ + 1;
        VELMO_THROW(9123, "value " + std::to_string(42) + " refused", "Thing::check");
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, 9123);
        EXPECT_EQ(e.err, "value 42 refused");
        EXPECT_EQ(e.func, "Thing::check");
        EXPECT_EQ(e.file, __FILE__);
        EXPECT_EQ(e.line, line);
        EXPECT_NE(std::string(e.what()).find("value 42 refused"), std::string::npos);
        return;
    }
    // Reached only if the macro returns without throwing, since the handler returns after its
    // checks.
    ADD_FAILURE() << "no exception";
}

}  // namespace
