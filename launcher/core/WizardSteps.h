#pragma once

#include "launcher/core/GameInfo.h"

// The wizard's five steps and how it moves between them, without any window: which step
// comes next or back under the selected game's stage set, and how each step's view sets the
// dialog's controls. The dialog only carries out what this class decides.
class WizardSteps {
public:
    static constexpr int kStepCount = kStageCount;
    // Passed through by the skip rule only: the wizard has ended and the game starts.
    static constexpr int kFinishedStep = 5;

    enum Step { ChooseGame = 0, ChooseRegion = 1, LogIn = 2, ChooseGameId = 3, ChooseGalaxy = 4 };

    // How a step's view sets the dialog's controls.
    enum class AddButton { AddGame, CreateGameId, Disabled };
    enum class RemoveButton { RemoveGame, GameSettings, Disabled };
    enum class NewsButton { Disabled, Enabled, RegionNews, Unchanged };
    enum class Edits { Unchanged, Hidden, ShownPasswordEmptied };
    enum class List { Unchanged, Enabled, Disabled };
    enum class ListContent { GameList, GameRegions, Unchanged, FetchingData };
    struct View {
        bool backEnabled = false;
        AddButton add = AddButton::Disabled;
        RemoveButton remove = RemoveButton::Disabled;
        NewsButton news = NewsButton::Unchanged;
        Edits edits = Edits::Unchanged;
        List list = List::Unchanged;
        ListContent content = ListContent::Unchanged;
    };
    static View viewOf(int step);
    static const char* titleOf(int step); // empty for the finished step

    // What the dialog must do after a move.
    struct Move {
        int showView = -1;     // the step whose view to show, or -1 for none
        bool finished = false; // the wizard ended: start the game, then the login view shows
    };

    // `stages` is the selected game's stage set, which the launcher state keeps current.
    explicit WizardSteps(const StageSet& stages) : m_stages(stages) {}

    int step() const { return m_step; }
    void setStep(int step) { m_step = step; }

    // Every step but the login step needs a selected list item before Next.
    static bool nextNeedsSelection(int step) { return step != LogIn; }

    // Next completed the current step (0, 1, 3 or 4; 2 by an accepted login): moves on and skips
    // the steps the game does not use. The skip rule shows no view of its own, except the game ID
    // step's completion, which shows the galaxy view when the galaxy step is used.
    Move completeStep();

    // Back: steps back, skipping unused steps where the dialog does.
    Move back();

    // The Next button takes its last-step look on a step marked as the game's last.
    bool isLastStage() const;
    bool onLoginStep() const { return m_step == LogIn; }

private:
    bool uses(int step) const;
    // Returns true when the wizard ended (the step is then back at the login step).
    bool skipForward();
    void skipBackward();

    const StageSet& m_stages;
    int m_step = ChooseGame;
};
