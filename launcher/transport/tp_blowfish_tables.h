#pragma once

#include <cstdint>

// Initial Blowfish P-array and S-boxes (the hexadecimal digits of pi).
extern const std::uint32_t tp__bf_init_p[18];
extern const std::uint32_t tp__bf_init_s[4][256];
