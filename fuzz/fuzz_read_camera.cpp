// libFuzzer program for velmo_fuzz::readCamera (see fuzz_entries.h).
#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return velmo_fuzz::readCamera(data, size); }
