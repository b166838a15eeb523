#pragma once

#include <stdexcept>
#include <string>

namespace quorvane {

// A failure the user may see: exactly one plain sentence. The bridge rejects
// with this text as it stands and the CLI prints it, so it must read well
// on its own, without a prefix or a stack of causes.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& sentence) : std::runtime_error(sentence) {}
};

}  // namespace quorvane
