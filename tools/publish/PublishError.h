#pragma once

#include <stdexcept>

// A publish step that cannot be done; the text tells the operator what to fix.
class PublishError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
