/*
 * Converts short texts and times for the console, leaving most encoding work to the qm helpers.
 * Base64EncodeText and Base64DecodeToCString are counterparts that both pass through a wide
 * string. FormatTimeStamp runs the stored format through TranslateTimeFormat before strftime sees
 * it. A version or local time that cannot be had comes back as an empty string.
 */
#include "console/core/TextHelpers.h"

#include <cstdlib>

#include <ctime>

#include "common/Encoding.h"
#include "common/StringUtil.h"
#include "console/core/ModuleVersion.h"

namespace console {

int LeadingNumber(const std::string& text) {
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

bool IsAgentUid(const std::string& uid) {
    return uid.empty() || uid[0] != '~';
}

std::string TextBeforeAt(const std::string& text) {
    const size_t at = text.find('@');
    return at == std::string::npos ? text : text.substr(0, at);
}

std::string Base64DecodeToCString(const std::string& base64) {
    return qm::ToUtf8(qm::Base64DecodeWide(base64));
}

std::string Base64EncodeText(const std::string& text) {
    return qm::TrimCopy(qm::Base64EncodeWide(qm::FromUtf8(text)));
}

const char* TimeOfDayWord(int hour) {
    if (hour >= 5 && hour <= 11) {
        return "morning";
    }
    if (hour >= 12 && hour <= 16) {
        return "afternoon";
    }
    return "evening";
}

std::string GetProgramFileVersion() {
    CModuleVersion version;
    if (!version.GetFileVersionInfo(nullptr)) {
        return std::string();
    }
    return "SVR" + version.GetValue("FILEVERSION");
}

std::string GetProgramFolder() {
    return qm::GetModuleDir();
}

std::string UrlDecode(const char* text) {
    if (text == nullptr) {
        return std::string();
    }
    return qm::UrlDecode(text);
}

// Reads "%" together with the character after it: "%#I:%M" becomes "%-I:%M". The pair "%%" is
// consumed whole, so in "%%#d" the "#" is plain text and stays. A lone "%" at the end is copied
// unchanged.
std::string TranslateTimeFormat(const std::string& format) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        out += format[i];
        if (format[i] != '%' || i + 1 >= format.size()) {
            continue;
        }
        if (format[i + 1] == '#') {
            out += '-';
            ++i;
        } else if (format[i + 1] == '%') {
            out += '%';
            ++i;
        }
    }
    return out;
}

std::string FormatTimeStamp(const std::string& settingsFormat, time_t time) {
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) {
        return std::string();
    }
    const std::string format = TranslateTimeFormat(settingsFormat);
    char buffer[256];
    // strftime in the C locale: the console never sets the process locale.
    const size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
    // strftime returns 0 when the result does not fit, leaving the buffer's contents unspecified;
    // building from n then gives an empty string.
    return std::string(buffer, n);
}

}  // namespace console
