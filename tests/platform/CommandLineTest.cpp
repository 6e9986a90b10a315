#include "platform/Process.h"

#include <gtest/gtest.h>

using Arguments = std::vector<std::string>;

TEST(SplitCommandLine, FollowsTheMicrosoftRuntimeRules) {
    const struct {
        std::string commandLine;
        Arguments arguments;
    } cases[] = {
        {R"()", {}},
        {R"(   )", {}},
        {R"(a b  c)", {"a", "b", "c"}},
        {"a\tb", {"a", "b"}},
        {R"(  lead and trail  )", {"lead", "and", "trail"}},
        {R"(C:\Games\Patcher.exe 127.0.0.1 8080)",
         {R"(C:\Games\Patcher.exe)", "127.0.0.1", "8080"}},
        {R"("C:\My Games\x.exe" "two words")", {R"(C:\My Games\x.exe)", "two words"}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"("" x)", {"", "x"}},
        {R"(x "")", {"x", ""}},
        // Backslashes not followed by a quote are literal.
        {R"(a\\b c\)", {R"(a\\b)", R"(c\)"}},
        // 2n backslashes and a quote: n backslashes, the quote groups.
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"("dir\\" next)", {R"(dir\)", "next"}},
        // 2n+1 backslashes and a quote: n backslashes and a literal quote.
        {R"(a\"b)", {R"(a"b)"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"("say \"hi\"")", {R"(say "hi")"}},
        // A doubled quote inside quotes is a literal quote; the group goes on.
        {R"("a""b c")", {R"(a"b c)"}},
        {R"("unterminated group)", {"unterminated group"}},
        {R"(ID:123 GAME:2)", {"ID:123", "GAME:2"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitCommandLine(c.commandLine), c.arguments) << c.commandLine;
}
