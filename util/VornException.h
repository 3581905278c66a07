#pragma once
// The library's one exception type. Device-layer logs write its class name
// ("Exception") before the message, so subclasses report their own name.

#include <stdexcept>
#include <string>

namespace vornbal {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    virtual const char* ClassName() const noexcept { return "Exception"; }
};

}  // namespace vornbal
