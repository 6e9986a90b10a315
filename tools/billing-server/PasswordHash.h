#pragma once

#include <string>
#include <string_view>

// Salted PBKDF2-HMAC-SHA256 password hashes, stored as
// "pbkdf2-sha256:ITERATIONS:SALT_HEX:HASH_HEX". The password bytes are hashed exactly as
// they arrive on the wire (GBK), so the account tool converts before hashing.
constexpr int kDefaultPasswordIterations = 100000;

std::string makePasswordHash(std::string_view password, int iterations);

// False for a wrong password and for a stored text that is not a hash of this form.
bool verifyPassword(std::string_view password, std::string_view stored);

// True when `stored` has the form above (used to check an accounts file on load).
bool isPasswordHash(std::string_view stored);
