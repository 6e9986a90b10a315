// A stand-in game program: writes its working folder and its arguments, one per line, to
// "recorded-args.txt" in its working folder. With ORBEN_RECORD_DELAY_MS set it waits that
// long first, so a caller that waits for it can be told from one that does not.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

int main(int argc, char** argv) {
    if (const char* delay = std::getenv("ORBEN_RECORD_DELAY_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    const std::string temporary = "recorded-args.txt.part";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (!out)
        return 1;
    std::fprintf(out, "%s\n", std::filesystem::current_path().c_str());
    for (int i = 1; i < argc; ++i)
        std::fprintf(out, "%s\n", argv[i]);
    std::fclose(out);
    std::rename(temporary.c_str(), "recorded-args.txt");
    return 0;
}
