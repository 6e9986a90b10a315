#pragma once

#include "common/ProgressView.h"
#include "platform/ui/ProgressSink.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class CUpdate_Dlg;

// Owns the progress window and runs the update sequence with it. Opening the log is the
// first thing it does, so every later step can log.
class CRelauncher_View : public ProgressView {
public:
    CRelauncher_View();
    ~CRelauncher_View() override;

    // Runs the whole update, shows its failure if it ends on one; returns the exit code.
    int run(const std::vector<std::string>& tokens);

    void showWindow() override;
    void setLine(Line line, const std::string& text) override;
    void setBar(Bar bar, int percent) override;
    MessageBoxAnswer showBox(const std::string& text, const std::string& caption,
                             MessageBoxButtons buttons, MessageBoxIcon icon) override;

private:
    // What the window shows: its one line and its one bar, each once reported.
    struct Shown {
        std::optional<std::string> line;
        std::optional<int> percent;
    };
    void draw(const Shown& shown);

    std::unique_ptr<CUpdate_Dlg> m_dialog;
    ProgressSink<Shown> m_shown{[this](const Shown& shown) { draw(shown); }};
};
