#include "launcher/core/WizardSteps.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The stage set a catalogue `Stages` text gives: the last "1" is the last stage.
StageSet stagesOf(const std::string& text) {
    StageSet set;
    int last = -1;
    for (size_t i = 0; i < text.size() && i < set.stages.size(); ++i) {
        set.stages[i] = text[i] == '1';
        if (set.stages[i])
            last = static_cast<int>(i);
    }
    if (last >= 0)
        set.lastStage[static_cast<size_t>(last)] = true;
    return set;
}

struct MoveCase {
    const char* stages;
    int from;
    bool forward; // completeStep, or back
    int expectedStep;
    int expectedView;
    bool expectedFinished;
};

class WizardMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(WizardMoves, FollowTheSkipRules) {
    const MoveCase& c = GetParam();
    const StageSet stages = stagesOf(c.stages);
    WizardSteps steps(stages);
    steps.setStep(c.from);
    const WizardSteps::Move move = c.forward ? steps.completeStep() : steps.back();
    EXPECT_EQ(steps.step(), c.expectedStep);
    EXPECT_EQ(move.showView, c.expectedView);
    EXPECT_EQ(move.finished, c.expectedFinished);
}

INSTANTIATE_TEST_SUITE_P(
    AllSteps, WizardMoves,
    ::testing::Values(
        // Forward through a game that uses every step; the skip rule itself shows no view,
        // except the galaxy view after the game ID.
        MoveCase{"11111", 0, true, 1, -1, false}, MoveCase{"11111", 1, true, 2, -1, false},
        MoveCase{"11111", 3, true, 4, 4, false},
        // Step 4's Next always ends the wizard, which comes back to the login step.
        MoveCase{"11111", 4, true, 2, 2, true},
        // Without a region step the game goes from step 0 straight to step 2 by number.
        MoveCase{"10111", 0, true, 2, -1, false},
        // Stages that end at the game ID: choosing one starts the game at once.
        MoveCase{"11110", 3, true, 2, 2, true},
        // A game without any later step ends the wizard right after the game list.
        MoveCase{"10000", 0, true, 2, 2, true},
        // Back shows the previous view.
        MoveCase{"11111", 1, false, 0, 0, false}, MoveCase{"11111", 2, false, 1, 1, false},
        MoveCase{"11111", 3, false, 2, 2, false}, MoveCase{"11111", 4, false, 3, 3, false},
        // Back over unused steps only moves the number.
        MoveCase{"11101", 4, false, 2, -1, false},
        // Nothing before the game-ID step: back at the game list instead of on no step.
        MoveCase{"00010", 3, false, 0, 0, false}));

TEST(WizardSteps, LastStageMarkerOnlyOnTheGamesLastStep) {
    const StageSet stages = stagesOf("01101");
    WizardSteps steps(stages);
    for (int step = 0; step < WizardSteps::kStepCount; ++step) {
        steps.setStep(step);
        EXPECT_EQ(steps.isLastStage(), step == 4) << step;
    }
    steps.setStep(WizardSteps::kFinishedStep);
    EXPECT_FALSE(steps.isLastStage());
}

TEST(WizardSteps, ViewsSetTheControlsOfEachStep) {
    using S = WizardSteps;
    EXPECT_FALSE(S::viewOf(0).backEnabled);
    EXPECT_EQ(S::viewOf(0).add, S::AddButton::AddGame);
    EXPECT_EQ(S::viewOf(0).remove, S::RemoveButton::RemoveGame);
    EXPECT_EQ(S::viewOf(0).content, S::ListContent::GameList);
    EXPECT_EQ(S::viewOf(1).add, S::AddButton::Disabled);
    EXPECT_EQ(S::viewOf(1).edits, S::Edits::Hidden);
    EXPECT_EQ(S::viewOf(1).content, S::ListContent::GameRegions);
    EXPECT_EQ(S::viewOf(2).edits, S::Edits::ShownPasswordEmptied);
    EXPECT_EQ(S::viewOf(2).list, S::List::Disabled);
    EXPECT_EQ(S::viewOf(2).content, S::ListContent::Unchanged);
    EXPECT_EQ(S::viewOf(3).remove, S::RemoveButton::GameSettings);
    EXPECT_EQ(S::viewOf(3).news, S::NewsButton::RegionNews);
    EXPECT_EQ(S::viewOf(4).news, S::NewsButton::Unchanged);
    for (int step = 1; step < S::kStepCount; ++step)
        EXPECT_TRUE(S::viewOf(step).backEnabled) << step;
    EXPECT_STREQ(S::titleOf(2), "请输入您的用户名和密码：");
    EXPECT_TRUE(S::nextNeedsSelection(0));
    EXPECT_FALSE(S::nextNeedsSelection(2));
}

} // namespace
