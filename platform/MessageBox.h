#pragma once

#include <optional>
#include <string_view>

enum class MessageBoxButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageBoxIcon { None, Error, Warning, Information, Question };
enum class MessageBoxAnswer { Ok, Cancel, Yes, No };

// When ORBEN_AUTO_ANSWER is set (ok, yes, no or cancel), writes "caption: text" as one line
// to standard error and returns the answer, so automated runs never block on a box. An
// answer the box does not offer becomes the box's first button (Ok or Yes). Without the
// variable (or with an unknown value) returns nothing and the caller shows the box.
std::optional<MessageBoxAnswer>
messageBoxAutoAnswer(std::string_view caption, std::string_view text, MessageBoxButtons buttons);

// The button a box answers with when nobody can press one: its first (Ok or Yes).
MessageBoxAnswer firstButtonOf(MessageBoxButtons buttons);

// Writes "caption: text" as one line to standard error.
void writeMessageBoxLine(std::string_view caption, std::string_view text);
