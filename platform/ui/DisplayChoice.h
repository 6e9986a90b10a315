#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// Which of Qt's platforms and which scale every program of the suite (the launcher, its news
// browser, the Patcher) draws with, decided once before the application object exists and
// passed on to the programs it starts through the environment.
//
// - Where an X server is reachable (DISPLAY set) the programs go through it, Xwayland on a
//   Wayland desktop: the news browser draws inside the launcher's window and the launcher
//   grabs its global key, and both are X11 facilities that a native Wayland client lacks.
//   A platform the player chose (QT_QPA_PLATFORM) stays.
// - On X the programs follow the desktop's own scale (Xft.dpi, which GNOME and KDE publish):
//   Xft.dpi / 96 in steps of a quarter, never below 1, for the windows, their fonts and the
//   news page alike, unless the player set one of Qt's scale variables.

// A variable of the environment, nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
// The X server's resource database (its RESOURCE_MANAGER text), asked only when X is used.
using XResourcesLookup = std::function<std::string()>;

// The variables to set, by name; empty when everything stays as it is.
std::map<std::string, std::string> displayVariables(const EnvironmentLookup& environment,
                                                    const XResourcesLookup& xResources);

// The value of Xft.dpi in a resource database text; nothing when absent or not a number
// above 0.
std::optional<double> xftDpi(std::string_view resources);

// The scale for a desktop's dpi: 96 is 1, 192 is 2, to the nearest quarter, never below 1
// (the windows' pictures are drawn for 96 dpi and do not shrink) nor above 4.
double scaleForDpi(double dpi);

// The resource database of the X server named by DISPLAY; empty when there is none.
std::string readXResources();

// Decides with this process's environment and X server and sets the variables in it.
void chooseDisplay();
