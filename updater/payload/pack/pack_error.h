// Every failure of the build tools is a PackError whose message names the file and the
// problem; the tool's entry prints it and leaves no archive behind.
#pragma once

#include <stdexcept>
#include <string>

namespace pack {

class PackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace pack
