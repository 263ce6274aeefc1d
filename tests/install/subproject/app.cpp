/*
 * Exits with 0 only if checking default detector options returns nothing.
 */
#include <velmo/detector.h>

int main() { return velmo::checkOptions(velmo::DetectorOptions()).empty() ? 0 : 1; }
