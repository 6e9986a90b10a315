#include "patcher/PatchDisplayState.h"

void PatchDisplayState::setStatusLine(const std::string& text, const std::string& name) {
    std::lock_guard lock(m_mutex);
    if (m_current.statusLine != text) {
        m_current.statusLine = text;
        m_current.statusName = name;
        m_changed = true;
    }
}

void PatchDisplayState::setDownloadLine(const std::string& text, const std::string& name) {
    std::lock_guard lock(m_mutex);
    if (m_current.downloadLine != text) {
        m_current.downloadLine = text;
        m_current.downloadName = name;
        m_changed = true;
    }
}

void PatchDisplayState::setOverallBar(int percent) {
    std::lock_guard lock(m_mutex);
    if (m_current.overallBar != percent) {
        m_current.overallBar = percent;
        m_changed = true;
    }
}

void PatchDisplayState::setDownloadBar(int percent) {
    std::lock_guard lock(m_mutex);
    if (m_current.downloadBar != percent) {
        m_current.downloadBar = percent;
        m_changed = true;
    }
}

bool PatchDisplayState::takeChanges(Snapshot& out) {
    std::lock_guard lock(m_mutex);
    if (!m_changed)
        return false;
    out = m_current;
    m_changed = false;
    return true;
}
