// Checks of numeric options whose refusals read as sentences ("--min-side:
// must be a number greater than 0, got -3") instead of CLI11's ranges, which
// print the largest double in full. The help keeps CLI11's descriptions.
#ifndef VELMO_CLI_OPTION_CHECKS_H
#define VELMO_CLI_OPTION_CHECKS_H

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include <CLI/CLI.hpp>

namespace velmo_cli {

/// A finite number greater than 0.
inline CLI::Validator positiveNumber() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0)
                return "must be a number greater than 0, got '" + text + "'";
            return "";
        },
        "POSITIVE");
}

/// A whole number from lo to hi; `description` for the help (default "INT in [lo - hi]").
inline CLI::Validator wholeNumber(long long lo, long long hi, std::string description = "") {
    if (description.empty()) description = "INT in [" + std::to_string(lo) + " - " + std::to_string(hi) + "]";
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            errno = 0;
            char* end = nullptr;
            const long long value = std::strtoll(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || errno == ERANGE || value < lo || value > hi)
                return "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got '" +
                       text + "'";
            return "";
        },
        description);
}

}  // namespace velmo_cli

#endif
