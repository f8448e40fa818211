// The entry point every fuzz target defines, which libFuzzer's driver or the
// corpus replay calls once per input.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size);
