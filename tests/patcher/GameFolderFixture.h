#pragma once

#include "common/HtmlLog.h"
#include "tests/patcher/PatchTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

// Runs a test inside a fresh game folder (the patcher works relative to the current folder
// and logs there) with its own temporary folder, and the log open.
class GameFolderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = std::filesystem::current_path();
        std::filesystem::create_directories(m_root / "game");
        std::filesystem::create_directories(m_root / "temp");
        std::filesystem::current_path(m_root / "game");
        LogOpen(LogVariant::Patcher);
    }
    void TearDown() override {
        LogClose();
        std::filesystem::current_path(m_previous);
    }

    std::filesystem::path game() const { return m_root / "game"; }
    std::string tempFolder() const { return (m_root / "temp").string() + "/"; }
    std::string log() const { return ReadPatchLog(game()); }

    TempDir m_root;
    RecordingDisplay m_display;

private:
    std::filesystem::path m_previous;
};
