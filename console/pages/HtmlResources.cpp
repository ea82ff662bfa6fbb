/*
 * Holds the console's built-in pages and pictures as string constants and looks them up by number
 * or by path. FindResource first compares the path with a table of pictures, which it builds once,
 * and then tries it as "/html/" plus a number, passing that number to LoadHtmlResource. An empty
 * text from LoadHtmlResource means that there is no such page, and FindResource turns it into no
 * resource. Pages come out exactly as they are written here, so a "%NAME%" placeholder in one is
 * still there for the caller to fill.
 */
#include "console/pages/HtmlResources.h"

#include <map>
#include <string>

namespace console::pages {

namespace {

// The sign-in page: a form "mainform" that hands its fields to window.external.QMLogin. The
// console's bridge answers asynchronously, so the page never waits for a result.
const char* const kSignInPage = R"QM(<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml">
<head>
<meta charset="utf-8" />
<title>Sign In</title>
<style>
body { margin: 0; padding: 16px 18px 10px 18px; font: 13px sans-serif; color: #1d2b3a; background: #f4f7fb;
       -webkit-user-select: none; user-select: none; cursor: default; overflow: hidden; }
input, textarea, select { -webkit-user-select: text; user-select: text; }
table { border-collapse: collapse; width: 100%; }
td { padding: 3px 0; }
td.label { width: 92px; }
input[type=text], input[type=password] { width: 100%; box-sizing: border-box; padding: 3px 5px;
       border: 1px solid #9fb1c6; border-radius: 3px; font: 13px sans-serif; }
.checks { margin: 8px 0 0 92px; }
.checks label { display: block; margin: 2px 0; }
.buttons { margin-top: 12px; text-align: right; }
.buttons input { min-width: 76px; margin-left: 6px; padding: 3px 8px; }
.links { margin-top: 12px; font-size: 12px; display: flex; gap: 8px; align-items: center; }
.links a { color: #1f5fa8; }
</style>
<script type="text/javascript">
function focusField(name) { document.forms.mainform.elements[name].focus(); }
function onLoadPage() {
    window.external.QMWndSize(380, 345);
    focusField('Name');
}
function onSubmitForm() {
    var f = document.forms.mainform;
    var checks = [['Name', 'Please enter your user name'],
                  ['Password', 'Please enter your password'],
                  ['GID', 'Please enter the name of the server to connect to']];
    for (var i = 0; i < checks.length; ++i) {
        if (f.elements[checks[i][0]].value === '') {
            window.external.QMMessageBox('', checks[i][1]);
            focusField(checks[i][0]);
            return false;
        }
    }
    window.external.QMLogin(f.Name.value, f.Password.value, f.GID.value,
                            f.RememberPwd.checked ? 'on' : 'off',
                            f.AutoLogin.checked ? 'on' : 'off');
    return false;
}
</script>
</head>
<body onload="onLoadPage()">
<form name="mainform" id="mainform" onsubmit="return onSubmitForm()">
<table>
<tr><td class="label"><label for="Name">User Name:</label></td>
    <td><input type="text" id="Name" name="Name" value="%UID%" autocomplete="off" /></td></tr>
<tr><td class="label"><label for="Password">Password:</label></td>
    <td><input type="password" id="Password" name="Password" value="%PWD%" /></td></tr>
<tr><td class="label"><label for="GID">Server:</label></td>
    <td><input type="text" id="GID" name="GID" value="%GID%" autocomplete="off" /></td></tr>
</table>
<div class="checks">
<label><input type="checkbox" id="RememberPwd" name="RememberPwd" %REMEMBER_PWD% /> Remember password</label>
<label><input type="checkbox" id="AutoLogin" name="AutoLogin" %AUTO_LOGIN% /> Automatically log in</label>
</div>
<div class="buttons">
<input type="submit" id="OK" name="OK" value="OK" />
<input type="button" id="Cancel" name="Cancel" value="Cancel" onclick="window.external.QMExit()" />
</div>
</form>
<div class="links">
<img src="qmres://console/gif/247" width="20" height="20" alt="" />
<img src="qmres://console/gif/248" width="16" height="16" alt="" /><a href="%REGISTER%">Register</a>
<img src="qmres://console/gif/249" width="16" height="16" alt="" /><a href="%LOST_PWD%">Lost your password?</a>
<img src="qmres://console/gif/250" width="16" height="16" alt="" style="margin-left:auto" />
</div>
</body>
</html>
)QM";

// The page sizes its own dialog on load, to 374 by 215, and its link closes it through
// window.external. The link's handler returns false so that the browser does not go on to follow
// "#". There is no placeholder in this text, so it can be shown as it is.
const char* const kErrorPage = R"QM(<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml">
<head>
<meta charset="utf-8" />
<title>Error</title>
<style>
body { margin: 0; padding: 14px 18px; font: 13px sans-serif; color: #1d2b3a; background: #f4f7fb;
       -webkit-user-select: none; user-select: none; }
a { color: #1f5fa8; }
</style>
</head>
<body onload="window.external.QMWndSize(374, 215)">
<p>An error occurred while connecting to Quillmere. Make sure you are
connected to the Internet.</p>
<p><a href="#" onclick="window.external.QMExit(); return false;">Click here</a></p>
</body>
</html>
)QM";

// The pictures of the sign-in page, drawn for the console: the logo (247), register (248), lost
// password (249) and the lock of the secure connection (250).
const char* const kLogo =
    R"QM(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<path d="M3 4h18a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H10l-5 4v-4H3a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2z" fill="#2f7bd6"/>
<circle cx="12" cy="11" r="4.2" fill="none" stroke="#fff" stroke-width="2"/>
<path d="M14.2 13.2l3 3" stroke="#fff" stroke-width="2" stroke-linecap="round"/>
</svg>)QM";
// Like the other pictures this is SVG text, although it is served under a "/gif/" path. What tells
// the browser how to draw it is the MIME type that FindResource returns, not the path.
const char* const kRegister =
    R"QM(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
<circle cx="6" cy="5" r="3" fill="#2f7bd6"/><path d="M1 14c0-3 2.2-5 5-5s5 2 5 5z" fill="#2f7bd6"/>
<path d="M13 6v6M10 9h6" stroke="#2e9e4f" stroke-width="2"/>
</svg>)QM";
// The viewBox matches the width and height, so one unit of the drawing is one pixel at the natural
// size. The sign-in page shows this picture at the same 16 by 16.
const char* const kLostPassword =
    R"QM(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
<circle cx="5" cy="8" r="3.5" fill="none" stroke="#c98a12" stroke-width="2"/>
<path d="M8.5 8H15M13 8v3M11 8v2" stroke="#c98a12" stroke-width="2"/>
</svg>)QM";
// The shackle is a stroked path without a fill, and its open ends at y 7 meet the top edge of the
// body's rectangle. Moving one of the two means moving the other.
const char* const kLock =
    R"QM(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
<rect x="3" y="7" width="10" height="8" rx="1.5" fill="#5a6b7d"/>
<path d="M5 7V5a3 3 0 0 1 6 0v2" fill="none" stroke="#5a6b7d" stroke-width="2"/>
</svg>)QM";

// The pictures of the server's chat history: the system message's mark (274) and the eight
// emoticons (275 to 282), at the sizes of the gateway's own.
const char* const kSystemMessageMark =
    R"QM(<svg xmlns="http://www.w3.org/2000/svg" width="12" height="12" viewBox="0 0 12 12">
<circle cx="6" cy="6" r="5.5" fill="#2f6fb8"/>
<rect x="5.1" y="5" width="1.8" height="4.5" fill="#fff"/>
<circle cx="6" cy="3.2" r="1.1" fill="#fff"/>
</svg>)QM";

// Builds one face as SVG text from a shared head and left eye, a right eye chosen by number, and a
// mouth from the table. The number indexes the table without a check, so it must be 0 to 7;
// FindResource, the caller here, passes just those. The order of the table fixes which path shows
// which face: entry 0 becomes "/gif/275" and entry 7 becomes "/gif/282".
std::string Emoticon(int number) {
    // smile, frown, open, puzzled, wink, unsure, flat, cross
    static const char* const kMouths[] = {
        R"(<path d="M5.5 11.5Q9.5 15.5 13.5 11.5")",
        R"(<path d="M5.5 14.5Q9.5 10.5 13.5 14.5")",
        R"(<circle cx="9.5" cy="13" r="2.2")",
        R"(<path d="M6 13C8 11 11 15 13 12")",
        R"(<path d="M5.5 11.5Q9.5 15.5 13.5 11.5")",
        R"(<path d="M6 13C8 11 11 15 13 12")",
        R"(<path d="M6 13H13")",
        R"(<path d="M6 11L13 15M13 11L6 15")",
    };
    // Number 4 has the same mouth as number 0, so the right eye alone tells the wink from the
    // smile: a short line in place of the ellipse.
    const std::string rightEye =
        number == 4 ? R"(<path d="M11.5 7.5H14" stroke="#3c2800" stroke-width="1.5"/>)"
                    : R"(<ellipse cx="12.75" cy="7.5" rx="1.25" ry="1.5" fill="#3c2800"/>)";
    // Each mouth in the table is an element left open after its shape attributes. The last piece
    // here adds the fill and stroke common to all of them and closes both the element and the
    // picture, so a new mouth must also end before its "/>". The right eye comes complete and
    // needs nothing added.
    return std::string(
               R"(<svg xmlns="http://www.w3.org/2000/svg" width="19" height="19" viewBox="0 0 19 19">)"
               R"(<circle cx="9.5" cy="9.5" r="8.5" fill="#ffd43c" stroke="#aa7800"/>)"
               R"(<ellipse cx="6.25" cy="7.5" rx="1.25" ry="1.5" fill="#3c2800"/>)") +
           rightEye + kMouths[number] +
           R"( fill="none" stroke="#3c2800" stroke-width="1.5"/></svg>)";
}

// The visitor details page of a chat page: the visitor's information table goes in place of
// "%TABLE%" (182); and the history page's button (258).
const char* const kVisitorDetailsPage = R"QM(<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
body { font-family: Tahoma, Arial, sans-serif; font-size: 8pt; margin: 4px; background: #fff; }
table { border-collapse: collapse; width: 100%; }
td { padding: 2px 4px; vertical-align: top; }
.qmRow { background: #ffffff; } .qmRowAlt { background: #f1f4f9; }
</style></head><body>%TABLE%</body></html>
)QM";
// The button only asks the console for the history through window.external; the page itself
// neither waits for an answer nor changes. Its text has no placeholder, unlike the visitor details
// page above.
const char* const kHistoryButtonPage = R"QM(<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
body { font-family: Tahoma, Arial, sans-serif; font-size: 8pt; background: #f8f8f3;
       text-align: center; padding-top: 24px; user-select: none; }
</style></head><body>
<button id="retrieve" onclick="window.external.QMGetVisitorHistory(); return false;">Retrieve Visitor History</button>
</body></html>
)QM";

// The knowledge base's page when it cannot be reached (256 and 287 are the same page).
const char* const kKnowledgebaseErrorPage =
    R"QM(<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0 Transitional//EN">
<html><head><meta charset="utf-8"><style>
body { background-color: #f8f8f3; overflow: hidden; user-select: none;
       font-family: Arial; font-size: x-small; color: #444444; }
input, textarea { user-select: text; }
</style></head><body scroll="no"><center>An error occurred while connecting to knowledgebase. Make sure you are connected to the Internet.</center></body></html>
)QM";

}  // namespace

// Makes a new string from the constant on each call, so a caller may change its copy, as the
// filling of the sign-in page's placeholders requires. A page added here can also be reached as
// "/html/" plus its number, with no change to FindResource.
std::string LoadHtmlResource(int id) {
    switch (id) {
        case 255:
            return kSignInPage;
        case 227:
            return kErrorPage;
        case 182:
            return kVisitorDetailsPage;
        case 258:
            return kHistoryButtonPage;
        case 256:
        case 287:
            return kKnowledgebaseErrorPage;
        default:
            // Empty stands for "no such page", and FindResource relies on that, so a real page
            // must never be an empty text.
            return std::string();
    }
}

// Matches the path exactly and with regard to case: "/gif/247" is found, while "/gif/247/" or
// "/GIF/247" is not. The result owns copies of its bytes, so it does not depend on the table
// afterwards.
std::optional<Resource> FindResource(const std::string& path) {
    // The lambda runs once, on the first call, and the language makes that first run safe when
    // several threads arrive together. The table is const from then on, so later calls only read
    // it.
    static const std::map<std::string, std::string> kPictures = [] {
        std::map<std::string, std::string> pictures = {{"/gif/247", kLogo},
                                                       {"/gif/248", kRegister},
                                                       {"/gif/249", kLostPassword},
                                                       {"/gif/250", kLock},
                                                       {"/gif/274", kSystemMessageMark}};
        // Adds "/gif/275" to "/gif/282": for i = 4 the key is "/gif/279" and the picture is the
        // wink. The count must stay equal to the number of mouths in Emoticon.
        for (int i = 0; i < 8; ++i) {
            pictures.emplace("/gif/" + std::to_string(275 + i), Emoticon(i));
        }
        return pictures;
    }();
    auto picture = kPictures.find(path);
    if (picture != kPictures.end()) {
        return Resource{"image/svg+xml", picture->second};
    }
    static const std::string kHtml = "/html/";
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test that does not scan the rest of the path.
    if (path.rfind(kHtml, 0) == 0) {
        const std::string number = path.substr(kHtml.size());
        // These tests keep std::stoi from throwing: it gets at least one digit, nothing but
        // digits, and at most five of them, so 99999 is the largest value and fits an int. A sign,
        // a space or a further path segment is refused. Leading zeros pass, so "/html/00255" gives
        // the same page as "/html/255".
        if (!number.empty() && number.size() < 6 &&
            number.find_first_not_of("0123456789") == std::string::npos) {
            std::string html = LoadHtmlResource(std::stoi(number));
            // A well-formed number without a page, such as "/html/999", falls through to the same
            // empty result as a malformed path.
            if (!html.empty()) {
                return Resource{"text/html; charset=utf-8", std::move(html)};
            }
        }
    }
    return std::nullopt;
}

}  // namespace console::pages
