#pragma once

#include <stdexcept>

// The accounts database could not be reached, did not answer in time or refused a
// statement. The text is libpq's or ours; it never holds the connection's password.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
