// The packer reads the headers and version block of every library in a runtime folder it
// is given; malformed images must be classified or refused, never read out of bounds.
#include "updater/payload/pack/pe_image.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> bytes(data, data + size);
    (void)pack::ClassifyImage(bytes);
    (void)pack::ParseFileVersion(bytes);
    return 0;
}
