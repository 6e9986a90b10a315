#pragma once

#include <string>
#include <string_view>

// The launcher hands the Relauncher its package URL and its own path as tokens in which every
// space is written "|", the form both programs have always spoken. A path may hold a "|" of
// its own, which that form would turn into a space, so a real "|" is written "%7C", and a
// "%" that would otherwise read as one of these escapes is written "%25". A text without "|"
// and without those escapes keeps the old form exactly; every text comes back whole.

std::string barredToken(std::string_view text);
std::string unbarredToken(std::string_view token);
