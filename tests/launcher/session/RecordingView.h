/*
 * Lets a test run the login without a window and then inspect what it asked for. The test sets the
 * input fields first, passes the view to the login, and afterwards compares the recorded events
 * and state. Calls that change the display add a short tag to events, which gives one order across
 * different kinds of call, while fields such as list, selected and runningTimers hold only the
 * state as it stands now. The settings class beside it keeps just a path, so a test can open the
 * same file itself.
 */
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "launcher/session/LoginSettings.h"
#include "launcher/session/LoginView.h"

// A wizard without a window: answers the login's questions from its fields and writes down
// everything the login asks it to show, in order.
class RecordingView : public LoginView {
public:
    // Inputs.
    std::string user = "alice";
    std::string password = "secret";
    bool acceptAgreement = true;
    bool standsAtGameIdStep = true;
    // Runs inside AdvanceAfterLogin, where the wizard applies its skip-forward rule.
    std::function<void()> onAdvance;

    // What happened.
    std::vector<std::string> events;   // every call, in order
    // The full text is kept here, while events gets only the word "message", so a check on wording
    // has to look at this list.
    std::vector<std::string> messages; // "caption|text"
    // Log lines stay out of events, so extra logging does not disturb a test that compares the
    // order of calls.
    std::vector<std::string> logLines; // "I|text", "W|text", "E|text"
    // Plain items and game-ID rows share this list, but only the rows add a colour. An index into
    // list matches the same index in colours only when no plain item stands before it.
    std::vector<std::string> list;     // the wizard's list as it stands
    std::vector<Rgb> colours;          // of the game-ID rows
    // Holds ids only. The period is found in the event text, for example "start 2/500" for id 2 at
    // 500 ms.
    std::set<int> runningTimers;
    int agreementShown = 0;
    // -1 means that no row is selected, which is also the state after clearList.
    int selected = -1;
    bool navigationEnabled = true;
    bool editsEnabled = true;

    void hideKeyboard() override { events.push_back("hide-keyboard"); }
    void readCredentials(std::string& userOut, SecretText& passwordOut) override {
        events.push_back("read");
        userOut = user;
        passwordOut.assign(password);
    }
    void messageBox(std::string_view caption, std::string_view text) override {
        messages.push_back(std::string(caption) + "|" + std::string(text));
        events.push_back("message");
    }
    void refresh() override { events.push_back("refresh"); }
    bool showAgreement(int gameCode) override {
        ++agreementShown;
        events.push_back("agreement " + std::to_string(gameCode));
        return acceptAgreement;
    }
    void appendListItem(std::string_view text) override {
        list.emplace_back(text);
        events.push_back("append");
    }
    void removeLastListItem() override {
        // Calling pop_back on an empty vector is undefined, so the removal is skipped then. The
        // event is recorded either way.
        if (!list.empty())
            list.pop_back();
        events.push_back("remove-last");
    }
    void enableNavigation(bool enable) override {
        navigationEnabled = enable;
        events.push_back(enable ? "nav on" : "nav off");
    }
    void enableEdits(bool enable) override {
        editsEnabled = enable;
        events.push_back(enable ? "edits on" : "edits off");
    }
    void startTimer(int id, int periodMs) override {
        // A set keeps one entry per id, so starting a running timer again changes nothing here but
        // still adds a second "start" event.
        runningTimers.insert(id);
        events.push_back("start " + std::to_string(id) + "/" + std::to_string(periodMs));
    }
    void stopTimer(int id) override {
        // Erasing an id that is not running does nothing, so a stop without a start shows up only
        // in events.
        runningTimers.erase(id);
        events.push_back("stop " + std::to_string(id));
    }
    void advanceAfterLogin() override {
        // Recorded before the callback runs, so whatever onAdvance causes comes after "advance" in
        // the list.
        events.push_back("advance");
        if (onAdvance)
            onAdvance();
    }
    // Answers from the input field and leaves no event, since it is a question and not a display
    // request.
    bool atGameIdStep() override { return standsAtGameIdStep; }
    void showGameIdView() override { events.push_back("game-id view"); }
    void focusList() override { events.push_back("focus list"); }
    void showBalloon(BalloonAnchor anchor, std::string_view text) override {
        events.push_back(std::string(anchor == BalloonAnchor::CreateGameId ? "balloon create|"
                                                                           : "balloon settings|") +
                         std::string(text));
    }
    void clearList() override {
        list.clear();
        colours.clear();
        // The old index would point into a list that is now empty.
        selected = -1;
        events.push_back("clear");
    }
    void appendGameId(std::string_view text, Rgb colour) override {
        list.emplace_back(text);
        colours.push_back(colour);
        events.push_back("row");
    }
    void selectListItem(int index) override {
        selected = index;
        events.push_back("select " + std::to_string(index));
    }
    void log(LogLevel level, std::string_view text) override {
        // A level that is neither Info nor Warning gets the "E|" tag.
        const char* tag = level == LogLevel::Info ? "I|" : level == LogLevel::Warning ? "W|" : "E|";
        logLines.push_back(tag + std::string(text));
    }
    void showServerNotice() override { events.push_back("server notice"); }

    // Compares whole entries, so saw("start 2") does not find "start 2/500".
    bool saw(const std::string& event) const {
        for (const std::string& e : events)
            if (e == event)
                return true;
        return false;
    }
};

// The settings file of a test: a real INI file through the platform's profile functions.
class IniFileSettings : public LoginSettings {
public:
    explicit IniFileSettings(std::string path) : m_path(std::move(path)) {}
    int GetInt(std::string_view section, std::string_view key, int defaultValue) override;
    void WriteInt(std::string_view section, std::string_view key, int value) override;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};
