#pragma once

// The numbers of the console's pictures, as the pages of window.external name some of them too.
// The window side draws each (console/ui/Pictures.h).

namespace console {

enum class PictureId : int {
    kConsole = 128,          // the console's icon; the tray's while connected
    kWebSite = 131,          // the status bar's web-site button
    kEmoticons = 178,        // eight 19 x 19 images in a row
    kStatusAvailable = 200,  // the presence button, one per status
    kStatusAway = 201,
    kStatusBeRightBack = 202,
    kStatusBusy = 203,
    kStatusOffline = 204,
    kTraySecondFrame = 207,  // the tray's animation
    kTrayOffline = 208,
    kSkinTopLeft = 216,  // the HTML dialog's frame pieces, 216 to 223
    kSkinTop = 217,
    kSkinTopRight = 218,
    kSkinLeft = 219,
    kSkinRight = 220,
    kSkinBottomLeft = 221,
    kSkinBottom = 222,
    kSkinBottomRight = 223,
    kCloseButton = 225,
    kCloseButtonPressed = 226,
    kHeaderSignIn = 239,  // the HTML dialog's header bands
    kHeaderError = 243,
    kHeaderGettingStarted = 245,
    kHeaderDefault = 246,
    kHeaderSignUp = 262,
};

}  // namespace console
