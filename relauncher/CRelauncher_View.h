#pragma once

#include "relauncher/UpdateView.h"

#include <memory>
#include <string>
#include <vector>

class CUpdate_Dlg;

// Owns the progress window and runs the update sequence with it. Opening the log is the
// first thing it does, so every later step can log.
class CRelauncher_View : public UpdateView {
public:
    CRelauncher_View();
    ~CRelauncher_View() override;

    // Runs the whole update; returns the process exit code.
    int run(const std::vector<std::string>& tokens);

    void showProgressWindow() override;
    void setStatus(const std::string& text) override;
    void setProgress(int percent) override;
    void showError(const std::string& text) override;

private:
    std::unique_ptr<CUpdate_Dlg> m_dialog;
};
