/*
 * Keeps the wizard's position in m_step and moves it: completeStep and back take one step, and the
 * skip helpers then carry it past steps missing from the stage set. The Move they return tells the
 * caller which view to show and whether the wizard has ended. viewOf and titleOf are plain lookups
 * that depend on neither the position nor the stages.
 */
#include "launcher/core/WizardSteps.h"

// Fields a case does not set keep View's defaults: the add and remove buttons become Disabled,
// while news, edits, list and content stay Unchanged. The login step therefore locks the list but
// keeps its rows.
WizardSteps::View WizardSteps::viewOf(int step) {
    View view;
    switch (step) {
    case ChooseGame:
        view.backEnabled = false;
        view.add = AddButton::AddGame;
        view.remove = RemoveButton::RemoveGame;
        view.news = NewsButton::Disabled;
        view.content = ListContent::GameList;
        break;
    case ChooseRegion:
        view.backEnabled = true;
        view.news = NewsButton::Disabled;
        view.edits = Edits::Hidden;
        view.list = List::Enabled;
        view.content = ListContent::GameRegions;
        break;
    case LogIn:
        view.backEnabled = true;
        view.add = AddButton::CreateGameId;
        view.news = NewsButton::Enabled;
        view.edits = Edits::ShownPasswordEmptied;
        view.list = List::Disabled;
        break;
    case ChooseGameId:
        view.backEnabled = true;
        view.add = AddButton::CreateGameId;
        view.remove = RemoveButton::GameSettings;
        view.news = NewsButton::RegionNews;
        view.edits = Edits::Hidden;
        view.list = List::Enabled;
        view.content = ListContent::FetchingData;
        break;
    case ChooseGalaxy:
        view.backEnabled = true;
        view.edits = Edits::Hidden;
        view.list = List::Enabled;
        view.content = ListContent::FetchingData;
        break;
    default:
        break;
    }
    return view;
}

const char* WizardSteps::titleOf(int step) {
    switch (step) {
    case ChooseGame:
        return "请选择您要进入的游戏：";
    case ChooseRegion:
        return "请选择您所在的区域：";
    case LogIn:
        return "请输入您的用户名和密码：";
    case ChooseGameId:
        return "请输入选择您的游戏ID：";
    case ChooseGalaxy:
        return "请输入选择您的星系：";
    default:
        return "";
    }
}

bool WizardSteps::uses(int step) const {
    return m_stages.contains(step);
}

bool WizardSteps::isLastStage() const {
    return m_stages.isLast(m_step);
}

// Stays put when the current step is used. With stages 0, 2 and 3, step 1 moves to 2 and the
// result is false; from step 4 it runs on to 5, resets to the login step and returns true.
bool WizardSteps::skipForward() {
    while (m_step < kFinishedStep && !uses(m_step))
        ++m_step;
    if (m_step < kFinishedStep)
        return false;
    m_step = LogIn;
    return true;
}

void WizardSteps::skipBackward() {
    // The lower bound is tested before uses(), which therefore never gets -1.
    while (m_step >= 0 && m_step < kFinishedStep && !uses(m_step))
        --m_step;
    // A game that uses none of the steps before this one would leave the wizard on no step
    // at all, where no button does anything; it starts again at the game list instead.
    if (m_step < 0)
        m_step = ChooseGame;
}

WizardSteps::Move WizardSteps::completeStep() {
    Move move;
    switch (m_step) {
    case ChooseGame:
        m_step = ChooseRegion;
        break;
    case ChooseRegion:
        m_step = LogIn;
        break;
    case LogIn: // an accepted login
        m_step = ChooseGameId;
        break;
    case ChooseGameId:
        m_step = ChooseGalaxy;
        break;
    case ChooseGalaxy:
        m_step = kFinishedStep;
        break;
    default:
        return move;
    }
    // Taken before skipForward moves m_step. After game ID it is 3, and a used galaxy step gives
    // showView 4; after a login that skips game ID it is 2, and no view is asked for.
    const int completed = m_step - 1;
    move.finished = skipForward();
    if (move.finished)
        move.showView = LogIn;
    else if (completed == ChooseGameId && m_step == ChooseGalaxy)
        move.showView = ChooseGalaxy;
    return move;
}

// The region and login steps go back exactly one step, whatever the stage set says; skipping
// applies only from the game-ID step on.
WizardSteps::Move WizardSteps::back() {
    Move move;
    switch (m_step) {
    case ChooseRegion:
        m_step = ChooseGame;
        move.showView = ChooseGame;
        break;
    case LogIn:
        m_step = ChooseRegion;
        move.showView = ChooseRegion;
        break;
    case ChooseGameId:
        // If only step 3 is used, skipBackward runs from 2 down to -1 and is set to 0, so the game
        // list is shown.
        m_step = LogIn;
        skipBackward();
        if (m_step == LogIn)
            move.showView = LogIn;
        break;
    case ChooseGalaxy:
        m_step = ChooseGameId;
        skipBackward();
        if (m_step == ChooseGameId)
            move.showView = ChooseGameId;
        break;
    case kFinishedStep:
        m_step = ChooseGalaxy;
        skipBackward();
        break;
    default:
        break;
    }
    // The clamp above puts the wizard back on the game list; that list must then be shown.
    if (m_step == ChooseGame && move.showView < 0)
        move.showView = ChooseGame;
    return move;
}
