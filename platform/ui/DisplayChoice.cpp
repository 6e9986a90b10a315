#include "platform/ui/DisplayChoice.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>

namespace {

constexpr double kBaseDpi = 96;
constexpr double kLargestScale = 4;
// The whole database of a desktop is a few kilobytes; more is not read.
constexpr std::uint32_t kResourcesCapWords = 64 * 1024 / 4;

// Any of these set by the player (even to 1 or 0) means that they chose the scale.
constexpr const char* kPlayerScaleVariables[] = {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                                                 "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI"};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// "1.25" rather than "1.250000": the text the player would write.
std::string scaleText(double scale) {
    std::string text = std::to_string(scale);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.')
        text.pop_back();
    return text;
}

} // namespace

std::optional<double> xftDpi(std::string_view resources) {
    std::optional<double> found;
    while (!resources.empty()) {
        const std::size_t end = resources.find('\n');
        const std::string_view line = resources.substr(0, end);
        resources.remove_prefix(end == std::string_view::npos ? resources.size() : end + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != "Xft.dpi")
            continue;
        const std::string_view value = trimmed(line.substr(colon + 1));
        double dpi = 0;
        const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), dpi);
        // The last entry of a name is the one in force, as for the X resource manager.
        if (error == std::errc() && rest == value.data() + value.size() && std::isfinite(dpi) &&
            dpi > 0)
            found = dpi;
        else
            found.reset();
    }
    return found;
}

double scaleForDpi(double dpi) {
    const double quarters = std::round(dpi / kBaseDpi * 4);
    return std::clamp(quarters / 4, 1.0, kLargestScale);
}

std::map<std::string, std::string> displayVariables(const EnvironmentLookup& environment,
                                                    const XResourcesLookup& xResources) {
    std::map<std::string, std::string> variables;
    const auto isSet = [&](const char* name) {
        const std::optional<std::string> value = environment(name);
        return value && !value->empty();
    };
    std::string platform = environment("QT_QPA_PLATFORM").value_or("");
    if (platform.empty() && isSet("DISPLAY")) {
        platform = "xcb";
        variables["QT_QPA_PLATFORM"] = platform;
    }
    // "xcb:option=value" is still X.
    if (platform.substr(0, platform.find(':')) != "xcb")
        return variables;
    if (std::any_of(std::begin(kPlayerScaleVariables), std::end(kPlayerScaleVariables),
                    [&](const char* name) { return environment(name).has_value(); }))
        return variables;
    // Qt's own scale on X is Xft.dpi / 96 as it stands: 1.1458 at 110 dpi, which blurs
    // every picture, and 0.75 at 72, which shrinks them below what they were drawn for. In
    // its place goes the same scale in quarters, fonts included: with the desktop's dpi left
    // to the fonts, their points would grow by it once more.
    if (const std::optional<double> dpi = xftDpi(xResources())) {
        variables["QT_ENABLE_HIGHDPI_SCALING"] = "0";
        variables["QT_FONT_DPI"] = "96";
        variables["QT_SCALE_FACTOR"] = scaleText(scaleForDpi(*dpi));
    }
    return variables;
}

std::string readXResources() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return {};
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(display, nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()))
        return {};
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    if (!screen)
        return {};
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection.get(),
                               xcb_get_property(connection.get(), 0, screen->root,
                                                XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0,
                                                kResourcesCapWords),
                               nullptr),
        &std::free);
    if (!reply || reply->format != 8)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

void chooseDisplay() {
    const auto environment = [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    for (const auto& [name, value] : displayVariables(environment, readXResources))
        ::setenv(name.c_str(), value.c_str(), 1);
}
