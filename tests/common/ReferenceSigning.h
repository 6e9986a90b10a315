#pragma once

// Keys, statements and key certificates made by Python's cryptography package
// (tests/support/ed25519_reference.py): the independent side of the signature tests.

#include "common/UpdateSignature.h"

#include <string>
#include <vector>

// RFC 8032's test seeds, and one more.
inline constexpr char kSeedA[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr char kSeedB[] = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
inline constexpr char kSeedC[] = "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7";

struct PythonSigned {
    std::string publicKey; // Base64
    std::string signature; // Base64
};

// Signs `bytes` with the seed's key.
PythonSigned signWithPython(const std::string& seed, const std::string& bytes);

// The seed's public key line.
std::string publicLineOf(const std::string& seed);

// A statement about `digestFile` signed with the seed's key.
std::string statementByPython(const std::string& seed, const std::string& digestFile,
                              const std::string& role, const std::string& scope,
                              const std::string& edition, const std::string& expires = "");

// A key certificate for the signing key `signingSeed`, signed by each of `rootSeeds`;
// "-" for an absent max-validity or expires.
std::string certificateByPython(const std::string& signingSeed, const std::string& keyEdition,
                                const std::vector<std::string>& rootSeeds,
                                const std::string& maxValidity = "-",
                                const std::string& expires = "-");

// The programs' key for these roots and threshold.
UpdateKey keyOfSeeds(const std::vector<std::string>& rootSeeds, std::size_t threshold = 1);
