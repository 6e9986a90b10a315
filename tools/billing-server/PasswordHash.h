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

// The iteration count of a stored hash; 0 when `stored` is not a hash of the form above.
int passwordHashIterations(std::string_view stored);

// A stored hash that no password matches (random salt and random hash bytes), for checking
// the password of an unknown user at the same cost as that of a known one.
std::string makeDummyPasswordHash(int iterations);
