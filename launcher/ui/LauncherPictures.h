#pragma once

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QSize>

// The launcher's pictures, keyed by their resource ids and drawn by the program rather than
// shipped as files.
namespace LauncherPictures {

// Resource ids of the wizard's pictures.
enum Id {
    ProgramIcon = 128,
    Background = 241,
    AddGameDisabled = 243,
    AddGameNormal = 244,
    AddGamePressed = 245,
    CreateIdNormal = 247,
    CreateIdPressed = 248,
    RemoveDisabled = 249,
    RemoveGameNormal = 250,
    RemoveGamePressed = 251,
    ExitDisabled = 252,
    ExitNormal = 253,
    ExitPressed = 254,
    NewsDisabled = 255,
    RegionNewsNormal = 256,
    RegionNewsPressed = 257,
    NextDisabled = 258,
    NextNormal = 259,
    NextPressed = 260,
    BackDisabled = 261,
    BackNormal = 262,
    BackPressed = 263,
    FinishNormal = 265,
    FinishPressed = 266,
    CatalogueNewsNormal = 268,
    CatalogueNewsPressed = 269,
    GameSettingsNormal = 271,
    GameSettingsPressed = 272,
    KeyboardPressed = 273,
    KeyboardDisabled = 274,
    KeyboardNormal = 275,
    Cursor = 277,
};

// A button picture at the given size; an unknown id gives an empty (transparent) picture.
QPixmap bitmap(int id, const QSize& size);

// The text a button picture shows, which is also the button's accessible name; empty for
// ids that are not button pictures.
QString bitmapLabel(int id);

// The tile of the dialog's background brush.
QPixmap backgroundTile();

// The program icon (resource 128).
QIcon programIcon();

// The cursor shown everywhere over the wizard (resource 277).
QCursor wizardCursor();

// The picture of a game in the game list, chosen by the game's code; codes outside 0-9 have
// none (a null picture).
QPixmap gameImage(int gameCode, int size);

} // namespace LauncherPictures
